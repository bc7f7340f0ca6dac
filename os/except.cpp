// Parts of the except contract shared by every program.

#include "os/except.h"

#include "os/mutex.h"

#include <stdio.h>

namespace os {

void print_exception(int exception_code, const char* func, unsigned int line)
{
    fprintf(
        stderr, "\nEXCEPTION: %02x occurred at:\n\n%s:%d\n\n", exception_code, func, static_cast<int>(line));
    fflush(stderr);
}

global_lock_release::global_lock_release()
    : _depth(_gMtx ? _gMtx->unlock_all() : 0)
{
}

// Takes back the depth the constructor saved: three levels released means three locks here, so the
// caller's own unlocks still balance.
global_lock_release::~global_lock_release()
{
    if (_gMtx)
        _gMtx->relock(_depth);
}

global_lock_try::global_lock_try()
    : _owns(true)
    , _taken(false)
{
    // Without a global lock, _owns stays true but _taken false, so the destructor has nothing to
    // unlock.
    if (_gMtx) {
        _taken = _gMtx->try_lock();
        _owns = _taken;
    }
}

global_lock_try::~global_lock_try()
{
    if (_taken)
        _gMtx->unlock();
}

} // namespace os
