#pragma once
// The iPod stream's ring of captured frames, between the capture (writer)
// and the playback (reader) thread. The count may be read without the lock;
// frames move under the "ipod audio" mutex.

#include "drivers/linux_hx700/ipod_resampler.h"
#include "os/mutex.h"

#include <atomic>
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

    // IpodFrameSource, for the resampler.
    uint32_t Available() override { return Count(); }
    IpodFrame Take() override;

private:
    os::mutex _mutex;
    std::atomic<uint32_t> _count;
    uint32_t _write;
    uint32_t _read;
    IpodFrame _frames[kFrames];
};
