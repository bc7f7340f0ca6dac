// Child programs, signals and the exit paths. Each case runs the program under
// test in a child process of the test (it ends with status 3 on those paths);
// the child programs it starts are small shell scripts.

#include "os/except.h"
#include "os/os.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs in the forked child. args[0] must be a full path, as execv does not search PATH, and the
// array must end with a null pointer. execv returns only when it fails.
void exec_args(char** args, void*)
{
    execv(args[0], args);
}

// Starts /bin/sh -c script as a child program of the process under test.
pid_t start_script(const std::string& script, bool fatal)
{
    // The vector has no lock, so only one thread at a time may call this function; the test with
    // two starting threads calls os::StartApp directly.
    static std::vector<std::string> keep; // the forked child uses the strings
    keep.push_back(script);
    char* args[] = { const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
        const_cast<char*>(keep.back().c_str()), nullptr };
    // Gives the child's pid, or -1 when the child table is full. With fatal set, the end of this
    // child ends the whole program, possibly before this call returns.
    return os::StartApp(args, exec_args, nullptr, fatal);
}

void print_exit_function(void* text)
{
    printf("exit function %s\n", static_cast<const char*>(text));
    // Flushed at once, so that the text reaches the parent test even if the process ends without
    // flushing stdio.
    fflush(stdout);
}

// An exit function that looks at the child table (as a player does when it
// ends its decoder): it runs while the table is held by the check that found
// the fatal child.
void print_child_table(void*)
{
    printf("exit function sees %d children, first %s\n", ak_child_count(), ak_child_pid(0) > 0 ? "set" : "unset");
    fflush(stdout);
}

void fail_inside_exit_function(void*)
{
    printf("exit function failing\n");
    fflush(stdout);
    // Enters the fatal error path from within an exit function, that is, while the program is
    // already ending.
    global_except_handler(6, "void fail_inside_exit_function(void*)", 1);
}

[[noreturn]] void wait_forever()
{
    // pause() returns after every handled signal, such as the SIGCHLD of a child that may end
    // without harm, so it has to be called again.
    for (;;)
        pause();
}

bool is_zombie(pid_t pid)
{
    // The state letter follows the program name in brackets, as in "123 (sh) Z 1". A zombie has
    // ended but has not been waited for yet.
    return test::read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos;
}

// A temporary root with a FIFO that the scripts block on and a log they write.
class ExitPaths : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, mkfifo(fifo().c_str(), 0600)); }

    // The scripts block on this one for ever.
    std::string fifo() const { return _root.at("block.fifo"); }
    // Opening the FIFO for both reading and writing does not block on Linux, and the shell then
    // counts as a writer itself, so read never sees end of file. exec with only a redirection
    // keeps the same shell running.
    std::string blocked_script() const { return "exec 3<>" + fifo() + "; read x <&3"; }
    std::string log_file() const { return _root.at("children.log"); }
    std::string log() const { return test::read_file(log_file()); }

    // A script that announces itself, logs SIGTERM and otherwise waits on the FIFO.
    std::string waiter(const std::string& name) const
    {
        // The trap is set before "ready" is logged, so a SIGTERM sent after that line is seen is
        // sure to be logged too. Lines are appended because several children share the log.
        return "trap 'echo term " + name + " >> " + log_file() + "; exit 0' TERM; echo ready " + name + " >> "
            + log_file() + "; exec 3<>" + fifo() + "; read x <&3";
    }

    // Works from the test as well as from the program under test, since the log is a file that
    // both can read. False means that the text did not appear in time.
    bool wait_for_log(const std::string& needle, unsigned int timeout_ms = 5000) const
    {
        return test::wait_until([&] { return log().find(needle) != std::string::npos; }, timeout_ms);
    }

    test::TempRoot _root;
};

} // namespace

TEST_F(ExitPaths, FatalChildEndsTheProgramAfterExitFunctionsAndKillingTheOthers)
{
    // The lambda runs in the child process; the parent gets back only its output and how it ended.
    // So conditions inside are reported by printing or by an exit status, and the expectations
    // stand outside.
    test::ChildResult r = test::run_in_child([this] {
        os::start();
        os::AtExitFunction(print_exit_function, const_cast<char*>("first"));
        os::AtExitFunction(print_exit_function, const_cast<char*>("second"));
        start_script(waiter("A"), false);
        start_script(waiter("B"), false);
        // Both traps must be in place before the fatal child ends, or a SIGTERM could kill a
        // script before it can log. Status 10 keeps a failed setup apart from the expected 3.
        if (!wait_for_log("ready A") || !wait_for_log("ready B"))
            _exit(10);
        start_script("exit 0", true); // may end before it is entered in the table
        wait_forever();
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(3, r.status) << r.output;
    EXPECT_EQ(3u, test::count_of(r.output, "Server:: Starting "));
    EXPECT_NE(std::string::npos, r.output.find("exit function first\nexit function second\n")) << r.output;
    // Polled rather than read once, because the scripts may write their line after the program
    // that signalled them has ended.
    EXPECT_TRUE(wait_for_log("term A"));
    EXPECT_TRUE(wait_for_log("term B"));
}

TEST_F(ExitPaths, ExitFunctionOfAFatalChildMayReadTheChildTable)
{
    // Found by the handler, and by the start itself when it ended at once.
    for (const char* script : { "sleep 0.05", "exit 0" }) {
        test::ChildResult r = test::run_in_child(
            [this, script] {
                os::start();
                os::AtExitFunction(print_child_table, nullptr);
                start_script(waiter("A"), false);
                if (!wait_for_log("ready A"))
                    _exit(10);
                // "sleep 0.05" normally outlives the start, so its end is found by the signal
                // handler; "exit 0" may be over before the start has finished.
                start_script(script, true);
                wait_forever();
            },
            5000);
        // If the exit function waited for the table that its own caller holds, the program would
        // hang, which shows up here as a timeout after 5 seconds.
        ASSERT_FALSE(r.timed_out) << script << ": " << r.output;
        ASSERT_TRUE(r.exited) << script << ": " << r.output;
        EXPECT_EQ(3, r.status) << script;
        // One child, not two: the fatal child has already left the table when the exit functions
        // run, and A is still in it because the others are killed later.
        EXPECT_NE(std::string::npos, r.output.find("exit function sees 1 children, first set\n"))
            << script << ": " << r.output;
        EXPECT_TRUE(wait_for_log("term A"));
        // Without this the second round would find the first round's "ready A" and "term A" and
        // pass its waits too early.
        unlink(log_file().c_str());
    }
}

TEST_F(ExitPaths, ChildrenStartedFromTwoThreadsWhileOthersEndAreAllReaped)
{
    test::ChildResult r = test::run_in_child([] {
        os::start();
        std::vector<pid_t> pids[2];
        auto starter = [](std::vector<pid_t>* out) {
            static char* const args[] = { const_cast<char*>("/bin/true"), nullptr };
            // 16 together stay within the table's 20 entries.
            for (int i = 0; i < 8; ++i)
                out->push_back(os::StartApp(const_cast<char**>(args), exec_args, nullptr, false));
        };
        // The SIGCHLDs of one thread's children reach the other (or the main)
        // thread while it is adding its own.
        std::thread a(starter, &pids[0]);
        std::thread b(starter, &pids[1]);
        a.join();
        b.join();
        bool reaped = test::wait_until([] { return ak_child_count() == 0; });
        int left = 0;
        // A reaped child makes waitpid fail, so it returns -1. A result of 0 (still running) or
        // the pid (a zombie nobody had collected) counts as left, as does a start that gave no
        // pid. That check comes first because waitpid(-1) would ask about any child.
        for (const auto& list : pids)
            for (pid_t pid : list)
                if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) >= 0)
                    ++left;
        printf("reaped=%d left=%d\n", reaped, left);
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal << ": " << r.output;
    EXPECT_NE(std::string::npos, r.output.find("reaped=1 left=0")) << r.output;
}

TEST_F(ExitPaths, SigtermRunsExitFunctionsOnceAndKillsTheChildren)
{
    test::ChildResult r = test::run_in_child(
        [this] {
            os::start();
            os::AtExitFunction(print_exit_function, const_cast<char*>("once"));
            start_script(waiter("A"), false);
            start_script(waiter("B"), false);
            wait_forever();
        },
        10000,
        [this](pid_t pid) {
            // Runs in the parent with the pid of the program under test. The signal waits for both
            // scripts, so that each has its trap; if one never reports, no signal is sent and the
            // run cannot end with status 3.
            if (wait_for_log("ready A") && wait_for_log("ready B"))
                kill(pid, SIGTERM);
        });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(3, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Server:: Kill sig 15 pid ")) << r.output;
    // Exactly one, although the children killed on the way out end as well and may raise SIGCHLD
    // during the exit.
    EXPECT_EQ(1u, test::count_of(r.output, "exit function once")) << r.output;
    EXPECT_TRUE(wait_for_log("term A"));
    EXPECT_TRUE(wait_for_log("term B"));
}

TEST_F(ExitPaths, ExceptHandlerPrintsTheTextKillsChildrenAndSkipsExitFunctions)
{
    // Set by the callback in the parent, so the pid in the program's error line can be compared
    // with the real one.
    pid_t child = 0;
    test::ChildResult r = test::run_in_child(
        [this] {
            os::start();
            os::AtExitFunction(print_exit_function, const_cast<char*>("must not run"));
            start_script(waiter("A"), false);
            if (!wait_for_log("ready A"))
                _exit(10);
            // The number is printed with two digits, 6 as "06", followed by the text and the line
            // joined by a colon. Unlike SIGTERM, this path ends the program without running the
            // registered exit functions.
            global_except_handler(6, "bool Hx700StorageDriver::Flush(int)", 412);
        },
        10000, [&](pid_t pid) { child = pid; });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(3, r.status) << r.output;
    EXPECT_NE(std::string::npos,
        r.output.find("\nEXCEPTION: 06 occurred at:\n\nbool Hx700StorageDriver::Flush(int):412\n\n"))
        << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Error:: Had Error pid " + std::to_string(child) + "\n"))
        << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("must not run")) << r.output;
    EXPECT_TRUE(wait_for_log("term A"));
}

TEST_F(ExitPaths, AFatalErrorInsideAnExitFunctionStillEndsTheProgramOnceAndKillsTheChildren)
{
    test::ChildResult r = test::run_in_child(
        [this] {
            os::start();
            os::AtExitFunction(fail_inside_exit_function, nullptr);
            os::AtExitFunction(print_exit_function, const_cast<char*>("after"));
            start_script(waiter("A"), false);
            if (!wait_for_log("ready A"))
                _exit(10);
            // The signal goes to the calling thread, so its handler runs before raise returns. The
            // first exit function then reports a fatal error from inside that handler.
            raise(SIGTERM);
            wait_forever();
        },
        5000);
    ASSERT_FALSE(r.timed_out) << r.output;
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(3, r.status);
    // A second count would mean that the nested error had started the exit functions over again,
    // which could repeat without end.
    EXPECT_EQ(1u, test::count_of(r.output, "exit function failing")) << r.output;
    EXPECT_TRUE(wait_for_log("term A")) << r.output;
}

namespace {
// Tells the failing thread that the exit function is about to ask for the global lock, so that
// both ways out overlap.
std::atomic<bool> g_exit_function_waits { false };
void take_global_lock_on_exit(void*)
{
    g_exit_function_waits = true;
    os::global_lock_guard lock; // held by the thread below, which is failing too
}
} // namespace

TEST_F(ExitPaths, TwoThreadsEndingTheProgramAtOnceDoNotHangIt)
{
    test::ChildResult r = test::run_in_child(
        [this] {
            os::start();
            os::AtExitFunction(take_global_lock_on_exit, nullptr);
            start_script(waiter("A"), false);
            if (!wait_for_log("ready A"))
                _exit(10);
            std::atomic<bool> holding { false };
            std::thread failing([&] {
                // Stays held while global_except_handler runs, because the guard lets go only when
                // the lambda is left.
                os::global_lock_guard lock;
                holding = true;
                test::wait_until([] { return g_exit_function_waits.load(); });
                global_except_handler(6, "void failing()", 1);
            });
            // Without this wait SIGTERM could come before the other thread owns the lock, and the
            // exit function would take it without a conflict.
            test::wait_until([&] { return holding.load(); });
            raise(SIGTERM); // its exit function waits for the failing thread's lock
            failing.join();
        },
        10000);
    // The main thread is stuck in its exit function until the lock is free, and the lock's holder
    // is ending the program too. If the holder waited for the main thread to finish, neither could
    // go on and the run would time out.
    ASSERT_FALSE(r.timed_out) << r.output;
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(3, r.status);
    EXPECT_TRUE(wait_for_log("term A")) << r.output;
}

TEST_F(ExitPaths, ChildrenEndingTogetherAreAllReaped)
{
    test::ChildResult r = test::run_in_child([this] {
        os::start();
        pid_t a = start_script(blocked_script(), false);
        pid_t b = start_script(blocked_script(), false);
        pid_t c = start_script(blocked_script(), false);
        // All three end while SIGCHLD is blocked: their signals coalesce into one.
        sigset_t chld, old;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &old);
        kill(a, SIGKILL);
        kill(b, SIGKILL);
        kill(c, SIGKILL);
        // Unblocking has to wait until all three are zombies; otherwise later deaths would bring
        // signals of their own and the test would not force one signal to stand for three.
        test::wait_until([&] { return is_zombie(a) && is_zombie(b) && is_zombie(c); });
        // The one pending SIGCHLD is delivered here. A handler that collected a single child per
        // signal would leave two entries in the table.
        sigprocmask(SIG_SETMASK, &old, nullptr);
        bool reaped = test::wait_until([] { return ak_child_count() == 0; });
        // waitpid fails for a pid that is no longer a child, which shows that the processes were
        // really collected and not just dropped from the table.
        bool gone = waitpid(a, nullptr, WNOHANG) < 0 && waitpid(b, nullptr, WNOHANG) < 0
            && waitpid(c, nullptr, WNOHANG) < 0;
        printf("reaped=%d gone=%d\n", reaped, gone);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("reaped=1 gone=1")) << r.output;
}

TEST_F(ExitPaths, ChildEndingBeforeTheHandlersExistIsReapedAtStart)
{
    test::ChildResult r = test::run_in_child([] {
        // Started before os::start(), so the child's SIGCHLD is gone by the time the handlers
        // exist. Waiting for the zombie state makes sure of that order, and os::start() then has
        // to bring about the reaping without a new signal from this child.
        pid_t pid = start_script("exit 0", false);
        test::wait_until([pid] { return is_zombie(pid); });
        os::start();
        bool reaped = test::wait_until([] { return ak_child_count() == 0; });
        printf("reaped=%d\n", reaped);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("reaped=1")) << r.output;
}

TEST_F(ExitPaths, NonFatalChildLeavesTheTableInOrder)
{
    test::ChildResult r = test::run_in_child([this] {
        os::start();
        pid_t a = start_script(waiter("A"), false);
        pid_t b = start_script(blocked_script(), false);
        pid_t c = start_script(waiter("C"), false);
        kill(b, SIGKILL);
        test::wait_until([] { return ak_child_count() == 2; });
        // Removing B from A, B, C must close the gap and keep the order: A stays at index 0 and C
        // moves from 2 to 1.
        printf("count=%d order=%d\n", ak_child_count(), ak_child_pid(0) == a && ak_child_pid(1) == c);
        raise(SIGTERM);
    });
    EXPECT_NE(std::string::npos, r.output.find("count=2 order=1")) << r.output;
    EXPECT_EQ(3, r.status);
}

TEST_F(ExitPaths, ATwentyFirstChildIsRefused)
{
    test::ChildResult r = test::run_in_child([this] {
        os::start();
        std::string script = blocked_script();
        int started = 0;
        // The comparison adds 1 for each start that gave a pid, so started reaches 20 only if the
        // table takes its full number.
        for (int i = 0; i < AK_MAX_CHILDREN; ++i)
            started += start_script(script, false) > 0;
        // The refused start returns -1 and leaves the count at 20, so no entry is overwritten.
        pid_t extra = start_script(script, false);
        printf("started=%d extra=%d count=%d\n", started, static_cast<int>(extra), ak_child_count());
        fflush(stdout);
        raise(SIGTERM); // ends the program and its children
    });
    EXPECT_NE(std::string::npos, r.output.find("started=20 extra=-1 count=20")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Error:: Too many child programs")) << r.output;
    EXPECT_EQ(3, r.status);
}

TEST_F(ExitPaths, SignalsThatDoNotEndTheProgramAreLogged)
{
    struct Case {
        int signal;
        const char* line;
    } cases[] = {
        { SIGPIPE, "Server:: Pipe Signal Error\n" },
        { SIGUSR1, "Server:: Not handled Sig\n" },
        { SIGALRM, "Server:: Not handled Sig\n" },
    };
    for (const Case& c : cases) {
        test::ChildResult r = test::run_in_child([&] {
            os::start();
            raise(c.signal);
            // Reached only if the handler returns to the program. The lambda then ends normally,
            // which gives status 0 instead of the 3 of the exit paths.
            printf("carried on\n");
        });
        EXPECT_TRUE(r.exited) << c.signal;
        EXPECT_EQ(0, r.status) << c.signal;
        EXPECT_NE(std::string::npos, r.output.find("Server:: Kill sig " + std::to_string(c.signal)))
            << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.line)) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("carried on")) << r.output;
    }
}
