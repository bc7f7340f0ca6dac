#pragma once
// Test support for everything on the CAN bus: the hub stand-in canhubd run as
// a child process in a test root, and a raw endpoint of the hub with time-outs
// (a simulated device on the bus).
//
//   test::TempRoot root;
//   test::CanHub hub(root);               // <root>/dev/can0 is there now
//   ASSERT_TRUE(hub.ok()) << hub.output();
//   test::CanPeer display;                // another device on the bus
//   display.send(0x18EAFF20, {0x00, 0xEE, 0x00});

#include "tests/support/test_util.h"

#include <linux/can.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

// Runs build/sim/canhubd for the given root while it lives, with its candump
// log at <root>/can0.log and its standard error at <root>/canhubd.out.
class CanHub {
public:
    explicit CanHub(const TempRoot& root, const std::vector<std::string>& extra_args = {});
    ~CanHub();
    CanHub(const CanHub&) = delete;
    CanHub& operator=(const CanHub&) = delete;

    bool ok() const { return _ready; }
    pid_t pid() const { return _pid; }
    const std::string& log_path() const { return _log; }
    // The candump log so far.
    std::string log() const;
    std::vector<std::string> log_lines() const;
    // What the hub printed on standard error.
    std::string output() const;
    // One command on the control socket; its answer line, "" when none came.
    std::string control(const std::string& line, unsigned int timeout_ms = 2000) const;
    // SIGTERM and wait; the exit status, -1 when it ended otherwise.
    int stop();

private:
    std::string _log;
    std::string _out;
    std::string _control;
    pid_t _pid;
    bool _ready;
    bool _reaped;
    int _status;
};

// One endpoint of the hub under the current root.
class CanPeer {
public:
    CanPeer();
    ~CanPeer();
    CanPeer(const CanPeer&) = delete;
    CanPeer& operator=(const CanPeer&) = delete;

    bool connected() const { return _fd >= 0; }
    int fd() const { return _fd; }
    // Writes one frame; false when the hub does not take it now.
    bool send(const can_frame& frame);
    // An extended data frame.
    bool send(uint32_t id29, const std::vector<uint8_t>& data);
    // Waits up to timeout_ms for one frame.
    bool receive(can_frame* frame, unsigned int timeout_ms = 2000);

private:
    int _fd;
};

// An extended data frame.
can_frame ext_frame(uint32_t id29, const std::vector<uint8_t>& data);

} // namespace test
