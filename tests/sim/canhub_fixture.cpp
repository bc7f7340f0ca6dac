/*
 * Runs the hub as a child process and exchanges raw frames with it. The CanHub constructor forks,
 * sends the child's output to a file and polls that file for the ready line; stop() ends the
 * child, and _reaped keeps a pid from being waited for twice. CanPeer holds its own connection and
 * moves whole can_frame structs.
 */
#include "tests/sim/canhub_fixture.h"

#include "drivers/linux_hx700/can_hub.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {
const char* const READY_LINE = "canhubd: listening on";
}

CanHub::CanHub(const TempRoot& root, const std::vector<std::string>& extra_args)
    : _log(root.at("can0.log"))
    , _out(root.at("canhubd.out"))
    , _control(root.at("dev/can0.ctl"))
    , _pid(-1)
    , _ready(false)
    , _reaped(false)
    , _status(-1)
{
    root.mkdir("dev");
    std::vector<std::string> args { build_path("sim/canhubd"), "--log", _log };
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv = exec_argv(args);
    // Truncating matters: a ready line left by an earlier hub in the same root would end the wait
    // below too soon.
    int out_fd = open(_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
        ADD_FAILURE() << "cannot create " << _out;
        return;
    }
    _pid = fork();
    if (_pid == 0) {
        // The duplicates do not inherit O_CLOEXEC, so they survive execv while out_fd itself
        // closes.
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the text lands in the output file and so in the failure
        // message.
        dprintf(STDERR_FILENO, "cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(out_fd);
    auto alive = [&] {
        int status;
        // waitpid yields an exit status once, so it is saved here for stop().
        if (_reaped || waitpid(_pid, &status, WNOHANG) != _pid)
            return !_reaped;
        _reaped = true;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    };
    wait_until([&] { return output().find(READY_LINE) != std::string::npos || !alive(); }, 5000);
    // Checked again because the hub may print the line and then exit.
    _ready = alive() && output().find(READY_LINE) != std::string::npos;
    if (!_ready)
        ADD_FAILURE() << "canhubd did not start:\n" << output();
}

CanHub::~CanHub()
{
    stop();
}

std::string CanHub::log() const
{
    return read_file(_log);
}

std::vector<std::string> CanHub::log_lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string CanHub::output() const
{
    return read_file(_out);
}

std::string CanHub::control(const std::string& line, unsigned int timeout_ms) const
{
    return control_line(_control, line, timeout_ms);
}

int CanHub::stop()
{
    // Makes repeated calls harmless, such as the destructor's after an explicit stop().
    if (_pid <= 0 || _reaped)
        return _status;
    kill(_pid, SIGTERM);
    int status = 0;
    bool ended = wait_until([&] { return waitpid(_pid, &status, WNOHANG) == _pid; }, 5000);
    if (!ended) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
    }
    _reaped = true;
    // A hub that needed SIGKILL or died from a signal gives -1.
    _status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return _status;
}

CanPeer::CanPeer()
    : _fd(can_hub_connect(os::fixed_path(CAN_HUB_SOCKET), 2000))
{
}

CanPeer::~CanPeer()
{
    if (_fd >= 0)
        close(_fd);
}

bool CanPeer::send(const can_frame& frame)
{
    return _fd >= 0 && write(_fd, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
}

bool CanPeer::send(uint32_t id29, const std::vector<uint8_t>& data)
{
    return send(ext_frame(id29, data));
}

bool CanPeer::receive(can_frame* frame, unsigned int timeout_ms)
{
    if (_fd < 0)
        return false;
    pollfd p { _fd, POLLIN, 0 };
    // A time-out, a poll error or a short read all return false.
    return poll(&p, 1, static_cast<int>(timeout_ms)) == 1
        && read(_fd, frame, sizeof *frame) == static_cast<ssize_t>(sizeof *frame);
}

can_frame ext_frame(uint32_t id29, const std::vector<uint8_t>& data)
{
    can_frame f;
    memset(&f, 0, sizeof f);
    // Excess id bits are cut off and the extended flag is added: 0x18EAFF20 becomes 0x98EAFF20.
    f.can_id = (id29 & CAN_EFF_MASK) | CAN_EFF_FLAG;
    // Ten bytes of data give a length of 8, and the last two are dropped.
    f.can_dlc = static_cast<__u8>(data.size() > 8 ? 8 : data.size());
    memcpy(f.data, data.data(), f.can_dlc);
    return f;
}

} // namespace test
