#pragma once
// A periodic or one-shot timer. Its handlers (timer_event_handler, added
// with +=) are called on the "GUITIME" thread with the timer's id, with the
// program's global lock held.
//
// start, stop and restart may be called from any thread and from the
// timer's own handlers. A timer must not be destroyed by its own handler.
// Ids must be unique among the timers of a program: a timer whose id is
// already pending is not scheduled.

#include "lib/base/timer_event_handler.h"
#include "lib/base/timer_queue.h"
#include "os/event.h"
#include "os/mutex.h"

#include <atomic>
#include <stdint.h>

class timer : public event_source<timer_event_handler, timer_event_args> {
public:
    // interval in milliseconds; repeat: periodic, else one-shot. name is for
    // diagnostics (not copied; the schedule keeps a bounded copy).
    timer(uint32_t id, uint32_t interval, bool repeat, const char* name);
    ~timer();
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

    // Schedules the timer one interval from now; nothing when it runs already.
    void start();
    // Unschedules it. stop takes no lock (for callers that hold the timer's
    // lock, as its handlers do), stop_locked takes the timer's lock, and
    // try_stop first tries the lock, then waits for it, and returns whether
    // the first try succeeded.
    void stop();
    void stop_locked();
    bool try_stop();
    // Stop and start under the timer's lock: due one interval from now.
    void restart();

    uint32_t get_id() const { return _id; }
    uint32_t get_interval() const { return _interval; }
    bool get_repeat() const { return _repeat; }
    bool is_running() const { return _running; }
    const char* get_name() const { return _name; }
    void set_interval(uint32_t interval) { _interval = interval; }
    void set_repeat(bool repeat) { _repeat = repeat; }

    // Called by the manager's thread when the timer is due (context: the timer).
    static void callback_handler(void* context);

private:
    void expire();

    uint32_t _id;
    uint32_t _interval;
    bool _repeat;
    std::atomic<bool> _running;
    // Counts starts, so that expiry can tell a handler restarted the timer.
    uint32_t _starts;
    timer_entry _entry;
    os::mutex* _lock;
    const char* _name;
};
