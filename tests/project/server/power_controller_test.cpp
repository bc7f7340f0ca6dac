// The power controller against the simulated power manager as a process.
// Time runs on a fake clock: the test moves it and runs what is due, so
// every 500 ms and 10 s step is exact. Events come from pman_sim through
// the controller's own event thread, as on the unit. Each step checks what
// the controller told (targets, power events, update codes, in order), the
// driver requests in order as "pman_sim ctl requests" prints them, and the
// power state.
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/menu/element.h"
#include "lib/menu/xml_model.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/app_model.h"
#include "project/server/hx700_power_controller.h"
#include "project/server/power_state_targets.h"
#include "tests/support/fake_storage.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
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

// An application model with nothing but the settings.
class SettingsOnlyModel : public AppModel {
public:
    Base_Model* settings = nullptr;
    Base_Model* GetCdModel() override { return nullptr; }
    Base_Model* GetDvdModel() override { return nullptr; }
    Base_Model* GetIpodModel() override { return nullptr; }
    Base_Model* GetSiriusModel() override { return nullptr; }
    Base_Model* GetAuxModel() override { return nullptr; }
    Base_Model* GetMediaModel() override { return nullptr; }
    Base_Model* GetSettingsModel() override { return settings; }
    Base_Model* GetSourceModel() override { return nullptr; }
    Base_Model* GetAmModel() override { return nullptr; }
    Base_Model* GetFmModel() override { return nullptr; }
    Base_Model* GetMarineFavModel() override { return nullptr; }
    StorageDriver* GetStorage() override { return nullptr; }
    bool IsSxaEdition() override { return false; }
    Base_Model* GetIpodPrefModel() override { return nullptr; }
    Base_Model* GetUsbPrefModel() override { return nullptr; }
    Base_Model* GetSiriusPresetsModel() override { return nullptr; }
    bool IsPlaceholder(Base_Model*) override { return false; }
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
        model.settings = settings.get();
        controller.reset(Hx700PowerController::Create(&model, &targets));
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

    // Until the controller has handled `count` events in all.
    void AwaitEvents(unsigned int count)
    {
        ASSERT_TRUE(test::wait_until([&] { return controller->GetHandledEvents() >= count; })) << count;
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
    SettingsOnlyModel model;
    std::unique_ptr<test::Program> sim;
    RecordingTargets targets;
    std::unique_ptr<Hx700PowerController> controller;
    size_t seen_requests = 0;
    // Events pman_sim has sent to the controller so far.
    unsigned int events_sent = 0;
};

// One step of a scenario and what it must bring about.
enum class Do {
    Ctl, // an event command of pman_sim (waits until it is handled)
    Set, // a pman_sim command without an event
    Advance, // the clock, by ms
    PowerOn,
    PowerOff,
    // The command and the clock step with the global lock held throughout;
    // an AwaitEvent step follows for the command's event.
    CtlThenAdvanceLocked,
    AwaitEvent, // an event pman_sim sent by itself (at a wake-up) has been handled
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
    // Without deep sleep the unit still sleeps once the ignition is off.
    { "NoDeepSleepIgnitionOffSleeps", false, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Advance, nullptr, 10000, "audio 2,others 2", kSleep, 2 },
        },
        1, true },
    { "SettingOffStartsOff", true, false, 0, "", "", "1,5,1,2 2", 2, {}, 0, false },
};

// Waking from the suspend: what the power manager reports then decides.
const Scenario kResume[] = {
    { "IgnitionOnAtWakeSwitchesOn", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Set, "wake ignition on", 0, "", "", 2 },
            { Do::Advance, nullptr, 10000, "audio 2,others 2", kSleep, 2 },
            { Do::AwaitEvent, nullptr, 0, "", "", 2 },
            { Do::Advance, nullptr, 500, kOnTold, "1,2 1", 1 },
            { Do::Advance, nullptr, 20000, "", "", 1 },
        },
        1, true },
    // The Sxa edition cleared the user state when it went off: awake, it stays off.
    { "SxaIgnitionOnAtWakeSendsRequest10", true, true, 0, "", kConstructedOn, "1,5,10,1,2 1", 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Set, "wake ignition on", 0, "", "", 2 },
            { Do::Advance, nullptr, 10000, "audio 2,others 2", "2 3,5,9,2 2,5,10", 2 },
            { Do::AwaitEvent, nullptr, 0, "", "", 2 },
            { Do::Advance, nullptr, 500, "power 2", "1,2 2", 2 },
        },
        1, false },
    { "StillOffSleepsAgainEvery10s", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Advance, nullptr, 10000, "audio 2,others 2", kSleep, 2 },
            { Do::Advance, nullptr, 9999, "", "", 2 },
            { Do::Advance, nullptr, 1, "audio 2,others 2", kSleep, 2 },
            { Do::Advance, nullptr, 10000, "audio 2,others 2", kSleep, 2 },
        },
        3, true },
    // Off when the power-off timer fired, on again by the time the status is
    // read: no suspend, and the pending ignition event switches on.
    { "IgnitionBackBeforeSleepDoesNotSuspend", true, false, 0, "", kConstructedOn, kStart, 1,
        {
            { Do::Ctl, "ignition off", 0, "", "", 1 },
            { Do::Advance, nullptr, 500, kOffTold, "1,2 2", 2 },
            { Do::Advance, nullptr, 9999, "", "", 2 },
            { Do::CtlThenAdvanceLocked, "ignition on", 1, "audio 2,others 2", "2 3,5,2 2,5", 2 },
            { Do::AwaitEvent, nullptr, 0, "", "", 2 },
            { Do::Advance, nullptr, 500, kOnTold, "1,2 1", 1 },
        },
        0, true },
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
            Ctl(step.command);
            AwaitEvents(++events_sent);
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
        case Do::AwaitEvent:
            AwaitEvents(++events_sent);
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

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Power, PowerScenario, ::testing::ValuesIn(kScenarios), scenario_name);
INSTANTIATE_TEST_SUITE_P(Resume, PowerScenario, ::testing::ValuesIn(kResume), scenario_name);

// A suspend under a root touches nothing but the state file (and the record
// of host actions).
TEST_F(PowerControllerTest, SuspendWritesOnlyTheStateFile)
{
    StartSim();
    LoadSettings(true, 0);
    Construct();
    Event("ignition off");
    advance(500);
    advance(10000);
    controller.reset();
    EXPECT_EQ(test::read_file(root.at("sys/power/state")), "mem");
    EXPECT_EQ(test::read_file(root.at("var/run/host_actions.log")), "suspend\n");
    std::vector<std::string> files;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        DIR* d = opendir(root.at(rel).c_str());
        ASSERT_TRUE(d) << rel;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = rel.empty() ? name : rel + "/" + name;
            if (e->d_type == DT_DIR)
                walk(path);
            else
                files.push_back(path);
        }
        closedir(d);
    };
    walk("");
    std::sort(files.begin(), files.end());
    // The stand-in's sockets and its output file, the model, and the two.
    std::vector<std::string> expected;
    for (const std::string& f : files) {
        if (f.compare(0, 4, "dev/") != 0 && f.find("pman_sim") == std::string::npos
            && f != "usr/hx700xmls/hx700_settings.xml")
            expected.push_back(f);
    }
    EXPECT_EQ(expected, (std::vector<std::string> { "sys/power/state", "var/run/host_actions.log" }));
}

// Switching on with the driver already on: only the power event, and the
// setting is written all the same.
TEST_F(PowerControllerTest, SwitchOnWithDriverOnWritesTheSetting)
{
    StartSim();
    LoadSettings(true, 0);
    Construct();
    take_told();
    NewRequests();
    {
        os::global_lock_guard lock;
        Element* power = settings->GetChildWithName(settings->GetRootElement(), "SettingPowerOn");
        ASSERT_TRUE(power->SetBoolProperty("SettingPowerOn", false));
    }
    controller->PowerOn();
    EXPECT_EQ(take_told(), "power 1");
    EXPECT_EQ(NewRequests(), "1");
    EXPECT_TRUE(SettingPowerOn());
}

// The pass-through operations, each with the request it makes.
TEST_F(PowerControllerTest, OperationsMakeTheirRequests)
{
    StartSim();
    LoadSettings(true, 0);
    Construct();
    NewRequests();
    struct Case {
        std::function<void()> call;
        const char* requests;
    };
    const Case cases[] = {
        { [&] { controller->SetControl6(true); }, "6 1" },
        { [&] { controller->SetControl6(false); }, "6 0" },
        { [&] { controller->SetControl7(true); }, "7 1" },
        { [&] { controller->SetClientRunning(true); }, "4 1" },
        { [&] { controller->SetClientRunning(false); }, "4 0" },
        { [&] { controller->SetAmplifierMute(true); }, "8 1" },
        { [&] { controller->SetAmplifierMute(false); }, "8 0" },
        { [&] { controller->SetTelemuteAction(1); }, "" },
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(NewRequests(), c.requests);
    }
    EXPECT_EQ(controller->GetConstant(), 144);
    EXPECT_EQ(controller->GetIgnitionState(), 1);
    EXPECT_EQ(controller->GetTelemuteAction(), 1);
    os::global_lock_guard lock;
    Element* telemute = settings->GetChildWithName(settings->GetRootElement(), "TelemuteAction");
    int option = -1;
    EXPECT_TRUE(telemute->GetIntProperty("TelemuteAction", &option));
    EXPECT_EQ(option, 1);
}

// Values that cannot be read fall back: deep sleep on, not the Sxa edition,
// user power on, telephone-mute option 0.
TEST_F(PowerControllerTest, UnreadableValuesFallBack)
{
    StartSim();
    g_config.have_deep_sleep = false;
    g_config.have_sxa = false;
    test::write_file(root.at("usr/hx700xmls/hx700_settings.xml"),
        "<model_name name=\"hx700_settings.xml\"><element title=\"Settings\" isroot=\"true\">"
        "<element title=\"SettingPowerOn\"/></element></model_name>");
    {
        os::global_lock_guard lock;
        settings.reset(new XMLModel(
            "/usr/hx700xmls/hx700_settings.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &storage));
        settings->LoadElements();
    }
    test::StderrCapture err;
    Construct();
    for (const char* line :
        { "Error:: failed to get StartSxaClient\n", "Error:: failed to get SettingPowerOn\n",
            "Error:: failed to get _TelemuteElement\n", "> PowerController::_user_ps = ON\n" })
        EXPECT_TRUE(err.contains(line)) << line << err.text();
    EXPECT_EQ(NewRequests(), kStart); // no request 10: not the Sxa edition
    EXPECT_EQ(controller->GetPowerState(), 1);
    EXPECT_EQ(controller->GetTelemuteAction(), 0);
    Ctl("telemute on");
    AwaitEvents(1);
    advance(500);
    EXPECT_EQ(NewRequests(), "5,8 1"); // option 0
    Ctl("ignition off");
    AwaitEvents(2);
    advance(500);
    advance(10000);
    EXPECT_EQ(Suspends(), 1u); // deep sleep
}

// The thread id of the event thread, 0 when there is none.
pid_t pman_thread()
{
    DIR* d = opendir("/proc/self/task");
    pid_t tid = 0;
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        if (test::read_file(std::string("/proc/self/task/") + e->d_name + "/comm") == "PMAN\n")
            tid = static_cast<pid_t>(atoi(e->d_name));
    }
    if (d)
        closedir(d);
    return tid;
}

// Whether thread tid waits in the receive call of the event read.
bool in_event_read(pid_t tid)
{
    std::string call = test::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return !call.empty() && atol(call.c_str()) == SYS_recvfrom;
}

// Construction that ends early: nothing but the error line, and operations
// that touch no timer and no thread.
struct EarlyEnd {
    const char* name;
    bool device;
    bool power_element;
    const char* error;
};

const EarlyEnd kEarlyEnds[] = {
    { "NoDevice", false, true, "Error:: failed to open /dev/pman" },
    { "NoSettingPowerOn", true, false, "Error:: failed to get _UserPowerElement" },
};

class PowerEarlyEnd : public PowerControllerTest, public ::testing::WithParamInterface<EarlyEnd> { };

TEST_P(PowerEarlyEnd, LeavesNothingRunning)
{
    const EarlyEnd& c = GetParam();
    if (c.device)
        StartSim();
    if (!c.power_element) {
        test::write_file(root.at("usr/hx700xmls/hx700_settings.xml"),
            "<model_name name=\"hx700_settings.xml\"><element title=\"Settings\" isroot=\"true\">"
            "<element title=\"TelemuteAction\"><writable_int id=\"21\" value=\"1\" name=\"TelemuteAction\"/>"
            "</element></element></model_name>");
        os::global_lock_guard lock;
        settings.reset(new XMLModel(
            "/usr/hx700xmls/hx700_settings.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &storage));
        settings->LoadElements();
    } else {
        LoadSettings(true, 0);
    }
    {
        test::StderrCapture err;
        Construct();
        EXPECT_TRUE(err.contains(std::string(c.error) + "\n")) << err.text();
        EXPECT_FALSE(err.contains("PowerController::ON"));
    }
    EXPECT_EQ(controller->GetPowerState(), 3);
    controller->PowerOff();
    controller->PowerOn();
    controller->PowerOff();
    EXPECT_EQ(controller->GetPowerState(), 3);
    EXPECT_EQ(manager().next_due(), 0u);
    EXPECT_EQ(pman_thread(), 0);
    advance(20000);
    EXPECT_EQ(take_told(), "");
    if (c.device) {
        EXPECT_EQ(NewRequests(), "");
    }
    controller.reset();
}

INSTANTIATE_TEST_SUITE_P(Power, PowerEarlyEnd, ::testing::ValuesIn(kEarlyEnds),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.name); });

std::atomic<int> g_signals { 0 };

void count_signal(int)
{
    ++g_signals;
}

// A signal that cuts the event read short is no end of the event thread.
TEST_F(PowerControllerTest, InterruptedEventReadIsRetried)
{
    StartSim();
    LoadSettings(true, 0);
    struct sigaction sa { };
    sa.sa_handler = count_signal; // no SA_RESTART: the read returns EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction previous { };
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &previous), 0);
    test::StderrCapture err;
    Construct();
    pid_t tid = pman_thread();
    ASSERT_NE(tid, 0);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(test::wait_until([&] { return in_event_read(tid); }));
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), tid, SIGUSR2), 0);
        ASSERT_TRUE(test::wait_until([&] { return g_signals == i; }));
    }
    Event("key");
    advance(500);
    EXPECT_EQ(controller->GetPowerState(), 2);
    EXPECT_FALSE(err.contains("reading PMAN")) << err.text();
    controller.reset();
    sigaction(SIGUSR2, &previous, nullptr);
}

// Descriptor 0 is a descriptor like any other.
TEST_F(PowerControllerTest, DeviceOnDescriptorZero)
{
    StartSim();
    LoadSettings(true, 0);
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    close(0);
    Construct();
    char link[64] = {};
    EXPECT_GT(readlink("/proc/self/fd/0", link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link).compare(0, 7, "socket:"), 0) << link;
    EXPECT_EQ(controller->GetPowerState(), 1);
    EXPECT_NE(pman_thread(), 0);
    Event("key");
    advance(500);
    EXPECT_EQ(controller->GetPowerState(), 2);
    controller.reset();
    dup2(saved, 0);
    close(saved);
}

} // namespace
