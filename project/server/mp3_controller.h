#pragma once
// Plays MP3 files with the outside decoder "mpg321", one child process per
// start position, found through the search path. Its progress output comes
// through a pipe (mpg321_output_parser); pause, resume and seeking kill the
// decoder and start it again at another frame.
//
// Threads: the operations come from the master media controller (global lock
// held); the task "MP3Control" starts decoders and reads their output; seek
// steps run on the timer thread. The state and the decoder's pid are guarded
// by a lock of the player's own, which is never held while an event is raised
// or the global lock is taken.

#include "lib/base/timer_event_handler.h"
#include "project/server/media_controller.h"
#include "project/server/mpg321_output_parser.h"
#include "project/server/source.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/types.h>

class timer;
namespace os {
class task;
class semaphore;
}

class MP3Controller : public MediaController, public timer_event_handler, public Source {
public:
    static constexpr uint32_t kSeekTimerId = 1234;
    static constexpr uint32_t kSeekInterval = 500; // ms
    static constexpr int kSeekFrames = 420;
    static constexpr int kPathSize = 350; // as the media model
    static constexpr int kNameSize = 200;
    // Decoders in a row that end without a progress line before the player
    // gives up and stops (no decoder installed, only broken files).
    static constexpr int kMaxSilentStarts = 5;
    // Longest time kept, so that milliseconds fit an int.
    static constexpr int kMaxSeconds = 2000000;

    enum State { Idle = 0, Pending = 1, Running = 2, Stopped = 3, Paused = 5, Ended = 8, Stopping = 9 };

    MP3Controller();
    ~MP3Controller() override;

    bool Resume() override;
    bool PlayFromStart() override;
    bool Play(const media_play_args* args) override;
    void Pause() override;
    void Stop() override;
    bool IsPlaying() override;
    bool IsPaused() override;
    bool IsStopped() override;
    bool IsSeeking() override;
    bool IsFastForward() override;
    bool FastForward() override;
    bool Rewind() override;
    bool EndSeek() override;
    bool IsSupported(const char* ext) override;
    bool IsActive() override;
    bool Activate() override;
    bool Deactivate() override;
    bool GetPosition(int* ms) override;
    bool GetResumeFrame(int* frame) override;
    bool GetRemaining(int* ms) override;
    bool GetLength(int* ms) override;

    void handle_timer_event(timer_event_args* args) override;
    void handle_source_switch_event(source_switch_event_args* args) override;

    int GetState() const { return _state.load(); }
    // Hands decoder output to the parser as the task does (under the global lock).
    void ParseOutput(const char* data, size_t n);

private:
    static void MP3Task(void* p);
    static void StartMPGApp(char** args, void* context);
    static void OnProgress(void* context, const mpg321_output_parser::progress& p);
    void Run();
    void RunDecoder();
    void Raise(uint32_t flags);
    bool FileExists();
    void SeekStep();
    // Requests a decoder start (state 1 and a new request number); _lock held.
    void RequestStart();
    // SIGKILL to the decoder unless it has been reaped; _lock held.
    void KillDecoder();
    void Progress(const mpg321_output_parser::progress& p);

    std::mutex _lock;
    char _file_path[kPathSize];
    char _file_name[kNameSize];
    int _start_frame;
    std::atomic<int> _state;
    std::atomic<int> _seek_mode;
    os::task* _task;
    os::semaphore* _wake;
    timer* _seek_timer;
    int _pipe_read;
    int _pipe_write;
    pid_t _pid;
    int _pidfd; // -1 where the kernel has none: the child table is asked instead
    bool _busy; // the task holds a decoder (from its start to its end)
    unsigned int _request; // counts start requests, so a start overtaken by another is ended
    int _silent_starts;
    bool _heard; // the running decoder wrote a progress line
    mpg321_output_parser _parser;
    int _frame;
    int _frames_left;
    int _elapsed_min, _elapsed_sec;
    int _remaining_min, _remaining_sec;
    bool _active;
    int _length;
    std::atomic<bool> _quit;
    // Set by the task as it leaves its loop.
    std::mutex _done_lock;
    std::condition_variable _done_cond;
    bool _done;
};
