// mountd_sim, the media-mount daemon's stand-in: it makes the two pipes
// under the root, lets the server's end connect, hears what the server sends,
// reports folders under <root>/media and iPods announced through its control
// socket, and ends cleanly on SIGTERM.

#include "lib/linux/pipe_linux_transport.h"
#include "sim/mountd_sim/mount_daemon.h"
#include "tests/support/mountd_fixture.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

char kTx[] = "/var/run/TovMounterTX.fifo";
char kRx[] = "/var/run/TovMounterRX.fifo";

bool IsFifo(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

using test::MountdSim;

TEST(MountdSim, ServesTheServersEndOfThePipesAndEndsCleanly)
{
    test::TempRoot root;
    // A leftover plain file where a pipe belongs is replaced.
    root.mkdir("var/run");
    test::write_file(root.at("var/run/TovMounterRX.fifo"), "stale");
    MountdSim daemon(root);
    ASSERT_TRUE(test::wait_until([&] { return IsFifo(root.at(kTx + 1)) && IsFifo(root.at(kRx + 1)); }))
        << daemon.Log();

    std::unique_ptr<PipeLinuxTransport> server = MountdSim::ConnectAsServer();
    ASSERT_NE(server, nullptr) << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog("mountd_sim: server connected")) << daemon.Log();
    uint8_t message[] = "SERVER";
    ASSERT_EQ(server->SendPacket(message, sizeof message, 0), sizeof message);
    EXPECT_TRUE(daemon.WaitForLog("mountd_sim: server sent \"SERVER\\x00\"")) << daemon.Log();

    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_FALSE(IsFifo(root.at(kTx + 1)));
    EXPECT_FALSE(IsFifo(root.at(kRx + 1)));
}

TEST(MountdSim, RefusesARootThatIsNoFolder)
{
    test::TempRoot root;
    test::write_file(root.at("a_file"), "x");
    for (const std::string& bad : { root.at("missing"), root.at("a_file") }) {
        test::ChildResult r = test::run_in_child([&] {
            std::string program = test::build_path("sim/mountd_sim");
            execl(program.c_str(), program.c_str(), "--root", bad.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        });
        ASSERT_TRUE(r.exited) << bad;
        EXPECT_EQ(r.status, 2) << bad << r.output;
        EXPECT_NE(r.output.find("mountd_sim: the root " + bad + " is not a folder"), std::string::npos)
            << r.output;
    }
    EXPECT_FALSE(IsFifo(root.at("missing/var/run/TovMounterTX.fifo")));
    EXPECT_NE(0, access(root.at("missing").c_str(), F_OK)) << "the missing root was made";
}

TEST(MountdSim, EndsCleanlyWhileWaitingForTheServer)
{
    test::TempRoot root;
    MountdSim daemon(root);
    ASSERT_TRUE(daemon.WaitForLog("waiting for the server")) << daemon.Log();
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_FALSE(IsFifo(root.at(kTx + 1)));
}

// The next message from the daemon as text (its terminator dropped).
std::string NextMessage(PipeLinuxTransport& link)
{
    uint8_t buffer[128];
    uint32_t n = link.ReceivePacket(buffer, sizeof buffer, 0);
    std::string text(reinterpret_cast<char*>(buffer), n);
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

TEST(MountdSim, ReportsMediaFoldersAndIpodsToTheServer)
{
    test::TempRoot root;
    root.mkdir("media/ALREADY");
    MountdSim daemon(root);
    ASSERT_TRUE(daemon.ok()) << daemon.Log();
    std::unique_ptr<PipeLinuxTransport> server = MountdSim::ConnectAsServer();
    ASSERT_NE(server, nullptr) << daemon.Log();

    // A medium there before the server connected is reported at once.
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/ALREADY");
    ASSERT_TRUE(daemon.WaitForLog("watching")) << daemon.Log();
    root.mkdir("media/STICK");
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/STICK");
    // A plain file is no medium.
    test::write_file(root.at("media/notes.txt"), "x");
    ASSERT_EQ(rmdir(root.at("media/STICK").c_str()), 0);
    EXPECT_EQ(NextMessage(*server), "UNMOUNT->/media/STICK");

    std::string answer;
    EXPECT_EQ(daemon.Ctl({ "ipod", "add", "/dev/hidraw0" }, &answer), 0) << answer;
    EXPECT_EQ(answer, "ok IPOD_ADD->/dev/hidraw0");
    EXPECT_EQ(NextMessage(*server), "IPOD_ADD->/dev/hidraw0");
    EXPECT_EQ(daemon.Ctl({ "ipod", "remove", "/dev/hidraw0" }, &answer), 0) << answer;
    EXPECT_EQ(NextMessage(*server), "IPOD_REMOVE->/dev/hidraw0");

    // Wrong use is answered with an error and sends nothing.
    struct Case {
        std::vector<std::string> args;
        const char* answer;
    };
    const Case cases[] = {
        { { "ipod", "attach", "/dev/hidraw0" }, "error usage" },
        { { "ipod", "add" }, "error usage" },
        { { "ipod", "add", "hidraw0" }, "error the path must be absolute" },
        { { "ipod", "add", "/" + std::string(90, 'x') }, "error the path is too long" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daemon.Ctl(c.args, &answer), 1) << c.args[1];
        EXPECT_EQ(answer.compare(0, strlen(c.answer), c.answer), 0) << answer;
    }
    // The next message is the one after the refused commands.
    root.mkdir("media/LAST");
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/LAST");
}

TEST(MountdSim, CtlWithoutDaemonIsWrongUse)
{
    test::TempRoot root;
    MountdSim daemon(root); // not connected: no control socket yet
    std::string answer;
    EXPECT_EQ(daemon.Ctl({ "ipod", "add", "/dev/hidraw0" }, &answer), 2);
}

TEST(MountDaemonMessage, LongestMessageFitsTheServersBuffer)
{
    EXPECT_EQ(MountDaemon::Message("MOUNTING", "/media/A"), "MOUNTING->/media/A");
    std::string path = "/media/" + std::string(MountDaemon::kMaxMessage - 17, 'n');
    EXPECT_EQ(MountDaemon::Message("MOUNTING", path).size(), MountDaemon::kMaxMessage);
    EXPECT_EQ(MountDaemon::Message("MOUNTING", path + "n"), "");
}

} // namespace

TEST(MountdSim, AnnouncesTheIpodNodeAppearingAndGoing)
{
    test::TempRoot root;
    root.mkdir("dev");
    MountdSim daemon(root);
    ASSERT_TRUE(daemon.ok()) << daemon.Log();
    std::unique_ptr<PipeLinuxTransport> server = MountdSim::ConnectAsServer();
    ASSERT_NE(server, nullptr) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLog("watching")) << daemon.Log();
    // Another node, and a name that only begins like the iPod's, are not it.
    test::write_file(root.at("dev/hidraw1"), "");
    test::write_file(root.at("dev/hidraw0.123"), "");
    // The simulated iPod binds under a temporary name and renames it into place.
    ASSERT_EQ(rename(root.at("dev/hidraw0.123").c_str(), root.at("dev/hidraw0").c_str()), 0);
    EXPECT_EQ(NextMessage(*server), "IPOD_ADD->/dev/hidraw0");
    ASSERT_EQ(unlink(root.at("dev/hidraw0").c_str()), 0);
    EXPECT_EQ(NextMessage(*server), "IPOD_REMOVE->/dev/hidraw0");
    root.mkdir("media/AFTER");
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/AFTER");
}
