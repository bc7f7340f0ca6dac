// Timers on the real "GUITIME" thread and the real clock, with short periods.
// Only lower bounds are checked: a loaded machine may make a timer late,
// never early.
#include "lib/base/timer.h"
#include "os/os.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class Ticks : public timer_event_handler {
public:
    void handle_timer_event(timer_event_args* args) override
    {
        std::lock_guard<std::mutex> guard(_m);
        _ticks.push_back(os::ticks());
        _ids.push_back(args->get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(_m);
        return _ticks.size();
    }
    std::vector<unsigned int> ticks()
    {
        std::lock_guard<std::mutex> guard(_m);
        return _ticks;
    }
    std::vector<uint32_t> ids()
    {
        std::lock_guard<std::mutex> guard(_m);
        return _ids;
    }

private:
    std::mutex _m;
    std::vector<unsigned int> _ticks;
    std::vector<uint32_t> _ids;
};

class RealTimer : public ::testing::Test {
protected:
    void SetUp() override { os::start(); }
};

TEST_F(RealTimer, PeriodicFiresOnItsGridNeverEarly)
{
    Ticks h;
    timer t(11, 20, true, "periodic");
    t += &h;
    unsigned int start = os::ticks();
    t.start();
    ASSERT_TRUE(test::wait_until([&] { return h.count() >= 5; }));
    t.stop_locked();
    std::vector<unsigned int> fired = h.ticks();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_GE(fired[i] - start, 20u * (i + 1)) << "fire " << i;
    EXPECT_EQ(h.ids()[0], 11u);
}

TEST_F(RealTimer, OneShotFiresOnce)
{
    Ticks once;
    Ticks later;
    timer a(12, 10, false, "one shot");
    timer b(13, 60, false, "later one shot");
    a += &once;
    b += &later;
    a.start();
    b.start();
    ASSERT_TRUE(test::wait_until([&] { return later.count() == 1; }));
    EXPECT_EQ(once.count(), 1u);
    EXPECT_FALSE(a.is_running());
    EXPECT_FALSE(b.is_running());
}

TEST_F(RealTimer, StopFromAnotherThreadWhileDue)
{
    // A periodic 1 ms timer is due nearly all the time; stopping it from
    // another thread lets it fire at most once more, and never reschedules it.
    for (int round = 0; round < 20; ++round) {
        Ticks h;
        timer t(14, 1, true, "busy");
        t += &h;
        t.start();
        ASSERT_TRUE(test::wait_until([&] { return h.count() >= 1; }));
        std::thread stopper([&] { t.try_stop(); });
        stopper.join();
        size_t after_stop = h.count();
        EXPECT_FALSE(t.is_running());
        Ticks probe;
        timer marker(15, 5, false, "marker");
        marker += &probe;
        marker.start();
        ASSERT_TRUE(test::wait_until([&] { return probe.count() == 1; }));
        EXPECT_LE(h.count(), after_stop + 1);
    }
}

} // namespace
