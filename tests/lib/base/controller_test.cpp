// Controller update sources: immediate announcements, the shared update
// queue and its "CTRLUPD" thread. Whatever needs the thread before and after
// os::start() runs in a forked child, which builds the shared part itself.
#include "lib/base/controller.h"
#include "os/os.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Records "<name><code>" for every update it is told about; optionally
// announces a code of another controller from inside the handler.
class Recorder : public controller_update_event_handler {
public:
    Recorder(const char* name, std::vector<std::string>* log)
        : _name(name)
        , _log(log)
    {
    }
    void handle_controller_update_event(controller_update_event_args* args) override
    {
        _log->push_back(_name + std::to_string(args->get_code()));
        EXPECT_EQ(args->get_value(), 0u);
        EXPECT_FALSE(args->is_handled());
        if (_nested && args->get_code() == _nested_on) {
            _nested->NotifyUpdate(_nested_code);
            _log->push_back(_name + "-after-nested");
        }
    }
    void nest(controller* other, uint32_t on, uint32_t code)
    {
        _nested = other;
        _nested_on = on;
        _nested_code = code;
    }

private:
    std::string _name;
    std::vector<std::string>* _log;
    controller* _nested = nullptr;
    uint32_t _nested_on = 0;
    uint32_t _nested_code = 0;
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

TEST(ControllerUpdateQueue, HoldsNinetyNineInOrderAcrossTheRingEnd)
{
    controller_update_queue q;
    controller* c = nullptr;
    // Move the ring's start near its end first, so the entries wrap.
    for (uint32_t i = 0; i < 95; ++i) {
        ASSERT_TRUE(q.push(c, i));
        controller_update_queue::entry e;
        ASSERT_TRUE(q.pop(&e));
    }
    for (uint32_t i = 0; i < 99; ++i)
        ASSERT_TRUE(q.push(c, 1000 + i)) << i;
    EXPECT_FALSE(q.push(c, 5000));
    EXPECT_EQ(q.size(), 99u);
    controller_update_queue::entry e;
    for (uint32_t i = 0; i < 99; ++i) {
        ASSERT_TRUE(q.pop(&e));
        EXPECT_EQ(e.code, 1000 + i);
    }
    EXPECT_FALSE(q.pop(&e));
}

TEST(Controller, NestedNotificationRunsInsideTheOuterDelivery)
{
    std::vector<std::string> log;
    controller a;
    controller b;
    Recorder ra("A", &log);
    Recorder ra2("a", &log);
    Recorder rb("B", &log);
    a.on_update_event += &ra;
    a.on_update_event += &ra2;
    b.on_update_event += &rb;
    ra.nest(&b, 1, 7);
    a.NotifyUpdate(1);
    EXPECT_EQ(joined(log), "A1 B7 A-after-nested a1");
}

struct QueueCase {
    const char* name;
    // Updates queued before os::start(): 'A' or 'B' and the code.
    std::vector<std::pair<char, uint32_t>> before_start;
    std::string expected;
};

void PrintTo(const QueueCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::pair<char, uint32_t>> many(int n)
{
    std::vector<std::pair<char, uint32_t>> v;
    for (int i = 0; i < n; ++i)
        v.push_back({ i % 2 ? 'B' : 'A', static_cast<uint32_t>(i) });
    return v;
}

std::string many_expected(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(s.empty() ? "" : " ") + (i % 2 ? "B" : "A") + std::to_string(i);
    return s;
}

const QueueCase kQueueCases[] = {
    { "OrderKeptAcrossControllers", { { 'A', 1 }, { 'B', 2 }, { 'A', 3 } }, "A1 B2 A3 | A900" },
    { "HundredthEntryDropped", many(100), many_expected(99) + " | A900" },
    { "NestedInsideQueuedDelivery", { { 'A', 5 }, { 'B', 6 } }, "A5 B8 A-after-nested B6 | A900" },
};

class ControllerQueue : public ::testing::TestWithParam<QueueCase> { };

// In the child: queue the case's updates before start-up, check nothing
// arrives early, start, wait for all of them, then queue a marker (A900)
// and wait for it, so that a late or extra delivery shows.
TEST_P(ControllerQueue, DeliversQueuedUpdatesAfterStart)
{
    const QueueCase& c = GetParam();
    test::ChildResult r = test::run_in_child([&] {
        std::vector<std::string> log;
        controller a(nullptr);
        controller b;
        Recorder ra("A", &log);
        Recorder rb("B", &log);
        a.on_update_event += &ra;
        b.on_update_event += &rb;
        ra.nest(&b, 5, 8);
        for (auto& u : c.before_start)
            (u.first == 'A' ? a : b).QueueUpdate(u.second);
        size_t early;
        {
            os::global_lock_guard global;
            early = log.size();
        }
        os::start();
        auto count = [&] {
            os::global_lock_guard global;
            return log.size();
        };
        size_t want = c.before_start.size() < 100 ? c.before_start.size() : 99;
        for (auto& u : c.before_start)
            want += (u.first == 'A' && u.second == 5) ? 2 : 0;
        bool all = test::wait_until([&] { return count() >= want; });
        a.QueueUpdate(900);
        bool marker = test::wait_until([&] { return count() >= want + 1; });
        os::global_lock_guard global;
        printf("early=%zu all=%d marker=%d\n%s | %s\n", early, all, marker,
            joined(std::vector<std::string>(log.begin(), log.end() - 1)).c_str(), log.back().c_str());
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_NE(r.output.find("early=0 all=1 marker=1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.expected + "\n"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerQueue, ::testing::ValuesIn(kQueueCases),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

} // namespace
