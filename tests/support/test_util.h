#pragma once
// Helpers shared by the test programs: a temporary root for fixed paths,
// capture of standard error, a millisecond clock, waiting on a condition with
// a deadline, counting text in output, and running a piece of code in a child
// process.

#include <functional>
#include <stddef.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

// A fresh folder that HX700_ROOT points at for the object's life; removed with
// everything in it afterwards.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return _path; }
    // path() + "/" + relative
    std::string at(const std::string& relative) const;
    // Creates the folder (and its parents) below the root.
    void mkdir(const std::string& relative) const;

private:
    std::string _path;
    std::string _previous;
    bool _had_previous;
};

// Redirects file descriptor 2 into a file while it lives; text() reads what
// was written so far.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const;
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    int _saved_fd;
    std::string _file;
};

// Milliseconds on the monotonic clock, for deadlines and measured waits.
unsigned long long now_ms();

// How often needle occurs in text (occurrences may overlap).
size_t count_of(const std::string& text, const std::string& needle);

// Polls cond every millisecond until it holds or timeout_ms passed; returns its last value.
bool wait_until(const std::function<bool()>& cond, unsigned int timeout_ms = 5000);

// Result of run_in_child.
struct ChildResult {
    bool exited = false; // ended by exit()/_exit()
    int status = -1; // exit status when exited
    int signal = 0; // terminating signal otherwise
    bool timed_out = false; // killed after the deadline
    std::string output; // everything it wrote to stdout and stderr
};

// Forks, runs body in the child with stdout and stderr going to a file, and
// ends the child with status 0 if body returns. The parent waits up to
// timeout_ms, then kills it. on_started runs in the parent with the child's pid.
ChildResult run_in_child(const std::function<void()>& body, unsigned int timeout_ms = 10000,
    const std::function<void(pid_t)>& on_started = nullptr);

// The argument array execv takes for args: pointers into args (which must
// outlive it), ending in a null pointer.
std::vector<char*> exec_argv(std::vector<std::string>& args);

// A file of the build tree (HX700_BUILD_DIR), e.g. build_path("sim/tovbusd").
std::string build_path(const std::string& relative);
// A file of the source tree (HX700_SOURCE_DIR).
std::string source_path(const std::string& relative);

// Whether thread tid (a kernel thread id, gettid()) of this process is asleep,
// blocked in a wait.
bool thread_sleeping(long tid);

// One command on a stand-in's control socket (a stream socket, one command
// per line): its answer line, "" when none came within timeout_ms.
std::string control_line(const std::string& socket_path, const std::string& line, unsigned int timeout_ms = 2000);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

} // namespace test
