#include "lib/base/timer.h"

#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/except.h"
#include "os/log.h"

namespace {

constexpr int kExceptionContract = 6;

// The manager, created on first use; nullptr once it has been destroyed at exit.
timed_callback_manager* manager_if_alive()
{
    return singleton<timed_callback_manager>::is_initialised() ? singleton<timed_callback_manager>::instance()
                                                               : nullptr;
}

} // namespace

timer::timer(uint32_t id, uint32_t interval, bool repeat, const char* name)
    : event_source(&timer_event_handler::handle_timer_event)
    , _id(id)
    , _interval(interval)
    , _repeat(repeat)
    , _running(false)
    , _starts(0)
    , _lock(new os::mutex("timer"))
    , _name(name)
{
    _entry.callback = callback_handler;
    _entry.context = this;
    _entry.id = id;
    _entry.set_name(name);
}

timer::~timer()
{
    if (timed_callback_manager* mgr = manager_if_alive()) {
        // With the global lock held the manager is not inside this timer's
        // callback on another thread, and any call it has taken off the
        // schedule is cancelled by the stop below.
        os::global_lock_guard global;
        if (mgr->in_call(&_entry)) {
            os::log("Error:: timer %s destroyed by its own handler", _entry.name);
            global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
        }
        stop_locked();
    }
    delete _lock;
}

void timer::start()
{
    os::mutex_guard guard(*_lock);
    if (_running)
        return;
    timed_callback_manager* mgr = singleton<timed_callback_manager>::instance();
    if (!mgr)
        return;
    _entry.due = mgr->now() + _interval;
    ++_starts;
    if (mgr->add_callback(&_entry))
        _running = true;
}

void timer::stop()
{
    if (!_running)
        return;
    if (timed_callback_manager* mgr = manager_if_alive())
        mgr->remove_callback(&_entry);
    _running = false;
}

void timer::stop_locked()
{
    os::mutex_guard guard(*_lock);
    stop();
}

bool timer::try_stop()
{
    bool first_try = _lock->try_lock();
    if (!first_try)
        _lock->lock();
    stop();
    _lock->unlock();
    return first_try;
}

void timer::restart()
{
    os::mutex_guard guard(*_lock);
    stop();
    start();
}

void timer::callback_handler(void* context)
{
    static_cast<timer*>(context)->expire();
}

void timer::expire()
{
    os::mutex_guard guard(*_lock);
    if (!_running)
        return;
    uint32_t starts = _starts;
    bool periodic = _repeat;
    // From the previous due tick, so that periods do not drift.
    if (periodic)
        _entry.due += _interval;
    timer_event_args args(_id);
    invoke(&args);
    if (_starts != starts || !_running)
        return; // restarted (scheduled anew) or stopped by a handler
    if (!_repeat) {
        _running = false;
        return;
    }
    if (!periodic)
        _entry.due += _interval; // made periodic by a handler
    timed_callback_manager* mgr = manager_if_alive();
    if (!mgr || !mgr->add_callback(&_entry))
        _running = false;
}
