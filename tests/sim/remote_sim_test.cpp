// The head unit's remote link (serial driver, remote_comm_engine) against
// remote_sim on a real pty, driven through the stand-in's control socket;
// and the stand-in's display text through the inverse character map.

#include "drivers/linux_hx700/hx700_serial_driver.h"
#include "os/os.h"
#include "project/client/remote/remote_comm_engine.h"
#include "sim/remote_sim/remote_sim.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Frames : public remote_comm_put_event_handler {
public:
    void handle_remote_comm_put_event(remote_comm_put_event_args* args) override
    {
        std::lock_guard<std::mutex> lock(m);
        frames.emplace_back(args->get_frame(), args->get_frame() + args->get_length());
    }
    std::vector<Bytes> all()
    {
        std::lock_guard<std::mutex> lock(m);
        return frames;
    }
    bool has(const Bytes& frame)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const Bytes& f : frames)
            if (f == frame)
                return true;
        return false;
    }
    std::mutex m;
    std::vector<Bytes> frames;
};

// A counter of the stand-in's "counters" answer.
long counter(const std::string& counters, const std::string& name)
{
    std::smatch m;
    std::regex re(name + "=([0-9]+)");
    return std::regex_search(counters, m, re) ? std::stol(m[1]) : -1;
}

class RemoteSimLink : public ::testing::Test {
protected:
    // Per wait: long enough for an echo through the stand-in on a busy machine.
    static constexpr unsigned int kTimeout = 150;
    static void SetUpTestSuite() { os::start(); }
    void SetUp() override
    {
        root.mkdir("dev");
        sim.reset(
            new test::Program(root, "sim/remote_sim", { "--no-stdin", "--log", root.at("remote.log") }));
        // Ready once its control socket answers: the socket's file appears
        // at bind, before the stand-in listens (a connect then is refused).
        ASSERT_TRUE(test::wait_until([&] { return ctl("show", 200).rfind("ok", 0) == 0; })) << sim->output();
        port.reset(new Hx700SerialDriver("/dev/ttyAMA0"));
        port->set_write_stall_ms(100);
        engine.reset(new remote_comm_engine(port.get(), true));
        engine->set_timeout(kTimeout);
        *engine += &frames;
    }
    void TearDown() override
    {
        engine.reset();
        port.reset();
    }
    std::string ctl(const std::string& line, unsigned int timeout_ms = 2000)
    {
        return test::control_line(root.at("dev/ttyAMA0.ctl"), line, timeout_ms);
    }

    test::TempRoot root;
    std::unique_ptr<test::Program> sim;
    std::unique_ptr<Hx700SerialDriver> port;
    std::unique_ptr<remote_comm_engine> engine;
    Frames frames;
};

TEST_F(RemoteSimLink, WakeTextKeysAndPowerOff)
{
    EXPECT_EQ(ctl("show"), "ok power=off top=\"\" bottom=\"\"");
    ASSERT_TRUE(engine->wake_remotes());
    // A woken remote asks for the display.
    EXPECT_TRUE(test::wait_until([&] { return frames.has({ 0xFF, 0x00, 0x40, 0x02, 0x04, 0xBB }); }));
    ASSERT_TRUE(engine->hu_notify("AB", "C"));
    EXPECT_EQ(ctl("show"), "ok power=on top=\"AB\" bottom=\"C\"");
    EXPECT_EQ(ctl("key 1 5"), "ok key 1 5");
    const Bytes key = { 0xFF, 0x00, 0x40, 0x04, 0x02, 0x01, 0x05, 0xB5 };
    EXPECT_TRUE(test::wait_until([&] { return frames.has(key); }));
    EXPECT_EQ(ctl("key 5 1").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("key 0 17").rfind("error", 0), 0u);
    ASSERT_TRUE(engine->power_off_remotes());
    EXPECT_EQ(ctl("show"), "ok power=off top=\"\" bottom=\"\"");
    std::string c = ctl("counters");
    EXPECT_EQ(counter(c, "wakes"), 1) << c;
    EXPECT_EQ(counter(c, "texts"), 1) << c;
    EXPECT_EQ(counter(c, "offs"), 1) << c;
    EXPECT_EQ(counter(c, "echoes"), 3) << c;
    // The hex log has every frame with a time stamp.
    std::string log = test::read_file(root.at("remote.log"));
    EXPECT_TRUE(std::regex_search(log, std::regex("[0-9:.]+ rx FF 00 20 02 A8 37")));
    EXPECT_TRUE(std::regex_search(log, std::regex("[0-9:.]+ tx FF 00 40 04 02 01 05 B5")));
}

TEST_F(RemoteSimLink, WaitAnswersWhenTheDisplayMatches)
{
    ASSERT_TRUE(engine->wake_remotes());
    std::string answer;
    std::thread waiter([&] { answer = ctl("wait top=\"HELLO\" 3000", 4000); });
    // Joined on every way out: a failed assertion below must not leave the
    // thread joinable (that ends the whole program). The wait ends by itself
    // within its 4 s.
    struct Join {
        std::thread& t;
        ~Join()
        {
            if (t.joinable())
                t.join();
        }
    } join_waiter { waiter };
    // The wait is pending on the stand-in before the text goes out.
    ASSERT_TRUE(test::wait_until(
        [&] { return test::read_file(root.at("remote.log")).find("ctl wait") != std::string::npos; }));
    ASSERT_TRUE(engine->hu_notify("HELLO", "X"));
    waiter.join();
    EXPECT_EQ(answer, "ok power=on top=\"HELLO\" bottom=\"X\"");
    EXPECT_EQ(ctl("wait nomatch 50"), "error timeout power=on top=\"HELLO\" bottom=\"X\"");
}

TEST_F(RemoteSimLink, NoEchoTimesOutAfterAboutOnePointEightSeconds)
{
    engine->set_timeout(remote_comm_engine::kTimeoutMs);
    ASSERT_EQ(ctl("set echo off"), "ok echo=off");
    test::StderrCapture err;
    unsigned long long start = test::now_ms();
    EXPECT_FALSE(engine->wake_remotes());
    unsigned long long took = test::now_ms() - start;
    EXPECT_GE(took, 1800u);
    EXPECT_LT(took, 2600u);
    EXPECT_TRUE(err.contains("Remote:: Timeout error"));
    EXPECT_TRUE(test::wait_until([&] { return counter(ctl("counters"), "wakes") == 4; }));
}

TEST_F(RemoteSimLink, FaultyEchoes)
{
    // Frames the stand-in received for the one transaction: at least the
    // attempts the rule gives (an echo later than a wait adds a repeat).
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        bool ok;
        long frames;
    } cases[] = {
        { "one byte off: repeated, then false", { "set corrupt on" }, false, 11 },
        { "echo split by a silence is dropped", { "set split 40" }, false, 4 },
        { "late, but before the repeats run out", { "set late 200" }, true, 2 },
        { "doubled", { "set double on" }, true, 1 },
    };
    for (const Case& c : cases) {
        for (const char* off : { "set corrupt off", "set split 0", "set late 0", "set double off" })
            ctl(off);
        for (const std::string& s : c.switches)
            ASSERT_EQ(ctl(s).rfind("ok", 0), 0u) << s;
        long before = counter(ctl("counters"), "frames");
        EXPECT_EQ(engine->hu_notify("AB", "C"), c.ok) << c.what;
        EXPECT_TRUE(
            test::wait_until([&] { return counter(ctl("counters"), "frames") - before >= c.frames; }, 1000))
            << c.what << ": " << ctl("counters");
    }
}

TEST_F(RemoteSimLink, StaleOrLateEchoesNeverSatisfyTheNextTransaction)
{
    // A doubled echo leaves a second copy; with the echo off afterwards the
    // same text again must time out, not succeed on the left-over copy.
    ASSERT_EQ(ctl("set double on"), "ok double=on");
    ASSERT_TRUE(engine->hu_notify("HB", "1"));
    ASSERT_EQ(ctl("set echo off"), "ok echo=off");
    EXPECT_FALSE(engine->hu_notify("HB", "1"));

    // Echoes later than a whole transaction (3 waits) arrive during the next
    // one: that one succeeds only on its own echo, never sooner than it.
    const unsigned int late = 3 * kTimeout + 100;
    ctl("set echo on");
    ctl("set double off");
    ctl("set late " + std::to_string(late));
    EXPECT_FALSE(engine->hu_notify("OLD", "1"));
    unsigned long long start = test::now_ms();
    if (engine->hu_notify("NEW", "2")) {
        EXPECT_GE(test::now_ms() - start, late);
    }
}

TEST_F(RemoteSimLink, UnansweredWakesGetNoEchoAndNoRequest)
{
    ASSERT_EQ(ctl("set wakes off"), "ok wakes=off");
    EXPECT_FALSE(engine->wake_remotes());
    EXPECT_EQ(ctl("show"), "ok power=off top=\"\" bottom=\"\"");
    std::string c = ctl("counters");
    EXPECT_EQ(counter(c, "wakes"), 4) << c; // the frame and its three repeats
    EXPECT_EQ(counter(c, "echoes"), 0) << c;
    EXPECT_EQ(counter(c, "requests"), 0) << c;
    // Other frames are still echoed.
    EXPECT_TRUE(engine->hu_notify("AB", "C"));
}

TEST_F(RemoteSimLink, LineThatIsNotReadFailsTheSendAndLaterOnesPass)
{
    ASSERT_EQ(ctl("set reading off"), "ok reading=off");
    // Fill the pty until the driver reports the stall.
    std::string block(4096, 'x');
    while (port->Write(block.data(), static_cast<unsigned int>(block.size())) > 0) { }
    test::StderrCapture err;
    EXPECT_FALSE(engine->wake_remotes());
    EXPECT_TRUE(err.contains("Remote:: Sending error"));
    ASSERT_EQ(ctl("set reading on"), "ok reading=on");
    EXPECT_TRUE(engine->wake_remotes());
}

TEST(RemoteSimText, ShowsLinesThroughTheInverseMap)
{
    struct Case {
        Bytes line;
        std::string shown;
    } cases[] = {
        { { 'A', 'B', ' ', '1' }, "AB 1" },
        { { 0x90 }, "\xC3\x89" }, // E acute
        { { 0x8E }, "\xC3\x84" }, // A umlaut
        { { 0xF8 }, "\xC3\xB7" }, // division sign
        { { '"', '\\' }, "\\\"\\\\" },
        { { 0x01 }, "\\x01" },
        { { 0x81 }, "\\x81" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::RemoteSim::shown(c.line), c.shown);
}

} // namespace
