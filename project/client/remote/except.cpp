// The except file of hx700_remote_client: the program's global lock "Remote
// Client", created by main, and its fatal-error exit.

#include "os/except.h"

#include "os/mutex.h"
#include "os/os.h"

os::mutex* _gMtx = nullptr;

void global_except_handler(int exception_code, const char* func, unsigned int line)
{
    os::print_exception(exception_code, func, line);
    os::ThrowException();
}

void GetGlobalLock()
{
    if (_gMtx)
        _gMtx->lock();
}

void ReleaseGlobalLock()
{
    if (_gMtx)
        _gMtx->unlock();
}
