// The except file of talvik_interface. The gateway never takes the global
// lock (its NMEA 2000 stack has the transport's own lock), so there is none.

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
