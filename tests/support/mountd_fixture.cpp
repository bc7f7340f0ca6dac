/*
 * Starts the simulated mount daemon as a child process and lets a test command it, read its log
 * and stop it. The constructor forks and then polls for the two pipes, whose appearance is the
 * sign that the daemon is up. Commands go through a second, short-lived run of the same program,
 * while the log is read back from the file that took the child's standard error. Stop also reaps
 * the child, and the destructor relies on it.
 */
#include "tests/support/mountd_fixture.h"

#include "lib/linux/pipe_linux_transport.h"

#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

// The constructor passes these to root.at() from the second character on, which drops the leading
// slash and gives a path relative to the root.
char kTx[] = "/var/run/TovMounterTX.fifo";
char kRx[] = "/var/run/TovMounterRX.fifo";

bool is_fifo(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

MountdSim::MountdSim(const TempRoot& root)
    : _root(root.path())
    , _log(root.at("mountd_sim.log"))
    , _pid(-1)
    , _status(-1)
    , _ready(false)
{
    std::string program = build_path("sim/mountd_sim");
    _pid = fork();
    if (_pid == 0) {
        int fd = open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), "--root", _root.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit keeps the child from running the exit handlers it
        // inherited from the test, and Stop() then reports 127.
        _exit(127);
    }
    _ready = _pid > 0 && wait_until([&] { return is_fifo(root.at(kTx + 1)) && is_fifo(root.at(kRx + 1)); });
}

MountdSim::~MountdSim()
{
    Stop();
}

std::string MountdSim::Log() const
{
    return read_file(_log);
}

bool MountdSim::WaitForLog(const std::string& text, unsigned int timeout_ms) const
{
    return wait_until([&] { return Log().find(text) != std::string::npos; }, timeout_ms);
}

int MountdSim::Stop()
{
    // A repeated call gets the stored status. This also covers a failed fork, where kill(-1, ...)
    // would signal every process the test may signal.
    if (_pid <= 0)
        return _status;
    kill(_pid, SIGTERM);
    int status = 0;
    bool ended = wait_until([&] { return waitpid(_pid, &status, WNOHANG) == _pid; });
    if (!ended) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
    }
    // A daemon that dies of the SIGTERM itself has not exited in the WIFEXITED sense, so it too
    // gives -1.
    _status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    _pid = -1;
    return _status;
}

int MountdSim::Ctl(const std::vector<std::string>& args, std::string* answer) const
{
    std::string command = "'" + build_path("sim/mountd_sim") + "' ctl --root '" + _root + "'";
    // The quotes keep an argument with blanks in one piece when the shell splits the command.
    for (const std::string& a : args)
        command += " '" + a + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int status = pclose(p);
    if (answer) {
        // Trailing newlines go, so tests can compare the answer with a plain string.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        *answer = out;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<PipeLinuxTransport> MountdSim::ConnectAsServer()
{
    std::atomic<PipeLinuxTransport*> link { nullptr };
    std::thread opener([&] { link = new PipeLinuxTransport(false, kTx, kRx); });
    if (!wait_until([&] { return link.load() != nullptr; })) {
        opener.detach();
        return nullptr;
    }
    // The constructor has already returned once link is set, so this wait is short. A std::thread
    // destroyed while still joinable would end the process.
    opener.join();
    return std::unique_ptr<PipeLinuxTransport>(link.load());
}

} // namespace test
