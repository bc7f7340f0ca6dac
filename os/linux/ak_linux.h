#pragma once
// Function level of the platform layer: threads, recursive mutexes, counting
// semaphores, ticks, sleeping, child programs, exit functions and the
// process-wide signal handler. A failing system call in here never returns an
// error to the caller: it ends the process through global_except_handler with
// code 1 and the function's name.

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/types.h>

// Shared by a task and its thread, so that a thread which has already ended is
// never cancelled (threads are detached: its handle may belong to a new thread).
struct ak_task_control;

struct ak_task_t {
    pthread_t pth;
    void (*func)(void*);
    void* param;
    ak_task_control* ctl; // the owner's share; null once terminated
};

struct ak_mutex_t {
    pthread_mutex_t mtx;
    pthread_mutexattr_t attr;
    pthread_t owner; // the holding thread, valid while depth > 0 (read atomically)
    unsigned int depth; // recursion levels held; written only by the holder
};

struct ak_sem_t {
    sem_t sem;
};

typedef void (*OnExitTask_cb)(void*);
typedef void (*ChildFunction_cb)(char** args, void* context);
typedef bool (*SetConfigParam_cb)(const char* name, void* value);
typedef bool (*GetConfigParam_cb)(const char* name, void* value);

struct ExitTaskInfo {
    OnExitTask_cb Task;
    void* TaskContext;
};

struct FunctionList {
    ExitTaskInfo* info;
    FunctionList* next;
};

struct AppInfo {
    pid_t ChildPid;
    gid_t ChildGroup;
    uint8_t CloseFatal;
};

// Size of the child table. A child beyond it is refused (ak_run_app returns -1).
constexpr int AK_MAX_CHILDREN = 20;

extern volatile int g_pthreads_running;

void ak_task_create(ak_task_t* t, void (*task_func)(void*), int priority, unsigned int* stack_start,
    unsigned int stack_size, void* param, const char* name);
void ak_task_terminate(ak_task_t* t);
// Whether the task's thread is past its function (a terminated task counts as ended).
bool ak_task_ended(ak_task_t* t);
void ak_task_free(ak_task_t* t);
void ak_task_priorty(ak_task_t* t, uint8_t priority);
void ak_task_yield();
void ak_task_sleep(unsigned int ms);
void ak_task_sleep_critical(unsigned int ms);

// Milliseconds of the monotonic clock, truncated to 32 bits: it wraps, so
// compare tick values only by unsigned difference.
unsigned int ak_sys_ticks();
void ak_sys_start();
void ak_sys_stop();
void ak_sys_suspend();
void ak_mem_management_free(void* p);

void ak_mutex_create(ak_mutex_t* m);
int ak_mutex_lock(ak_mutex_t* m);
int ak_mutex_trylock(ak_mutex_t* m);
int ak_mutex_unlock(ak_mutex_t* m);
// Releases every recursion level the calling thread holds and returns how
// many there were (0 when it held none); ak_mutex_relock takes them again.
unsigned int ak_mutex_unlock_all(ak_mutex_t* m);
void ak_mutex_relock(ak_mutex_t* m, unsigned int depth);
void ak_mutex_free(ak_mutex_t* m);

void ak_sem_create(ak_sem_t* s, int value);
void ak_sem_post(ak_sem_t* s);
int ak_sem_get(ak_sem_t* s);
int ak_sem_trywait(ak_sem_t* s);
// timeout in milliseconds, 0 = no limit. Returns 1 when a unit was taken, 0 at the time-out.
int ak_sem_wait(ak_sem_t* s, unsigned int timeout);
void ak_sem_free(ak_sem_t* s);

pid_t ak_run_app(char** args, ChildFunction_cb function, void* Context, bool IsSignalFatal);
void ak_add_exit_function(OnExitTask_cb Function, void* pContext);
void CallExitFunctions();
[[noreturn]] void ak_gracefull_exit();
void HandleAllSystemSignal(int SigNum);

// Child-table inspection, for diagnostics and tests.
int ak_child_count();
pid_t ak_child_pid(int index);
