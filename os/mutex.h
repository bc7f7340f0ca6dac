#pragma once
#include "os/linux/ak_linux.h"

namespace os {

// Recursive mutex. lock() never fails visibly; misuse (unlock by a thread that
// does not own it) is fatal.
class mutex {
public:
    explicit mutex(const char* Name);
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    // Releases all recursion levels held by the calling thread; returns their number.
    unsigned int unlock_all();
    void relock(unsigned int depth);
    const char* name() const { return _DebugName; }

private:
    ak_mutex_t _mtx;
    const char* _DebugName; // not copied; for diagnostics only
};

// Holds an os::mutex for its scope.
class mutex_guard {
public:
    explicit mutex_guard(mutex& m)
        : _m(m)
    {
        _m.lock();
    }
    ~mutex_guard() { _m.unlock(); }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

private:
    mutex& _m;
};

} // namespace os
