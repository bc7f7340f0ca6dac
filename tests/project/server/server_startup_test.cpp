// hx700_server's start-up on a laid-out root: the progress lines in order,
// the programs it starts by its switches (fatal children), the watchdog and
// the Kelvane branches.

#include "tests/support/mountd_fixture.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"
#include "tests/support/unit_root.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Program;

// A program from outside the server: notes a SIGTERM in <root>/NAME.term,
// and its start (name and arguments) in <root>/started.log, then waits. The
// trap is set before the start is noted: a SIGTERM sent once the start is
// seen always finds it.
std::string ChildScript(const std::string& name)
{
    // The sleep runs in the background and the shell waits for it, because a shell holds a trap
    // back until its foreground command ends; wait returns at once on a signal. With no arguments
    // the note still ends in a space, so kelvane alone logs "kelvane " and the tests look for that
    // form. The pid is written before the note, so a start that has been seen has its pid file.
    return "#!/bin/sh\n"
           "trap 'echo TERM > \"$HX700_ROOT/"
        + name
        + ".term\"; exit 0' TERM\n"
          "echo $$ > \"$HX700_ROOT/"
        + name
        + ".pid\"\n"
          "echo \""
        + name
        + " $*\" >> \"$HX700_ROOT/started.log\"\n"
          "sleep 100000 &\n"
          "wait $!\n";
}

// Call Prepare before Start, and Start before WaitFor, which reads the output through the server
// pointer.
class ServerStartup : public ::testing::Test {
protected:
    // Lays out the root, starts the bus and the media-mount daemon.
    void Prepare(const std::string& edition, const std::map<std::string, bool>& switches)
    {
        test::lay_out_unit(root, edition, switches);
        for (const char* name :
            { "hx700_client_zoruvidu", "talvik_interface", "kelvane", "hx700_remote_client" })
            test::write_program(root, name, ChildScript(name));
        bus.reset(new test::TovbusDaemon(root));
        mountd.reset(new test::MountdSim(root));
        // Fatal assertions need a function that returns void, so the result of the set-up is not
        // handed back to the test.
        ASSERT_TRUE(bus->ok()) << bus->log();
        ASSERT_TRUE(mountd->ok()) << mountd->Log();
    }
    void Start(std::vector<std::string> args = {})
    {
        server.reset(new Program(root, "project/server/hx700_server", args));
    }
    // Searches the whole output on each poll, so text printed before the call counts too.
    bool WaitFor(const std::string& text, unsigned int timeout_ms = 5000)
    {
        return test::wait_until([&] { return server->output().find(text) != std::string::npos; }, timeout_ms);
    }
    // The log is created by the first child that notes its start; until then the answer is an
    // empty string, which also stands for "nothing was started".
    std::string Started() const
    {
        return access(root.at("started.log").c_str(), F_OK) == 0 ? test::read_file(root.at("started.log"))
                                                                 : "";
    }
    // The newline is part of the search, so line has to reach the end of a note: "kelvane "
    // matches "kelvane \n" but not a kelvane started with an argument.
    bool WaitStarted(const std::string& line)
    {
        return test::wait_until([&] { return Started().find(line + "\n") != std::string::npos; });
    }
    // The shell creates the pid file before echo fills it, so the file counts as complete when it
    // ends in a newline; otherwise a cut-off number could be read.
    pid_t PidOf(const std::string& name)
    {
        std::string pid;
        test::wait_until([&] {
            pid = access(root.at(name + ".pid").c_str(), F_OK) == 0 ? test::read_file(root.at(name + ".pid"))
                                                                    : "";
            return !pid.empty() && pid.back() == '\n';
        });
        return static_cast<pid_t>(atoi(pid.c_str()));
    }

    // Members are destroyed in reverse order: the server goes first, then the mount daemon and the
    // bus, and last the root they work in.
    test::TempRoot root;
    std::unique_ptr<test::TovbusDaemon> bus;
    std::unique_ptr<test::MountdSim> mountd;
    std::unique_ptr<Program> server;
};

TEST_F(ServerStartup, ProgressLinesComeInTheirOrder)
{
    Prepare("standard", { { "UseWatchDog", false } });
    Start();
    // This is the last of the expected lines, so the copy of the output taken next already holds
    // the ones before it.
    ASSERT_TRUE(WaitFor("Server:: Not Using Watchdog")) << server->output();
    const std::string out = server->output();
    const char* const lines[] = { "> creating transport...", "> creating config model",
        "> creating application model", "> creating application controller...", "> creating server...",
        "> running platform...", "Server:: Not Using Watchdog" };
    size_t at = 0;
    for (const char* line : lines) {
        // Searching from just behind the start of the previous match enforces the order: a line
        // that stands only earlier in the output is not found. Other lines may come between. The
        // added newline demands that the text ends its line.
        size_t next = out.find(std::string(line) + "\n", at);
        ASSERT_NE(next, std::string::npos) << line << " missing or out of order in\n" << out;
        at = next + 1;
    }
    EXPECT_EQ(Started(), "");
}

TEST_F(ServerStartup, StartsTheConfiguredProgramsAndEndsWithTheFirstThatEnds)
{
    Prepare("standard",
        { { "UseWatchDog", false }, { "StartHx700Client", true }, { "KelvaneServer", true },
            { "StartKP350Client", true } });
    Start();
    // The children run side by side: their notes come in any order.
    for (const char* name : { "hx700_client_zoruvidu ", "kelvane ", "hx700_remote_client " })
        ASSERT_TRUE(WaitStarted(name)) << name << server->output();
    // One newline per note: a program started twice would make this 4.
    EXPECT_EQ(test::count_of(Started(), "\n"), 3u) << Started();
    EXPECT_EQ(test::count_of(server->output(), "Server:: StartClientApp\n"), 3u);

    // The wired-remote client ends: the server tells the others and ends with 3.
    ASSERT_EQ(kill(PidOf("hx700_remote_client"), SIGKILL), 0);
    // SIGKILL cannot be trapped, so the killed client leaves no .term file and the server has to
    // notice the end of its child by itself.
    EXPECT_EQ(server->wait_exit(), 3) << server->output();
    for (const char* other : { "hx700_client_zoruvidu", "kelvane" })
        EXPECT_TRUE(test::wait_until([&] {
            return access(root.at(std::string(other) + ".term").c_str(), F_OK) == 0;
        })) << other
            << " got no SIGTERM";
}

TEST_F(ServerStartup, ProgramThatCannotBeStartedEndsTheServer)
{
    Prepare("standard", { { "UseWatchDog", false }, { "StartKP350Client", true } });
    // Has to follow Prepare, which writes this program; the switch stays on, so the server still
    // tries to start it.
    unlink(root.at("usr/sbin/hx700_remote_client").c_str());
    Start();
    EXPECT_EQ(server->wait_exit(), 3) << server->output();
}

TEST_F(ServerStartup, SxaEditionStartsTheGatewayAsAFatalChild)
{
    // No start switch is given here: the gateway's start follows from the edition.
    Prepare("sxa", { { "UseWatchDog", false } });
    Start();
    ASSERT_TRUE(WaitStarted("talvik_interface ")) << server->output();
    ASSERT_EQ(kill(PidOf("talvik_interface"), SIGKILL), 0);
    EXPECT_EQ(server->wait_exit(), 3) << server->output();
}

TEST_F(ServerStartup, KelvaneRemoteStartsOnlyTheMainClientAndNeverOpensTheWatchdog)
{
    // Every other switch on, and a watchdog that is not there: nothing of it counts.
    Prepare("standard",
        { { "UseWatchDog", true }, { "StartHx700Client", true }, { "KelvaneRemote", true },
            { "StartSxaClient", true }, { "KelvaneServer", true }, { "StartKP350Client", true } });
    // With UseWatchDog on, a missing device ends a normal server with status 3, as
    // MissingWatchdogEndsTheServerWithStatus3 shows. A server that keeps running therefore did not
    // try to open it.
    unlink(root.at("dev/watchdog").c_str());
    Start();
    ASSERT_TRUE(WaitFor("> Server not running in Kelvane Remote Mode\n")) << server->output();
    ASSERT_TRUE(WaitStarted("hx700_client_zoruvidu KelvaneRemote")) << server->output();
    // Given time to start more, it starts nothing and keeps running.
    EXPECT_FALSE(test::wait_until([&] { return !server->running(); }, 300)) << server->output();
    // Compares the whole log, so a second start of the client or a note from another program fails
    // the test.
    EXPECT_EQ(Started(), "hx700_client_zoruvidu KelvaneRemote\n");
    // The search is case-sensitive: it catches the "watchdog not opened" message, while "Not Using
    // Watchdog" with its capital W would pass.
    EXPECT_EQ(server->output().find("watchdog"), std::string::npos) << server->output();
}

TEST_F(ServerStartup, MissingWatchdogEndsTheServerWithStatus3)
{
    Prepare("standard", { { "UseWatchDog", true } });
    unlink(root.at("dev/watchdog").c_str());
    Start();
    // Waiting for the exit first means that the message below is looked for in the output of a
    // finished server.
    EXPECT_EQ(server->wait_exit(), 3) << server->output();
    EXPECT_NE(
        server->output().find("Server:: watchdog not opened major problem!!!!!!!!!!\n"), std::string::npos)
        << server->output();
}

TEST_F(ServerStartup, KelvaneClientRecordsTheDhcpClientAndHasASharingLink)
{
    Prepare("standard", { { "UseWatchDog", false }, { "KelvaneClient", true } });
    Start();
    ASSERT_TRUE(WaitFor("> running platform...")) << server->output();
    // Polled, because the entry may come after the progress line. The comparison is exact, so one
    // "dhcpcd" line has to be the whole log.
    EXPECT_TRUE(test::wait_until([&] {
        return access(root.at("var/run/host_actions.log").c_str(), F_OK) == 0
            && test::read_file(root.at("var/run/host_actions.log")) == "dhcpcd\n";
    })) << server->output();
    EXPECT_EQ(server->output().find("sharing not available"), std::string::npos) << server->output();
}

// One zero byte every 2000 ms, each followed by an fsync of the watchdog.
TEST_F(ServerStartup, WatchdogGetsOneZeroByteAndAnFsyncEveryPeriod)
{
    Prepare("standard", { { "UseWatchDog", true } });
    const std::string spy = root.at("watchdog.spy");
    // The server inherits these variables from the test process. The bus and the mount daemon were
    // started in Prepare and so run without the spy; the two spy variables are removed again right
    // after the start.
    setenv("LD_PRELOAD", HX700_WATCHDOG_SPY_LIB, 1);
    setenv("HX700_WATCHDOG_SPY", spy.c_str(), 1);
    // AddressSanitizer refuses to run when another library is loaded ahead of its runtime, which a
    // preload does; this option turns that check off.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    Start();
    unsetenv("LD_PRELOAD");
    unsetenv("HX700_WATCHDOG_SPY");
    // Reads the spy's file afresh on each call; a file not yet there gives no lines, so the wait
    // below simply goes on.
    auto lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(access(spy.c_str(), F_OK) == 0 ? test::read_file(spy) : "");
        std::string line;
        while (std::getline(in, line))
            all.push_back(line);
        return all;
    };
    // Three periods: writes at about 0, 2000 and 4000 ms.
    ASSERT_TRUE(test::wait_until([&] { return lines().size() >= 6; }, 8000)) << server->output();
    std::vector<std::string> seen = lines();
    std::vector<unsigned long long> writes;
    // Lines come in pairs, the write on the even index and its fsync on the odd one; i takes 0, 2
    // and 4 for the three periods.
    for (size_t i = 0; i + 1 < 6; i += 2) {
        std::istringstream w(seen[i]), f(seen[i + 1]);
        std::string word;
        unsigned long long ms = 0, fsync_ms = 0;
        size_t bytes = 0;
        int value = -1;
        // A write line holds the word, the time in ms, the byte count and the byte's value; an
        // fsync line holds the word and the time.
        w >> word >> ms >> bytes >> value;
        ASSERT_EQ(word, "write") << seen[i];
        EXPECT_EQ(bytes, 1u);
        EXPECT_EQ(value, 0);
        f >> word >> fsync_ms;
        ASSERT_EQ(word, "fsync") << seen[i + 1];
        writes.push_back(ms);
    }
    // Three writes give two gaps. Around the period of 2000 ms a gap may be 100 ms short or 500 ms
    // long, which leaves room for scheduling delays.
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GE(writes[i] - writes[i - 1], 1900u);
        EXPECT_LE(writes[i] - writes[i - 1], 2500u);
    }
    // The device is a plain file in the root that keeps what is written to it. One byte per pair
    // of lines: 6 lines stand for 3 zero bytes.
    EXPECT_EQ(test::read_file(root.at("dev/watchdog")), std::string(lines().size() / 2, '\0'));
}

} // namespace
