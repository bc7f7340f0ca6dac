#include "project/server/mp3_controller.h"

#include "lib/base/timer.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSupported[] = {"mp3", ""};

// Whether the platform layer still counts pid among its children (it removes
// a child once it has reaped it).
bool in_child_table(pid_t pid)
{
    for (int i = 0; i < ak_child_count(); ++i)
        if (ak_child_pid(i) == pid)
            return true;
    return false;
}

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool signal_pidfd(int pidfd, int sig)
{
#ifdef SYS_pidfd_send_signal
    return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)sig;
    return false;
#endif
}

int clamp_seconds(long long s)
{
    return s > MP3Controller::kMaxSeconds ? MP3Controller::kMaxSeconds : static_cast<int>(s);
}

} // namespace

MP3Controller::MP3Controller()
    : _file_path {}
    , _file_name {}
    , _start_frame(0)
    , _state(Idle)
    , _seek_mode(0)
    , _task(nullptr)
    , _wake(new os::semaphore(0))
    , _seek_timer(new timer(kSeekTimerId, kSeekInterval, false, "SEEKING"))
    , _pipe_read(-1)
    , _pipe_write(-1)
    , _pid(-1)
    , _pidfd(-1)
    , _busy(false)
    , _request(0)
    , _silent_starts(0)
    , _heard(false)
    , _frame(0)
    , _frames_left(0)
    , _elapsed_min(0)
    , _elapsed_sec(0)
    , _remaining_min(0)
    , _remaining_sec(0)
    , _active(true)
    , _length(0)
    , _quit(false)
    , _done(false)
{
    *_seek_timer += this;
    _task = new os::task(MP3Task, this, 15, 4096, "MP3Control");
}

MP3Controller::~MP3Controller()
{
    _quit = true;
    {
        std::lock_guard<std::mutex> lock(_lock);
        KillDecoder();
    }
    _wake->post();
    // The task ends once its decoder's output has ended; a task that never
    // ran (os::start not called) has nothing to finish.
    {
        std::unique_lock<std::mutex> lock(_done_lock);
        _done_cond.wait_for(lock, std::chrono::milliseconds(2000), [this] { return _done; });
    }
    _seek_timer->stop_locked();
    // The task may still be returning from its body: destroying it now
    // would cancel the thread mid-return. Tasks of destroyed players are
    // kept (players live for the process; only tests destroy them).
    static std::vector<os::task*>* retired = new std::vector<os::task*>;
    retired->push_back(_task);
    delete _seek_timer;
    delete _wake;
}

void MP3Controller::Raise(uint32_t flags)
{
    media_controller_event_args args(flags);
    on_media_event.invoke(&args);
}

bool MP3Controller::FileExists()
{
    std::string host = os::fixed_path(_file_path);
    for (int attempt = 0; attempt < 11; ++attempt) {
        if (attempt)
            os::sleep(50);
        int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            return true;
        }
    }
    return false;
}

void MP3Controller::RequestStart()
{
    _state = Pending;
    ++_request;
    _wake->post();
}

void MP3Controller::KillDecoder()
{
    if (_pid == -1)
        return;
    // Never a pid that was reaped: through the pidfd, or only while the child
    // table still holds it.
    if (_pidfd >= 0)
        signal_pidfd(_pidfd, SIGKILL);
    else if (in_child_table(_pid))
        kill(_pid, SIGKILL);
    if (_pidfd >= 0)
        close(_pidfd);
    _pidfd = -1;
    _pid = -1;
}

bool MP3Controller::Play(const media_play_args* args)
{
    if (!args || !args->path)
        return false;
    size_t len = strlen(args->path);
    if (len >= sizeof _file_path) {
        os::log("Error:: path too long to play (%u characters)", static_cast<unsigned>(len));
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(_lock);
        int state = _state;
        if (state == Paused && strcmp(args->path, _file_path) == 0) {
            lock.unlock();
            return Resume();
        }
        // A running decoder ends here, also for the same file: left to run,
        // it would play on unheard to its end before the new start.
        if (state == Running) {
            _state = Pending;
            KillDecoder();
        }
        // A request from a stopped or paused player is the user's: it may
        // try again after the player gave up on silent decoders.
        if (state == Idle || state == Stopped || state == Paused)
            _silent_starts = 0;
        _active = true;
        _state = Pending;
        memcpy(_file_path, args->path, len + 1);
        snprintf(_file_name, sizeof _file_name, "%s", args->name ? args->name : "");
        _start_frame = args->start_frame;
    }
    if (!FileExists()) {
        Stop();
        return false;
    }
    std::lock_guard<std::mutex> lock(_lock);
    // While the file was looked for, the task may have taken up the start
    // of the earlier request and set its decoder running: it ends here, or
    // it would hold the task on its output and this start would never come.
    KillDecoder();
    _remaining_sec = _length = _elapsed_min = _elapsed_sec = _remaining_min = 0;
    RequestStart();
    return true;
}

void MP3Controller::Pause()
{
    bool raise = false;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_state == Running) {
            _state = Paused;
            _start_frame = _frame;
            KillDecoder();
        } else if (_state == Pending) {
            // A start in progress is ended by the task, which then reports
            // the pause; a start not yet taken up is only cancelled.
            _state = Paused;
            KillDecoder();
            raise = !_busy;
        }
    }
    if (raise)
        Raise(MediaEventPaused);
}

bool MP3Controller::Resume()
{
    if (_state != Paused || !FileExists())
        return false;
    std::lock_guard<std::mutex> lock(_lock);
    if (_state != Paused)
        return false;
    RequestStart();
    return true;
}

bool MP3Controller::PlayFromStart()
{
    int state = _state;
    if ((state != Running && state != Stopped && state != Paused) || !FileExists())
        return false;
    std::lock_guard<std::mutex> lock(_lock);
    KillDecoder();
    _start_frame = 0;
    RequestStart();
    return true;
}

void MP3Controller::Stop()
{
    _seek_timer->stop_locked();
    _seek_mode = 0;
    bool raise = false;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_state == Running || (_busy && (_state == Pending || _state == Ended))) {
            _state = Stopping;
            KillDecoder();
        } else if (_state != Stopping) {
            _state = Stopped;
            raise = true;
        }
    }
    if (raise)
        Raise(MediaEventStopped);
}

bool MP3Controller::IsPlaying()
{
    return _state == Running && _seek_mode == 0;
}

bool MP3Controller::IsPaused()
{
    return _state == Paused;
}

bool MP3Controller::IsStopped()
{
    return _state == Stopped;
}

bool MP3Controller::IsSeeking()
{
    return _seek_mode != 0;
}

bool MP3Controller::IsFastForward()
{
    return _seek_mode == 6;
}

bool MP3Controller::FastForward()
{
    if (_seek_mode == 6)
        return false;
    _seek_mode = 6;
    SeekStep();
    return true;
}

bool MP3Controller::Rewind()
{
    if (_seek_mode == 7)
        return false;
    _seek_mode = 7;
    SeekStep();
    return true;
}

bool MP3Controller::EndSeek()
{
    if (_seek_mode == 0)
        return true;
    _seek_timer->stop_locked();
    _seek_mode = 0;
    std::lock_guard<std::mutex> lock(_lock);
    if (_state == Pending)
        RequestStart(); // the decoder starts again at _start_frame
    return true;
}

void MP3Controller::SeekStep()
{
    uint32_t ended = 0;
    {
        std::lock_guard<std::mutex> lock(_lock);
        _start_frame = _frame;
        _state = Pending;
        KillDecoder();
        if (_seek_mode == 6) {
            if (_frames_left >= kSeekFrames) {
                _frames_left -= kSeekFrames;
                _start_frame += kSeekFrames;
                _frame = _start_frame;
                RequestStart();
            } else {
                ended = MediaEventEnded | MediaEventForward;
            }
        } else if (_start_frame >= kSeekFrames) {
            _start_frame -= kSeekFrames;
            _frames_left += kSeekFrames;
            _frame = _start_frame;
            RequestStart();
        } else {
            ended = MediaEventEnded | MediaEventBackward;
        }
    }
    if (ended) {
        // The master media controller handles the event first and still
        // sees the player seeking.
        Raise(ended);
        _length = 0;
        _seek_mode = 0;
    }
}

bool MP3Controller::IsSupported(const char* ext)
{
    if (!ext)
        return false;
    for (int i = 0; kSupported[i][0]; ++i)
        if (strcasecmp(ext, kSupported[i]) == 0)
            return true;
    return false;
}

bool MP3Controller::IsActive()
{
    return _active;
}

bool MP3Controller::Activate()
{
    _active = true;
    return true;
}

bool MP3Controller::Deactivate()
{
    _active = false;
    Stop();
    return true;
}

bool MP3Controller::GetPosition(int* ms)
{
    if (_state == Idle || !ms)
        return false;
    *ms = 1000 * (60 * _elapsed_min + _elapsed_sec);
    return true;
}

bool MP3Controller::GetRemaining(int* ms)
{
    if (_state == Idle || !ms)
        return false;
    *ms = 1000 * (60 * _remaining_min + _remaining_sec);
    return true;
}

bool MP3Controller::GetLength(int* ms)
{
    if (!ms)
        return false;
    *ms = 1000 * _length;
    return true;
}

bool MP3Controller::GetResumeFrame(int* frame)
{
    if (!frame)
        return false;
    *frame = _frame;
    return true;
}

void MP3Controller::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kSeekTimerId && _seek_mode != 0)
        SeekStep();
}

void MP3Controller::handle_source_switch_event(source_switch_event_args*) { }

void MP3Controller::OnProgress(void* context, const mpg321_output_parser::progress& p)
{
    static_cast<MP3Controller*>(context)->Progress(p);
}

void MP3Controller::Progress(const mpg321_output_parser::progress& p)
{
    _heard = true;
    _silent_starts = 0;
    _frame = p.frame;
    _frames_left = p.frames_left;
    int elapsed = clamp_seconds(60LL * p.elapsed_min + p.elapsed_sec);
    int remaining = clamp_seconds(60LL * p.remaining_min + p.remaining_sec);
    if (remaining > _length) {
        _length = elapsed != 0 ? clamp_seconds(static_cast<long long>(elapsed) + remaining) : remaining;
        Raise(MediaEventLength);
    }
    if (remaining != 60 * _remaining_min + _remaining_sec) {
        _remaining_min = remaining / 60;
        _remaining_sec = remaining % 60;
    }
    if (elapsed != 60 * _elapsed_min + _elapsed_sec) {
        _elapsed_min = elapsed / 60;
        _elapsed_sec = elapsed % 60;
        Raise(MediaEventElapsed);
    }
    if (_seek_mode != 0 && !_seek_timer->is_running())
        _seek_timer->start();
}

void MP3Controller::ParseOutput(const char* data, size_t n)
{
    os::global_lock_guard global;
    _parser.feed(data, n, OnProgress, this);
}

void MP3Controller::StartMPGApp(char** args, void* context)
{
    MP3Controller* self = static_cast<MP3Controller*>(context);
    dup2(self->_pipe_write, 2);
    close(self->_pipe_read);
    setsid();
    execvp(args[0], args);
}

void MP3Controller::MP3Task(void* p)
{
    static_cast<MP3Controller*>(p)->Run();
}

void MP3Controller::Run()
{
    for (;;) {
        _wake->wait(0);
        if (_quit)
            break;
        RunDecoder();
    }
    std::lock_guard<std::mutex> lock(_done_lock);
    _done = true;
    _done_cond.notify_all();
}

void MP3Controller::RunDecoder()
{
    char path[kPathSize];
    int frame;
    unsigned int request;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_state != Pending)
            return;
        KillDecoder();
        memcpy(path, _file_path, sizeof path);
        frame = _start_frame;
        request = _request;
        _busy = true;
        _heard = false;
    }
    std::string host = os::fixed_path(path);
    char frame_text[16];
    snprintf(frame_text, sizeof frame_text, "%d", frame);
    char gain[16];
    snprintf(gain, sizeof gain, "%i", 15);
    // The path is one argument, whole, whatever it holds.
    std::string argv_text[] = {"mpg321", "-v", "-k", frame_text, host, "-G", gain};
    char* argv[8];
    for (int i = 0; i < 7; ++i)
        argv[i] = &argv_text[i][0];
    argv[7] = nullptr;
    _parser.reset(host.c_str());
    int fds[2];
    // Close-on-exec: no other child inherits the pipe and holds it open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        global_except_handler(6, "static void MP3Controller::MP3Task(void*)", 955);
    _pipe_read = fds[0];
    _pipe_write = fds[1];
    pid_t pid = os::StartApp(argv, StartMPGApp, this, false);
    close(_pipe_write);
    _pipe_write = -1;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (pid > 0) {
            _pid = pid;
            _pidfd = open_pidfd(pid);
            // Reaped before its pidfd was taken: it is gone, nothing to signal.
            if (_pidfd >= 0 && !in_child_table(pid)) {
                close(_pidfd);
                _pidfd = -1;
                _pid = -1;
            }
        }
        // A Stop, Pause or another start that came during the start wins.
        if (_state == Pending && _request == request) {
            _state = Running;
            started = true;
        } else {
            KillDecoder();
        }
    }
    if (started)
        Raise(MediaEventStarted);
    char buf[64];
    for (;;) {
        ssize_t n = read(_pipe_read, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (_state == Running)
            ParseOutput(buf, static_cast<size_t>(n));
    }
    uint32_t event = 0;
    {
        os::global_lock_guard global;
        std::lock_guard<std::mutex> lock(_lock);
        close(_pipe_read);
        _pipe_read = -1;
        // The output ended: the decoder is done, or closed its output and is
        // ended here.
        KillDecoder();
        _busy = false;
        switch (_state.load()) {
        case Running:
        case Ended:
            _elapsed_sec = _length = _frame = _elapsed_min = 0;
            if (!_heard && ++_silent_starts >= kMaxSilentStarts) {
                os::log("Server:: %d decoders in a row ended without playing; stopping", _silent_starts);
                _state = Stopped;
                event = MediaEventStopped;
            } else {
                _state = Pending;
                event = MediaEventEnded | MediaEventForward;
            }
            break;
        case Stopping:
            _elapsed_sec = _frame = _elapsed_min = 0;
            _state = Stopped;
            event = MediaEventStopped;
            break;
        case Paused:
            event = MediaEventPaused;
            break;
        default:
            break; // a new start is pending, or the player was stopped
        }
    }
    if (event)
        Raise(event);
}
