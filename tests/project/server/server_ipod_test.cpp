// The server program with the simulated iPod docked: identification, the
// iPod source, the remote's iPod keys, unplugging and docking again.
#include "tests/project/server/server_unit.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

using namespace server_test;

namespace {

// Runs the real server unit, one bus client and the iPod simulator over a single temporary root.
// Each test acts through bus requests from the client or command lines to the simulator's control
// file, then checks both ends: the simulator's status text and the decoded packets on the bus. The
// server comes up first, then the client, then the simulator, and a test body starts only after
// identification has finished. Both ends answer asynchronously, so most checks poll until a text
// or message prefix turns up.
class ServerIpod : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_unit.Start()) << _unit.Output();
        _client.reset(new UnitClient);
        ASSERT_TRUE(_client->connected());
        _ipod.reset(new test::Program(_root, "sim/ipod_sim", { "--root", _root.path() }));
        // The tests switch sources straight away, so identification has to be over first. A failed
        // assertion here skips the test body.
        ASSERT_TRUE(WaitStatus("ident=tokens mode=extended")) << Ctl("status") << _unit.Output();
    }

    std::string Ctl(const std::string& line) { return test::control_line(_root.at("dev/hidraw0.ctl"), line); }
    bool WaitStatus(const std::string& part)
    {
        return test::wait_until([&] { return Ctl("status").find(part) != std::string::npos; });
    }
    // The next message with id whose description starts with prefix.
    bool WaitMessage(uint16_t id, const std::string& prefix)
    {
        // One deadline covers the whole search: messages that don't match use up the same five
        // seconds instead of restarting them.
        const unsigned long long deadline = test::now_ms() + 5000;
        Bytes p;
        while (test::now_ms() < deadline) {
            if (!_client->WaitFor(id, &p, static_cast<unsigned int>(deadline - test::now_ms())))
                return false;
            // Only the start is compared, so "800d 4097" also accepts "800d 4097 1" and whatever
            // follows. Messages that don't match are consumed and can't be found by a later wait.
            if (Describe(p).compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        return false;
    }

    static UnitOptions Options()
    {
        UnitOptions options;
        options.power_manager = true; // the unit is on
        return options;
    }

    // Declaration order matters: the unit is built from the root, and destruction runs backwards,
    // so client, simulator and unit are gone before the root they use.
    test::TempRoot _root;
    ServerUnit _unit { _root, Options() };
    std::unique_ptr<test::Program> _ipod;
    std::unique_ptr<UnitClient> _client;
};

} // namespace

TEST_F(ServerIpod, TheIpodSourcePlaysAndTheKeysDriveIt)
{
    _client->Flush();
    _client->Send(Request(tov::CLIENT_SET_SOURCE, { 3 }));
    EXPECT_TRUE(WaitMessage(tov::SERVER_IPOD, "800d 4097 1")) << _unit.Output() << Ctl("received");
    EXPECT_TRUE(WaitMessage(tov::SERVER_IPOD_TRACK, "800e 1 \"Harbour Lights\"")) << _unit.Output();
    EXPECT_TRUE(WaitStatus("playing=1"));

    struct Step {
        uint8_t key;
        const char* status;
    };
    // The steps build on each other. The source switch left playing=1, so key 2 must stop it
    // before key 1 can show a change.
    const Step steps[] = { { 2, "playing=0" }, { 1, "playing=1" }, { 4, "track=1 title=\"Northerly Gale\"" },
        { 9, "track=1" } };
    for (const Step& s : steps) {
        // The cast prints the key as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(s.key));
        _client->Call(Request(tov::CLIENT_SET_IPOD, { s.key }));
        EXPECT_TRUE(WaitStatus(s.status)) << Ctl("status");
    }
    EXPECT_EQ(Ctl("errors"), "ok 0");
}

TEST_F(ServerIpod, UnpluggingGivesZerosAndDockingAgainPlays)
{
    _client->Call(Request(tov::CLIENT_SET_SOURCE, { 3 }));
    ASSERT_TRUE(WaitStatus("playing=1"));
    _client->Flush();
    ASSERT_EQ(Ctl("unplug"), "ok");
    EXPECT_TRUE(WaitMessage(tov::SERVER_IPOD, "800d 0 0 0 0 0")) << _unit.Output();
    // Waits for the removal to reach this point before the iPod is docked again.
    EXPECT_TRUE(_unit.Mountd().WaitForLog("server sent \"DONE!\"")) << _unit.Mountd().Log();
    // Docked again with the iPod source still current: it plays.
    ASSERT_EQ(Ctl("pause"), "ok not connected");
    ASSERT_EQ(Ctl("plug"), "ok");
    EXPECT_TRUE(WaitStatus("ident=tokens mode=extended"));
    EXPECT_TRUE(WaitMessage(tov::SERVER_IPOD, "800d 4097")) << _unit.Output();
    EXPECT_TRUE(WaitStatus("playing=1")) << Ctl("status");
    // The output is counted from the server's start: one line from the docking in SetUp, one from
    // the plug above.
    EXPECT_TRUE(test::count_of(_unit.Output(), "> IpodsController: added /dev/hidraw0") == 2) << _unit.Output();
}

TEST_F(ServerIpod, MalformedAndLargeFormRepliesLeaveTheServerServing)
{
    _client->Call(Request(tov::CLIENT_SET_SOURCE, { 3 }));
    ASSERT_TRUE(WaitStatus("playing=1"));
    ASSERT_EQ(Ctl("large on"), "ok");
    _client->Call(Request(tov::CLIENT_SET_IPOD, { 4 }));
    EXPECT_TRUE(WaitStatus("track=1"));
    _client->Send(Request(tov::CLIENT_GET_IPOD_TRACK, { 0 }));
    // The bus counts tracks from one and the simulator from zero, so its track=1 is 2 here.
    EXPECT_TRUE(WaitMessage(tov::SERVER_IPOD_TRACK, "800e 2 \"Northerly Gale\"")) << _unit.Output();
    ASSERT_EQ(Ctl("large off"), "ok");
    ASSERT_EQ(Ctl("malformed on"), "ok");
    for (uint8_t key : { 4, 2, 1, 6 })
        _client->Call(Request(tov::CLIENT_SET_IPOD, { key }));
    // Identifies while replies are still malformed, so that exchange meets them too; the outcome
    // is checked only after the second identify below.
    ASSERT_EQ(Ctl("identify"), "ok");
    ASSERT_EQ(Ctl("malformed off"), "ok");
    // Still serving, and the iPod comes back once its replies are whole again.
    _client->Send(Request(tov::CLIENT_GET_SW_VERSION, {}));
    EXPECT_TRUE(WaitMessage(tov::SERVER_SW_VERSION, "8001 10 3281"));
    ASSERT_EQ(Ctl("identify"), "ok");
    EXPECT_TRUE(WaitStatus("ident=tokens mode=extended")) << Ctl("status");
    EXPECT_TRUE(_unit.Server().running());
}

// The iPod status after a source switch, by edition: the iPod's source id
// differs (3 in the standard edition, where 2 is the marine radio; 2 in the
// Sxa edition). Only a switch to the iPod's own source selects and plays it.
TEST(ServerIpodStatus, OnlyTheIpodSourceSelectsAndPlaysIt)
{
    struct Case {
        const char* edition;
        uint8_t source;
        const char* flags; // the last SERVER_IPOD's flags
        const char* playing;
    };
    const Case cases[] = {
        { "standard", 3, "800d 4097", "playing=1" },
        { "standard", 2, "800d 4098", "playing=0" },
        { "sxa", 2, "800d 4097", "playing=1" },
        { "sxa", 3, "800d 4098", "playing=0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edition) + " " + std::to_string(c.source));
        // Everything is rebuilt for each case, so no source or play state carries over from the
        // one before.
        test::TempRoot root;
        UnitOptions options;
        options.edition = c.edition;
        options.power_manager = true;
        ServerUnit unit(root, options);
        ASSERT_TRUE(unit.Start()) << unit.Output();
        test::Program ipod(root, "sim/ipod_sim", { "--root", root.path() });
        auto status = [&] { return test::control_line(root.at("dev/hidraw0.ctl"), "status"); };
        ASSERT_TRUE(test::wait_until([&] { return status().find("mode=extended") != std::string::npos; }))
            << status();
        UnitClient client;
        client.Call(Request(tov::CLIENT_SET_SOURCE, { c.source }));
        EXPECT_TRUE(test::wait_until([&] { return status().find(c.playing) != std::string::npos; })) << status();
        // The status as the start-up burst gives it now.
        std::string last;
        // Each match overwrites the one before, which leaves the last status of the burst.
        for (const Bytes& p : client.Call(Request(tov::CLIENT_GET_STARTUPINFO, {})))
            if (IdOf(p) == tov::SERVER_IPOD)
                last = Describe(p);
        // If no status came, last is empty and the comparison is nonzero, so the case fails.
        EXPECT_EQ(last.compare(0, strlen(c.flags), c.flags), 0) << last;
    }
}
