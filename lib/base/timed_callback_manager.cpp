#include "lib/base/timed_callback_manager.h"

#include "os/except.h"
#include "os/linux/ak_linux.h"
#include "os/log.h"
#include "os/os.h"

#include <unistd.h>

namespace {

constexpr unsigned int kParkTimeoutMs = 1000;

// The thread of a manager destroyed at exit, kept reachable until the end.
os::task* s_parked_thread = nullptr;

uint32_t os_clock()
{
    return os::ticks();
}

} // namespace

timed_callback_manager::timed_callback_manager()
    : _mtx(new os::mutex("timed_callback_manager1"))
    , _sem(new os::semaphore(0))
    , _clock(os_clock)
    , _current(nullptr)
    , _calling(false)
    , _stopping(false)
    , _parked(new os::semaphore(0))
    , _th(nullptr)
{
    _th = new os::task(callback_thread, this, 15, 4096, "GUITIME");
}

timed_callback_manager::~timed_callback_manager()
{
    // At normal exit. A thread that never got past the start gate never
    // touches the manager; a running one is asked to park first, so that
    // nothing it uses goes away under it.
    bool started = __atomic_load_n(&g_pthreads_running, __ATOMIC_ACQUIRE);
    bool parked = !started;
    if (started) {
        {
            os::mutex_guard guard(*_mtx);
            _stopping = true;
        }
        _sem->post();
        parked = _parked->wait(kParkTimeoutMs);
    }
    if (!parked) {
        // Still inside a callback: leave everything to the end of the process.
        os::log("Error:: timer thread busy at exit");
        return;
    }
    // The parked thread holds nothing and touches nothing more: it is left
    // to the end of the process rather than cancelled (an asynchronous
    // cancel unwinds it at an arbitrary instruction for no gain).
    if (started)
        s_parked_thread = _th;
    else
        delete _th;
    delete _parked;
    delete _sem;
    delete _mtx;
}

bool timed_callback_manager::add_callback(timer_entry* e)
{
    os::mutex_guard guard(*_mtx);
    if (!_queue.insert(e))
        return false;
    // Only a new earliest entry changes how long the thread must sleep.
    if (_queue.head() == e)
        _sem->post();
    return true;
}

void timed_callback_manager::remove_callback(timer_entry* e)
{
    os::mutex_guard guard(*_mtx);
    _queue.remove(e);
    if (_current == e && !_calling)
        _current = nullptr;
    _sem->post();
}

bool timed_callback_manager::in_call(const timer_entry* e)
{
    os::mutex_guard guard(*_mtx);
    return _calling && _current == e;
}

bool timed_callback_manager::is_running()
{
    os::mutex_guard guard(*_mtx);
    return !_queue.empty();
}

bool timed_callback_manager::busy()
{
    os::mutex_guard guard(*_mtx);
    return _current != nullptr;
}

uint32_t timed_callback_manager::next_due()
{
    os::mutex_guard guard(*_mtx);
    timer_entry* e = _queue.head();
    return e ? e->due : 0;
}

bool timed_callback_manager::dispatch_due()
{
    timer_entry* e;
    {
        // The head is taken only when it really is due: after a timed-out
        // wait the entry the thread slept for may have been stopped, and
        // the next one is not due yet.
        os::mutex_guard guard(*_mtx);
        e = _queue.pop_due(now());
        if (!e)
            return false;
        _current = e;
    }
    os::global_lock_guard global;
    {
        // Whoever stops or destroys a timer holds the global lock (the
        // timer's destructor takes it), so once it is held here a cancelled
        // call is seen, and a timer cannot go away during the call.
        os::mutex_guard guard(*_mtx);
        if (_current != e)
            return true;
        _calling = true;
    }
    e->callback(e->context);
    os::mutex_guard guard(*_mtx);
    _calling = false;
    _current = nullptr;
    return true;
}

unsigned int timed_callback_manager::run_due()
{
    unsigned int calls = 0;
    while (dispatch_due())
        ++calls;
    return calls;
}

void timed_callback_manager::callback_thread(void* p)
{
    static_cast<timed_callback_manager*>(p)->loop();
}

void timed_callback_manager::loop()
{
    for (;;) {
        bool idle;
        uint32_t wait = 0;
        {
            os::mutex_guard guard(*_mtx);
            if (_stopping)
                break;
            idle = _queue.empty();
            if (!idle)
                wait = _queue.wait_ms(now());
        }
        if (idle) {
            _sem->wait(0);
            continue;
        }
        // A post means the schedule changed: look again.
        if (wait > 0 && _sem->wait(wait))
            continue;
        dispatch_due();
    }
    // Parked for good: from here on the thread touches nothing of the manager.
    _parked->post();
    for (;;)
        pause();
}
