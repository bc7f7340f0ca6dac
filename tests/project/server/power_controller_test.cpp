// The power controller against the simulated power manager as a process.
// Time runs on a fake clock: the test moves it and runs what is due, so
// every 500 ms and 10 s step is exact. Events come from pman_sim through
// the controller's own event thread, as on the unit. Each step checks what
// the controller told (targets, power events, update codes, in order), the
// driver requests in order as "pman_sim ctl requests" prints them, and the
// power state.
#include "project/server/hx700_power_controller.h"

#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/menu/element.h"
#include "lib/menu/xml_model.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/power_state_targets.h"
#include "tests/support/fake_storage.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint32_t> g_now { 100000 };

uint32_t fake_clock()
{
    return g_now;
}

timed_callback_manager& manager()
{
    return *singleton<timed_callback_manager>::instance();
}

// The configuration switches the controller reads.
struct Config {
    bool have_deep_sleep = true;
    bool deep_sleep = true;
    bool have_sxa = true;
    bool sxa = false;
};
Config g_config;

bool get_config(const char* name, void* value)
{
    if (strcmp(name, "DoDeepSleep") == 0 && g_config.have_deep_sleep) {
        *static_cast<bool*>(value) = g_config.deep_sleep;
        return true;
    }
    if (strcmp(name, "StartSxaClient") == 0 && g_config.have_sxa) {
        *static_cast<bool*>(value) = g_config.sxa;
        return true;
    }
    return false;
}

bool set_config(const char*, void*)
{
    return false;
}

// Everything the controller tells, in order: "others N", "audio N",
// "power N", "update N". Written under the global lock.
std::vector<std::string> g_told;

std::string take_told()
{
    os::global_lock_guard lock;
    std::string s;
    for (const std::string& t : g_told)
        s += (s.empty() ? "" : ",") + t;
    g_told.clear();
    return s;
}

class RecordingTargets : public PowerStateTargets,
                         public power_event_handler,
                         public controller_update_event_handler {
public:
    void AudioPowerState(int state) override { g_told.push_back("audio " + std::to_string(state)); }
    void OtherPowerState(int state) override { g_told.push_back("others " + std::to_string(state)); }
    void handle_power_event(power_event_args* args) override
    {
        g_told.push_back("power " + std::to_string(args->get_state()));
    }
    void handle_controller_update_event(controller_update_event_args* args) override
    {
        g_told.push_back("update " + std::to_string(args->get_code()));
    }
};

// Runs whatever is due, on this thread or on the timer thread, until
// nothing is due and no call is under way.
void settle()
{
    ASSERT_TRUE(test::wait_until([] {
        os::global_lock_guard lock;
        manager().run_due();
        return !manager().busy();
    }));
}

// Moves the fake clock ms forward, stopping at every due tick on the way.
void advance(uint32_t ms)
{
    uint32_t target = g_now + ms;
    for (;;) {
        settle();
        uint32_t due = manager().next_due();
        if (due == 0 || static_cast<int32_t>(due - target) > 0)
            break;
        os::global_lock_guard lock;
        g_now = due;
        manager().run_due();
    }
    g_now = target;
    settle();
}

class PowerControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        manager().set_clock(fake_clock);
        os::RegisterConfigGetSet(set_config, get_config);
        os::start();
    }

    void SetUp() override
    {
        g_config = Config();
        take_told();
        root.mkdir("usr/hx700xmls");
        test::write_file(root.at("usr/hx700xmls/hx700_settings.xml"),
            test::read_file(test::source_path("data/usr/hx700xmls/hx700_settings.xml")));
    }

    void TearDown() override
    {
        controller.reset();
        settings.reset();
    }

    void StartSim()
    {
        sim.reset(new test::Program(root, "sim/pman_sim", { "--root", root.path() }));
        ASSERT_TRUE(test::wait_until([&] { return access(root.at("dev/pman").c_str(), F_OK) == 0; }));
    }

    void LoadSettings(bool power_on, int telemute_option)
    {
        os::global_lock_guard lock;
        settings.reset(new XMLModel(
            "/usr/hx700xmls/hx700_settings.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &storage));
        settings->LoadElements();
        storage.SetNotVirgin();
        Element* root_element = settings->GetRootElement();
        ASSERT_TRUE(root_element);
        Element* power = settings->GetChildWithName(root_element, "SettingPowerOn");
        Element* telemute = settings->GetChildWithName(root_element, "TelemuteAction");
        ASSERT_TRUE(power && telemute);
        ASSERT_TRUE(power->SetBoolProperty("SettingPowerOn", power_on));
        ASSERT_TRUE(telemute->SetIntProperty("TelemuteAction", telemute_option));
    }

    bool SettingPowerOn()
    {
        os::global_lock_guard lock;
        Element* power = settings->GetChildWithName(settings->GetRootElement(), "SettingPowerOn");
        bool value = false;
        EXPECT_TRUE(power && power->GetBoolProperty("SettingPowerOn", &value));
        return value;
    }

    void Construct()
    {
        controller.reset(new Hx700PowerController(settings.get(), &targets));
        controller->on_power_event += static_cast<power_event_handler*>(&targets);
        controller->on_update_event += static_cast<controller_update_event_handler*>(&targets);
    }

    // Answer of "pman_sim ctl CMD" (its standard output).
    std::string Ctl(const std::string& command)
    {
        std::string line = test::build_path("sim/pman_sim") + " ctl --root " + root.path() + " " + command;
        FILE* p = popen(line.c_str(), "r");
        std::string out;
        char buf[256];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int status = p ? pclose(p) : -1;
        EXPECT_EQ(status, 0) << line;
        return out;
    }

    // An event command, returning once the controller has handled its event.
    void Event(const std::string& command)
    {
        unsigned int before = controller->GetHandledEvents();
        Ctl(command);
        ASSERT_TRUE(test::wait_until([&] { return controller->GetHandledEvents() > before; })) << command;
    }

    // Requests received since the last call, comma-separated.
    std::string NewRequests()
    {
        std::string out = Ctl("requests");
        std::vector<std::string> all;
        for (size_t start = 0; start < out.size();) {
            size_t nl = out.find('\n', start);
            if (nl == std::string::npos)
                nl = out.size();
            all.push_back(out.substr(start, nl - start));
            start = nl + 1;
        }
        std::string s;
        for (size_t i = seen_requests; i < all.size(); ++i)
            s += (s.empty() ? "" : ",") + all[i];
        seen_requests = all.size();
        return s;
    }

    size_t Suspends()
    {
        return test::count_of(test::read_file(root.at("var/run/host_actions.log")), "suspend\n");
    }

    test::TempRoot root;
    test::FakeStorage storage;
    std::unique_ptr<XMLModel> settings;
    std::unique_ptr<test::Program> sim;
    RecordingTargets targets;
    std::unique_ptr<Hx700PowerController> controller;
    size_t seen_requests = 0;
};

// One step of a scenario and what it must bring about.
enum class Do {
    Ctl, // an event command of pman_sim (waits until it is handled)
    Set, // a pman_sim command without an event
    Advance, // the clock, by ms
    PowerOn,
    PowerOff,
    CtlThenAdvanceLocked, // the command and the clock step with the global lock held throughout
};

struct Step {
    Do what;
    const char* command;
    uint32_t ms;
    const char* told;
    const char* requests;
    int state;
};

struct Scenario {
    const char* name;
    bool deep_sleep;
    bool sxa;
    int telemute_option;
    const char* before; // a pman_sim command before construction, or ""
    const char* construct_told;
    const char* construct_requests;
    int construct_state;
    std::vector<Step> steps;
    size_t suspends;
    bool setting_power_on; // at the end
};

const char kOnTold[] = "others 1,audio 1,power 1";
// The power event of the first evaluation reaches nobody: subscribers add
// themselves once the controller exists.
const char kConstructedOn[] = "others 1,audio 1";
const char kOffTold[] = "audio 2,others 2,power 2";
const char kStart[] = "1,5,1,2 1";
// Going off at the power-off timer, suspended, and awake with the ignition off.
const char kSleep[] = "2 3,5,2 2,5";

const Scenario kScenarios[] = {
    { "IgnitionOnSettingTrueEndsOn", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            // Switching on with the driver at 1 raises only the power event.
            { Do::PowerOn, nullptr, 0, "power 1", "1", 1 },
        },
        0, true },
    { "KeyWhileOnGoesOffAfter500ms", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "key", 0, "", "", 1 },
            { Do::Advance, nullptr, 499, "", "", 1 },
            { Do::Advance, nullptr, 1, kOffTold, "1,2 2", 2 },
        },
        0, false },
    { "KeyWhileOffingSwitchesOnAtOnce", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "key", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Ctl, "key", 0, kOnTold, "1,2 1", 1 },
            // The power-off timer was stopped by switching on.
            { Do::Advance, nullptr, 20000, "", "", 1 },
        },
        0, true },
    { "KeyWithIgnitionOffDoesNothing", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Ctl, "key", 0, "", "", 2 },
            { Do::Advance, nullptr, 500, "", "", 2 },
        },
        0, true },
    { "IgnitionOffGoesOffThenSleeps", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 499, "", "", 1 },
            { Do::Advance, nullptr, 1, kOffTold, "1,2 2", 2 },
            { Do::Advance, nullptr, 9999, "", "", 2 },
            { Do::Advance, nullptr, 1, "audio 2,others 2", kSleep, 2 },
        },
        1, true },
    { "NoDeepSleepIgnitionOnStaysOffAwake", false, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "key", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Advance, nullptr, 10000, "", "2 3", 2 },
            { Do::Advance, nullptr, 30000, "", "", 2 },
        },
        0, false },
    { "SxaIgnitionCycleLeavesUnitOff", true, true, 0, "", kConstructedOn, "1,5,10,1,2 1", 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Ctl, "ignition on", 0, "", "", 2 },
            { Do::Advance, nullptr, 500, "power 2", "1,2 2", 2 },
        },
        0, false },
    { "SxaStartsOffWithIgnitionOff", true, true, 0, "ignition off", "", "1,5,9,1,2 2", 2,
        {
            { Do::Advance, nullptr, 10000, "audio 2,others 2", "2 3,5,9,2 2,5", 2 },
        },
        1, false },
    { "TelemuteOption0MutesTheAmplifier", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "telemute on", 0, "", "", 1 },
            { Do::Advance, nullptr, 499, "", "", 1 },
            { Do::Advance, nullptr, 1, "", "5,8 1", 1 },
            // The input comes from request 5; the event record says nothing.
            { Do::Ctl, "telemute off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, "", "5,8 0", 1 },
        },
        0, true },
    { "TelemuteOption1RaisesUpdates", true, false, 1, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "telemute on", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, "update 68", "5", 1 },
            { Do::Ctl, "telemute off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, "update 69", "5", 1 },
        },
        0, true },
    { "EventsWithin500msGiveOneEvaluation", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 300, "", "", 1 },
            { Do::Ctl, "ignition on", 0, "", "", 1 },
            { Do::Advance, nullptr, 300, "", "", 1 },
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 499, "", "", 1 },
            { Do::Advance, nullptr, 1, kOffTold, "1,2 2", 2 },
        },
        0, true },
    { "RunningPowerOffTimerIsNotRestarted", false, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "key", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Advance, nullptr, 5000, "", "", 2 },
            { Do::PowerOff, nullptr, 0, "power 2", "1,2 2", 2 },
            { Do::Advance, nullptr, 4999, "", "", 2 },
            { Do::Advance, nullptr, 1, "", "2 3", 2 },
        },
        0, false },
    { "ClientsSwitchOffAndOn", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::PowerOff, nullptr, 0, kOffTold, "1,2 2", 2 },
            { Do::PowerOn, nullptr, 0, kOnTold, "1,2 1", 1 },
            { Do::PowerOn, nullptr, 0, "power 1", "1", 1 },
        },
        0, true },
    { "SettingOffStartsOff", true, false, 0, "", "", "1,5,1,2 2", 2, {}, 0, false },
};

class PowerScenario : public PowerControllerTest, public ::testing::WithParamInterface<Scenario> { };

TEST_P(PowerScenario, Runs)
{
    const Scenario& s = GetParam();
    g_config.deep_sleep = s.deep_sleep;
    g_config.sxa = s.sxa;
    bool setting_on = strcmp(s.name, "SettingOffStartsOff") != 0;
    StartSim();
    LoadSettings(setting_on, s.telemute_option);
    if (*s.before)
        Ctl(s.before);
    Construct();
    EXPECT_EQ(take_told(), s.construct_told);
    EXPECT_EQ(NewRequests(), s.construct_requests);
    EXPECT_EQ(controller->GetPowerState(), s.construct_state);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.what) {
        case Do::Ctl:
            Event(step.command);
            break;
        case Do::Set:
            Ctl(step.command);
            break;
        case Do::Advance:
            advance(step.ms);
            break;
        case Do::PowerOn:
            controller->PowerOn();
            break;
        case Do::PowerOff:
            controller->PowerOff();
            break;
        case Do::CtlThenAdvanceLocked: {
            os::global_lock_guard lock;
            Ctl(step.command);
            g_now = g_now + step.ms;
            manager().run_due();
            break;
        }
        }
        EXPECT_EQ(take_told(), step.told);
        EXPECT_EQ(NewRequests(), step.requests);
        EXPECT_EQ(controller->GetPowerState(), step.state);
    }
    EXPECT_EQ(Suspends(), s.suspends);
    EXPECT_EQ(SettingPowerOn(), s.setting_power_on);
}

INSTANTIATE_TEST_SUITE_P(Power, PowerScenario, ::testing::ValuesIn(kScenarios),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
