// Timers driven by a fake clock. This program never calls os::start(), so
// the "GUITIME" thread never runs: the test plays its part by calling the
// manager's dispatch step whenever the fake clock reaches a due tick.
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/base/timer.h"
#include "os/except.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The time the manager sees. It is atomic because the StopWhileTaken and DestroyWhileTaken steps
// run the dispatch on a second thread.
std::atomic<uint32_t> g_now { 0 };

uint32_t fake_clock()
{
    return g_now;
}

// The cases share this one manager, so a timer left on the schedule by one case would show up in
// the next. Setting the clock again on later calls changes nothing.
timed_callback_manager& manager()
{
    timed_callback_manager* mgr = singleton<timed_callback_manager>::instance();
    mgr->set_clock(fake_clock);
    return *mgr;
}

// What a handler does after logging its call: Slow500 moves the clock on by 500 ticks, as if the
// handler had taken that long, and the other two act on the handler's own timer.
enum class Action { None, Slow500, RestartOnce, StopSelf };

struct TimerSpec {
    uint32_t id;
    uint32_t interval;
    bool repeat;
    Action action;
};

struct Fire {
    int timer; // index into the case's timers
    uint32_t tick;
    bool operator==(const Fire& o) const { return timer == o.timer && tick == o.tick; }
};

std::ostream& operator<<(std::ostream& os, const Fire& f)
{
    return os << "{timer " << f.timer << " at " << f.tick << "}";
}

enum class Op {
    Start,
    Stop,
    Destroy,
    // The manager has taken the due timer off the schedule and waits for the
    // global lock, which the test holds while it stops or destroys the timer.
    StopWhileTaken,
    DestroyWhileTaken,
    At, // set the clock without letting the thread run (it is late)
    Run, // the thread runs what is due now
    RunTo, // the thread serves the schedule until the tick
};

// Run needs no operand, and its rows pass 0.
struct Step {
    Op op;
    int timer; // or the tick for At and RunTo
};

struct TimerCase {
    const char* name;
    uint32_t start_tick;
    std::vector<TimerSpec> timers;
    std::vector<Step> steps;
    std::vector<Fire> expected;
    // May be left empty to skip the check. It must be empty in cases that destroy a timer, because
    // the check dereferences the timer at each index given here.
    std::vector<bool> running_after; // per timer, when given
};

void PrintTo(const TimerCase& c, std::ostream* os)
{
    *os << c.name;
}

class Recorder : public timer_event_handler {
public:
    Recorder(int index, Action action, std::vector<Fire>* log)
        : _index(index)
        , _action(action)
        , _log(log)
    {
    }
    void handle_timer_event(timer_event_args*) override
    {
        // Logged before the action, so the tick is the one at which the handler was entered: a
        // Slow500 handler entered at 4000 logs 4000, although the clock reads 4500 when it
        // returns.
        _log->push_back({ _index, g_now });
        ++_fired;
        switch (_action) {
        case Action::None:
            break;
        case Action::Slow500:
            g_now += 500;
            break;
        case Action::RestartOnce:
            // Only the first call restarts; otherwise the one-shot would keep firing until the end
            // of the run.
            if (_fired == 1)
                _timer->restart();
            break;
        case Action::StopSelf:
            _timer->stop();
            break;
        }
    }
    // Set after construction, once the timer exists. RestartOnce and StopSelf dereference it, so
    // it must be set before the timer can fire.
    timer* _timer = nullptr;

private:
    int _index;
    Action _action;
    std::vector<Fire>* _log;
    int _fired = 0;
};

// Serves due ticks up to and including the given one, then leaves the clock there. Comparisons go
// through tick_diff, because a plain comparison would put 0x80 before 0xFFFFFF80 after the counter
// has wrapped.
void run_to(timed_callback_manager& mgr, uint32_t to)
{
    while (mgr.is_running() && tick_diff(mgr.next_due(), to) <= 0) {
        // The clock never goes back. If a late At step or a slow handler has already taken it past
        // the due tick, the timer fires late, at the current time.
        if (tick_diff(mgr.next_due(), g_now) > 0)
            g_now = mgr.next_due();
        mgr.run_due();
    }
    // In the slow-handler case the last call starts at 10000 and ends at 10500, so the clock stays
    // at 10500.
    if (tick_diff(to, g_now) > 0)
        g_now = to;
}

// In the wrap case the clock starts at 0xFFFFFF00, so the intervals 0x80, 0x200 and 0x100 come due
// at 0xFFFFFF80, 0x100 and 0. The periodic timer then comes due at 0x100 as well, but fires second
// there because the one-shot was queued for that tick earlier. In the slow-handler case the next
// due tick counts from the last due tick, not from the handler's end: 4000, 7000, 10000.
const TimerCase kCases[] = {
    { "PeriodicDoesNotDriftWhenHandlerIsSlow", 1000, { { 7, 3000, true, Action::Slow500 } },
        { { Op::Start, 0 }, { Op::RunTo, 10000 } }, { { 0, 4000 }, { 0, 7000 }, { 0, 10000 } }, { true } },
    { "SameTickFiresFirstInFirstOut", 0, { { 1, 100, false, Action::None }, { 2, 100, false, Action::None } },
        { { Op::Start, 1 }, { Op::Start, 0 }, { Op::RunTo, 1000 } }, { { 1, 100 }, { 0, 100 } },
        { false, false } },
    { "EarlierTimerAddedLaterFiresFirst", 0,
        { { 1, 300, false, Action::None }, { 2, 100, false, Action::None }, { 3, 200, false, Action::None } },
        { { Op::Start, 0 }, { Op::Start, 1 }, { Op::Start, 2 }, { Op::RunTo, 1000 } },
        { { 1, 100 }, { 2, 200 }, { 0, 300 } }, {} },
    { "DuplicateStartChangesNothing", 0, { { 1, 100, false, Action::None } },
        { { Op::Start, 0 }, { Op::At, 50 }, { Op::Start, 0 }, { Op::RunTo, 1000 } }, { { 0, 100 } },
        { false } },
    { "SecondTimerWithPendingIdIsNotScheduled", 0,
        { { 5, 100, false, Action::None }, { 5, 30, false, Action::None } },
        { { Op::Start, 0 }, { Op::Start, 1 }, { Op::RunTo, 1000 } }, { { 0, 100 } }, { false, false } },
    { "StoppedWhileDueDoesNotFire", 0, { { 1, 100, true, Action::None } },
        { { Op::Start, 0 }, { Op::At, 100 }, { Op::Stop, 0 }, { Op::RunTo, 1000 } }, {}, { false } },
    { "DestroyedWhileDueDoesNotFire", 0, { { 1, 100, true, Action::None } },
        { { Op::Start, 0 }, { Op::At, 100 }, { Op::Destroy, 0 }, { Op::RunTo, 1000 } }, {}, {} },
    { "StoppedAfterTheThreadTookItDoesNotFire", 0, { { 1, 100, true, Action::None } },
        { { Op::Start, 0 }, { Op::At, 100 }, { Op::StopWhileTaken, 0 }, { Op::RunTo, 1000 } }, {},
        { false } },
    { "DestroyedAfterTheThreadTookItIsNotCalled", 0, { { 1, 100, true, Action::None } },
        { { Op::Start, 0 }, { Op::At, 100 }, { Op::DestroyWhileTaken, 0 }, { Op::RunTo, 1000 } }, {}, {} },
    { "StoppingTheHeadDoesNotFireTheNextEarly", 0,
        { { 1, 100, false, Action::None }, { 2, 200, false, Action::None } },
        { { Op::Start, 0 }, { Op::Start, 1 }, { Op::At, 100 }, { Op::Stop, 0 }, { Op::Run, 0 },
            { Op::RunTo, 1000 } },
        { { 1, 200 } }, { false, false } },
    { "ScheduleAcrossTheTickWrapStaysInOrder", 0xFFFFFF00u,
        { { 1, 0x80, false, Action::None }, { 2, 0x200, false, Action::None },
            { 3, 0x100, true, Action::None } },
        { { Op::Start, 0 }, { Op::Start, 1 }, { Op::Start, 2 }, { Op::RunTo, 0x250 } },
        { { 0, 0xFFFFFF80u }, { 2, 0 }, { 1, 0x100 }, { 2, 0x100 }, { 2, 0x200 } }, { false, false, true } },
    { "OneShotRestartedByItsHandlerFiresAgain", 0, { { 1, 100, false, Action::RestartOnce } },
        { { Op::Start, 0 }, { Op::At, 150 }, { Op::Run, 0 }, { Op::RunTo, 1000 } },
        { { 0, 150 }, { 0, 250 } }, { false } },
    { "PeriodicStoppedByItsHandlerIsNotRescheduled", 0, { { 1, 100, true, Action::StopSelf } },
        { { Op::Start, 0 }, { Op::RunTo, 1000 } }, { { 0, 100 } }, { false } },
};

class TimerSchedule : public ::testing::TestWithParam<TimerCase> { };

TEST_P(TimerSchedule, FiresAsScheduled)
{
    const TimerCase& c = GetParam();
    g_now = c.start_tick;
    timed_callback_manager& mgr = manager();
    std::vector<Fire> log;
    // Declared before the timers, so the handlers are destroyed after the timers that point to
    // them.
    std::vector<std::unique_ptr<Recorder>> handlers;
    std::vector<std::unique_ptr<timer>> timers;
    for (size_t i = 0; i < c.timers.size(); ++i) {
        const TimerSpec& s = c.timers[i];
        timers.push_back(std::make_unique<timer>(s.id, s.interval, s.repeat, "test timer"));
        handlers.push_back(std::make_unique<Recorder>(static_cast<int>(i), s.action, &log));
        handlers.back()->_timer = timers.back().get();
        *timers.back() += handlers.back().get();
    }
    for (const Step& step : c.steps) {
        switch (step.op) {
        case Op::Start:
            timers[step.timer]->start();
            break;
        case Op::Stop:
            timers[step.timer]->stop_locked();
            break;
        case Op::Destroy:
            // Only the timer goes; its Recorder stays alive, so a wrong late call would appear in
            // the log.
            timers[step.timer].reset();
            break;
        case Op::StopWhileTaken:
        case Op::DestroyWhileTaken: {
            // Declared outside the inner block so that the join comes after the global lock is
            // released. Joining under the lock would deadlock, as the dispatch waits for that same
            // lock.
            std::thread thread;
            {
                os::global_lock_guard global;
                thread = std::thread([&] { mgr.dispatch_due(); });
                // The schedule becomes empty once the dispatch has taken the due timer off it.
                // This works as a signal only while the case has no other timer pending.
                EXPECT_TRUE(test::wait_until([&] { return !mgr.is_running(); }));
                if (step.op == Op::StopWhileTaken)
                    timers[step.timer]->stop_locked();
                else
                    timers[step.timer].reset();
            }
            thread.join();
            break;
        }
        case Op::At:
            g_now = static_cast<uint32_t>(step.timer);
            break;
        case Op::Run:
            mgr.run_due();
            break;
        case Op::RunTo:
            run_to(mgr, static_cast<uint32_t>(step.timer));
            break;
        }
    }
    EXPECT_EQ(log, c.expected);
    for (size_t i = 0; i < c.running_after.size(); ++i)
        EXPECT_EQ(timers[i]->is_running(), c.running_after[i]) << "timer " << i;
    // A periodic timer is still scheduled after its last step and must be taken off the shared
    // manager. Null entries are timers a step has destroyed.
    for (auto& t : timers) {
        if (t)
            t->stop_locked();
    }
    EXPECT_FALSE(mgr.is_running());
}

// The names become part of the test names, so they must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(FakeClock, TimerSchedule, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(TimerQueue, WaitCountsToTheHeadAcrossTheWrap)
{
    timer_queue q;
    timer_entry a;
    a.id = 1;
    a.due = 0x10;
    ASSERT_TRUE(q.insert(&a));
    // Unsigned subtraction wraps: 0x10 - 0xFFFFFFF0 is 0x20.
    EXPECT_EQ(q.wait_ms(0xFFFFFFF0u), 0x20u);
    // The head is still 0x20 ticks away, although 0x10 is the smaller number; a plain comparison
    // would pop it here.
    EXPECT_EQ(q.pop_due(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(q.wait_ms(0x20), 0u); // overdue
    EXPECT_EQ(q.pop_due(0x20), &a);
    EXPECT_TRUE(q.empty());
}

// The last byte of the name buffer is kept for the terminating zero, so at most kNameSize - 1
// characters survive.
TEST(TimerEntry, NameCopyIsBoundedAndTerminated)
{
    timer_entry e;
    std::string long_name(100, 'x');
    e.set_name(long_name.c_str());
    EXPECT_EQ(std::string(e.name), long_name.substr(0, timer_entry::kNameSize - 1));
}

} // namespace
