// Linux implementation of the ak_ functions.

#include "os/linux/ak_linux.h"

#include "os/except.h"
#include "os/log.h"

#include <atomic>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// ThreadSanitizer does not see sem_clockwait: a post and the timed wait it
// ends are told to it as a release and an acquire of the semaphore.
#define AK_SEM_RELEASE(s) __tsan_release(s)
#define AK_SEM_ACQUIRE(s) __tsan_acquire(s)
#else
#define AK_SEM_RELEASE(s) ((void)(s))
#define AK_SEM_ACQUIRE(s) ((void)(s))
#endif

volatile int g_pthreads_running = 0;

namespace {

constexpr int kSignalCount = 30; // the handler is installed for 0..29
// How long a second thread that wants to end the process waits for the first.
constexpr unsigned int kTerminationGraceMs = 3000;

FunctionList* _CurrentExitFunctions = nullptr;

// The table of child programs. A thread changes it while holding
// g_children_busy, with SIGCHLD blocked in that thread so that its own handler
// cannot wait for it. The SIGCHLD handler runs on whichever thread the signal
// reaches: when the table is held there it leaves a note in
// g_children_pending, and the holder looks at the children as it gives the
// table back.
AppInfo _ChildPids[AK_MAX_CHILDREN];
std::atomic<int> _NumberChildProcess { 0 };
std::atomic_flag g_children_busy = ATOMIC_FLAG_INIT;
std::atomic<bool> g_children_pending { false };
// How often this thread holds the table: an exit function run by a fatal
// child's check (or by a signal that came while the table was held) may
// look at it again from the same thread.
thread_local int t_children_held = 0;

// Set once os::start() has installed the signal handlers.
std::atomic<bool> g_handlers_installed { false };
// Set by the first thread that begins to end the process; every other thread
// that tries to end it too waits for that exit instead.
std::atomic<bool> g_terminating { false };
std::atomic<pthread_t> g_terminating_thread {};

[[noreturn]] void fatal(const char* func, unsigned int line)
{
    global_except_handler(1, func, line);
}

uint64_t monotonic_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

timespec monotonic_deadline(unsigned int ms)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + static_cast<uint64_t>(ms % 1000u) * 1000000u;
    ts.tv_sec += static_cast<time_t>(ms / 1000u + ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

#if defined(__SANITIZE_THREAD__)
#define HX700_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HX700_TSAN_BUILD 1
#endif
#endif

// One timed wait on sem until the monotonic deadline: 0 when a unit was taken,
// else -1 with errno (ETIMEDOUT once the deadline has passed).
int timed_wait(sem_t* sem, const timespec& deadline)
{
#ifndef HX700_TSAN_BUILD
    return sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
#else
    // ThreadSanitizer does not intercept sem_clockwait, so it would not see
    // the ordering a post gives the waiter. sem_timedwait it does see: wait
    // on the same deadline, carried over to the realtime clock, and take a
    // time-out only once the monotonic deadline has really passed (the
    // realtime clock may have been set meanwhile).
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left_ns = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000000
            + (deadline.tv_nsec - now.tv_nsec);
        if (left_ns <= 0) {
            if (sem_trywait(sem) == 0)
                return 0;
            errno = ETIMEDOUT;
            return -1;
        }
        timespec real {};
        clock_gettime(CLOCK_REALTIME, &real);
        int64_t ns = real.tv_nsec + left_ns % 1000000000;
        real.tv_sec += static_cast<time_t>(left_ns / 1000000000 + ns / 1000000000);
        real.tv_nsec = static_cast<long>(ns % 1000000000);
        if (sem_timedwait(sem, &real) == 0)
            return 0;
        if (errno != ETIMEDOUT)
            return -1;
    }
#endif
}

void sleep_ms(unsigned int ms)
{
    // Sleeps to an absolute deadline, so a signal does not cut the sleep short.
    timespec deadline = monotonic_deadline(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) { }
}

} // namespace

// What a thread needs to start and what its owner needs to stop it. Owned
// jointly by the task object and the thread, so that either may go first.
struct ak_task_control {
    void (*func)(void*);
    void* param;
    pthread_mutex_t lock; // guards ended against a cancel in flight
    bool ended; // the thread is past its function: cancelling it is not allowed
    std::atomic<int> refs;
};

namespace {

void release_control(ak_task_control* c)
{
    if (c->refs.fetch_sub(1) == 1) {
        pthread_mutex_destroy(&c->lock);
        delete c;
    }
}

// Marks the thread ended and gives up its share. Called with cancellation
// disabled, or while the thread is already unwinding from a cancel.
void end_thread(ak_task_control* c)
{
    pthread_mutex_lock(&c->lock);
    c->ended = true;
    pthread_mutex_unlock(&c->lock);
    release_control(c);
}

// Runs end_thread when a cancel unwinds the thread.
struct thread_end_guard {
    ak_task_control* c;
    ~thread_end_guard()
    {
        if (c)
            end_thread(c);
    }
};

void* task_thunk(void* args)
{
    thread_end_guard guard { static_cast<ak_task_control*>(args) };
    if (pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr) != 0)
        fatal("task_thunk", __LINE__);
    while (!__atomic_load_n(&g_pthreads_running, __ATOMIC_ACQUIRE))
        usleep(1000);
    guard.c->func(guard.c->param);
    // From here on a cancel would hit a thread that is ending (or, once it
    // has ended, whichever thread reuses its handle): refuse it.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ak_task_control* c = guard.c;
    guard.c = nullptr;
    end_thread(c);
    return nullptr;
}

bool held_by_me(ak_mutex_t* m)
{
    pthread_t owner;
    __atomic_load(&m->owner, &owner, __ATOMIC_RELAXED);
    return pthread_equal(owner, pthread_self()) && m->depth > 0;
}

void note_locked(ak_mutex_t* m)
{
    pthread_t self = pthread_self();
    __atomic_store(&m->owner, &self, __ATOMIC_RELAXED);
    ++m->depth;
}

// Ends this process after a termination path has run: no static destructors
// or atexit handlers run while other threads of the program are still alive.
[[noreturn]] void exit_now(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void kill_children_reverse();

// Only one thread runs a termination path; the others wait for the exit. The
// thread already ending the process (a fatal error inside an exit function)
// ends it at once, still taking the children with it.
void claim_termination()
{
    bool expected = false;
    if (g_terminating.compare_exchange_strong(expected, true)) {
        g_terminating_thread = pthread_self();
        return;
    }
    if (pthread_equal(g_terminating_thread.load(), pthread_self())) {
        kill_children_reverse();
        exit_now(3);
    }
    // Another thread is ending the process. Should it never get there (an
    // exit function waiting for a lock this thread holds), end it from here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    sleep_ms(kTerminationGraceMs);
    kill_children_reverse();
    exit_now(3);
}

void term_child(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, WNOHANG);
}

// Last started first.
void kill_children_reverse()
{
    while (_NumberChildProcess > 0) {
        _NumberChildProcess = _NumberChildProcess - 1;
        term_child(_ChildPids[_NumberChildProcess].ChildPid);
    }
}

// First started first.
void kill_children_in_order()
{
    for (int i = 0; i < _NumberChildProcess; ++i)
        term_child(_ChildPids[i].ChildPid);
    _NumberChildProcess = 0;
}

void remove_child(int index)
{
    for (int i = index; i + 1 < _NumberChildProcess; ++i)
        _ChildPids[i] = _ChildPids[i + 1];
    _NumberChildProcess = _NumberChildProcess - 1;
}

// Polls every recorded child: SIGCHLD signals coalesce, so one signal may stand
// for several children. Runs with the table held (from the handler's note, or
// from ak_run_app after a new entry).
void check_children()
{
    int i = 0;
    while (i < _NumberChildProcess) {
        pid_t pid = _ChildPids[i].ChildPid;
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        os::log("Server:: Got j %i", static_cast<int>(r));
        if (r != pid) {
            ++i;
            continue;
        }
        if (_ChildPids[i].CloseFatal) {
            claim_termination();
            remove_child(i);
            CallExitFunctions();
            kill_children_in_order();
            exit_now(3);
        }
        remove_child(i);
    }
}

void block_sigchld(sigset_t* old)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

bool try_take_children()
{
    return !g_children_busy.test_and_set(std::memory_order_acquire);
}

// Runs the checks noted while the table was held, unless another thread holds
// it now (it runs them when it gives the table back). Safe in the handler.
void run_pending_checks()
{
    while (g_children_pending.load()) {
        if (!try_take_children())
            return;
        ++t_children_held;
        if (g_children_pending.exchange(false))
            check_children();
        --t_children_held;
        g_children_busy.clear(std::memory_order_release);
    }
}

// Blocks SIGCHLD in this thread and takes the table; a thread that holds it
// already goes on at once. Not from the SIGCHLD handler.
void take_children(sigset_t* old)
{
    block_sigchld(old);
    if (t_children_held++ > 0)
        return;
    while (!try_take_children())
        sched_yield();
}

void give_children(const sigset_t* old)
{
    if (--t_children_held == 0) {
        g_children_busy.clear(std::memory_order_release);
        run_pending_checks();
    }
    pthread_sigmask(SIG_SETMASK, old, nullptr);
}

// A SIGCHLD: every recorded child is looked at, now or by the table's holder.
void children_changed()
{
    g_children_pending = true;
    run_pending_checks();
}

} // namespace

void ak_task_create(ak_task_t* t, void (*task_func)(void*), int /*priority*/, unsigned int* /*stack_start*/,
    unsigned int /*stack_size*/, void* param, const char* name)
{
    t->func = task_func;
    t->param = param;
    ak_task_control* c = new ak_task_control { task_func, param, PTHREAD_MUTEX_INITIALIZER, false, { 2 } };
    t->ctl = c;
    if (pthread_create(&t->pth, nullptr, task_thunk, c) != 0) {
        t->ctl = nullptr;
        delete c;
        fatal("ak_task_create", __LINE__);
    }
    // Threads are never joined; detached, their resources go when they end.
    pthread_detach(t->pth);
    if (name) {
        char short_name[16];
        snprintf(short_name, sizeof short_name, "%s", name);
        pthread_setname_np(t->pth, short_name);
    }
}

void ak_task_terminate(ak_task_t* t)
{
    ak_task_control* c = t->ctl;
    if (!c)
        return;
    t->ctl = nullptr;
    if (pthread_equal(t->pth, pthread_self())) {
        // Cancelling itself: the cancel acts at once and the thread's own
        // share goes as it unwinds.
        release_control(c);
        pthread_cancel(t->pth);
        return;
    }
    pthread_mutex_lock(&c->lock);
    if (!c->ended)
        pthread_cancel(t->pth);
    pthread_mutex_unlock(&c->lock);
    release_control(c);
}

bool ak_task_ended(ak_task_t* t)
{
    ak_task_control* c = t->ctl;
    if (!c)
        return true;
    pthread_mutex_lock(&c->lock);
    bool ended = c->ended;
    pthread_mutex_unlock(&c->lock);
    return ended;
}

void ak_task_free(ak_task_t* t)
{
    if (t->ctl) {
        release_control(t->ctl);
        t->ctl = nullptr;
    }
}
void ak_task_priorty(ak_task_t*, uint8_t) { }
void ak_task_yield()
{
    usleep(0);
}
void ak_task_sleep(unsigned int ms)
{
    sleep_ms(ms);
}
void ak_task_sleep_critical(unsigned int ms)
{
    sleep_ms(ms);
}

unsigned int ak_sys_ticks()
{
    return static_cast<unsigned int>(monotonic_ms());
}

void ak_sys_start()
{
    for (int sig = 0; sig < kSignalCount; ++sig)
        signal(sig, HandleAllSystemSignal); // 0, SIGKILL and SIGSTOP are refused; that is fine
    bool was_installed = g_handlers_installed.exchange(true);
    __atomic_store_n(&g_pthreads_running, 1, __ATOMIC_RELEASE);
    if (!was_installed) {
        // Children that ended before the handler existed sent a SIGCHLD nobody saw.
        children_changed();
    }
}

void ak_sys_stop() { }
void ak_sys_suspend() { }
void ak_mem_management_free(void*) { }

void ak_mutex_create(ak_mutex_t* m)
{
    pthread_mutexattr_init(&m->attr);
    pthread_mutexattr_settype(&m->attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m->mtx, &m->attr);
    m->depth = 0;
}

int ak_mutex_lock(ak_mutex_t* m)
{
    int r = pthread_mutex_lock(&m->mtx);
    if (r == 0)
        note_locked(m);
    return r;
}

int ak_mutex_trylock(ak_mutex_t* m)
{
    int r = pthread_mutex_trylock(&m->mtx);
    if (r == EBUSY)
        return 0;
    // Any other failure (EAGAIN: too many recursion levels) took nothing.
    if (r != 0)
        fatal("ak_mutex_trylock", __LINE__);
    note_locked(m);
    return 1;
}

int ak_mutex_unlock(ak_mutex_t* m)
{
    if (!held_by_me(m))
        fatal("ak_mutex_unlock", __LINE__);
    --m->depth;
    int r = pthread_mutex_unlock(&m->mtx);
    if (r == EINVAL || r == EPERM)
        fatal("ak_mutex_unlock", __LINE__);
    return r;
}

unsigned int ak_mutex_unlock_all(ak_mutex_t* m)
{
    if (!held_by_me(m))
        return 0;
    unsigned int depth = m->depth;
    for (unsigned int i = 0; i < depth; ++i)
        ak_mutex_unlock(m);
    return depth;
}

void ak_mutex_relock(ak_mutex_t* m, unsigned int depth)
{
    for (unsigned int i = 0; i < depth; ++i)
        ak_mutex_lock(m);
}

void ak_mutex_free(ak_mutex_t* m)
{
    pthread_mutex_destroy(&m->mtx);
    pthread_mutexattr_destroy(&m->attr);
}

void ak_sem_create(ak_sem_t* s, int value)
{
    if (sem_init(&s->sem, 0, static_cast<unsigned int>(value)) != 0)
        fatal("ak_sem_create", __LINE__);
}

void ak_sem_post(ak_sem_t* s)
{
    AK_SEM_RELEASE(&s->sem);
    if (sem_post(&s->sem) != 0)
        fatal("ak_sem_post", __LINE__);
}

int ak_sem_get(ak_sem_t* s)
{
    int value = 0;
    sem_getvalue(&s->sem, &value);
    return value;
}

int ak_sem_trywait(ak_sem_t* s)
{
    for (;;) {
        if (sem_trywait(&s->sem) == 0)
            return 1;
        if (errno == EAGAIN)
            return 0;
        if (errno != EINTR)
            fatal("ak_sem_trywait", __LINE__);
    }
}

int ak_sem_wait(ak_sem_t* s, unsigned int timeout)
{
    if (timeout == 0) {
        while (sem_wait(&s->sem) != 0) {
            if (errno != EINTR)
                fatal("ak_sem_wait", __LINE__);
        }
        return 1;
    }
    // The deadline is on the monotonic clock: setting the system time neither
    // stalls nor shortens the wait, and a signal does not move it.
    timespec deadline = monotonic_deadline(timeout);
    while (timed_wait(&s->sem, deadline) != 0) {
        if (errno == ETIMEDOUT)
            return 0;
        if (errno != EINTR)
            fatal("ak_sem_wait", __LINE__);
    }
    AK_SEM_ACQUIRE(&s->sem);
    return 1;
}

void ak_sem_free(ak_sem_t* s)
{
    if (sem_destroy(&s->sem) != 0)
        fatal("ak_sem_free", __LINE__);
}

pid_t ak_run_app(char** args, ChildFunction_cb function, void* Context, bool IsSignalFatal)
{
    sigset_t old;
    take_children(&old);
    if (_NumberChildProcess >= AK_MAX_CHILDREN) {
        give_children(&old);
        os::log("Error:: Too many child programs, not starting %s", args && args[0] ? args[0] : "?");
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The child starts clean: default signal handling, nothing blocked.
        for (int sig = 1; sig < kSignalCount; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        function(args, Context);
        _exit(3);
    }
    if (pid < 0) {
        give_children(&old);
        return -1;
    }
    os::log("Server:: Starting %i", static_cast<int>(pid));
    AppInfo& entry = _ChildPids[_NumberChildProcess];
    entry.ChildPid = pid;
    entry.ChildGroup = getgid();
    entry.CloseFatal = IsSignalFatal ? 1 : 0;
    _NumberChildProcess = _NumberChildProcess + 1;
    // The child may have ended before it was entered; look once now that it is.
    if (g_handlers_installed)
        check_children();
    give_children(&old);
    return pid;
}

void ak_add_exit_function(OnExitTask_cb Function, void* pContext)
{
    if (!_CurrentExitFunctions)
        _CurrentExitFunctions = new FunctionList { nullptr, nullptr };
    FunctionList* last = _CurrentExitFunctions;
    while (last->next)
        last = last->next;
    last->next = new FunctionList { new ExitTaskInfo { Function, pContext }, nullptr };
}

void CallExitFunctions()
{
    FunctionList* node = _CurrentExitFunctions;
    _CurrentExitFunctions = nullptr;
    if (!node)
        return;
    for (FunctionList* entry = node->next; entry; entry = entry->next)
        entry->info->Task(entry->info->TaskContext);
    while (node) {
        FunctionList* next = node->next;
        delete node->info;
        delete node;
        node = next;
    }
}

void ak_gracefull_exit()
{
    claim_termination();
    os::log("Error:: Had Error pid %i", static_cast<int>(getpid()));
    sigset_t old;
    block_sigchld(&old);
    kill_children_reverse();
    exit_now(3);
}

void HandleAllSystemSignal(int SigNum)
{
    int saved_errno = errno;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    os::log("Server:: Kill sig %i pid %i", SigNum, static_cast<int>(getpid()));
    switch (SigNum) {
    case SIGINT:
    case SIGQUIT:
    case SIGILL:
    case SIGBUS:
    case SIGFPE:
    case SIGKILL:
    case SIGSEGV:
    case SIGTERM:
    case SIGSTKFLT:
        claim_termination();
        CallExitFunctions();
        kill_children_reverse();
        exit_now(3);
    case SIGCHLD:
        children_changed();
        break;
    case SIGPIPE:
        os::log("Server:: Pipe Signal Error");
        break;
    default:
        os::log("Server:: Not handled Sig");
        break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved_errno;
}

int ak_child_count()
{
    return _NumberChildProcess;
}

pid_t ak_child_pid(int index)
{
    sigset_t old;
    take_children(&old);
    pid_t pid = index >= 0 && index < _NumberChildProcess ? _ChildPids[index].ChildPid : -1;
    give_children(&old);
    return pid;
}
