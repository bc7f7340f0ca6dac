// The satellite controller on a fake clock over a scripted module: bring-up,
// time-outs, recovery, power-off and the status word.
#include "project/server/power_controller.h"
#include "project/server/sirius_controller.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using SC = SiriusController;

// Stands in for the power side with fixed answers. Only SetControl7 leaves a trace: the levels are
// kept in call order, so a test can compare the whole sequence and not just the last level.
class FakePower : public PowerController {
public:
    void PowerOn() override { }
    void PowerOff() override { }
    int GetPowerState() override { return 1; }
    int GetIgnitionState() override { return 1; }
    int GetConstant() override { return 144; }
    void SetControl6(bool) override { }
    void SetControl7(bool on) override { control7.push_back(on); }
    void SetClientRunning(bool) override { }
    int GetTelemuteAction() override { return 0; }
    void SetTelemuteAction(int) override { }
    void SetAmplifierMute(bool) override { }
    std::vector<bool> control7;
};

// A module that answers each request the way it is told to, once the test
// lets the answers through (deliver()).
class ScriptedModule : public SiriusDriver {
public:
    // One queued message to the controller. The kind picks the callback in deliver(): c goes to
    // OnSiriusSetEvent, q to OnSiriusGetEvent, i to OnSiriusPutEvent. The status counts for c and
    // q only.
    struct Answer {
        char kind; // c, q, i
        uint32_t code;
        uint8_t arg[3];
        uint16_t status;
    };

    // The base gets null for all five arguments; the overrides below answer from the script and
    // never call the base.
    ScriptedModule()
        : SiriusDriver(nullptr, nullptr, nullptr, nullptr, nullptr)
    {
    }
    bool IsPresent() const override { return true; }
    // The comma operator logs the call first and then yields open_ok, so a failing open still
    // shows up in calls.
    bool Open() override { return log("Open"), open_ok; }
    void Close() override { log("Close"); }
    bool Reopen() override { return log("Reopen"), open_ok; }
    bool SetPowerMode(uint8_t mode) override { return answer("SetPowerMode" + std::to_string(mode), 'c', sirius::EVENT_POWER_MODE); }
    bool SetGain(uint8_t) override { return answer("SetGain", 'c', sirius::EVENT_GAIN); }
    bool SetTuneAttributes(uint8_t, uint8_t, uint8_t) override { return answer("SetTuneAttributes", 'c', sirius::EVENT_TUNE_ATTRIBUTES); }
    bool SetFeature(uint32_t, uint8_t) override { return answer("SetFeature", 'c', sirius::EVENT_FEATURE); }
    bool SetStatusMask(uint32_t) override { return answer("SetStatusMask", 'c', sirius::EVENT_STATUS_MASK); }
    bool SetCategoryMode(uint8_t) override { return answer("SetCategoryMode", 'c', sirius::EVENT_CATEGORY_MODE); }
    bool SelectChannel(uint8_t a, uint8_t, uint8_t, uint8_t) override
    {
        // The answer names the channel asked for, 40 as its service and the scripted flags. The 40
        // is what the stored-service test later finds in its store.
        return answer("SelectChannel" + std::to_string(a), 'c', sirius::EVENT_CHANNEL_SELECTED, { a, 40, channel_flags });
    }
    bool QueryItem(uint8_t item) override
    {
        return answer("QueryItem" + std::to_string(item), 'q', sirius::EVENT_ITEM, { item, item_value, 0 });
    }
    bool GetSignal() override { return answer("GetSignal", 'q', sirius::EVENT_SIGNAL, { 3, 1, 0 }); }
    int GetServiceChannel(uint8_t service, bool) override
    {
        // Any service is answered with channel 30, which is why a normal bring-up ends in
        // SelectChannel30. The return value 0 means the request was taken, not that it was
        // answered.
        return answer("GetServiceChannel" + std::to_string(service), 'q', sirius::EVENT_SERVICE_CHANNEL, { service, 30 }) ? 0 : -1;
    }
    bool BrowseChannel(uint8_t channel, uint8_t direction, uint8_t, uint8_t, bool) override
    {
        // Direction 1 steps up and any other value steps down, so browsing from 30 gives 31 or 29.
        return answer("BrowseChannel", 'q', sirius::EVENT_BROWSE,
            { static_cast<uint8_t>(channel + (direction == 1 ? 1 : -1)), 0, 0 });
    }
    uint16_t GetLastStatus() override { return last_status; }

    // Queues an unasked message. arg holds three bytes, so at most three may be passed; those left
    // out stay 0.
    void indicate(uint32_t code, std::initializer_list<uint8_t> arg)
    {
        Answer a { 'i', code, {}, 0 };
        std::copy(arg.begin(), arg.end(), a.arg);
        std::lock_guard<std::mutex> g(m);
        queue.push_back(a);
    }
    size_t call_count()
    {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
    // Hands the answers so far to the controller, as the dispatch thread does.
    void deliver(SC& c)
    {
        for (;;) {
            Answer a;
            {
                // The lock covers only the pop. The callback below may send the next request,
                // which locks m again in log() and answer(), and m is not recursive. An answer
                // queued that way is handled by this same loop.
                std::lock_guard<std::mutex> g(m);
                if (queue.empty())
                    return;
                a = queue.front();
                queue.pop_front();
            }
            // Set before the callback, so that GetLastStatus() already tells the outcome of this
            // answer. An indication leaves the previous status standing, which the start
            // indication test depends on.
            if (a.kind != 'i')
                last_status = a.status;
            if (a.kind == 'c')
                SC::OnSiriusSetEvent(&c, a.code, a.arg);
            else if (a.kind == 'q')
                SC::OnSiriusGetEvent(&c, a.code, a.arg);
            else
                SC::OnSiriusPutEvent(&c, a.code, a.arg);
        }
    }
    // Joins the calls from index from on with single spaces; nothing new gives an empty string.
    // Tests pass 1 to skip the Open at index 0, or an earlier calls.size() to see only what came
    // later.
    std::string calls_since(size_t from)
    {
        std::lock_guard<std::mutex> g(m);
        std::string s;
        for (size_t i = from; i < calls.size(); ++i)
            s += (s.empty() ? "" : " ") + calls[i];
        return s;
    }

    std::mutex m; // the test and a dispatch thread of its own
    std::vector<std::string> calls;
    std::deque<Answer> queue;
    bool open_ok = true;
    bool answering = true;
    std::string silent_on; // a request left unanswered
    uint16_t status = 0; // of every answer
    std::string refuse; // requests starting so are answered with refuse_status
    uint16_t refuse_status = 0x400;
    uint8_t item_value = 0;
    uint8_t channel_flags = 0;
    uint16_t last_status = 0;

private:
    void log(const std::string& call)
    {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(call);
    }
    // Logs the request and queues its answer for a later deliver(), so the controller never gets
    // an answer inside its own request. The result is true even for a silent or refused request: a
    // refusal shows only in the status of the answer. log() takes the lock itself and must run
    // before the guard below.
    bool answer(const std::string& call, char kind, uint32_t code, std::initializer_list<uint8_t> arg = {})
    {
        log(call);
        // silent_on must equal the whole call text with its number, while refuse matches a prefix:
        // "GetServiceChannel" refuses GetServiceChannel77 and GetServiceChannel0 alike.
        if (answering && call != silent_on) {
            const bool refused = !refuse.empty() && call.compare(0, refuse.size(), refuse) == 0;
            Answer a { kind, code, {}, refused ? refuse_status : status };
            std::copy(arg.begin(), arg.end(), a.arg);
            std::lock_guard<std::mutex> g(m);
            queue.push_back(a);
        }
        return true;
    }
};

// Wires one controller to the scripted module, the fake power side and a clock that reads now, and
// collects its mute and update codes. Members are initialised in the order of declaration, so now,
// power and module must stay above controller.
class SiriusControllerTest : public ::testing::Test {
protected:
    SiriusControllerTest()
        : module(new ScriptedModule)
        , controller(module, &power, [this](int m) { mutes.push_back(m); }, [this] { return now; }, false)
    {
        controller.SetUpdateCallback(this, [](void* c, int code) { static_cast<SiriusControllerTest*>(c)->codes.push_back(code); });
    }
    // ms of the control thread's passes, the module answering after each.
    void run(unsigned ms)
    {
        // Time moves before each pass and the answers come after it, so the controller acts on an
        // answer in the next pass at the earliest. A span that is no multiple of kLoopMs is
        // rounded up to a full pass.
        for (unsigned t = 0; t < ms; t += SC::kLoopMs) {
            now += SC::kLoopMs;
            controller.RunOnce();
            module->deliver(controller);
        }
    }
    // Opens the module, reports a normal start (byte 0) and runs until idle. A failing ASSERT here
    // leaves only this helper; the calling test goes on.
    void bring_up()
    {
        controller.Start();
        module->indicate(sirius::EVENT_START, { 0 });
        module->deliver(controller);
        run(2000);
        ASSERT_EQ(controller.GetState(), SC::SIRIUS_STATE_IDLE);
    }

    unsigned now = 1000;
    FakePower power;
    ScriptedModule* module; // owned by the controller
    SC controller;
    std::vector<int> mutes;
    std::vector<int> codes;
};

TEST_F(SiriusControllerTest, BringUpWalksTheConfigurationToIdle)
{
    controller.Start();
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_STARTING);
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_WAITMODULE);
    // Until the module reports its start, nothing but Open may have been sent.
    EXPECT_EQ(module->calls_since(0), "Open");
    module->indicate(sirius::EVENT_START, { 0 });
    module->deliver(controller);
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_STARTED);
    run(1500);
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_IDLE);
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_READY);
    // No service is stored here, so service 0 is asked for; its answer names channel 30, which is
    // then selected.
    EXPECT_EQ(module->calls_since(1),
        "SetPowerMode3 SetStatusMask SetFeature SetTuneAttributes SetGain QueryItem2 GetSignal QueryItem1 "
        "SetCategoryMode GetServiceChannel0 SelectChannel30");
    EXPECT_EQ(controller.GetChannel(), 30);
    // Muted from the start; unmuted one second after reaching idle.
    ASSERT_FALSE(mutes.empty());
    EXPECT_EQ(mutes.front(), 1);
    // The count of 2 must still be zero at this point, which shows that the unmute is held back
    // after idle and not sent along with it.
    EXPECT_EQ(std::count(mutes.begin(), mutes.end(), 2), 0);
    run(1000);
    EXPECT_EQ(mutes.back(), 2);
    EXPECT_EQ(controller.GetStatus(), 0);
    EXPECT_EQ(power.control7, (std::vector<bool> { false }));
    // Power state reports: starting, started, powered, ready.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SC::UPDATE_POWER), 4);
}

// One row of the time-out table. The recovery must fall between before_ms and before_ms +
// after_ms: 14900 and 400 pin a limit of 15 s to the window from 14.9 to 15.3 s. A start_byte of
// 0xFF means that no start indication is sent.
struct TimeoutCase {
    const char* name;
    std::function<void(ScriptedModule&)> script;
    uint8_t start_byte;
    unsigned before_ms; // still no recovery
    unsigned after_ms; // recovered by then
    const char* requests; // sent meanwhile, after Open
};

TEST_F(SiriusControllerTest, TimeOutsEndInARecovery)
{
    // The status mask row shows the retries: requests at about 0, 2 and 4 s give three entries by
    // 5.9 s, and the recovery follows at about 6 s. The refusing row has before_ms 0, so its
    // request list is read before any pass has run and is empty.
    const TimeoutCase cases[] = {
        { "module silent after the start", [](ScriptedModule&) {}, 0xFF, 14900, 400, "" },
        { "firmware mode", [](ScriptedModule&) {}, 1, 59900, 400, "" },
        { "no answer to the status mask: three requests 2 s apart", [](ScriptedModule& m) { m.silent_on = "SetStatusMask"; },
            0, 5900, 400, "SetPowerMode3 SetStatusMask SetStatusMask SetStatusMask" },
        { "no answer to power-on", [](ScriptedModule& m) { m.silent_on = "SetPowerMode3"; }, 0, 4900, 400,
            "SetPowerMode3" },
        { "a refusing module: retries count on", [](ScriptedModule& m) { m.status = 0x10; }, 0, 0, 300,
            "" },
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModule* m = new ScriptedModule;
        FakePower p;
        // Each row gets its own module and controller, so no error count or call list carries
        // over. No mute callback is given, which the controller has to accept.
        SC ctl(m, &p, nullptr, [this] { return now; }, false);
        ctl.SetUpdateCallback(nullptr, [](void*, int) {});
        c.script(*m);
        ctl.Start();
        if (c.start_byte != 0xFF) {
            m->indicate(sirius::EVENT_START, { c.start_byte });
            m->deliver(ctl);
        }
        auto pass = [&](unsigned ms) {
            for (unsigned t = 0; t < ms; t += SC::kLoopMs) {
                now += SC::kLoopMs;
                ctl.RunOnce();
                m->deliver(ctl);
            }
        };
        // Just short of the limit: no recovery is counted yet and the requests so far are exactly
        // those of the row.
        pass(c.before_ms);
        EXPECT_EQ(ctl.GetErrorCount(), 0);
        EXPECT_EQ(m->calls_since(1), c.requests);
        pass(c.after_ms);
        EXPECT_EQ(ctl.GetErrorCount(), 1);
        EXPECT_EQ(m->calls.back(), "Reopen");
        EXPECT_EQ(ctl.GetState(), SC::SIRIUS_STATE_WAITMODULE);
        EXPECT_EQ(ctl.GetPowerState(), SC::POWER_STARTING);
        // The first false comes from the start; the recovery adds a true and a false, so the line
        // ends at the level it has while the module runs.
        EXPECT_EQ(p.control7, (std::vector<bool> { false, true, false }));
    }
}

// Each round of 15300 ms holds one 15 s time-out. The extra 300 ms add up to 3 s over ten rounds,
// too little for an eleventh time-out, so the count after the loop is exactly 10.
TEST_F(SiriusControllerTest, TenRecoveriesThenFailed)
{
    controller.Start();
    // Ten silent starts of 15 s each: about 150 s in a few ms.
    for (int i = 0; i < 10; ++i)
        run(15300);
    EXPECT_EQ(controller.GetErrorCount(), 10);
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_STARTING);
    // The eleventh time-out uses up the allowance: one more Reopen is seen, but the state ends as
    // POWER_FAILED.
    run(15300);
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_FAILED);
    const size_t reopens = std::count(module->calls.begin(), module->calls.end(), "Reopen");
    EXPECT_EQ(reopens, 11u);
    // Four times the start limit passes without another Reopen, so the failed state is final until
    // someone starts the controller again.
    run(60000);
    EXPECT_EQ(std::count(module->calls.begin(), module->calls.end(), "Reopen"), 11);
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_FAILED);
    // A new start tries again.
    controller.Stop();
    controller.Start();
    // The count has to begin at 0 again, or the new start would inherit the ten recoveries already
    // used.
    EXPECT_EQ(controller.GetErrorCount(), 0);
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_STARTING);
}

// A failing Open leaves the source enabled and is treated like a silent module: the start limit of
// 15 s leads to one recovery. open_ok is still false then, so that Reopen fails as well, and the
// start indication alone brings the controller to idle.
TEST_F(SiriusControllerTest, AFailedOpenIsRecoveredNotFatal)
{
    module->open_ok = false;
    controller.Start();
    EXPECT_TRUE(controller.IsEnabled());
    run(15300);
    EXPECT_EQ(controller.GetErrorCount(), 1);
    module->open_ok = true;
    module->indicate(sirius::EVENT_START, { 0 });
    module->deliver(controller);
    run(2000);
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_IDLE);
}

TEST_F(SiriusControllerTest, StartIndicationsAreJudgedByTheirContent)
{
    // Power-on refused: ERROR, recovery; the next start indication must
    // still go to POWERON though the last answer failed.
    module->status = 0x10;
    controller.Start();
    module->indicate(sirius::EVENT_START, { 0 });
    module->deliver(controller);
    run(200);
    EXPECT_EQ(controller.GetErrorCount(), 1);
    module->status = 0;
    // The status of the refused power-on is still the last one, because indications do not change
    // it. The next start must therefore be judged by its byte 0 and not by GetLastStatus().
    EXPECT_EQ(module->last_status, 0x10);
    module->indicate(sirius::EVENT_START, { 0 });
    module->deliver(controller);
    // Checked before any pass: the indication itself moves the state.
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_POWERON);
    run(2000);
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_IDLE);
}

// Byte 0 is a normal start and byte 1 the firmware mode; 2 is neither. The error state is entered
// while the indication is delivered, and the recovery follows in the passes after it. The capture
// has to exist before that, or the message would be missed.
TEST_F(SiriusControllerTest, AnUnknownStartByteIsAnError)
{
    test::StderrCapture err;
    controller.Start();
    module->indicate(sirius::EVENT_START, { 2 });
    module->deliver(controller);
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_ERROR);
    run(100);
    EXPECT_EQ(controller.GetErrorCount(), 1);
    EXPECT_TRUE(err.contains("started with byte 2"));
}

// An idle controller sends QueryItem3 about every 5 s. The one in the second span stays
// unanswered, which is not yet an error; the recovery comes only in the third span, when the next
// one would be due.
TEST_F(SiriusControllerTest, KeepAliveLost)
{
    bring_up();
    const size_t from = module->calls.size();
    run(5000);
    EXPECT_EQ(module->calls_since(from), "QueryItem3"); // answered: alive
    module->answering = false;
    run(5000);
    EXPECT_EQ(module->calls_since(from), "QueryItem3 QueryItem3");
    EXPECT_EQ(controller.GetErrorCount(), 0);
    run(5000);
    EXPECT_EQ(controller.GetErrorCount(), 1);
}

// Power-off sends SetPowerMode1, waits for the answer up to the set limit and then closes the
// module, whether or not an answer came.
TEST_F(SiriusControllerTest, PowerOffWaitsForTheModuleAndNothingReopens)
{
    struct Case {
        const char* name;
        bool answers;
    };
    for (const Case& c : { Case { "answered", true }, Case { "not answered", false } }) {
        SCOPED_TRACE(c.name);
        ScriptedModule* m = new ScriptedModule;
        FakePower p;
        SC ctl(m, &p, nullptr, [this] { return now; }, false);
        ctl.SetUpdateCallback(nullptr, [](void*, int) {});
        // With an answer the limit is 5000 ms, yet the call must return within 2000, which shows
        // that the answer ends the wait. Without one, 50 ms keep the test short and the limit
        // itself ends it.
        ctl.set_power_off_wait_ms(c.answers ? 5000 : 50);
        ctl.Start();
        m->indicate(sirius::EVENT_START, { 0 });
        auto pass = [&](unsigned ms) {
            for (unsigned t = 0; t < ms; t += SC::kLoopMs) {
                now += SC::kLoopMs;
                ctl.RunOnce();
                m->deliver(ctl);
            }
        };
        pass(2000);
        ASSERT_EQ(ctl.GetPowerState(), SC::POWER_READY);
        m->answering = c.answers;
        // Taken before the dispatch thread starts, so that the first call of the power-off is what
        // wakes it. call_count() locks, as two threads use the list from here on.
        const size_t from = m->call_count();
        // The answer comes on another thread while the power-off waits.
        std::thread dispatch([&] {
            test::wait_until([&] { return m->call_count() > from; });
            m->deliver(ctl);
        });
        const unsigned long long t0 = test::now_ms();
        // PowerChange blocks this thread while it waits, which is why the answer needs a thread of
        // its own. The duration is measured in real time because now stands still here.
        ctl.PowerChange(2);
        const unsigned long long took = test::now_ms() - t0;
        dispatch.join();
        EXPECT_LT(took, c.answers ? 2000u : 1000u);
        EXPECT_EQ(m->calls_since(from), "SetPowerMode1 Close");
        EXPECT_EQ(ctl.GetPowerState(), SC::POWER_OFF);
        EXPECT_EQ(p.control7.back(), true);
        // A minute of passes is longer than the start limit of 15 s, so a time-out still armed
        // after the power-off would show up as a Reopen.
        pass(60000);
        EXPECT_EQ(m->calls_since(from), "SetPowerMode1 Close");
        EXPECT_EQ(ctl.GetPowerState(), SC::POWER_OFF);
        // Power on again brings it back.
        ctl.PowerChange(1);
        EXPECT_EQ(m->calls.back(), "Open");
    }
}

// Stop takes away the enabled mark, and PowerChange(1) opens the module only for an enabled
// source. The 20 s that follow exceed the start limit, so neither an Open nor a late recovery can
// go unnoticed.
TEST_F(SiriusControllerTest, StopKeepsTheSourceOff)
{
    bring_up();
    controller.set_power_off_wait_ms(50); // nobody delivers the answer here
    controller.Stop();
    EXPECT_FALSE(controller.IsActive());
    EXPECT_FALSE(controller.IsEnabled());
    // A power-on while another source plays leaves the module off.
    const size_t from = module->calls.size();
    controller.PowerChange(1);
    run(20000);
    EXPECT_EQ(module->calls_since(from), "");
    EXPECT_EQ(controller.GetPowerState(), SC::POWER_OFF);
}

// One row of the status table: what the module reports, the word GetStatus() must give once the
// channel request is answered, and the last mute code, where 1 mutes and 2 unmutes.
struct StatusCase {
    const char* name;
    uint16_t status;
    uint8_t flags;
    uint8_t audio, antenna; // item values, 0 good
    int word;
    int mute; // last mute, 0 none
};

TEST_F(SiriusControllerTest, StatusWord)
{
    // Status 0x402 gives word 3 and 0x401 word 2, while flag 0x02 gives 3 although the channel was
    // tuned. Missing antenna and audio outrank the lock and give 4. In the last row the same loss
    // on a tuned channel reads 0 until the timer has run.
    const StatusCase cases[] = {
        { "tuned, good reception", 0, 0, 0, 0, 0, 2 },
        { "locked channel refused: muted, word 3", 0x402, 0, 0, 0, 3, 1 },
        { "not subscribed: muted, word 2 (not 3)", 0x401, 0, 0, 0, 2, 1 },
        { "locked flag on a tuned channel", 0, 0x02, 0, 0, 3, 1 },
        { "no antenna, no audio: 4 whatever the locks", 0x402, 0, 1, 1, 4, 1 },
        { "tuned without antenna and audio: 0 first, 4 when the uas timer looks again", 0, 0, 1, 1, 0, 0 },
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModule* m = new ScriptedModule;
        std::vector<int> mute;
        SC ctl(m, nullptr, [&](int v) { mute.push_back(v); }, [this] { return now; }, false);
        ctl.SetUpdateCallback(nullptr, [](void*, int) {});
        m->item_value = 0;
        ctl.Start();
        m->indicate(sirius::EVENT_START, { 0 });
        // Thirty passes of 100 ms make 3 s, enough to reach idle and to pass the unmute one second
        // later. That unmute then falls before mute.clear() and cannot be taken for a result of
        // the row.
        for (int i = 0; i < 30; ++i) {
            now += 100;
            ctl.RunOnce();
            m->deliver(ctl);
        }
        ASSERT_EQ(ctl.GetState(), SC::SIRIUS_STATE_IDLE);
        // Item 1 carries the audio state and item 2 the antenna state. They are delivered before
        // the channel request, so its answer is judged with both already known.
        m->indicate(sirius::EVENT_ITEM_INDICATION, { 1, c.audio, 0 });
        m->indicate(sirius::EVENT_ITEM_INDICATION, { 2, c.antenna, 0 });
        m->deliver(ctl);
        mute.clear();
        // Set only now, after idle: a refusing status during the bring-up would have ended in a
        // recovery.
        m->status = c.status;
        m->channel_flags = c.flags;
        // True even in the refused rows, because the refusal arrives later with the answer.
        ASSERT_TRUE(ctl.SelectChannel(30, 10));
        now += 100;
        ctl.RunOnce();
        m->deliver(ctl);
        ctl.RunOnce(); // carries out the mute the answer asked for
        // A refused lock or subscription falls back to another service.
        EXPECT_EQ(ctl.GetState(),
            c.status == 0x401 || c.status == 0x402 ? SC::SIRIUS_STATE_SERVICEID : SC::SIRIUS_STATE_IDLE);
        EXPECT_EQ(ctl.GetStatus(), c.word);
        // The table's 2 is compared as 0: the channel is tuned, but no mute code has been sent yet
        // at this point.
        EXPECT_EQ(mute.empty() ? 0 : mute.back(), c.mute == 2 ? 0 : c.mute);
        now += SC::kUasMs + 100;
        ctl.RunOnce();
        // Once the timer has run, bad audio reads as 4 in both rows that have it. The other rows
        // must keep their word, so the timer may not wipe out a lock or a missing subscription.
        EXPECT_EQ(ctl.GetStatus(), c.audio ? 4 : c.word);
    }
}

// Every service query is refused with 0x400 while channel requests are taken, so the controller
// has to walk its fallbacks to the end.
TEST_F(SiriusControllerTest, ReadyTunesTheStoredServiceAndFallsBack)
{
    std::vector<int> stored;
    controller.SetServiceStore([&](int s) { stored.push_back(s); });
    controller.SetStoredService(77);
    module->refuse = "GetServiceChannel";
    controller.Start();
    module->indicate(sirius::EVENT_START, { 0 });
    module->deliver(controller);
    const size_t from = 1;
    run(2500);
    // The stored service, the current one again, service 0, then channel 0
    // in mode 14, which the module takes.
    EXPECT_EQ(module->calls_since(from).substr(module->calls_since(from).find("GetServiceChannel")),
        "GetServiceChannel77 GetServiceChannel0 GetServiceChannel0 SelectChannel0");
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_IDLE);
    // The tuned channel's service goes to the store once reported.
    EXPECT_EQ(stored, (std::vector<int> { 40 }));
}

// Each step starts from the channel browsed last: 30, 31, 32, 33 in one second. Nothing is tuned
// while stepping; the release selects the channel reached, once.
TEST_F(SiriusControllerTest, CategoryBrowsingStepsAndTunesOnRelease)
{
    bring_up();
    ASSERT_EQ(controller.GetChannel(), 30);
    codes.clear();
    const size_t from = module->calls.size();
    ASSERT_TRUE(controller.StartStepping(1));
    run(1000); // steps about every 333 ms
    EXPECT_EQ(module->calls_since(from), "BrowseChannel BrowseChannel BrowseChannel");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SC::UPDATE_BROWSE), 3);
    controller.Release();
    // Stepping ends at once with the release, but SelectChannel33 is looked for only after some
    // passes have run.
    EXPECT_FALSE(controller.IsStepping());
    run(200);
    EXPECT_EQ(module->calls_since(from), "BrowseChannel BrowseChannel BrowseChannel SelectChannel33");
    EXPECT_EQ(controller.GetChannel(), 33);
    // Down from the new channel; a release before any step tunes nothing.
    const size_t again = module->calls.size();
    ASSERT_TRUE(controller.StartStepping(-1));
    // Released before any pass could send a step, so there is no browsed channel to tune and the
    // call list stays empty.
    controller.Release();
    run(1000);
    EXPECT_EQ(module->calls_since(again), "");
    ASSERT_TRUE(controller.StartStepping(-1));
    // 100 ms are enough for the first step, which does not wait out the step interval. It goes
    // from 33 to 32, and the release tunes 32.
    run(100);
    controller.Release();
    run(200);
    EXPECT_EQ(module->calls_since(again), "BrowseChannel SelectChannel32");
}

// Each row sends one indication and names the update code it must end in. GCI on and off share one
// code, so a listener has to read the new value itself.
TEST_F(SiriusControllerTest, EventsBecomeUpdateCodes)
{
    bring_up();
    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> arg;
        int update;
    };
    const Case cases[] = {
        { "labels", sirius::EVENT_LABELS, {}, SC::UPDATE_LABELS },
        { "signal", sirius::EVENT_SIGNAL_INDICATION, { 1, 1, 0 }, SC::UPDATE_SIGNAL },
        { "item 5", sirius::EVENT_ITEM_INDICATION, { 5, 0, 0 }, SC::UPDATE_ITEM5 },
        { "item 0", sirius::EVENT_ITEM_INDICATION, { 0, 0, 0 }, SC::UPDATE_CHANNEL },
        { "GCI on", sirius::EVENT_ITEM_INDICATION, { 4, 1, 50 }, SC::UPDATE_GCI },
        { "GCI off", sirius::EVENT_ITEM_INDICATION, { 4, 0, 100 }, SC::UPDATE_GCI },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codes.clear();
        // indicate() takes an initializer list, which cannot be made from a vector, so the bytes
        // are spelled out and missing ones filled with 0.
        module->indicate(c.code, { c.arg.size() > 0 ? c.arg[0] : uint8_t(0), c.arg.size() > 1 ? c.arg[1] : uint8_t(0),
                                     c.arg.size() > 2 ? c.arg[2] : uint8_t(0) });
        module->deliver(controller);
        ASSERT_FALSE(codes.empty());
        // Only the last code is compared, so a row tolerates other codes raised before it. The
        // browse and locked checks further down compare the whole list and allow exactly one.
        EXPECT_EQ(codes.back(), c.update);
    }
    EXPECT_EQ(controller.GetState(), SC::SIRIUS_STATE_IDLE);
    // A browse step reports the browsed channel.
    codes.clear();
    ASSERT_TRUE(controller.BrowseNext());
    run(100);
    EXPECT_EQ(codes, (std::vector<int> { SC::UPDATE_BROWSE }));
    // A refused locked channel reports 0x2B.
    codes.clear();
    // The status table uses 0x402 for a locked channel; 0x403 has to be reported as locked too.
    module->status = 0x403;
    ASSERT_TRUE(controller.SelectChannel(30, 10));
    run(100);
    EXPECT_EQ(codes, (std::vector<int> { SC::UPDATE_LOCKED }));
}

} // namespace
