// The satellite driver's threads and requests against the simulated module
// on a pty (sirius_sim as a child process).
#include "drivers/linux_hx700/hx700_serial_driver.h"
#include "drivers/linux_hx700/linux_sirius_driver.h"
#include "os/os.h"
#include "tests/drivers/linux_hx700/sirius_sim_process.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// LinuxSiriusDriver talks over a serial line to a simulated module in a child process. Results
// come back either as the return value of a request that waits, with details in Info(), or through
// one of three callbacks, which Recorder stores as events. Callbacks can come from the driver's
// threads, so Recorder locks its list and the tests wait for an event count before they read.
// Lines sent through ctl make the simulator report its state, send indications or misbehave. The
// tests at the end run without a module and cover a missing port and two static helpers.
struct Event {
    char kind; // c command, q query, i indication
    uint32_t code;
    Bytes arg;
};

// Records what reaches the three callbacks.
struct Recorder {
    std::mutex m;
    std::vector<Event> events;

    void add(char kind, uint32_t code, void* arg)
    {
        std::lock_guard<std::mutex> g(m);
        Bytes a;
        // A null arg is stored as an empty vector; otherwise three bytes are copied, so a callback
        // with an argument must point at no fewer than three. The copy keeps the event independent
        // of the driver's buffer.
        if (arg) {
            const uint8_t* p = static_cast<const uint8_t*>(arg);
            a.assign(p, p + 3);
        }
        events.push_back({ kind, code, a });
    }
    // The driver takes plain function pointers, so the recorder travels as the context pointer
    // given to the constructor.
    static void command(void* c, uint32_t code, void* arg) { static_cast<Recorder*>(c)->add('c', code, arg); }
    static void query(void* c, uint32_t code, void* arg) { static_cast<Recorder*>(c)->add('q', code, arg); }
    static void indication(void* c, uint32_t code, void* arg) { static_cast<Recorder*>(c)->add('i', code, arg); }

    size_t count(char kind, uint32_t code)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        // Kind and code must both match, so an answer and an indication are counted apart.
        for (const Event& e : events)
            n += e.kind == kind && e.code == code;
        return n;
    }
    bool last(char kind, uint32_t code, Event* out)
    {
        std::lock_guard<std::mutex> g(m);
        // Searches from the newest event back and copies it out under the lock. When nothing
        // matches, *out is left untouched.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == kind && it->code == code) {
                *out = *it;
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m);
        events.clear();
    }
};

class SiriusDriverSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }

    void start(const std::string& lineup = "")
    {
        // The simulator has to be up before the driver opens its port.
        module.reset(new test::SiriusSimProcess(root, lineup));
        ASSERT_TRUE(module->ok()) << "sim: " << module->output();
        driver.reset(new LinuxSiriusDriver(&serial, &rec, Recorder::command, Recorder::query, Recorder::indication, 7));
        ASSERT_TRUE(driver->Open());
        // Open returning true doesn't yet mean the module has started. Requests wait until its
        // start indication is in, which is also why later tests count starts from 1.
        ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_START) == 1; })) << module->trace();
    }
    void TearDown() override
    {
        // The driver goes first, while its far end still exists.
        driver.reset();
        module.reset();
    }
    std::string ctl(const std::string& line) { return module->control(line); }

    // Members are destroyed in reverse order, so the driver, declared last, never outlives the
    // port and the recorder it holds pointers to.
    test::TempRoot root;
    Hx700SerialDriver serial { "/dev/ttyAMA2" };
    Recorder rec;
    std::unique_ptr<test::SiriusSimProcess> module;
    std::unique_ptr<LinuxSiriusDriver> driver;
};

// Commands without a wait: queued at once, answered through the command
// callback.
TEST_F(SiriusDriverSim, CommandsAnswerThroughTheCommandCallback)
{
    start();
    struct Case {
        const char* name;
        std::function<bool(SiriusDriver&)> send;
        uint32_t event;
        Bytes arg;
    };
    const Case cases[] = {
        { "power mode", [](SiriusDriver& d) { return d.SetPowerMode(0); }, sirius::EVENT_POWER_MODE, {} },
        { "gain", [](SiriusDriver& d) { return d.SetGain(0); }, sirius::EVENT_GAIN, {} },
        { "tune attributes", [](SiriusDriver& d) { return d.SetTuneAttributes(0, 0, 0); },
            sirius::EVENT_TUNE_ATTRIBUTES, {} },
        { "feature", [](SiriusDriver& d) { return d.SetFeature(6, 0); }, sirius::EVENT_FEATURE, {} },
        { "status mask", [](SiriusDriver& d) { return d.SetStatusMask(0x3F); }, sirius::EVENT_STATUS_MASK, {} },
        { "category mode", [](SiriusDriver& d) { return d.SetCategoryMode(0); }, sirius::EVENT_CATEGORY_MODE, {} },
        { "select a channel", [](SiriusDriver& d) { return d.SelectChannel(4, 0, 0, 10); },
            sirius::EVENT_CHANNEL_SELECTED, { 4, 12, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the events of earlier cases, so a count of 1 can only mean this command's answer.
        rec.clear();
        ASSERT_TRUE(c.send(*driver));
        ASSERT_TRUE(test::wait_until([&] { return rec.count('c', c.event) == 1; })) << module->trace();
        Event e;
        ASSERT_TRUE(rec.last('c', c.event, &e));
        EXPECT_EQ(e.arg, c.arg);
        // Status and pending kind are read with no further wait, so the driver must have settled
        // both before it calls back.
        EXPECT_EQ(driver->GetLastStatus(), 0);
        EXPECT_EQ(driver->GetPendingKind(), SiriusDriver::PENDING_NONE);
    }
    // Relies on the channel selection being the last case in the table. The 4 and 12 are also the
    // first two bytes of its callback argument.
    EXPECT_EQ(ctl("channel"), "ok 4 12 Hits One");
    EXPECT_STREQ(driver->Info().channel_name, "Hits One");
    EXPECT_STREQ(driver->Info().label1, "Summer Song");
}

TEST_F(SiriusDriverSim, SynchronousRequests)
{
    start();
    EXPECT_TRUE(driver->SelectCategory(2));
    // Checked without waiting: a synchronous request has filled in Info() by the time it returns.
    EXPECT_EQ(driver->Info().channel, 7);
    EXPECT_EQ(ctl("channel"), "ok 7 15 Seventies Hits");
    EXPECT_EQ(driver->GetServiceChannel(41, false), 31);
    EXPECT_EQ(driver->GetChannelAttributes(30, false), 4);
    // With false as first argument the change applies to the given channel, here 4.
    EXPECT_TRUE(driver->SetChannelAttribute(false, 4, 4, true));
    EXPECT_EQ(driver->GetChannelAttributes(4, false), 4);
    // With true the channel argument doesn't select one: channel 30, which had attribute 4 above,
    // loses it too.
    EXPECT_TRUE(driver->SetChannelAttribute(true, 0, 4, false));
    EXPECT_EQ(driver->GetChannelAttributes(30, false), 0);
    // One step up from channel 4 gives 5.
    EXPECT_TRUE(driver->BrowseChannel(4, 1, 0, 0, false));
    EXPECT_EQ(driver->Info().browse_channel, 5);
    EXPECT_STREQ(driver->Info().browse_name, "Fifties on Five");
    // The step 0xFF acts as -1 in a byte: going down from channel 1 wraps round to 200, the last
    // entry of the list read below.
    EXPECT_TRUE(driver->BrowseChannel(1, 0xFF, 0, 0, false));
    EXPECT_EQ(driver->Info().browse_channel, 200);
    // The return value is the number of entries, so the last one is at index 13.
    EXPECT_EQ(driver->GetChannelList(0, 0), 14);
    EXPECT_EQ(driver->Info().list[13], 200);
    // The mask comes reversed and its bits count from bit 0 of the first
    // byte: categories 0 to 5, in order.
    ASSERT_EQ(driver->CountCategories(), 6);
    const char* names[] = { "Preview", "Pop", "Rock", "Jazz", "News", "Caf\xE9" };
    for (int n = 0; n < 6; ++n) {
        SiriusDriver::CategoryInfo info {};
        ASSERT_TRUE(driver->GetCategoryInfo(n, 0, &info)) << n;
        EXPECT_STREQ(info.name, names[n]);
        // Number and position agree here because the set bits have no gaps; the
        // CategoryOfTheNthSetBit test covers a mask with gaps.
        EXPECT_EQ(info.number, static_cast<uint32_t>(n));
    }
    // The service 50's channel has a Latin-1 name.
    EXPECT_EQ(driver->GetServiceChannel(50, false), 40);
    EXPECT_TRUE(driver->SelectChannel(40, 0, 0, 10));
    // SelectChannel only queues the command, so the new channel appears in Info() some time after
    // the call.
    ASSERT_TRUE(test::wait_until([&] { return driver->Info().channel == 40; }));
    EXPECT_STREQ(driver->Info().channel_name, "Caf\xE9 Concert");
}

TEST_F(SiriusDriverSim, QueriesAnswerThroughTheQueryCallback)
{
    start();
    ASSERT_TRUE(driver->QueryItem(2));
    ASSERT_TRUE(test::wait_until([&] { return rec.count('q', sirius::EVENT_ITEM) == 1; }));
    ASSERT_TRUE(driver->GetSignal());
    ASSERT_TRUE(test::wait_until([&] { return rec.count('q', sirius::EVENT_SIGNAL) == 1; }));
    Event e;
    ASSERT_TRUE(rec.last('q', sirius::EVENT_SIGNAL, &e));
    EXPECT_EQ(e.arg, (Bytes { 3, 1, 0 }));
    // With true the call doesn't wait, and 0 means that the query was accepted, not that the
    // channel has no attributes. The real value, 4, comes in the callback's second byte after the
    // channel number.
    EXPECT_EQ(driver->GetChannelAttributes(30, true), 0);
    ASSERT_TRUE(test::wait_until([&] { return rec.count('q', sirius::EVENT_CHANNEL_ATTRIBUTES) == 1; }));
    ASSERT_TRUE(rec.last('q', sirius::EVENT_CHANNEL_ATTRIBUTES, &e));
    EXPECT_EQ(e.arg[0], 30);
    EXPECT_EQ(e.arg[1], 4);
}

TEST_F(SiriusDriverSim, LockedChannelNeedsTheConfirmedSelection)
{
    start();
    ASSERT_TRUE(driver->SelectChannel(30, 0, 0, 10));
    ASSERT_TRUE(test::wait_until([&] { return rec.count('c', sirius::EVENT_CHANNEL_SELECTED) == 1; }));
    // A refused selection still completes through the command callback, so the refusal shows only
    // in the status.
    EXPECT_EQ(driver->GetLastStatus(), 0x403);
    // The module has stayed on the channel it started with.
    EXPECT_EQ(ctl("channel"), "ok 1 1 Satellite Preview");
    // The second argument, 1, confirms the selection and gets the locked channel through.
    ASSERT_TRUE(driver->SelectChannel(30, 1, 0, 10));
    ASSERT_TRUE(test::wait_until([&] { return rec.count('c', sirius::EVENT_CHANNEL_SELECTED) == 2; }));
    EXPECT_EQ(driver->GetLastStatus(), 0);
    EXPECT_EQ(ctl("channel"), "ok 30 40 Raw Comedy");
}

TEST_F(SiriusDriverSim, IndicationsKeepTheLastAnswersStatus)
{
    start();
    ASSERT_TRUE(driver->SelectChannel(32, 0, 0, 10)); // not subscribed
    ASSERT_TRUE(test::wait_until([&] { return rec.count('c', sirius::EVENT_CHANNEL_SELECTED) == 1; }));
    EXPECT_EQ(driver->GetLastStatus(), 0x401);
    ASSERT_EQ(ctl("label 1 Now Playing"), "ok label 1");
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_LABELS) == 1; }));
    EXPECT_STREQ(driver->Info().label1, "Now Playing");
    // The label indication came after the refused selection and must not replace its status, or a
    // caller checking late would miss the refusal.
    EXPECT_EQ(driver->GetLastStatus(), 0x401);
    // A label longer than its field is cut to it.
    ASSERT_EQ(ctl("label 6 " + std::string(60, 'x')), "ok label 6");
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_LABELS) == 2; }));
    // 60 characters were sent and 36 are kept, with the terminator still in place for reading it
    // as a string.
    EXPECT_EQ(std::string(driver->Info().label6), std::string(36, 'x'));
    ASSERT_EQ(ctl("signal 2"), "ok signal 2");
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_SIGNAL_INDICATION) == 1; }));
    ASSERT_EQ(ctl("item 5 40"), "ok item 5 40");
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_ITEM_INDICATION) == 1; }));
}

// Faults of the module on requests that wait: each still completes (or
// fails in time), and the link carries on.
TEST_F(SiriusDriverSim, RequestsRideOutLinkFaults)
{
    start();
    driver->set_response_timeout_ms(150);
    struct Case {
        const char* fault;
        bool ok;
    };
    // Each attempt waits 150 ms, so an answer 100 ms late is still in time. A request makes three
    // attempts: one lost answer leaves two more, three lost answers use them up and the result is
    // -1.
    const Case cases[] = {
        { "late 100", true }, // instant enough
        { "lose_answers 1", true }, // the next attempt gets it
        { "lose_acks 2", true }, // resent twice, handled once
        { "nack 2", true },
        { "busy 1", true },
        { "badsum 1", true }, // the answer is NACKed and comes again
        { "duplicate on", true },
        { "module2 1", true }, // the answer from module 2 is dropped
        { "malformed 1", true },
        { "overlong 1", true },
        { "lose_answers 3", false },
        { "silence on", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fault line the simulator didn't accept would let the case pass with no fault at all,
        // so the reply is checked first.
        ASSERT_EQ(ctl(std::string("fault ") + c.fault).substr(0, 2), "ok");
        EXPECT_EQ(driver->GetServiceChannel(41, false), c.ok ? 31 : -1) << module->trace();
        // These faults may outlast the request, so they are switched off before the link is tried
        // again.
        ctl("fault late 0");
        ctl("fault duplicate off");
        ctl("fault silence off");
        ctl("fault lose_answers 0");
        // A good request right after.
        EXPECT_EQ(driver->GetServiceChannel(50, false), 40) << module->trace();
    }
}

TEST_F(SiriusDriverSim, ALateAnswerDoesNotCompleteTheNextRequest)
{
    start();
    driver->set_response_timeout_ms(200);
    // Longer than the 200 ms an attempt waits, so the first attempt has timed out before its
    // answer arrives.
    ASSERT_EQ(ctl("fault late 350"), "ok late=350");
    EXPECT_EQ(driver->CountCategories(), 6); // late, but the third attempt gets one
    // The other late answers come while the next request waits: they must
    // neither complete it nor spoil it.
    ASSERT_EQ(ctl("fault late 0"), "ok late=0");
    // A different kind of request from the one whose answers are still on their way, so taking one
    // of those would spoil the count or the list.
    EXPECT_EQ(driver->GetChannelList(0, 0), 14);
    EXPECT_EQ(driver->Info().list_length, 14u);
}

TEST_F(SiriusDriverSim, ChannelListInTwoRequests)
{
    // 200 channels are more than the 184 that the first request asks for, which forces a second
    // one.
    std::string lineup = "category 1 All|All\n";
    for (int n = 1; n <= 200; ++n)
        lineup += "channel " + std::to_string(n) + " " + std::to_string(n) + " 1 - C|Channel " + std::to_string(n)
            + "|||\n";
    test::write_file(root.at("lineup.txt"), lineup);
    start(root.at("lineup.txt"));
    EXPECT_EQ(driver->GetChannelList(3, 9), 200);
    // One copy for the whole loop. Checking every entry also covers the seam between the two
    // answers, where an entry could be lost or repeated.
    const sirius::SiriusInfo info = driver->Info();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(info.list[i], i + 1) << i;
    const std::string trace = module->trace();
    // The bytes are the start, 3, the count and 9: from 0, 0xB8 = 184 channels.
    EXPECT_NE(trace.find("GetChannelList 00 03 B8 09"), std::string::npos) << trace;
    // From the 184th channel on, 224 - 184 = 40 more asked for.
    EXPECT_NE(trace.find("GetChannelList B8 03 28 09"), std::string::npos) << trace;
}

TEST_F(SiriusDriverSim, ReopenStartsTheModuleAgain)
{
    start();
    ASSERT_TRUE(driver->Reopen());
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_START) == 2; })) << module->trace();
    EXPECT_EQ(driver->GetServiceChannel(41, false), 31);
    driver->Close();
    EXPECT_FALSE(driver->IsRunning());
    // On a closed driver a command reports false and a waiting request -1.
    EXPECT_FALSE(driver->SetPowerMode(1));
    EXPECT_EQ(driver->GetServiceChannel(41, false), -1);
    // The module has seen the port go before it opens again.
    ASSERT_TRUE(test::wait_until([&] { return ctl("counters").find("open=0") != std::string::npos; }));
    ASSERT_TRUE(driver->Open());
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_START) == 3; })) << module->trace();
    // The value goes out with the module's next start indication, so the driver has to reopen
    // before it can be seen in the argument.
    EXPECT_EQ(ctl("fault start 1"), "ok start=1");
    ASSERT_TRUE(driver->Reopen());
    ASSERT_TRUE(test::wait_until([&] { return rec.count('i', sirius::EVENT_START) == 4; }));
    Event e;
    ASSERT_TRUE(rec.last('i', sirius::EVENT_START, &e));
    EXPECT_EQ(e.arg[0], 1);
}

TEST(SiriusDriverNoModule, AFailedOpenKeepsTheLinkDown)
{
    os::start();
    // An empty root without a dev/ttyAMA2, which makes the open fail.
    test::TempRoot root;
    test::StderrCapture err;
    Hx700SerialDriver serial("/dev/ttyAMA2");
    Recorder rec;
    LinuxSiriusDriver driver(&serial, &rec, Recorder::command, Recorder::query, Recorder::indication, 0);
    // Being present just means that a port object was given; it says nothing about whether that
    // port opens.
    EXPECT_TRUE(driver.IsPresent());
    EXPECT_FALSE(driver.Open());
    EXPECT_FALSE(driver.IsRunning());
    EXPECT_FALSE(driver.Reopen());
    EXPECT_EQ(driver.CountCategories(), -1);
    EXPECT_TRUE(err.contains("SiriusDriver: Open() failed"));
}

TEST(SiriusDriverNoModule, WithoutAPortNothingRuns)
{
    // The callbacks are null as well, so Open has to give up before anything could call them.
    LinuxSiriusDriver driver(nullptr, nullptr, nullptr, nullptr, nullptr, 5);
    EXPECT_FALSE(driver.IsPresent());
    EXPECT_FALSE(driver.Open());
    EXPECT_FALSE(driver.SetPowerMode(0));
    EXPECT_EQ(driver.value(), 5u);
}

TEST(SiriusDriverPure, RestOfTheListNeverWraps)
{
    const struct {
        uint8_t c;
        uint8_t rest;
    } cases[] = { { 184, 40 }, { 200, 24 }, { 224, 0 }, { 225, 31 }, { 233, 23 }, { 255, 1 } };
    // Up to 224 the rest is 224 - c, so 184 gives 40. Above that it runs to 256: 225 gives 31 and
    // 255 gives 1. Subtracting 225 from 224 in a byte would wrap to 255 and ask for far too many.
    for (const auto& c : cases)
        EXPECT_EQ(SiriusDriver::rest_of_list(c.c), c.rest) << int(c.c);
}

TEST(SiriusDriverPure, CategoryOfTheNthSetBit)
{
    // Bits count from bit 0 of the first byte: 0x05 sets 0 and 2, 0x80 in byte 2 is 16 + 7 = 23,
    // and 0x01 in byte 7 is 56.
    const uint8_t mask[8] = { 0x05, 0x00, 0x80, 0, 0, 0, 0, 0x01 };
    EXPECT_EQ(SiriusDriver::category_of(mask, 0), 0);
    EXPECT_EQ(SiriusDriver::category_of(mask, 1), 2);
    EXPECT_EQ(SiriusDriver::category_of(mask, 2), 23);
    EXPECT_EQ(SiriusDriver::category_of(mask, 3), 56);
    // There is no fifth set bit and the result is 0, which is also a real category. A caller must
    // therefore keep n below the number of set bits.
    EXPECT_EQ(SiriusDriver::category_of(mask, 4), 0);
}

} // namespace
