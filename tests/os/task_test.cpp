// Threads and the start gate. os::start() is process-wide, so each case runs
// in a child process of its own.

#include "os/os.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

std::atomic<int> g_runs { 0 };

void count_run(void*)
{
    ++g_runs;
}

void spin_forever(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true);
    for (;;)
        os::sleep(1000);
}

} // namespace

TEST(Task, StartGateHoldsThreadsUntilStartAndLetsLaterOnesRunAtOnce)
{
    test::ChildResult r = test::run_in_child([] {
        os::task early(count_run, nullptr, 15, 2048, "early");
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
        std::atomic<bool> running { false };
        {
            os::task t(spin_forever, &running, 15, 2048, "spinner");
            test::wait_until([&] { return running.load(); });
            t.terminate();
            t.terminate(); // a second terminate does nothing
        }
        printf("survived=%d\n", running.load() ? 1 : 0);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.output.find("survived=1")) << r.output;
}
