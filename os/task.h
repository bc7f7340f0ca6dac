#pragma once
#include "os/linux/ak_linux.h"

#include <stdint.h>

namespace os {

// A thread. It exists from construction but runs func(p) only once
// os::start() has been called. Destroying a task whose thread still runs
// cancels the thread (asynchronously, at any instruction): a task that can be
// terminated must not hold locks at that moment.
class task {
public:
    task(void (*func)(void*), void* p, int prio, unsigned int ssize, const char* name);
    ~task();
    task(const task&) = delete;
    task& operator=(const task&) = delete;

    void terminate();
    // Whether the thread has finished its function: destroying the task
    // then cancels nothing.
    bool ended();
    void task_priorty(uint8_t prio);
    static void thread_yield();

private:
    ak_task_t _tcb;
    unsigned int* _stack;
    bool _init;
};

} // namespace os
