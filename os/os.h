#pragma once
// Class level of the platform layer: the free functions of namespace os.

#include "os/event.h"
#include "os/linux/ak_linux.h"
#include "os/mutex.h"
#include "os/sem.h"
#include "os/task.h"

#include <sys/types.h>

namespace os {

// Installs the signal handler for signals 0-29 and releases every thread.
// A second call is harmless.
void start();
void stop();
void suspend();
void sleep(unsigned int ms);
void sleep_critical(unsigned int ms);
void thread_yield();
// Milliseconds, 32 bits, wrapping: compare by unsigned difference only.
unsigned int ticks();
void free_mem(void* p);

// Starts a child program: function(args, Context) runs in the forked child
// (normally an exec). Returns the child's pid, or -1. A child started with
// IsSignalFatal ends this process when it exits.
pid_t StartApp(char** args, ChildFunction_cb function, void* Context, bool IsSignalFatal);
[[noreturn]] void ThrowException();
void AtExitFunction(OnExitTask_cb Function, void* pContext);

void RegisterConfigGetSet(SetConfigParam_cb Set, GetConfigParam_cb Get);
bool SetConfigParam(const char* Name, void* Param);
bool GetConfigParam(const char* Name, void* Param);

// The process-wide suspend event (empty list at program start).
extern suspend_event_source on_suspend_event;

} // namespace os
