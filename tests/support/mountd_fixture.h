#pragma once
// The media-mount daemon's stand-in (build/sim/mountd_sim) run as a child
// process for a test root, its standard error in <root>/mountd_sim.log, and
// the server's end of its pipes for tests that play the server.
//
//   test::MountdSim daemon(root);     // both pipes are there now
//   auto link = test::MountdSim::ConnectAsServer();
//   daemon.Ctl({"ipod", "add", "/dev/hidraw0"});

#include "tests/support/test_util.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class PipeLinuxTransport;

namespace test {

class MountdSim {
public:
    // Returns once both pipes exist (see ok()).
    explicit MountdSim(const TempRoot& root);
    ~MountdSim();
    MountdSim(const MountdSim&) = delete;
    MountdSim& operator=(const MountdSim&) = delete;

    bool ok() const { return _ready; }
    std::string Log() const;
    bool WaitForLog(const std::string& text, unsigned int timeout_ms = 5000) const;
    // SIGTERM, then the exit status (-1: ended otherwise or had to be killed).
    int Stop();
    // Runs "mountd_sim ctl --root ROOT args..."; its exit status, answer in *answer.
    int Ctl(const std::vector<std::string>& args, std::string* answer = nullptr) const;

    // Opens the server's end of the link on a thread (it blocks until the
    // daemon has its own ends open); null when that takes over 5 s.
    static std::unique_ptr<PipeLinuxTransport> ConnectAsServer();

private:
    std::string _root;
    std::string _log;
    pid_t _pid;
    int _status;
    bool _ready;
};

} // namespace test
