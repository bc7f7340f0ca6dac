/*
 * Opens a CAN endpoint and moves single frames through it without blocking for long. CANOpen
 * chooses between the hub and a raw socket, and both leave a descriptor in _socfd, which the other
 * calls use without knowing its origin. A negative _socfd means closed, and reads, writes and
 * waits then fail at once. CANWrite bounds its own wait, while CANWaitReadable waits as long as
 * its caller allows.
 */
#include "drivers/linux_hx700/hx700_can_driver.h"

#include "drivers/linux_hx700/can_hub.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <fcntl.h>
#include <linux/can/raw.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr const char* CAN_INTERFACE = "can0";
constexpr unsigned HUB_ANSWER_MS = 1000;
// At most one write-wait line per this many ms: a bus that does not drain
// would otherwise print one every 20 ms.
constexpr unsigned WAIT_LOG_INTERVAL_MS = 1000;
} // namespace

Hx700CanDriver::Hx700CanDriver()
    : _socfd(-1)
    , _loopback(0)
    , _ifindex(0)
    , _recv_own_msgs(0)
    , _lastWaitLog(0)
    , _waitLogged(false)
{
    memset(&_addr, 0, sizeof _addr);
    memset(_rfilter, 0, sizeof _rfilter);
    memset(&_frame, 0, sizeof _frame);
    memset(&_ifr, 0, sizeof _ifr);
}

bool Hx700CanDriver::CANOpen()
{
    if (_socfd >= 0)
        return true;
    // Once the hub is found there is no fallback: if it does not answer, the open fails and can0
    // is not tried.
    if (os::under_root() && can_hub_present(os::fixed_path(CAN_HUB_SOCKET)))
        return OpenHub();
    return OpenSocketCan();
}

bool Hx700CanDriver::OpenHub()
{
    std::string path = os::fixed_path(CAN_HUB_SOCKET);
    _socfd = can_hub_connect(path, HUB_ANSWER_MS);
    if (_socfd < 0) {
        os::log("Error:: CAN hub at %s does not answer: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool Hx700CanDriver::OpenSocketCan()
{
    int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        os::log("Error:: no CAN support: %s", strerror(errno));
        return false;
    }
    // _loopback is 0, so frames sent here are not looped back to other sockets on this host.
    bool ok = setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &_loopback, sizeof _loopback) == 0;
    int flags = ok ? fcntl(fd, F_GETFL) : -1;
    // Each step runs only if the one before succeeded; a failed option leaves flags at -1, which
    // fails this one too.
    ok = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    if (ok) {
        // The constructor zeroed _ifr, so copying at most IFNAMSIZ - 1 characters leaves the name
        // terminated.
        strncpy(_ifr.ifr_name, CAN_INTERFACE, IFNAMSIZ - 1);
        ok = ioctl(fd, SIOCGIFINDEX, &_ifr) == 0;
        if (!ok)
            os::log("Error:: no CAN interface %s", CAN_INTERFACE);
    }
    if (ok) {
        _ifindex = _ifr.ifr_ifindex;
        _addr.can_family = AF_CAN;
        _addr.can_ifindex = _ifindex;
        ok = bind(fd, reinterpret_cast<sockaddr*>(&_addr), sizeof _addr) == 0;
    }
    if (ok)
        ok = setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &_recv_own_msgs, sizeof _recv_own_msgs) == 0;
    if (!ok) {
        // Leave nothing open behind a failed open.
        close(fd);
        return false;
    }
    // Stored only after every step has worked, so a failed open leaves the driver closed and
    // CANOpen can be called again.
    _socfd = fd;
    return true;
}

bool Hx700CanDriver::CANClose()
{
    if (_socfd < 0)
        return false;
    int fd = _socfd;
    // Cleared before closing, so the driver counts as closed even when close reports an error.
    _socfd = -1;
    return close(fd) == 0;
}

int Hx700CanDriver::CANRead(can_frame* frame)
{
    if (_socfd < 0)
        return -1;
    return static_cast<int>(read(_socfd, frame, sizeof *frame));
}

bool Hx700CanDriver::CANWaitReadable(int timeout_ms)
{
    if (_socfd < 0)
        return false;
    pollfd p { _socfd, POLLIN, 0 };
    int n;
    do {
        // A signal restarts the wait with the full time-out.
        n = poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & POLLIN);
}

int Hx700CanDriver::CANWrite(can_frame* frame)
{
    if (_socfd < 0)
        return -1;
    pollfd p { _socfd, POLLOUT, 0 };
    unsigned waited = 0;
    // With limits of 20 and 60 ms a blocked bus gets three polls: waited reaches 20, 40 and then
    // 60, where the call gives up with -1.
    int ret = poll(&p, 1, WRITE_POLL_MS);
    while (ret <= 0 || !(p.revents & POLLOUT)) {
        // A bus that does not drain must not keep the caller (who holds the
        // transport's lock) waiting: give up and let the stack retry.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        waited += WRITE_POLL_MS;
        unsigned now = os::ticks();
        // The unsigned difference stays right when the tick counter wraps. _waitLogged lets the
        // first line through, when _lastWaitLog holds no real time yet.
        if (!_waitLogged || now - _lastWaitLog >= WAIT_LOG_INTERVAL_MS) {
            os::log("Server:: Waiting for poll events %i, ret %i looking %i", p.revents, ret, p.events);
            _lastWaitLog = now;
            _waitLogged = true;
        }
        if (waited >= WRITE_WAIT_LIMIT_MS)
            return -1;
        // A poll that fails may leave revents untouched, so old bits are cleared before the next
        // test.
        p.revents = 0;
        ret = poll(&p, 1, WRITE_POLL_MS);
    }
    return static_cast<int>(write(_socfd, frame, sizeof *frame));
}

bool Hx700CanDriver::CANAcceptFilter(canid_t, canid_t)
{
    return true;
}
