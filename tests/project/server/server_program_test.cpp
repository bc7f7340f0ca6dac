// hx700_server end to end: the real program on the bus stand-in in a
// temporary root, spoken to by raw bus clients.

#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kVersionRequest = { 0x01, 0x00 };
const Bytes kVersionAnswer = { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C };

// A program of the build run as a child, its output in a log file of the root.
class Program {
public:
    // hx700_root: the child's HX700_ROOT when given (else inherited).
    Program(const test::TempRoot& root, const std::string& relative, std::vector<std::string> args = {},
        const char* hx700_root = nullptr)
        : _log(root.at(relative.substr(relative.rfind('/') + 1) + std::to_string(++_count) + ".log"))
        , _status(-1)
    {
        args.insert(args.begin(), test::build_path(relative));
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int fd = open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        _pid = fork();
        if (_pid == 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            if (hx700_root)
                setenv("HX700_ROOT", hx700_root, 1);
            if (chdir(root.path().c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fd);
    }
    ~Program() { stop(); }

    pid_t pid() const { return _pid; }
    std::string log() const { return test::read_file(_log); }
    bool running()
    {
        if (_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == 0)
            return true;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        _pid = -1;
        return false;
    }
    // The exit status once it ended by itself within timeout_ms, else -1.
    int wait_exit(unsigned int timeout_ms = 5000)
    {
        test::wait_until([&] { return !running(); }, timeout_ms);
        return running() ? -1 : _status;
    }
    void stop()
    {
        if (_pid <= 0)
            return;
        kill(_pid, SIGTERM);
        if (!test::wait_until([&] { return !running(); }, 3000)) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        _pid = -1;
    }
    // Names of the process's threads.
    std::vector<std::string> threads() const
    {
        std::vector<std::string> names;
        std::string dir = "/proc/" + std::to_string(_pid) + "/task";
        DIR* d = opendir(dir.c_str());
        if (!d)
            return names;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string comm = test::read_file(dir + "/" + e->d_name + "/comm");
            if (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            names.push_back(comm);
        }
        closedir(d);
        return names;
    }
    // User plus system CPU time so far, in clock ticks.
    long cpu_ticks() const
    {
        std::string stat = test::read_file("/proc/" + std::to_string(_pid) + "/stat");
        size_t end = stat.rfind(')');
        if (end == std::string::npos)
            return -1;
        std::istringstream rest(stat.substr(end + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return utime + stime;
    }

private:
    static int _count;
    std::string _log;
    pid_t _pid;
    int _status;
};

int Program::_count = 0;

class ServerProgramTest : public ::testing::Test {
protected:
    ServerProgramTest()
        : bus(root)
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(bus.ok()) << bus.log();
        server.reset(new Program(root, "project/server/hx700_server"));
        ASSERT_TRUE(bus.wait_for_server()) << server->log();
        ASSERT_TRUE(test::wait_until([&] {
            return server->log().find("> running platform...") != std::string::npos;
        })) << server->log();
    }

    // Sends the version request and expects the answer as the very next packet.
    void expect_version_answer(test::TovbusPeer& client)
    {
        ASSERT_TRUE(client.send(kVersionRequest));
        Bytes reply;
        ASSERT_TRUE(client.receive(&reply, 3000));
        EXPECT_EQ(reply, kVersionAnswer);
    }

    test::TempRoot root;
    test::TovbusDaemon bus;
    std::unique_ptr<Program> server;
};

TEST_F(ServerProgramTest, VersionRequestIsAnsweredWithExactlyTheVersionPacket)
{
    test::TovbusPeer client;
    ASSERT_TRUE(client.connected());
    expect_version_answer(client);
    // Every client sees the answer.
    test::TovbusPeer other;
    ASSERT_TRUE(client.send(kVersionRequest));
    Bytes a, b;
    ASSERT_TRUE(client.receive(&a, 3000));
    ASSERT_TRUE(other.receive(&b, 3000));
    EXPECT_EQ(a, kVersionAnswer);
    EXPECT_EQ(b, kVersionAnswer);
}

TEST_F(ServerProgramTest, WrongLengthsAndShortPacketsGiveNothingAndNoLogLine)
{
    test::TovbusPeer client;
    const std::string before = server->log();
    ASSERT_TRUE(client.send({ 0x01, 0x00, 0x00 }));
    ASSERT_TRUE(client.send({ 0x01 }));
    ASSERT_TRUE(client.send({ 0x18, 0x00, 0x01 }));
    // Accepted requests whose controllers the server does not have yet: no answer, no log.
    ASSERT_TRUE(client.send({ 0x18, 0x00, 0x01, 0x14 }));
    ASSERT_TRUE(client.send({ 0x46, 0x00, 0x01 }));
    expect_version_answer(client);
    EXPECT_EQ(server->log(), before);
}

TEST_F(ServerProgramTest, UnknownIdIsLogged)
{
    test::TovbusPeer client;
    ASSERT_TRUE(client.send({ 0x03, 0x00 }));
    EXPECT_TRUE(test::wait_until([&] {
        return server->log().find("Server:: Unhandled message 0003\n") != std::string::npos;
    })) << server->log();
}

TEST_F(ServerProgramTest, OversizeEmptyAndGarbagePacketsNeverStopTheServer)
{
    test::TovbusPeer client;
    ASSERT_TRUE(client.connected());
    client.send(Bytes(client.max_packet() + 1, 0x01));
    client.send({});
    client.send(Bytes(client.max_packet(), 0xFF));
    // Every id with short, exact-looking and long payloads of rubbish.
    uint32_t seed = 12345;
    for (unsigned int id = 0; id <= 0x50; ++id) {
        for (size_t length : { size_t(2), size_t(3), size_t(9), size_t(40) }) {
            Bytes p(length);
            p[0] = static_cast<uint8_t>(id);
            p[1] = 0x00;
            for (size_t i = 2; i < length; ++i) {
                seed = seed * 1103515245u + 12345u;
                p[i] = static_cast<uint8_t>(seed >> 16);
            }
            if (id == 0x01 && length == 2)
                continue; // a real version request
            client.send(p);
        }
    }
    // Answers to the rubbish, if any, are skipped up to the version answer.
    ASSERT_TRUE(client.send(kVersionRequest));
    EXPECT_TRUE(client.receive_until(kVersionAnswer, 5000)) << server->log();
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(bus.running());
}

TEST_F(ServerProgramTest, TovctlCallPrintsTheVersionAnswer)
{
    Program call(root, "tools/tovctl", { "call", "CLIENT_GET_SW_VERSION", "--expect", "SERVER_SW_VERSION" });
    EXPECT_EQ(call.wait_exit(), 0) << call.log();
    EXPECT_EQ(call.log(), "8001 SERVER_SW_VERSION version=10 build=3281\n");

    // --root selects the bus whatever HX700_ROOT says; --json and ids work the same way.
    Program json(root, "tools/tovctl",
        { "--root", root.path(), "call", "0x0001", "--expect", "0x8001", "--json", "--timeout", "3000" },
        "/nonexistent");
    EXPECT_EQ(json.wait_exit(), 0) << json.log();
    EXPECT_EQ(json.log(),
        R"({"id":"0x8001","name":"SERVER_SW_VERSION","fields":{"version":10,"build":3281}})"
        "\n");
}

TEST_F(ServerProgramTest, TovctlCallWithoutAnswerExitsWithStatus1)
{
    Program call(root, "tools/tovctl",
        { "call", "CLIENT_SET_VOLUME", "1", "20", "--expect", "SERVER_VOLUME", "--timeout", "200" });
    EXPECT_EQ(call.wait_exit(), 1) << call.log();
    EXPECT_NE(call.log().find("no SERVER_VOLUME within 200 ms"), std::string::npos) << call.log();

    Program no_bus(root, "tools/tovctl", { "send", "CLIENT_GET_SW_VERSION" }, "/nonexistent");
    EXPECT_EQ(no_bus.wait_exit(), 2) << no_bus.log();
    Program wrong(root, "tools/tovctl", { "send", "CLIENT_SET_VOLUME", "1" });
    EXPECT_EQ(wrong.wait_exit(), 2) << wrong.log();
}

TEST_F(ServerProgramTest, TovctlSendAndRawReachTheServer)
{
    Program raw(root, "tools/tovctl", { "raw", "03", "00" });
    EXPECT_EQ(raw.wait_exit(), 0) << raw.log();
    EXPECT_TRUE(test::wait_until([&] {
        return server->log().find("Server:: Unhandled message 0003\n") != std::string::npos;
    })) << server->log();

    test::TovbusPeer client;
    Program send(root, "tools/tovctl", { "send", "CLIENT_GET_SW_VERSION" });
    EXPECT_EQ(send.wait_exit(), 0) << send.log();
    Bytes reply;
    ASSERT_TRUE(client.receive(&reply, 3000));
    EXPECT_EQ(reply, kVersionAnswer);
}

TEST_F(ServerProgramTest, TovctlMonitorPrintsServerPacketsDecoded)
{
    Program monitor(root, "tools/tovctl", { "monitor", "--hex" });
    test::TovbusPeer client;
    // The monitor joins the bus at some point; ask until it has seen an answer.
    EXPECT_TRUE(test::wait_until(
        [&] {
            client.send(kVersionRequest);
            return monitor.log().find("8001 SERVER_SW_VERSION version=10 build=3281 hex=01 80 0a 00 d1 0c\n")
                != std::string::npos;
        },
        5000))
        << monitor.log();
    EXPECT_TRUE(monitor.running());
}

TEST(ServerWithoutBus, StartsNoReceiveThreadAndDoesNotSpin)
{
    test::TempRoot root;
    Program server(root, "project/server/hx700_server");
    ASSERT_TRUE(test::wait_until([&] {
        return server.log().find("> running platform...") != std::string::npos;
    })) << server.log();
    const long start = server.cpu_ticks();
    // Half a second of running may cost a tick or two, not a spinning core.
    EXPECT_FALSE(test::wait_until([&] { return server.cpu_ticks() - start > 5; }, 500));
    EXPECT_TRUE(server.running());
    for (const std::string& name : server.threads())
        EXPECT_NE(name, "TOVBUS_SERVER");
}

} // namespace
