// The except file of the test programs: a global lock that exists from the
// start, and the fatal exit as in the programs.

#include "os/except.h"
#include "os/mutex.h"
#include "os/os.h"

namespace {
os::mutex g_test_lock("test global");
}

os::mutex* _gMtx = &g_test_lock;

void global_except_handler(int exception_code, const char* func, unsigned int line)
{
    os::print_exception(exception_code, func, line);
    os::ThrowException();
}

void GetGlobalLock()
{
    _gMtx->lock();
}

void ReleaseGlobalLock()
{
    _gMtx->unlock();
}
