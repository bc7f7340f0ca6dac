// The except file of the host tools and stand-ins: single-threaded command-line
// programs without a global lock, and the fatal-error exit of every program.

#include "os/except.h"
#include "os/os.h"

os::mutex* _gMtx = nullptr;

void global_except_handler(int exception_code, const char* func, unsigned int line)
{
    os::print_exception(exception_code, func, line);
    os::ThrowException();
}

void GetGlobalLock() { }

void ReleaseGlobalLock() { }
