#pragma once
#include "os/linux/ak_linux.h"

namespace os {

// Counting semaphore. wait() returns false only at its time-out; signals
// arriving meanwhile neither end nor extend it.
class semaphore {
public:
    explicit semaphore(int value);
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void post();
    int get();
    // timeout in milliseconds; 0 waits without limit.
    bool wait(unsigned int timeout);
    bool try_wait();

private:
    ak_sem_t _sem;
};

} // namespace os
