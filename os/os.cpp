/*
 * Gives the ak_ functions their names in namespace os, mostly by plain forwarding. It adds two
 * things of its own: the suspend event raised around ak_sys_suspend, and a pair of callbacks
 * through which configuration values are read and written.
 */
#include "os/os.h"

#include "os/log.h"

namespace os {

namespace {
// Both stay null until RegisterConfigGetSet is called; until then SetConfigParam and
// GetConfigParam return false.
SetConfigParam_cb _SetFunction = nullptr;
GetConfigParam_cb _GetFunction = nullptr;
} // namespace

suspend_event_source on_suspend_event;

void start()
{
    ak_sys_start();
}

void stop()
{
    ak_sys_stop();
}

void suspend()
{
    suspend_event_args suspending(true);
    // Listeners are invoked twice, with true before the suspend call and with false once it has
    // returned.
    on_suspend_event.invoke(&suspending);
    ak_sys_suspend();
    suspend_event_args resuming(false);
    on_suspend_event.invoke(&resuming);
}

void sleep(unsigned int ms)
{
    ak_task_sleep(ms);
}

void sleep_critical(unsigned int ms)
{
    ak_task_sleep_critical(ms);
}

void thread_yield()
{
    ak_task_yield();
}

unsigned int ticks()
{
    return ak_sys_ticks();
}

void free_mem(void* p)
{
    ak_mem_management_free(p);
}

pid_t StartApp(char** args, ChildFunction_cb function, void* Context, bool IsSignalFatal)
{
    return ak_run_app(args, function, Context, IsSignalFatal);
}

void ThrowException()
{
    ak_gracefull_exit();
}

void AtExitFunction(OnExitTask_cb Function, void* pContext)
{
    ak_add_exit_function(Function, pContext);
}

void RegisterConfigGetSet(SetConfigParam_cb Set, GetConfigParam_cb Get)
{
    _SetFunction = Set;
    _GetFunction = Get;
}

bool SetConfigParam(const char* Name, void* Param)
{
    if (!_SetFunction)
        return false;
    return _SetFunction(Name, Param);
}

bool GetConfigParam(const char* Name, void* Param)
{
    if (!_GetFunction) {
        log("Error:: Config get not set %s", Name);
        return false;
    }
    return _GetFunction(Name, Param);
}

} // namespace os
