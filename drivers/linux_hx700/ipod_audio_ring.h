#pragma once
// The iPod stream's ring of captured frames, between the capture (writer)
// and the playback (reader) thread. The count may be read without the lock;
// frames move under the "ipod audio" mutex.

#include "drivers/linux_hx700/ipod_resampler.h"
#include "os/mutex.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdint.h>

class IpodAudioRing : public IpodFrameSource {
public:
    static constexpr uint32_t kFrames = 16384;

    IpodAudioRing();

    uint32_t Count() const { return _count.load(); }
    // Copies count frames in; the caller makes sure they fit (Count() + count
    // below kFrames).
    void Write(const IpodFrame* frames, uint32_t count);
    void Clear();

    // Waits until the ring holds at least count frames, stop clears or
    // timeout_us passes; true when it holds them. Every Write and Wake ends
    // the wait early, so a reader sleeps until the frames are there instead
    // of polling.
    bool WaitFor(uint32_t count, const std::atomic<uint8_t>& running, unsigned timeout_us);
    // Ends every wait now (after running was cleared).
    void Wake();

    // IpodFrameSource, for the resampler.
    uint32_t Available() override { return Count(); }
    IpodFrame Take() override;

private:
    os::mutex _mutex;
    std::mutex _wait_mutex;
    std::condition_variable _changed;
    std::atomic<uint32_t> _count;
    uint32_t _write;
    uint32_t _read;
    IpodFrame _frames[kFrames];
};
