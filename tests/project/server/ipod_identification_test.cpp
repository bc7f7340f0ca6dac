// Identification of the unit against the simulated iPod, one profile per
// row: what the iPod saw, and where the state machine ended (ready: the
// extended lingo's notifications were set up after the first play status).
#include "os/except.h"
#include "os/os.h"
#include "project/server/ipod_state_machine.h"
#include "project/server/lingo_general.h"
#include "drivers/linux_hx700/bmp_linux.h"
#include "tests/support/fake_config.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct recording_owner : IpodMachineOwner {
    std::vector<int> codes;
    void OnIpodUpdate(IpodStateMachine*, int code) override { codes.push_back(code); }
    void OnIpodPreferenceAcked(IpodStateMachine*, uint8_t) override { }
};

class IpodIdentification : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so all the tests share one started os layer.
    static void SetUpTestSuite() { os::start(); }

    // Starts the simulator and then the machine, in that order, because the machine needs the
    // device to be there. The machine gets the plain path /dev/hidraw0 while the wait looks below
    // _root: device and file names in the tested code resolve inside the temporary root.
    void Dock(const std::string& profile)
    {
        _sim.reset(new test::Program(_root, "sim/ipod_sim", { "--profile", profile }));
        ASSERT_TRUE(test::wait_until([&] {
            struct stat st { };
            return stat(_root.at("dev/hidraw0").c_str(), &st) == 0;
        })) << _sim->output();
        // Every call into the machine in these tests is made under the global lock, its
        // construction and destruction included.
        os::global_lock_guard lock;
        _machine.reset(new IpodStateMachine("/dev/hidraw0", &_owner));
        ASSERT_TRUE(_machine->start("Stereo"));
    }

    std::string Control(const std::string& line) { return test::control_line(_root.at("dev/hidraw0.ctl"), line); }

    // Takes the lock for one read only. Inside wait_until it is therefore free between polls, and
    // whoever else needs it can move the identification on.
    int State()
    {
        os::global_lock_guard lock;
        return _machine->GetConnectState();
    }

    // The tests also call this themselves at the end of a row, so it may run twice; the second
    // time both pointers are null and nothing happens. The machine goes before the simulator it
    // talks to, and the inner block gives the lock back before the program is stopped.
    void TearDown() override
    {
        {
            os::global_lock_guard lock;
            _machine.reset();
        }
        _sim.reset();
    }

    // Members are destroyed from last to first, so the machine goes before the owner it points to,
    // and the root outlives the simulator running in it.
    test::TempRoot _root;
    recording_owner _owner;
    std::unique_ptr<test::Program> _sim;
    std::unique_ptr<IpodStateMachine> _machine;
};

} // namespace

TEST_F(IpodIdentification, EachProfileEndsInItsState)
{
    struct Case {
        const char* profile;
        int state;
        const char* status; // the start of the simulated iPod's status
        const char* received; // the packets it received, in order
    };
    // The lists show where the profiles part. nak37 differs from tokens by one 0.05 after 0.37.
    // basic has two 0.13 and three 0.28 after 0.38, and lacks 0.11, 0.39 and 0.3B. badtoken
    // matches tokens up to 0.3B and then ends, while reject ends after the first packet.
    const Case cases[] = {
        { "tokens", IpodStateMachine::IPOD_CONNSTATE_READY, "ok plugged=1 connected=1 ident=tokens mode=extended",
            "ok 0.38,0.4B,0.4B,0.4B,0.11,0.39,0.3B,0.4F,0.03,0.49,0.37,0.03,4.001C,0.07,4.0026,4.003B,4.0039" },
        { "nak37", IpodStateMachine::IPOD_CONNSTATE_READY, "ok plugged=1 connected=1 ident=tokens mode=extended",
            "ok 0.38,0.4B,0.4B,0.4B,0.11,0.39,0.3B,0.4F,0.03,0.49,0.37,0.05,0.03,4.001C,0.07,4.0026,4.003B,4.0039" },
        { "basic", IpodStateMachine::IPOD_CONNSTATE_READY, "ok plugged=1 connected=1 ident=basic mode=extended",
            "ok 0.38,0.13,0.13,0.28,0.28,0.28,0.4B,0.4B,0.4B,0.4F,0.03,0.49,0.37,0.03,4.001C,0.07,4.0026,4.003B,4.0039" },
        { "reject", IpodStateMachine::IPOD_CONNSTATE_REJECTED, "ok plugged=1 connected=1 ident=rejected mode=standard",
            "ok 0.38" },
        { "badtoken", IpodStateMachine::IPOD_CONNSTATE_REJECTED,
            "ok plugged=1 connected=1 ident=rejected mode=standard", "ok 0.38,0.4B,0.4B,0.4B,0.11,0.39,0.3B" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Dock(c.profile);
        // The whole list is compared, so a missing, extra or reordered packet keeps the wait from
        // succeeding. The state gets its own wait, since it may change later than the last packet
        // arrives.
        EXPECT_TRUE(test::wait_until([&] { return Control("received") == c.received; })) << Control("received");
        EXPECT_TRUE(test::wait_until([&] { return State() == c.state; })) << State();
        EXPECT_EQ(Control("status").compare(0, strlen(c.status), c.status), 0) << Control("status");
        EXPECT_EQ(Control("errors"), "ok 0");
        // Dock creates the new simulator before reset drops the old one; without this call two of
        // them would share the root for a moment.
        TearDown();
    }
}

TEST_F(IpodIdentification, ARejectedIpodStaysSilentUntilItAsksAgain)
{
    Dock("badtoken");
    ASSERT_TRUE(test::wait_until([&] { return State() == IpodStateMachine::IPOD_CONNSTATE_REJECTED; }));
    // The end of identification after a rejection changes nothing.
    ASSERT_EQ(Control("idps-status"), "ok");
    ASSERT_EQ(Control("profile tokens"), "ok");
    // The profile is switched first, so that the new round already runs with valid tokens.
    ASSERT_EQ(Control("identify"), "ok");
    EXPECT_TRUE(test::wait_until([&] { return State() == IpodStateMachine::IPOD_CONNSTATE_READY; })) << State();
    // 0.3B was the last packet of the refused round. Finding 0.38 directly behind it proves that
    // nothing was sent in between, not even in answer to idps-status.
    EXPECT_TRUE(test::wait_until([&] {
        return Control("received").find("0.3B,0.38,0.4B") != std::string::npos;
    })) << Control("received");
}

TEST_F(IpodIdentification, APowerCycleTakesTheLinkDownOnceAndIdentifiesAgain)
{
    Dock("tokens");
    ASSERT_TRUE(test::wait_until([&] { return State() == IpodStateMachine::IPOD_CONNSTATE_READY; }));
    {
        os::global_lock_guard lock;
        _machine->OnPowerChange(2);
        // The repeated call must leave things as the first one put them. The state is then read
        // under the same lock, before another holder of it can change anything.
        _machine->OnPowerChange(2);
        EXPECT_EQ(_machine->GetConnectState(), IpodStateMachine::IPOD_CONNSTATE_NONE);
    }
    // Power comes back only after the simulator has seen the link go down, so the return to ready
    // must come from a second identification.
    EXPECT_TRUE(test::wait_until([&] { return Control("status").find("connected=0") != std::string::npos; }));
    {
        os::global_lock_guard lock;
        _machine->OnPowerChange(1);
    }
    EXPECT_TRUE(test::wait_until([&] { return State() == IpodStateMachine::IPOD_CONNSTATE_READY; })) << State();
}

TEST_F(IpodIdentification, TheLogoOnTheIpodsScreenIsTheFilesImage)
{
    // The setting has to be in place before the machine starts, and config must live as long as
    // the row's machine runs.
    test::FakeConfig config;
    config.set_bool("SendIpodLogo", true);
    _root.mkdir("usr/sbin");
    for (const char* f : { "logo_small.bmp", "logo_large.bmp" })
        test::write_file(_root.at(std::string("usr/sbin/") + f),
            test::read_file(test::source_path(std::string("data/usr/sbin/") + f)));
    struct Case {
        const char* screen;
        const char* file;
    };
    const Case cases[] = { { "screen 320 240", "logo_large.bmp" }, { "screen 166 54", "logo_small.bmp" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Dock is not used here: the screen size must be set before the iPod is plugged in and
        // identification begins. Unplugged, the simulator is ready once its control line answers.
        _sim.reset(new test::Program(_root, "sim/ipod_sim", { "--unplugged" }));
        ASSERT_TRUE(test::wait_until([&] { return Control("status").compare(0, 2, "ok") == 0; }));
        ASSERT_EQ(Control(c.screen), "ok");
        ASSERT_EQ(Control("plug"), "ok");
        {
            os::global_lock_guard lock;
            _machine.reset(new IpodStateMachine("/dev/hidraw0", &_owner));
            ASSERT_TRUE(_machine->start("Stereo"));
        }
        BmpLinux file;
        ASSERT_TRUE(file.Load((std::string("/usr/sbin/") + c.file).c_str()));
        // The byte count is part of the expected answer, so a logo that has arrived only in part
        // keeps the wait going.
        const std::string whole = "ok " + std::to_string(file.GetWidth()) + "x" + std::to_string(file.GetHeight())
            + " bytes=" + std::to_string(file.GetDataSize());
        EXPECT_TRUE(test::wait_until([&] { return Control("logo") == whole; })) << Control("logo") << Control("received") << Control("errors");
        BmpLinux shown;
        ASSERT_TRUE(shown.Load("/dev/hidraw0.logo.bmp"));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown.GetData()), shown.GetDataSize()),
            std::string(reinterpret_cast<const char*>(file.GetData()), file.GetDataSize()));
        EXPECT_EQ(Control("errors"), "ok 0");
        TearDown();
    }
}
