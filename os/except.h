#pragma once
// What each program's own except file provides: the fatal-error exit and the
// program-wide recursive lock. The rest of the tree calls these; the guard
// classes below are the only way code takes the global lock.

namespace os {
class mutex;
}

// The program's global lock; created by main (null in programs that have none).
extern os::mutex* _gMtx;

// Prints "\nEXCEPTION: %02x occurred at:\n\n%s:%d\n\n", kills the child
// programs and exits with status 3. Never returns.
[[noreturn]] void global_except_handler(int exception_code, const char* func, unsigned int line);
void GetGlobalLock();
void ReleaseGlobalLock();

namespace os {

// Prints the exception text of global_except_handler to standard error.
void print_exception(int exception_code, const char* func, unsigned int line);

// Holds the global lock for its scope.
class global_lock_guard {
public:
    global_lock_guard() { GetGlobalLock(); }
    ~global_lock_guard() { ReleaseGlobalLock(); }
    global_lock_guard(const global_lock_guard&) = delete;
    global_lock_guard& operator=(const global_lock_guard&) = delete;
};

// Releases every recursion level of the global lock that the calling thread
// holds, for its scope, and takes the same number again at its end. For waits
// that must let other threads handle requests meanwhile.
class global_lock_release {
public:
    global_lock_release();
    ~global_lock_release();
    global_lock_release(const global_lock_release&) = delete;
    global_lock_release& operator=(const global_lock_release&) = delete;

private:
    unsigned int _depth;
};

// Takes the global lock only when it can be had at once (or there is none);
// owns() says whether this guard holds it. For threads that must not wait
// for whoever holds the lock.
class global_lock_try {
public:
    global_lock_try();
    ~global_lock_try();
    global_lock_try(const global_lock_try&) = delete;
    global_lock_try& operator=(const global_lock_try&) = delete;
    bool owns() const { return _owns; }

private:
    bool _owns;
    bool _taken;
};

} // namespace os
