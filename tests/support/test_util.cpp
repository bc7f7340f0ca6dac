/*
 * Gives tests temporary files, process control, timing and socket access. TempRoot and
 * StderrCapture change state of the whole process (HX700_ROOT and descriptor 2) and put it back in
 * their destructors, so nested objects must go in reverse order of creation. Waiting rests on
 * now_ms(), with wait_until() polling a condition against a deadline. read_file() gives an empty
 * string for a file it can't open, which lets callers such as thread_sleeping() treat a vanished
 * /proc entry as plain "no".
 */
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fstream>
#include <ftw.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace test {

namespace {

// Called by nftw for each entry; a nonzero result ends the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

} // namespace

TempRoot::TempRoot()
{
    const char* previous = getenv("HX700_ROOT");
    _had_previous = previous != nullptr;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    if (previous)
        _previous = previous;
    std::string pattern = env_or("TMPDIR", "/tmp") + "/hx700-root-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    _path = buf.data();
    setenv("HX700_ROOT", _path.c_str(), 1);
}

TempRoot::~TempRoot()
{
    // FTW_DEPTH visits a folder after its contents, so it is empty when removed. FTW_PHYS doesn't
    // follow symbolic links, so their targets outside the root stay.
    nftw(_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (_had_previous)
        setenv("HX700_ROOT", _previous.c_str(), 1);
    else
        unsetenv("HX700_ROOT");
}

std::string TempRoot::at(const std::string& relative) const
{
    return _path + "/" + relative;
}

// Goes down one part at a time: "a//b/" makes a, then a/b, skipping empty parts. The result of
// ::mkdir is ignored, so folders that already exist do no harm.
void TempRoot::mkdir(const std::string& relative) const
{
    std::string path = _path;
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        path += "/" + part;
        ::mkdir(path.c_str(), 0755);
    }
}

StderrCapture::StderrCapture()
{
    std::string pattern = env_or("TMPDIR", "/tmp") + "/hx700-stderr-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    _file = buf.data();
    // Text buffered so far belongs to the old target, so it is flushed before the switch; the
    // destructor does the same in reverse.
    fflush(stderr);
    _saved_fd = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    fflush(stderr);
    dup2(_saved_fd, STDERR_FILENO);
    close(_saved_fd);
    unlink(_file.c_str());
}

std::string StderrCapture::text() const
{
    fflush(stderr);
    return read_file(_file);
}

unsigned long long now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2345.
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ull
        + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
}

// Moves on by one character after a match, so "aa" is found twice in "aaa". An empty needle counts
// size + 1 times.
size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

bool wait_until(const std::function<bool()>& cond, unsigned int timeout_ms)
{
    unsigned long long deadline = now_ms() + timeout_ms;
    for (;;) {
        if (cond())
            return true;
        // One last check after the deadline, in case the condition came true during the sleep.
        // cond runs at least once even with a timeout of 0.
        if (now_ms() >= deadline)
            return cond();
        usleep(1000);
    }
}

ChildResult run_in_child(
    const std::function<void()>& body, unsigned int timeout_ms, const std::function<void(pid_t)>& on_started)
{
    ChildResult result;
    std::string pattern = env_or("TMPDIR", "/tmp") + "/hx700-child-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    std::string file = buf.data();
    // The child inherits copies of unflushed buffers and would write that text a second time.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the parent; it
        // doesn't flush stdio either, hence the calls above.
        _exit(0);
    }
    close(fd);
    if (on_started)
        on_started(pid);
    int status = 0;
    unsigned long long deadline = now_ms() + timeout_ms;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (now_ms() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, so none is left behind. One that ended just before the
            // kill still reports its own status, with timed_out set.
            waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        usleep(1000);
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.output = read_file(file);
    unlink(file.c_str());
    return result;
}

// Adding to or changing args afterwards may leave these pointers dangling. An empty argument
// becomes a pointer to its terminating null.
std::vector<char*> exec_argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return argv;
}

std::string build_path(const std::string& relative)
{
    return env_or("HX700_BUILD_DIR", ".") + "/" + relative;
}

std::string source_path(const std::string& relative)
{
    return env_or("HX700_SOURCE_DIR", ".") + "/" + relative;
}

bool thread_sleeping(long tid)
{
    const std::string stat = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t end = stat.rfind(')');
    // The state letter follows ") "; the last bracket counts, as the name may contain one.
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string control_line(const std::string& socket_path, const std::string& line, unsigned int timeout_ms)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path and its terminating null must both fit into sun_path.
    if (socket_path.size() >= sizeof addr.sun_path)
        return "";
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    std::string answer;
    std::string text = line + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        wait_until(
            [&] {
                // A poll timeout of 0 never blocks, which leaves the deadline to wait_until().
                // Bytes gather in answer across rounds until the newline, which isn't kept.
                pollfd p { fd, POLLIN, 0 };
                char c;
                while (poll(&p, 1, 0) == 1 && read(fd, &c, 1) == 1) {
                    if (c == '\n')
                        return true;
                    answer += c;
                }
                return false;
            },
            timeout_ms);
    }
    close(fd);
    return answer;
}

} // namespace test
