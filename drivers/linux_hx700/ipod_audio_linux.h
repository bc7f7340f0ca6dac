#pragma once
// The iPod's USB audio on ALSA. A push thread ("IPODPUSH") reads the iPod's
// capture card into a ring; once ten capture periods are buffered it starts a
// pull thread ("IPODPULL") that resamples the ring onto the unit's own card.
// Both threads recover from ALSA errors by themselves and end by themselves
// once running clears: every wait and retry checks it, and the push thread
// only ever tries the global lock, so a stop under the global lock returns
// promptly from any state. The transfer buffers and the ring are ordinary
// memory.

#include "lib/base/ipod_audio_driver.h"
#include "drivers/linux_hx700/ipod_audio_ring.h"
#include "drivers/linux_hx700/ipod_pcm.h"
#include "drivers/linux_hx700/ipod_resampler.h"

#include <atomic>
#include <memory>
#include <stdint.h>

class IpodAudioOwner;
namespace os {
class task;
}

class IpodAudioLinux : public IpodAudioDriver {
public:
    static constexpr uint32_t kCaptureFrames = 4096;
    static constexpr uint32_t kPlaybackFrames = 1024;

    // owner: the iPod's state machine (gate, next track). pcm: the ALSA
    // calls; null for libasound itself. Neither is owned.
    IpodAudioLinux(IpodAudioOwner* owner, IpodPcm* pcm = nullptr);
    ~IpodAudioLinux() override;
    IpodAudioLinux(const IpodAudioLinux&) = delete;
    IpodAudioLinux& operator=(const IpodAudioLinux&) = delete;

    void SetStream(uint32_t rate, uint32_t sound_check, uint32_t volume_adjust, const char* card_name) override;
    uint8_t IsRunning() override { return _running.load(); }

    // For tests and diagnostics.
    uint32_t ring_count() const { return _ring.Count(); }
    uint32_t start_pull_threshold() const { return _start_pull_threshold.load(); }
    bool pull_started() const { return _pull_started.load(); }
    int32_t step_q15() const { return _resampler.step_q15(); }
    const char* card_name() const { return _card_name; }

private:
    static void pushthreadfunc(void* self);
    static void pullthreadfunc(void* self);
    void Push();
    void Pull();
    void Stop();

    bool OpenCapture();
    bool OpenCaptureLocked();
    void CloseCapture();
    bool RestartCapture();
    bool OpenPlayback();
    void ClosePlayback();
    bool Configure(IpodPcm::Handle pcm, const char* name, unsigned rate, bool capture);
    void Recover(IpodPcm::Handle pcm);
    void Append(const IpodFrame* frames, uint32_t count);
    void SkipTrack();
    // Sleeps us microseconds, cut short (in 10 ms slices) once running clears.
    void Pause(unsigned us);

    std::atomic<uint8_t> _running;
    std::atomic<uint8_t> _push_stopped;
    std::atomic<uint8_t> _pull_stopped;
    os::task* _push_task;
    os::task* _pull_task;
    uint32_t _requested_rate;
    uint32_t _playback_rate;
    IpodPcm::Handle _capture;
    IpodPcm::Handle _playback;
    char _capture_device[112];
    const char* _playback_device;
    uint32_t _capture_period;
    uint32_t _playback_period;
    char _card_name[100];
    IpodAudioRing _ring;
    std::atomic<uint32_t> _start_pull_threshold;
    std::atomic<uint8_t> _pull_started;
    IpodResampler _resampler;
    uint8_t _external_decoding;
    IpodAudioOwner* _owner;
    std::unique_ptr<IpodPcm> _own_pcm;
    IpodPcm* _pcm;
    std::unique_ptr<IpodFrame[]> _capture_buffer; // kCaptureFrames
    std::unique_ptr<IpodFrame[]> _playback_buffers[2]; // kPlaybackFrames each
};
