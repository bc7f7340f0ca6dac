// mountd_sim, the media-mount daemon's stand-in: it makes the two pipes
// under the root, lets the server's end connect, hears what the server sends
// and ends cleanly on SIGTERM.

#include "lib/linux/pipe_linux_transport.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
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

// build/sim/mountd_sim for a root, its standard error in <root>/mountd_sim.log.
class MountdSim {
public:
    explicit MountdSim(const test::TempRoot& root)
        : _log(root.at("mountd_sim.log"))
    {
        std::string program = test::build_path("sim/mountd_sim");
        std::string dir = root.path();
        _pid = fork();
        if (_pid == 0) {
            int fd = open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            execl(program.c_str(), program.c_str(), "--root", dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~MountdSim() { Stop(); }

    std::string Log() const { return test::read_file(_log); }
    bool WaitForLog(const std::string& text) const
    {
        return test::wait_until([&] { return Log().find(text) != std::string::npos; });
    }
    // SIGTERM, then the exit status (-1: ended otherwise or had to be killed).
    int Stop()
    {
        if (_pid <= 0)
            return _status;
        kill(_pid, SIGTERM);
        int status = 0;
        bool ended = test::wait_until([&] { return waitpid(_pid, &status, WNOHANG) == _pid; });
        if (!ended) {
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
        }
        _status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        _pid = -1;
        return _status;
    }

private:
    std::string _log;
    pid_t _pid = -1;
    int _status = -1;
};

// Opens the server's end of the link (blocking until the daemon has its own
// ends open) on a thread, so that a daemon that never answers fails the test
// instead of hanging it.
std::unique_ptr<PipeLinuxTransport> ConnectAsServer()
{
    std::atomic<PipeLinuxTransport*> link { nullptr };
    std::thread opener([&] { link = new PipeLinuxTransport(false, kTx, kRx); });
    if (!test::wait_until([&] { return link.load() != nullptr; })) {
        opener.detach();
        return nullptr;
    }
    opener.join();
    return std::unique_ptr<PipeLinuxTransport>(link.load());
}

TEST(MountdSim, ServesTheServersEndOfThePipesAndEndsCleanly)
{
    test::TempRoot root;
    // A leftover plain file where a pipe belongs is replaced.
    root.mkdir("var/run");
    test::write_file(root.at("var/run/TovMounterRX.fifo"), "stale");
    MountdSim daemon(root);
    ASSERT_TRUE(test::wait_until([&] { return IsFifo(root.at(kTx + 1)) && IsFifo(root.at(kRx + 1)); }))
        << daemon.Log();

    std::unique_ptr<PipeLinuxTransport> server = ConnectAsServer();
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

} // namespace
