#pragma once
// Serves every timer of a program with one thread, "GUITIME". Pending
// entries are kept in a timer_queue sorted by due tick; the thread sleeps on
// a semaphore until the earliest is due, then calls its callback with the
// program's global lock held. The manager's own lock is never held while a
// callback runs.
//
// One per program: singleton<timed_callback_manager>::instance(). Its thread
// runs once os::start() has been called, so timers started during
// construction fire only after start-up.
//
// Lock order: global lock, then a timer's lock, then the manager's lock.

#include "lib/base/timer_queue.h"
#include "os/mutex.h"
#include "os/sem.h"
#include "os/task.h"

#include <stdint.h>

class timed_callback_manager {
public:
    typedef uint32_t (*clock_func)();

    timed_callback_manager();
    ~timed_callback_manager();
    timed_callback_manager(const timed_callback_manager&) = delete;
    timed_callback_manager& operator=(const timed_callback_manager&) = delete;

    // Schedules e at e->due. Refused (false) when e is already scheduled or
    // an entry with the same id is pending.
    bool add_callback(timer_entry* e);
    // Unschedules e. If the thread has already taken e off the schedule but
    // not yet called it, that call is cancelled.
    void remove_callback(timer_entry* e);

    // Whether the thread is calling e's callback at this moment.
    bool in_call(const timer_entry* e);
    bool is_running();
    // Whether an entry has been taken off the schedule and its call has not
    // finished (the thread may still be waiting for the global lock). With
    // nothing due and not busy, no callback runs until the clock moves.
    bool busy();
    // Due tick of the earliest entry, 0 when none.
    uint32_t next_due();

    // The tick source of due times (os::ticks unless replaced).
    uint32_t now() const { return _clock(); }
    // Replaces the tick source; for programs that drive time themselves
    // (tests). Call while no timer is scheduled.
    void set_clock(clock_func clock) { _clock = clock; }

    // Calls the earliest entry if it is due now; returns whether one was
    // due. The thread's own step; a program that never calls os::start()
    // can drive its timers with it.
    bool dispatch_due();
    // dispatch_due until nothing is due; returns the number of calls.
    unsigned int run_due();

    static void callback_thread(void* p);

private:
    void loop();

    os::mutex* _mtx;
    os::semaphore* _sem;
    timer_queue _queue;
    clock_func _clock;
    // Taken off the schedule by the thread and not yet finished; cleared
    // by remove_callback before the call starts.
    timer_entry* _current;
    bool _calling;
    // Set by the destructor: the thread leaves its loop and parks.
    bool _stopping;
    os::semaphore* _parked;
    os::task* _th;
};
