#pragma once
// A program of the build run as a child process for end-to-end tests: its
// working directory is the test root, its standard output and error go to a
// file of its own in the root, and it is stopped (SIGTERM, then SIGKILL) when
// the object goes.
//
//   test::Program server(root, "project/server/hx700_server");
//   ASSERT_TRUE(test::wait_until([&] { return server.output().find("ready") != std::string::npos; }));

#include "tests/support/test_util.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

class Program {
public:
    // relative: the program's path in the build tree; args: its arguments;
    // hx700_root: the child's HX700_ROOT when given (else it inherits ours).
    Program(const TempRoot& root, const std::string& relative, std::vector<std::string> args = {},
        const char* hx700_root = nullptr);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return _pid; }
    // Everything it wrote so far.
    std::string output() const;
    bool running();
    // The exit status once it ended by itself within timeout_ms, else -1.
    int wait_exit(unsigned int timeout_ms = 5000);
    // CPU time used so far (user + system), in ms.
    long cpu_ms() const;
    // Names of its threads.
    std::vector<std::string> threads() const;
    void stop();

private:
    std::string _out;
    pid_t _pid;
    int _status;
};

} // namespace test
