/*
 * Moves the iPod's USB audio to the unit's sound device through two threads joined by a ring of
 * frames. Push() reads periods from the iPod's card into the ring; once enough is buffered,
 * Append() starts Pull(), which resamples the frames and writes them out. _running is the stop
 * request both threads watch, and _push_stopped and _pull_stopped are their replies, which Stop()
 * awaits before it deletes the tasks. A thread that loses its device clears _running too, which
 * ends the other. SetStream() runs Stop() first, so two streams never overlap.
 */
#include "drivers/linux_hx700/ipod_audio_linux.h"

#include "drivers/linux_hx700/ipod_alsa_pcm.h"
#include "drivers/linux_hx700/ipod_audio_owner.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/task.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char kPlaybackDevice[] = "hw:HX700AUDIO,0";
const unsigned kBufferTimeUs = 100000;
const unsigned kPeriodTimeUs = 10000;
const uint32_t kCapturePeriodsBeforePull = 10;
const uint32_t kPlaybackPeriodsBuffered = 4;
const unsigned kSilenceStepUs = 100;
// Counted in sleeps of kSilenceStepUs, so 25000 of them; the time that really passes is somewhat
// longer.
const uint32_t kSkipAfterSilenceUs = 2500000;
const int kMaxDeviceWaitMs = 20;

int thread_id()
{
    // The kernel's thread ID, which setpriority() in Pull() needs; a pthread handle would not do.
    return int(syscall(SYS_gettid));
}

// The next name to try for the iPod's card after one failed to open:
// iPod, iPad, then iPhone for good.
void next_card_name(char* name, size_t size)
{
    // The name itself is the state: "iPod" becomes "iPad", and a name without "iPod" in it becomes
    // "iPhone" and stays so. From "iPod", the five attempts of OpenCaptureLocked() thus try iPod,
    // iPad, iPhone, iPhone, iPhone.
    bool ipod = strstr(name, "iPod") != nullptr;
    bool iphone = strstr(name, "iPhone") != nullptr;
    bool ipad = strstr(name, "iPad") != nullptr;
    if (!ipod)
        snprintf(name, size, "iPhone");
    else if (!iphone)
        snprintf(name, size, "iPad");
    else if (ipad)
        return;
    else
        snprintf(name, size, "iPod");
}

} // namespace

// Both stopped flags start at 1 because Stop() waits for them and can run before any thread has
// existed, from the first SetStream() or the destructor.
IpodAudioLinux::IpodAudioLinux(IpodAudioOwner* owner, IpodPcm* pcm)
    : _running(0)
    , _push_stopped(1)
    , _pull_stopped(1)
    , _push_task(nullptr)
    , _pull_task(nullptr)
    , _requested_rate(0)
    , _playback_rate(0)
    , _capture(nullptr)
    , _playback(nullptr)
    , _playback_device(kPlaybackDevice)
    , _capture_period(0)
    , _playback_period(0)
    , _start_pull_threshold(0)
    , _pull_started(0)
    , _external_decoding(0)
    , _owner(owner)
    , _pcm(pcm)
    , _capture_buffer(new IpodFrame[kCaptureFrames])
{
    snprintf(_card_name, sizeof _card_name, "iPod");
    snprintf(_capture_device, sizeof _capture_device, "hw:%s,0", _card_name);
    for (auto& b : _playback_buffers)
        b.reset(new IpodFrame[kPlaybackFrames]);
    // A null pcm selects ALSA; one that is passed in is only borrowed and must outlive the
    // threads.
    if (!_pcm) {
        _own_pcm.reset(new IpodAlsaPcm);
        _pcm = _own_pcm.get();
    }
    bool external = false;
    if (os::GetConfigParam("AllowIpodAudioExternalDecoding", &external))
        _external_decoding = external ? 1 : 0;
}

IpodAudioLinux::~IpodAudioLinux()
{
    Stop();
}

void IpodAudioLinux::SetStream(uint32_t rate, uint32_t, uint32_t, const char* card_name)
{
    // This method is the only one that starts the push thread, so with external decoding allowed
    // no device is ever opened.
    if (_external_decoding)
        return;
    if (card_name)
        snprintf(_card_name, sizeof _card_name, "%s", card_name);
    // The old threads must be gone before the rates and the resampler change, as both use them
    // without a lock. A rate of 0 ends here, with the stream stopped.
    Stop();
    _requested_rate = rate;
    if (rate == 0)
        return;
    _playback_rate = rate;
    if (!_resampler.SetRate(rate))
        os::log("Server:: Invalid audio sample rate");
    _resampler.Reset();
    // Both flags are settled before the thread exists, so that a stop right
    // after this waits for the thread instead of cancelling it.
    _running = 1;
    _push_stopped = 0;
    _push_task = new os::task(pushthreadfunc, this, 15, 8192, "IPODPUSH");
}

// Blocks until both threads have ended, so neither of them may call it: it would wait for itself.
void IpodAudioLinux::Stop()
{
    _running = 0;
    // Lets a pull thread waiting for frames see the cleared flag without sitting out its timeout.
    _ring.Wake();
    // _push_stopped is tested first because only the push thread starts the pull thread: once it
    // has stopped, _pull_stopped can no longer go back to 0.
    while (!_push_stopped || !_pull_stopped)
        usleep(1);
    // Each flag is the last thing its thread sets; once the thread has also
    // left its function, deleting its task cancels nothing.
    while ((_push_task && !_push_task->ended()) || (_pull_task && !_pull_task->ended()))
        usleep(1);
    delete _push_task;
    _push_task = nullptr;
    delete _pull_task;
    _pull_task = nullptr;
    // No reader or writer is left, so the ring can be emptied; otherwise the next stream would
    // begin with this one's frames. Clearing _pull_started lets Append() start a new pull thread.
    _ring.Clear();
    _pull_started = 0;
}

void IpodAudioLinux::Pause(unsigned us)
{
    // Sleeps in slices of at most 10 ms, so a stop is noticed within one: 500000 us is up to 50
    // slices.
    while (us > 0 && _running) {
        unsigned slice = us < 10000 ? us : 10000;
        _pcm->Sleep(slice);
        us -= slice;
    }
}

void IpodAudioLinux::pushthreadfunc(void* self)
{
    static_cast<IpodAudioLinux*>(self)->Push();
}

void IpodAudioLinux::pullthreadfunc(void* self)
{
    static_cast<IpodAudioLinux*>(self)->Pull();
}

bool IpodAudioLinux::OpenCapture()
{
    if (!_owner)
        return OpenCaptureLocked();
    // No iAP command may go out while the iPod's audio interface opens.
    while (!_owner->TryLockExclusive()) {
        // The lock is polled so that a stop can end the wait; nothing is held yet, so nothing is
        // released.
        if (!_running)
            return false;
        Pause(10000);
    }
    bool ok = OpenCaptureLocked();
    _owner->UnlockExclusive();
    return ok;
}

bool IpodAudioLinux::OpenCaptureLocked()
{
    // Only a failed open is retried, under the next name and after half a second; a device that
    // opens but refuses its settings fails at once. The name that worked stays in _card_name for
    // later restarts.
    const int attempts = 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!_running)
            return false;
        snprintf(_capture_device, sizeof _capture_device, "hw:%s,0", _card_name);
        IpodPcm::Handle pcm = nullptr;
        // Non-blocking, so that Push() gets -EAGAIN when there is no data and can count the
        // silence and notice a stop.
        int err = _pcm->Open(&pcm, _capture_device, true, true);
        if (err == 0) {
            if (!Configure(pcm, _capture_device, _requested_rate, true)) {
                _pcm->Close(pcm);
                return false;
            }
            _capture = pcm;
            return true;
        }
        os::log("> Capture open error: %s %s retries left:%d", _capture_device, snd_strerror(err),
            attempts - 1 - attempt);
        if (attempt + 1 < attempts)
            Pause(500000);
        next_card_name(_card_name, sizeof _card_name);
    }
    return false;
}

// Sets up a newly opened stream and leaves it prepared, with its period recorded for the thread
// that uses it. On failure it only logs: the caller still owns pcm and must close it.
bool IpodAudioLinux::Configure(IpodPcm::Handle pcm, const char* name, unsigned rate, bool capture)
{
    IpodPcm::HwRequest request;
    request.rate = rate;
    request.buffer_time_us = kBufferTimeUs;
    request.period_time_us = kPeriodTimeUs;
    // Capture settles the buffer time first, playback the period time; the other gets whatever
    // that choice leaves possible.
    request.period_first = !capture;
    request.max_period_frames = capture ? kCaptureFrames : kPlaybackFrames;
    IpodPcm::HwGranted granted {};
    IpodPcm::HwStep hw_step = IpodPcm::HwStep::Any;
    int err = _pcm->SetHw(pcm, request, &granted, &hw_step);
    if (err < 0) {
        const char* e = snd_strerror(err);
        switch (hw_step) {
        case IpodPcm::HwStep::Any:
            os::log("> snd_pcm_hw_params_any failed: %d : %s", err, e);
            break;
        case IpodPcm::HwStep::Access:
            os::log("> Access type not available for %s: %s", name, e);
            break;
        case IpodPcm::HwStep::Format:
            os::log("> Sample format not available for %s: %s", name, e);
            break;
        case IpodPcm::HwStep::Channels:
            os::log("> Channels count (%i) not available for %s: %s", 2, name, e);
            break;
        case IpodPcm::HwStep::Rate:
            os::log("> Rate %iHz not available for %s: %s", int(rate), name, e);
            break;
        case IpodPcm::HwStep::BufferTime:
            os::log("> Buffer time %d not available for %s: %s", int(kBufferTimeUs), name, e);
            break;
        case IpodPcm::HwStep::PeriodTime:
            os::log("> Period time %d not available for %s: %s", int(kPeriodTimeUs), name, e);
            break;
        case IpodPcm::HwStep::Apply:
            os::log("> Unable to set hw params for %s: %s", name, e);
            break;
        }
        return false;
    }
    const uint32_t limit = request.max_period_frames;
    // The granted period becomes the frame count of each read or write, so one above limit would
    // run past the buffers and a period of 0 would move nothing.
    if (granted.period_frames == 0 || granted.period_frames > limit) {
        os::log("> Period size %u not available for %s: the buffer holds %u frames", unsigned(granted.period_frames),
            name, unsigned(limit));
        return false;
    }
    IpodPcm::SwStep sw_step = IpodPcm::SwStep::Current;
    // With avail_min at one period, a wait ends when a whole period can be moved. For playback, a
    // stop threshold of the full buffer halts the device once it has run empty, which the next
    // write reports as -EPIPE.
    err = _pcm->SetSw(pcm, granted.period_frames, capture ? 0 : granted.buffer_frames, &sw_step);
    if (err < 0) {
        const char* e = snd_strerror(err);
        switch (sw_step) {
        case IpodPcm::SwStep::Current:
            os::log("> snd_pcm_sw_params_current failed: %s", e);
            break;
        case IpodPcm::SwStep::AvailMin:
            os::log("> Unable to set avail min for %s: %s", name, e);
            break;
        case IpodPcm::SwStep::StopThreshold:
            os::log("> Unable to set stop threshold for %s: %s", name, e);
            break;
        case IpodPcm::SwStep::Apply:
            os::log("> Unable to set sw params for %s: %s", name, e);
            break;
        }
        return false;
    }
    err = _pcm->Prepare(pcm);
    if (err < 0) {
        os::log("> cannot prepare %s audio interface for use (%s)", capture ? "capture" : "playback", snd_strerror(err));
        return false;
    }
    if (capture) {
        _capture_period = granted.period_frames;
        // For a period of 441 frames this is 4410 frames, about 100 ms at 44100 Hz, before
        // playback begins.
        _start_pull_threshold = kCapturePeriodsBeforePull * granted.period_frames;
    } else {
        _playback_period = granted.period_frames;
        _start_pull_threshold = kPlaybackPeriodsBuffered * granted.period_frames;
    }
    return true;
}

void IpodAudioLinux::CloseCapture()
{
    // Nothing is open after a failed OpenCapture(), yet Push() still comes through here on its way
    // out.
    if (!_capture)
        return;
    _pcm->Drop(_capture);
    _pcm->Close(_capture);
    _capture = nullptr;
}

bool IpodAudioLinux::RestartCapture()
{
    // Frames already in the ring are kept and go on playing. If reopening fails, _capture stays
    // null, and clearing _running keeps Push() from reading it.
    CloseCapture();
    os::log("> Restart iPod USB audio count:%d", int(_ring.Count()));
    Pause(50000);
    if (OpenCapture())
        return true;
    _running = 0;
    return false;
}

void IpodAudioLinux::Recover(IpodPcm::Handle pcm)
{
    int err;
    // -EAGAIN means the device is still suspended. Any other error, such as hardware that cannot
    // resume, falls through to prepare, which makes the stream usable again from a fresh start.
    while ((err = _pcm->Resume(pcm)) == -EAGAIN && _running)
        Pause(100000);
    if (err < 0 && (err = _pcm->Prepare(pcm)) < 0)
        os::log("> Can't recover from suspend, prepare failed: %s", snd_strerror(err));
}

void IpodAudioLinux::SkipTrack()
{
    // The caller of a stop may hold the global lock while it waits for this
    // thread: only try it, and give up once running clears.
    while (_running) {
        os::global_lock_try lock;
        if (lock.owns()) {
            if (_owner)
                _owner->next();
            return;
        }
        Pause(1000);
    }
}

void IpodAudioLinux::Append(const IpodFrame* frames, uint32_t count)
{
    // A full ring holds the push thread back until the pull thread makes room; during a stop
    // nobody may be reading, so the frames are dropped instead.
    while (_ring.Count() + count >= IpodAudioRing::kFrames) {
        if (!_running) {
            os::log("Server:: ipod audio buffer full");
            return;
        }
        _pcm->Sleep(10000);
    }
    _ring.Write(frames, count);
    const uint32_t now = _ring.Count();
    // True once per stream, as only Stop() clears _pull_started.
    if (!_pull_started && now >= _start_pull_threshold) {
        _pull_started = 1;
        os::log("Server:: _start_pull_threshold:%d count:%d", int(_start_pull_threshold.load()), int(now));
        // Cleared before the thread exists; otherwise a Stop() at this moment could take the pull
        // thread for finished before it has begun.
        _pull_stopped = 0;
        _pull_task = new os::task(pullthreadfunc, this, 15, 8192, "IPODPULL");
    }
}

void IpodAudioLinux::Push()
{
    // A failed open skips the loop but not the closing steps, so _push_stopped is still set and
    // Stop() can return.
    if (!OpenCapture()) {
        _running = 0;
    } else {
        os::log("> Audio push thread Running: pid:%d", thread_id());
    }
    uint32_t silence_us = 0;
    while (_running) {
        _pcm->Yield();
        // The frames are passed as interleaved samples, which needs IpodFrame to begin with left
        // and have no padding.
        long n = _pcm->ReadFrames(_capture, &_capture_buffer[0].left, _capture_period);
        if (n > 0) {
            silence_us = 0;
            Append(_capture_buffer.get(), uint32_t(n));
            continue;
        }
        switch (n) {
        case 0:
        case -EAGAIN:
            _pcm->Sleep(kSilenceStepUs);
            // Steps of 100 us land exactly on 600000 and 1000000, which the equality tests below
            // rely on; a step that does not divide both would miss a restart.
            silence_us += kSilenceStepUs;
            // Restarts and skips are for a stream that has not yet begun to play; later silence is
            // just waited out.
            if (_pull_started)
                break;
            // With nothing captured, the device is reopened at 0.6 s and again at 1 s of counted
            // silence. Just past 2.5 s the track is skipped and the count starts over, so the
            // cycle can repeat.
            if ((silence_us == 600000 || silence_us == 1000000) && _ring.Count() == 0) {
                RestartCapture();
            } else if (silence_us > kSkipAfterSilenceUs) {
                os::log("> No ipod audio skip to next track count:%d", int(silence_us));
                SkipTrack();
                silence_us = 0;
            }
            break;
        // An overrun: capture is closed and opened anew rather than only prepared.
        case -EPIPE:
            os::log("> ipod -EPIPE");
            RestartCapture();
            break;
        case -ESTRPIPE:
            os::log("> ipod -ESTRPIPE");
            Recover(_capture);
            break;
        // The iPod is gone; clearing _running also ends the pull thread.
        case -ENODEV:
            _running = 0;
            break;
        default:
            Pause(100000);
            break;
        }
        if (!_running)
            os::log("> Read !running");
    }
    CloseCapture();
    os::log("> Push thread Exited");
    _push_stopped = 1;
}

bool IpodAudioLinux::OpenPlayback()
{
    const int attempts = 6;
    // Only opening is retried, up to six times 50 ms apart; refused settings end the attempt at
    // once. The pause comes before a retry, so none follows the last failure.
    for (int attempt = 0; attempt < attempts && _running; ++attempt) {
        if (attempt > 0)
            Pause(50000);
        IpodPcm::Handle pcm = nullptr;
        // Blocking, unlike capture: a write waits for room in the device, and that paces the pull
        // thread.
        int err = _pcm->Open(&pcm, _playback_device, false, false);
        if (err < 0) {
            os::log("> Playback open error: %s", snd_strerror(err));
            continue;
        }
        if (!Configure(pcm, _playback_device, _playback_rate, false)) {
            _pcm->Close(pcm);
            return false;
        }
        _playback = pcm;
        return true;
    }
    return false;
}

void IpodAudioLinux::ClosePlayback()
{
    if (!_playback)
        return;
    _pcm->Drop(_playback);
    _pcm->Close(_playback);
    _playback = nullptr;
}

void IpodAudioLinux::Pull()
{
    // On Linux, PRIO_PROCESS with a thread ID affects that thread alone. A refusal, as for a
    // process without the privilege, is logged and playback goes on.
    if (setpriority(PRIO_PROCESS, id_t(thread_id()), -20) < 0)
        os::log("> Audio pull thread priority -20 refused: %s", strerror(errno));
    bool failed = false;
    if (!OpenPlayback()) {
        // _running is read before it is cleared: still set, the device failed; already clear, a
        // stop ended the attempt. failed only decides whether the closing message is logged.
        failed = _running;
        _running = 0;
    } else {
        os::log("> Audio pull thread Running: pid:%d", thread_id());
    }
    // current is the buffer being filled, filled the number of frames already in it.
    int current = 0;
    uint32_t filled = 0;
    while (_running) {
        _pcm->Yield();
        const uint32_t period = _playback_period;
        IpodFrame* buffer = _playback_buffers[current].get();
        if (filled < period) {
            // Asks only for what is missing, so frames left from a short write or an earlier
            // underrun keep their place at the front.
            filled += _resampler.Produce(_ring, buffer + filled, period - filled);
            if (filled < period && _running)
                os::log("> underrun running:%d", int(_running.load()));
        }
        // Bounded, so that a stop is seen within it.
        int wait_ms = int(_requested_rate / 4);
        // At 44100 Hz wait_ms is 11025, so the 20 ms limit applies, as it does for rates from 80
        // Hz up. The result is ignored because a device error shows again in the write.
        _pcm->Wait(_playback, wait_ms < kMaxDeviceWaitMs ? wait_ms : kMaxDeviceWaitMs);
        // Until four periods are buffered: woken by each captured period.
        const uint32_t wanted = kPlaybackPeriodsBuffered * period;
        while (_running && !_ring.WaitFor(wanted, _running, 10000)) {
        }
        if (!_running)
            break;
        // The partial period is kept, and the next turn adds to it.
        if (filled < period) {
            os::log("Server:: pull_samples error to send:%d period size:%d", int(filled), int(period));
            _pcm->Sleep(100);
            continue;
        }
        long n = _pcm->WriteFrames(_playback, &buffer[0].left, period);
        if (n >= 0) {
            // A short write: the rest starts the other buffer.
            uint32_t done = uint32_t(n);
            int other = 1 - current;
            // With 400 of 441 frames written, the last 41 move to the front of the other buffer
            // and the next turn produces 400 behind them. Two buffers keep the source and target
            // of memcpy() apart.
            memcpy(_playback_buffers[other].get(), buffer + done, (period - done) * sizeof *buffer);
            current = other;
            filled = period - done;
            continue;
        }
        // current and filled are left alone on an error, so the same frames are offered again
        // after recovery.
        os::log("> ALSA Write error: %d: %s", int(n), snd_strerror(int(n)));
        switch (n) {
        case -EAGAIN:
            _pcm->Sleep(1000);
            break;
        case -EPIPE:
            // An underrun: the device is reopened. If that fails, _playback is null, so _running
            // must be clear before the loop comes round.
            ClosePlayback();
            if (!OpenPlayback()) {
                failed = _running;
                _running = 0;
            }
            break;
        case -ESTRPIPE:
            Recover(_playback);
            break;
        case -ENODEV:
            _running = 0;
            failed = true;
            break;
        default:
            Pause(100000);
            break;
        }
    }
    if (failed)
        os::log("> Write !running");
    ClosePlayback();
    os::log("> Pull thread Exited");
    _pull_stopped = 1;
}
