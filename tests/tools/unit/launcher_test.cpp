// ./unit.sh, the simulated unit: it lays out a root, brings the stand-ins
// and the server up, says "unit ready" once the server answers on the bus,
// and ends everything it started on SIGTERM.

#include "lib/base/global_configs.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Processes whose environment names this root: what the launcher started.
std::vector<pid_t> ProcessesOf(const std::string& root)
{
    std::vector<pid_t> found;
    const std::string entry = "HX700_ROOT=" + root;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        std::string env = test::read_file(std::string("/proc/") + e->d_name + "/environ");
        size_t at = 0;
        while (at < env.size()) {
            size_t end = env.find('\0', at);
            if (end == std::string::npos)
                end = env.size();
            if (env.compare(at, end - at, entry) == 0) {
                found.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    closedir(proc);
    return found;
}

class Launcher {
public:
    Launcher(const std::string& root, const std::vector<std::string>& extra)
        : _log(root + ".launcher.log")
    {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        std::vector<std::string> args = { test::source_path("unit.sh"), "--headless", "--root", root,
            "--no-build", "--build-dir", test::build_path("") };
        args.insert(args.end(), extra.begin(), extra.end());
        _pid = fork();
        if (_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            int err = open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv = test::exec_argv(args);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        _out = out[0];
    }
    ~Launcher()
    {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_out);
        unlink(_log.c_str());
    }

    // Waits for a line on standard output.
    bool WaitForLine(const std::string& line, int timeout_ms)
    {
        return test::wait_until(
            [&] {
                pollfd p { _out, POLLIN, 0 };
                while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
                    char buf[256];
                    ssize_t n = read(_out, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    _stdout.append(buf, static_cast<size_t>(n));
                }
                return _stdout.find(line + "\n") != std::string::npos;
            },
            static_cast<unsigned int>(timeout_ms));
    }
    // SIGTERM; the exit status (-1 when it had to be killed).
    int Terminate(int timeout_ms)
    {
        kill(_pid, SIGTERM);
        int status = 0;
        bool ended = test::wait_until(
            [&] { return waitpid(_pid, &status, WNOHANG) == _pid; }, static_cast<unsigned int>(timeout_ms));
        if (!ended)
            return -1;
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log() const { return test::read_file(_log) + "\nstdout: " + _stdout; }

private:
    std::string _log;
    std::string _stdout;
    pid_t _pid = -1;
    int _out = -1;
};

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

struct EditionCase {
    const char* edition;
    bool sxa; // the server's "StartSxaClient" in the root
};

class UnitLauncher : public ::testing::TestWithParam<EditionCase> { };

TEST_P(UnitLauncher, ComesUpAnswersAndEndsEverythingItStarted)
{
    const EditionCase& c = GetParam();
    test::TempRoot temp;
    std::string root = temp.at("unit");
    Launcher unit(root, { "--edition", c.edition });
    ASSERT_TRUE(unit.WaitForLine("unit ready", 30000)) << unit.Log();

    std::string answer = RunCommand(test::build_path("tools/tovctl") + " --root " + root
        + " call CLIENT_GET_SW_VERSION --expect SERVER_SW_VERSION --timeout 2000");
    EXPECT_NE(answer.find("SERVER_SW_VERSION version=10 build=3281"), std::string::npos)
        << answer << unit.Log();

    // The root holds the edition's files.
    EXPECT_NE(
        test::read_file(root + "/usr/hx700xmls/hx700_settings.xml").find("model_name"), std::string::npos);
    // What the server reads there (the launcher may have switched programs off).
    {
        setenv("HX700_ROOT", root.c_str(), 1);
        test::FakeStorage store(8, true);
        GlobalConfigs config("/sys_config", &store);
        bool sxa = false;
        EXPECT_TRUE(GlobalConfigs::GetConfigParam("StartSxaClient", &sxa));
        EXPECT_EQ(sxa, c.sxa);
        setenv("HX700_ROOT", temp.path().c_str(), 1);
    }
    EXPECT_EQ(test::read_file(root + "/.edition"), std::string(c.edition) + "\n");
    // The sxa edition has its CAN bus (the hub) and the gateway of this build
    // where the server starts it.
    EXPECT_EQ(access((root + "/dev/can0.ctl").c_str(), F_OK) == 0, c.sxa);
    // The wired remotes are on their line, and answer on their control socket.
    EXPECT_EQ(test::control_line(root + "/dev/ttyAMA0.ctl", "switches").rfind("ok echo=on", 0), 0u);
    if (c.sxa) {
        char* gateway = realpath((root + "/usr/sbin/talvik_interface").c_str(), nullptr);
        char* built
            = realpath(test::build_path("project/client/talvik_interface/talvik_interface").c_str(), nullptr);
        ASSERT_TRUE(gateway && built);
        EXPECT_STREQ(gateway, built);
        free(gateway);
        free(built);
    }
    // Both editions have their audio processors (the simulated chips).
    EXPECT_EQ(access((root + "/dev/i2c-0.ctl").c_str(), F_OK), 0);
    EXPECT_EQ(access((root + "/dev/i2c-1.ctl").c_str(), F_OK), 0);
    EXPECT_FALSE(ProcessesOf(root).empty());

    EXPECT_EQ(unit.Terminate(20000), 0) << unit.Log();
    EXPECT_TRUE(test::wait_until([&] { return ProcessesOf(root).empty(); }, 5000))
        << "left running: " << ProcessesOf(root).size() << "\n"
        << unit.Log();
}

INSTANTIATE_TEST_SUITE_P(Editions, UnitLauncher,
    ::testing::Values(EditionCase { "standard", false }, EditionCase { "sxa", true }),
    [](const ::testing::TestParamInfo<EditionCase>& info) { return std::string(info.param.edition); });

// A root that cannot be made and configuration files the unit cannot start
// from: one line that says what and where, a non-zero status, no traceback.
// The launcher runs from a copy of the repository's data/ that each case spoils.
struct SetupCase {
    const char* name;
    std::function<void(const std::string& repo)> spoil;
    const char* root; // nullptr: a fresh root in the test's folder
    const char* said;
};

TEST(UnitLauncherSetup, BadRootsAndConfigurationFilesEndWithOneClearLine)
{
    const std::string standard = "/data/config/standard/sys_config";
    const SetupCase cases[] = {
        { "RootThatCannotBeMade", [](const std::string&) {}, "/proc/x",
            "unit: cannot lay out the root /proc/x: /proc/x: No such file or directory" },
        { "TruncatedConfiguration",
            [&](const std::string& repo) {
                test::write_file(repo + standard, test::read_file(repo + standard).substr(0, 100));
            },
            nullptr, "sys_config: not a well-formed configuration file (" },
        { "MissingConfiguration", [&](const std::string& repo) { unlink((repo + standard).c_str()); },
            nullptr, "data/config/standard/sys_config: No such file or directory" },
        { "DeepNesting",
            [&](const std::string& repo) {
                std::string text = test::read_file(repo + standard);
                std::string deep;
                for (int i = 0; i < 100000; ++i)
                    deep += "<element title=\"deep\">";
                for (int i = 0; i < 100000; ++i)
                    deep += "</element>";
                text.insert(text.rfind("</"), deep);
                test::write_file(repo + standard, text);
            },
            nullptr, "sys_config: nested too deeply" },
        { "MissingSxaConfiguration",
            [](const std::string& repo) { unlink((repo + "/data/config/sys_config_sxa").c_str()); }, nullptr,
            "data/config/sys_config_sxa: No such file or directory" },
    };
    for (const SetupCase& c : cases) {
        test::TempRoot temp;
        const std::string repo = temp.at("repo");
        temp.mkdir("repo/tools/unit");
        test::write_file(
            repo + "/tools/unit/launcher.py", test::read_file(test::source_path("tools/unit/launcher.py")));
        test::ChildResult copy = test::run_in_child([&] {
            execlp("cp", "cp", "-r", test::source_path("data").c_str(), repo.c_str(),
                static_cast<char*>(nullptr));
            _exit(127);
        });
        ASSERT_TRUE(copy.exited && copy.status == 0) << copy.output;
        c.spoil(repo);
        const std::string root = c.root ? c.root : temp.at("unit");
        test::ChildResult r = test::run_in_child(
            [&] {
                std::vector<std::string> args { "/usr/bin/python3", repo + "/tools/unit/launcher.py",
                    "--headless", "--no-build", "--build-dir", test::build_path(""), "--root", root };
                std::vector<char*> argv = test::exec_argv(args);
                execv(argv[0], argv.data());
                _exit(127);
            },
            30000);
        ASSERT_TRUE(r.exited) << c.name << r.output;
        EXPECT_EQ(r.status, 1) << c.name << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << c.name << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << c.name << r.output;
        EXPECT_EQ(r.output.find("unit ready"), std::string::npos) << c.name << r.output;
    }
}

// The typical request end to end: a volume change reaches the processors'
// registers and every client, lands in the settings store with the next
// flush, and is there again after a restart of the unit.
TEST(UnitTypicalRequest, VolumeReachesTheProcessorsTheStoreAndSurvivesARestart)
{
    test::TempRoot temp;
    const std::string root = temp.at("unit");
    const std::string tovctl = test::build_path("tools/tovctl") + " --root " + root;
    const std::string store = root + "/ufs/staticData.server.data";
    const std::string chips = root + "/var/run/i2c_sim.json";
    {
        Launcher unit(root, {});
        ASSERT_TRUE(unit.WaitForLine("unit ready", 30000)) << unit.Log();
        const std::string chips_before = test::read_file(chips);
        // The stored volume of zone 0 differs from the one asked for.
        std::string answer = RunCommand(tovctl + " call CLIENT_GET_STARTUPINFO --expect SERVER_VOLUME");
        ASSERT_NE(answer.find("SERVER_VOLUME zone=0 volume="), std::string::npos) << answer;
        ASSERT_EQ(answer.find("volume=12"), std::string::npos) << answer;
        const std::string store_before = test::read_file(store);

        answer = RunCommand(tovctl + " call CLIENT_SET_VOLUME 0 12 --expect SERVER_VOLUME");
        EXPECT_EQ(answer, "8018 SERVER_VOLUME zone=0 volume=12\n");
        // The driver wrote the processor's registers.
        EXPECT_TRUE(test::wait_until([&] { return test::read_file(chips) != chips_before; }))
            << test::read_file(chips);
        // The deferred write reaches the store with the next flush.
        EXPECT_TRUE(test::wait_until([&] { return test::read_file(store) != store_before; }, 8000));
        EXPECT_EQ(unit.Terminate(20000), 0) << unit.Log();
    }
    Launcher again(root, {});
    ASSERT_TRUE(again.WaitForLine("unit ready", 30000)) << again.Log();
    EXPECT_EQ(RunCommand(tovctl + " call CLIENT_GET_STARTUPINFO --expect SERVER_VOLUME"),
        "8018 SERVER_VOLUME zone=0 volume=12\n");
    EXPECT_EQ(again.Terminate(20000), 0) << again.Log();
}

// One line to the simulated tuner's control socket; its answer.
std::string TunerControl(const std::string& root, const std::string& line)
{
    return RunCommand("python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect('" + root
        + "/dev/tda7705.ctl'); s.sendall(b'" + line + "\\n'); print(s.recv(200).decode().strip())\"");
}

// FM end to end: a tune reaches the simulated tuner, the FM status carries
// the station's level and then its RDS text; without the tuner (--no-tuner)
// the server serves on and an FM source is selected all the same.
TEST(UnitTuner, FmTuneReachesTheTunerAndNoTunerLeavesItOut)
{
    test::TempRoot temp;
    const std::string root = temp.at("unit");
    const std::string tovctl = test::build_path("tools/tovctl") + " --root " + root;
    {
        Launcher unit(root, {});
        ASSERT_TRUE(unit.WaitForLine("unit ready", 30000)) << unit.Log();
        EXPECT_EQ(TunerControl(root, "station 98100 55 ROCK FM"), "ok station 98100\n");
        RunCommand(tovctl + " call CLIENT_SET_POWER_STATE 1 --expect SERVER_POWER_STATE");
        RunCommand(tovctl + " call CLIENT_SET_SOURCE 1 --expect SERVER_SOURCE");
        std::string answer
            = RunCommand(tovctl + " call CLIENT_FM_TUNER_CONTROL 5 98100000 --expect SERVER_FM_TUNER");
        EXPECT_NE(answer.find("kind=2 value=98100000 state=55"), std::string::npos) << answer;
        EXPECT_EQ(TunerControl(root, "status"), "ok freq=98100 band=1 region=0 level=55 scanning=0\n");
        const unsigned long long tuned = test::now_ms();
        EXPECT_TRUE(test::wait_until(
            [&] {
                return RunCommand(tovctl + " call CLIENT_GET_STARTUPINFO --expect SERVER_FM_TUNER")
                           .find("text=\"ROCK FM\"")
                    != std::string::npos;
            },
            3000));
        EXPECT_LT(test::now_ms() - tuned, 1500u) << "the text within one and a half seconds";
        EXPECT_EQ(unit.Terminate(20000), 0) << unit.Log();
    }
    Launcher unit(root, { "--no-tuner" });
    ASSERT_TRUE(unit.WaitForLine("unit ready", 30000)) << unit.Log();
    EXPECT_NE(access((root + "/dev/tovbus").c_str(), F_OK), -1);
    EXPECT_EQ(access((root + "/dev/tda7705").c_str(), F_OK), -1);
    EXPECT_EQ(RunCommand(tovctl + " call CLIENT_SET_SOURCE 1 --expect SERVER_SOURCE"),
        "8006 SERVER_SOURCE source=1 type=2\n");
    EXPECT_NE(
        RunCommand(tovctl + " call CLIENT_GET_SW_VERSION --expect SERVER_SW_VERSION").find("build=3281"),
        std::string::npos);
    EXPECT_EQ(unit.Terminate(20000), 0) << unit.Log();
}

// Register 0 of the first audio processor (its input selector) as the
// simulated processors last wrote it under root; -1 when unreadable.
int InputSelector(const std::string& root)
{
    const std::string state = test::read_file(root + "/var/run/i2c_sim.json");
    const std::string key = "\"i2c-0\": {\"registers\": [";
    size_t at = state.find(key);
    return at == std::string::npos ? -1 : atoi(state.c_str() + at + key.size());
}

// Two units sharing audio, each in its own network namespace: sharing on
// gives A the answer, the version and B's state; a source request on A
// switches B, a volume request stays on A; sharing off gives A its own
// state back. The namespaces go with the launcher.
TEST(UnitPair, ASharesBsSourceAndKeepsItsOwnVolume)
{
    // Other programs' logs and state files: deadlines for a loaded machine.
    constexpr unsigned int kLogWaitMs = 15000;
    if (geteuid() != 0)
        GTEST_SKIP() << "--pair makes network namespaces and needs root";
    test::TempRoot temp;
    const std::string root = temp.at("pair");
    const std::string a = test::build_path("tools/tovctl") + " --root " + root + "/a";
    const std::string b = test::build_path("tools/tovctl") + " --root " + root + "/b";
    Launcher pair(root, { "--pair" });
    ASSERT_TRUE(pair.WaitForLine("unit ready", 60000)) << pair.Log();

    // A's own source first: its input selector for source 5 (the auxiliary
    // input, which carries the sharing unit's audio) and for FM.
    ASSERT_EQ(RunCommand(a + " call CLIENT_SET_SOURCE 5 --expect SERVER_SOURCE"),
        "8006 SERVER_SOURCE source=5 type=4\n");
    const int sharing_input = InputSelector(root + "/a");
    ASSERT_EQ(RunCommand(a + " call CLIENT_SET_SOURCE 1 --expect SERVER_SOURCE"),
        "8006 SERVER_SOURCE source=1 type=2\n");
    const int own_input = InputSelector(root + "/a");
    ASSERT_NE(sharing_input, own_input);

    // B plays its USB source; A asks for sharing.
    ASSERT_EQ(RunCommand(b + " call CLIENT_SET_SOURCE 4 --expect SERVER_SOURCE"),
        "8006 SERVER_SOURCE source=4 type=7\n");
    std::string on
        = RunCommand(a + " call CLIENT_SET_SETTING 200023 u32:1 --expect SERVER_SW_VERSION --timeout 5000");
    EXPECT_EQ(on, "8001 SERVER_SW_VERSION version=10 build=3281\n") << pair.Log();
    EXPECT_TRUE(test::wait_until(
        [&] {
            return test::read_file(root + "/a/log/hx700_server.log").find("> Kelvane Enabled")
                != std::string::npos;
        },
        kLogWaitMs));
    // A plays what comes in on source 5's input.
    EXPECT_TRUE(test::wait_until([&] { return InputSelector(root + "/a") == sharing_input; }, kLogWaitMs));
    // B's state follows the version on A's bus; the source request below
    // must not take B's SERVER_SOURCE of that state for its answer.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return test::read_file(root + "/a/log/bus.log").find("SERVER_SOURCE source=4 type=7")
                != std::string::npos;
        },
        kLogWaitMs))
        << test::read_file(root + "/a/log/bus.log");
    // The source request switches B, and A's bus shows B's answer.
    EXPECT_EQ(RunCommand(a + " call CLIENT_SET_SOURCE 5 --expect SERVER_SOURCE"),
        "8006 SERVER_SOURCE source=5 type=4\n");
    EXPECT_TRUE(test::wait_until(
        [&] {
            return test::read_file(root + "/b/log/bus.log").find("SERVER_SOURCE source=5 type=4")
                != std::string::npos;
        },
        kLogWaitMs));
    // Volume stays local: A answers, B never hears of it.
    EXPECT_EQ(RunCommand(a + " call CLIENT_SET_VOLUME 0 3 --expect SERVER_VOLUME"),
        "8018 SERVER_VOLUME zone=0 volume=3\n");
    EXPECT_EQ(
        test::read_file(root + "/b/log/bus.log").find("SERVER_VOLUME zone=0 volume=3"), std::string::npos);

    std::string off
        = RunCommand(a + " call CLIENT_SET_SETTING 200023 u32:0 --expect SERVER_SOURCE --timeout 5000");
    // A's own source again (the stored one, not B's).
    EXPECT_EQ(off.find("source=5"), std::string::npos) << off;
    EXPECT_TRUE(test::wait_until(
        [&] {
            return test::read_file(root + "/a/log/hx700_server.log").find("> Kelvane Disabled")
                != std::string::npos;
        },
        kLogWaitMs));
    EXPECT_TRUE(test::wait_until([&] { return InputSelector(root + "/a") == own_input; }, kLogWaitMs));
    // dhcpcd stayed inside A's root.
    EXPECT_EQ(test::read_file(root + "/a/var/run/host_actions.log"), "dhcpcd\n");

    EXPECT_EQ(pair.Terminate(20000), 0) << pair.Log();
    EXPECT_EQ(system("ip netns list | grep -q hx700-"), 256) << "namespaces left behind";
}

} // namespace
