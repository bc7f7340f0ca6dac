/*
 * Starts a child with fork and execv, sends its output to a file under the test root and follows
 * it through waitpid and /proc. running() is the hub: once the child has ended it reaps it, keeps
 * the exit status in _status and sets _pid to -1, and wait_exit() and stop() poll it. The output
 * is read by path, so output() still works after the child has gone.
 */
#include "tests/support/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {
int g_programs = 0;
}

// The first start of "project/server/hx700_server" writes to hx700_server.1.out; the counter keeps
// later starts apart. A path without a slash works too, since npos + 1 is 0.
Program::Program(
    const TempRoot& root, const std::string& relative, std::vector<std::string> args, const char* hx700_root)
    : _out(root.at(relative.substr(relative.rfind('/') + 1) + "." + std::to_string(++g_programs) + ".out"))
    , _pid(-1)
    , _status(-1)
{
    args.insert(args.begin(), build_path(relative));
    std::vector<char*> argv = exec_argv(args);
    int fd = open(_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    _pid = fork();
    if (_pid == 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if (hx700_root)
            setenv("HX700_ROOT", hx700_root, 1);
        // A failure before the program runs shows as exit status 126 (folder) or 127 (execv).
        if (chdir(root.path().c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fd);
}

Program::~Program()
{
    stop();
}

std::string Program::output() const
{
    return read_file(_out);
}

bool Program::running()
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

int Program::wait_exit(unsigned int timeout_ms)
{
    wait_until([&] { return !running(); }, timeout_ms);
    return running() ? -1 : _status;
}

long Program::cpu_ms() const
{
    std::string text = read_file("/proc/" + std::to_string(_pid) + "/stat");
    // The name in brackets may itself hold spaces or brackets, so fields are counted from the last
    // one.
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string f;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    // Clock ticks to ms: 12 + 3 ticks at 100 per second give 150.
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

std::vector<std::string> Program::threads() const
{
    std::vector<std::string> names;
    const std::string dir = "/proc/" + std::to_string(_pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = read_file(dir + "/" + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        names.push_back(comm);
    }
    closedir(d);
    return names;
}

void Program::stop()
{
    // Also keeps a _pid of -1 away from kill(), which would signal every process we may reach.
    if (!running())
        return;
    kill(_pid, SIGTERM);
    if (!wait_until([&] { return !running(); }, 5000)) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
}

} // namespace test
