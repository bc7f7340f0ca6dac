// Threads and the start gate. os::start() is process-wide, so each case runs
// in a child process of its own.

#include "os/os.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test runs its scenario in a child that prints its findings as name=value text; the parent
// then checks the exit and searches that output. Thread bodies report through atomics, either this
// counter or a record passed as their argument, and the scenario polls these with test::wait_until
// before its next step.
std::atomic<int> g_runs { 0 };

void count_run(void*)
{
    ++g_runs;
}

void spin_forever(void* flag)
{
    // Set before the loop, so a test that sees the flag knows the thread is already running.
    static_cast<std::atomic<bool>*>(flag)->store(true);
    for (;;)
        os::sleep(1000);
}

// What a thread tells the test about itself.
struct ThreadRecord {
    std::atomic<pthread_t> self {};
    // Stays 0 until the thread has recorded itself.
    std::atomic<pid_t> tid { 0 };
    std::atomic<int> beats { 0 };
};

void record(ThreadRecord* r)
{
    r->self.store(pthread_self());
    // Stored last: whoever reads a nonzero tid can also rely on self.
    r->tid.store(gettid());
}

void record_and_return(void* p)
{
    record(static_cast<ThreadRecord*>(p));
}

void record_and_beat(void* p)
{
    auto* r = static_cast<ThreadRecord*>(p);
    record(r);
    for (;;) {
        ++r->beats;
        os::sleep(2);
    }
}

bool thread_gone(pid_t tid)
{
    struct stat st;
    // The kernel lists each live thread of the process under this directory, so a failing stat
    // means the thread has ended.
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) != 0;
}

} // namespace

TEST(Task, StartGateHoldsThreadsUntilStartAndLetsLaterOnesRunAtOnce)
{
    test::ChildResult r = test::run_in_child([] {
        os::task early(count_run, nullptr, 15, 2048, "early");
        // While the gate holds, this wait runs out in full, because the count stays 0.
        bool ran_before_start = test::wait_until([] { return g_runs.load() > 0; }, 100);
        os::start();
        bool ran_after_start = test::wait_until([] { return g_runs.load() == 1; });
        os::task late(count_run, nullptr, 15, 2048, "late");
        bool late_ran = test::wait_until([] { return g_runs.load() == 2; });
        os::start(); // a second call is harmless
        printf("before=%d after=%d late=%d\n", ran_before_start, ran_after_start, late_ran);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("before=0 after=1 late=1")) << r.output;
}

TEST(Task, DestroyingATaskCancelsItsThread)
{
    test::ChildResult r = test::run_in_child([] {
        os::start();
        // Declared outside the inner block so that it outlives the task whose thread writes to it.
        std::atomic<bool> running { false };
        {
            os::task t(spin_forever, &running, 15, 2048, "spinner");
            test::wait_until([&] { return running.load(); });
            t.terminate();
            t.terminate(); // a second terminate does nothing
        }
        // Nothing clears the flag, so the 1 shows that the thread ran and that the process got
        // past the destructor.
        printf("survived=%d\n", running.load() ? 1 : 0);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.output.find("survived=1")) << r.output;
}

TEST(Task, DestroyingATaskWhoseThreadHasEndedLeavesTheThreadNowUsingItsHandleAlone)
{
    test::ChildResult r = test::run_in_child([] {
        os::start();
        ThreadRecord ended;
        // On the heap, so it can be destroyed while the second task is still running.
        auto* first = new os::task(record_and_return, &ended, 15, 2048, "ends");
        test::wait_until([&] { return ended.tid.load() != 0 && thread_gone(ended.tid.load()); });
        // The C library hands the ended thread's handle to the next new thread.
        ThreadRecord beating;
        os::task second(record_and_beat, &beating, 15, 2048, "beats");
        test::wait_until([&] { return beating.beats.load() > 0; });
        // Only printed: the parent checks alive, since handle reuse is up to the C library.
        bool reused = pthread_equal(ended.self.load(), beating.self.load());
        delete first;
        int beats = beating.beats.load();
        // Needs fresh beats after the delete: from 10, the count must reach 14.
        bool alive = test::wait_until([&] { return beating.beats.load() > beats + 3; }, 2000);
        printf("reused=%d alive=%d\n", reused ? 1 : 0, alive ? 1 : 0);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("alive=1")) << r.output;
}
