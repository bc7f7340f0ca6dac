/*
 * Ties one thread to an object: the constructor creates it, and terminate or the destructor ends
 * it. _init tells whether the control block is in use.
 */
#include "os/task.h"

#include <string.h>

namespace os {

task::task(void (*func)(void*), void* p, int prio, unsigned int ssize, const char* name)
    : _stack(nullptr)
    , _init(false)
{
    memset(&_tcb, 0, sizeof _tcb);
    ak_task_create(&_tcb, func, prio, nullptr, ssize / 4, p, name);
    _init = true;
}

task::~task()
{
    if (_init) {
        terminate();
        ak_task_free(&_tcb);
    }
    delete[] _stack;
}

void task::terminate()
{
    if (!_init)
        return;
    ak_task_terminate(&_tcb);
    // With the block cleared and _init false, a second terminate does nothing and ended reports
    // true.
    memset(&_tcb, 0, sizeof _tcb);
    _init = false;
}

bool task::ended()
{
    return !_init || ak_task_ended(&_tcb);
}

void task::task_priorty(uint8_t prio)
{
    ak_task_priorty(&_tcb, prio);
}

void task::thread_yield()
{
    ak_task_yield();
}

} // namespace os
