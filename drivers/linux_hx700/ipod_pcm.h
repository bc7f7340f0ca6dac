#pragma once
// The calls the iPod stream makes on ALSA, grouped as the stream uses them:
// IpodAlsaPcm makes them on libasound; tests stand a scripted device behind
// the same interface to produce what real cards rarely do (stretches of
// -EAGAIN, -EPIPE, -ESTRPIPE, -ENODEV, failed opens). Errors are negative
// errno values, as libasound returns them. All calls may come from any thread.

#include <stdint.h>

class IpodPcm {
public:
    using Handle = void*;

    // The hardware settings, in the order they are applied; Failed names
    // the first one the device refused.
    enum class HwStep { Any, Access, Format, Channels, Rate, BufferTime, PeriodTime, Apply };
    struct HwRequest {
        unsigned rate; // Hz
        unsigned buffer_time_us;
        unsigned period_time_us;
        bool period_first; // period time before buffer time
        uint32_t max_period_frames; // the transfer buffer's size
    };
    struct HwGranted {
        unsigned rate;
        unsigned buffer_time_us;
        unsigned period_time_us;
        uint32_t period_frames;
        uint32_t buffer_frames;
    };
    enum class SwStep { Current, AvailMin, StopThreshold, Apply };

    virtual ~IpodPcm() = default;

    // Interleaved signed 16-bit little-endian stereo.
    virtual int Open(Handle* pcm, const char* name, bool capture, bool nonblocking) = 0;
    virtual void Close(Handle pcm) = 0;
    virtual void Drop(Handle pcm) = 0;
    virtual int SetHw(Handle pcm, const HwRequest& request, HwGranted* granted, HwStep* failed) = 0;
    // stop_threshold 0 leaves the device's default.
    virtual int SetSw(Handle pcm, uint32_t avail_min, uint32_t stop_threshold, SwStep* failed) = 0;
    virtual int Prepare(Handle pcm) = 0;
    virtual int Resume(Handle pcm) = 0;
    // Frames transferred, or an error.
    virtual long ReadFrames(Handle pcm, int16_t* frames, uint32_t count) = 0;
    virtual long WriteFrames(Handle pcm, const int16_t* frames, uint32_t count) = 0;
    // 1 when the device is ready, 0 on timeout, or an error.
    virtual int Wait(Handle pcm, int timeout_ms) = 0;
    // The stream's pauses between retries and polls, and between the turns
    // of its loops.
    virtual void Sleep(unsigned us) = 0;
    virtual void Yield() = 0;
};
