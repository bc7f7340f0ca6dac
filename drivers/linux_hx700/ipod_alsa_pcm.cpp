/*
 * Maps the IpodPcm operations onto libasound, nearly one call each; a Handle is the snd_pcm_t
 * pointer itself. ALSA's negative error codes pass through, so callers can act on -EAGAIN, -EPIPE
 * or -ESTRPIPE directly. SetHw() and SetSw() each run a sequence of settings and name the step
 * that failed, which lets the caller word the message. A stream needs SetHw() before SetSw() and
 * Prepare().
 */
#include "drivers/linux_hx700/ipod_alsa_pcm.h"

#include "os/os.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

namespace {

snd_pcm_t* pcm_of(IpodPcm::Handle h)
{
    return static_cast<snd_pcm_t*>(h);
}

// snd_pcm_hw_params_t on the stack, freed on every return.
class HwParams {
public:
    // The return code is not looked at: a failed allocation leaves _p null, which SetHw() tests
    // before use.
    HwParams() { snd_pcm_hw_params_malloc(&_p); }
    ~HwParams() { snd_pcm_hw_params_free(_p); }
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
    snd_pcm_hw_params_t* get() { return _p; }

private:
    snd_pcm_hw_params_t* _p = nullptr;
};

class SwParams {
public:
    SwParams() { snd_pcm_sw_params_malloc(&_p); }
    ~SwParams() { snd_pcm_sw_params_free(_p); }
    SwParams(const SwParams&) = delete;
    SwParams& operator=(const SwParams&) = delete;
    snd_pcm_sw_params_t* get() { return _p; }

private:
    snd_pcm_sw_params_t* _p = nullptr;
};

} // namespace

int IpodAlsaPcm::Open(Handle* pcm, const char* name, bool capture, bool nonblocking)
{
    // On failure the caller gets a null handle and the negative code, so there is nothing to
    // close.
    snd_pcm_t* p = nullptr;
    int err = snd_pcm_open(&p, name, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
        nonblocking ? SND_PCM_NONBLOCK : 0);
    *pcm = err < 0 ? nullptr : p;
    return err < 0 ? err : 0;
}

void IpodAlsaPcm::Close(Handle pcm)
{
    snd_pcm_close(pcm_of(pcm));
}

void IpodAlsaPcm::Drop(Handle pcm)
{
    snd_pcm_drop(pcm_of(pcm));
}

int IpodAlsaPcm::SetHw(Handle h, const HwRequest& request, HwGranted* granted, HwStep* failed)
{
    // Each setting narrows what hw still allows, so the later "near" calls choose among what the
    // earlier ones left. granted is written only on success, *failed only on failure.
    snd_pcm_t* pcm = pcm_of(h);
    HwParams params;
    snd_pcm_hw_params_t* hw = params.get();
    int err;
    if (!hw) {
        *failed = HwStep::Any;
        return -ENOMEM;
    }
    if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) {
        *failed = HwStep::Any;
        return err;
    }
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        *failed = HwStep::Access;
        return err;
    }
    if ((err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0) {
        *failed = HwStep::Format;
        return err;
    }
    if ((err = snd_pcm_hw_params_set_channels(pcm, hw, 2)) < 0) {
        *failed = HwStep::Channels;
        return err;
    }
    // In and out: the device may grant a neighbouring rate, such as 48000 for 44100, which is
    // reported in granted->rate and not treated as an error.
    unsigned rate = request.rate;
    if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0) {
        *failed = HwStep::Rate;
        return err;
    }
    // The transfer buffer bounds the period: a larger one is never granted.
    snd_pcm_uframes_t max_period = request.max_period_frames;
    // A refusal is not reported from here; Configure() compares the granted period with its limit
    // before using it.
    snd_pcm_hw_params_set_period_size_max(pcm, hw, &max_period, nullptr);
    unsigned buffer_time = request.buffer_time_us;
    unsigned period_time = request.period_time_us;
    // Sets both times, the preferred one first so that it has the freer choice. With period_first,
    // pass 0 compares true with true and sets the period, then pass 1 sets the buffer; without it
    // the order is reversed.
    for (int i = 0; i < 2; ++i) {
        bool period = (i == 0) == request.period_first;
        if (period) {
            if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr)) < 0) {
                *failed = HwStep::PeriodTime;
                return err;
            }
        } else if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr)) < 0) {
            *failed = HwStep::BufferTime;
            return err;
        }
    }
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) {
        *failed = HwStep::Apply;
        return err;
    }
    // The sizes in frames are read back only after the configuration is applied, when each has a
    // single value.
    snd_pcm_uframes_t period_frames = 0, buffer_frames = 0;
    snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
    granted->rate = rate;
    granted->buffer_time_us = buffer_time;
    granted->period_time_us = period_time;
    granted->period_frames = uint32_t(period_frames);
    granted->buffer_frames = uint32_t(buffer_frames);
    return 0;
}

int IpodAlsaPcm::SetSw(Handle h, uint32_t avail_min, uint32_t stop_threshold, SwStep* failed)
{
    snd_pcm_t* pcm = pcm_of(h);
    SwParams params;
    snd_pcm_sw_params_t* sw = params.get();
    int err;
    if (!sw) {
        *failed = SwStep::Current;
        return -ENOMEM;
    }
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0) {
        *failed = SwStep::Current;
        return err;
    }
    if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, avail_min)) < 0) {
        *failed = SwStep::AvailMin;
        return err;
    }
    // A stop_threshold of 0 keeps the value read by snd_pcm_sw_params_current().
    if (stop_threshold && (err = snd_pcm_sw_params_set_stop_threshold(pcm, sw, stop_threshold)) < 0) {
        *failed = SwStep::StopThreshold;
        return err;
    }
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) {
        *failed = SwStep::Apply;
        return err;
    }
    return 0;
}

int IpodAlsaPcm::Prepare(Handle pcm)
{
    return snd_pcm_prepare(pcm_of(pcm));
}

int IpodAlsaPcm::Resume(Handle pcm)
{
    return snd_pcm_resume(pcm_of(pcm));
}

long IpodAlsaPcm::ReadFrames(Handle pcm, int16_t* frames, uint32_t count)
{
    // count is in frames of two samples, so the array must hold 2 * count values.
    return snd_pcm_readi(pcm_of(pcm), frames, count);
}

long IpodAlsaPcm::WriteFrames(Handle pcm, const int16_t* frames, uint32_t count)
{
    return snd_pcm_writei(pcm_of(pcm), frames, count);
}

int IpodAlsaPcm::Wait(Handle pcm, int timeout_ms)
{
    return snd_pcm_wait(pcm_of(pcm), timeout_ms);
}

void IpodAlsaPcm::Sleep(unsigned us)
{
    usleep(us);
}

void IpodAlsaPcm::Yield()
{
    os::thread_yield();
}
