/*
 * Carries tuner requests as ioctls on a character device or as message pairs over a Unix socket,
 * depending on what open() finds at the path. request() reads the mode under the lock but does its
 * I/O with the lock released, so one waiting call does not stall the others. A socket request
 * borrows a connection from _idle, or makes one, and returns it only after a complete exchange.
 */
#include "drivers/linux_hx700/tuner_device.h"

#include "drivers/linux_hx700/tuner_blocks.h"
#include "lib/base/byte_order.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr long kAnswerLimitS = 2;
}

TunerDevice::~TunerDevice()
{
    close();
}

bool TunerDevice::open()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_open)
        return true;
    _path = os::fixed_path(PATH);
    struct stat st;
    if (stat(_path.c_str(), &st) != 0)
        return false;
    if (S_ISCHR(st.st_mode)) {
        _fd = ::open(_path.c_str(), O_RDWR | O_CLOEXEC);
        _open = _fd >= 0;
        return _open;
    }
    if (!S_ISSOCK(st.st_mode))
        return false;
    // Connecting already here makes open() fail when the socket file exists but nobody accepts;
    // the connection then starts the pool.
    int fd = connect_socket();
    if (fd < 0)
        return false;
    _idle.push_back(fd);
    _socket = true;
    _open = true;
    return true;
}

bool TunerDevice::is_open()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _open;
}

int TunerDevice::connect_socket()
{
    sockaddr_un addr {};
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (_path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, _path.c_str(), _path.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries, so a single recv yields one whole answer whose size
    // can be checked.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A stand-in that stops answering fails the request instead of holding
    // the caller (who may hold the global lock) for ever.
    timeval limit {};
    limit.tv_sec = kAnswerLimitS;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

int TunerDevice::request(uint32_t code, void* arg)
{
    int fd;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_open)
            return -1;
        if (!_socket) {
            fd = _fd;
        } else {
            // -1 sends the call on to socket_request() below.
            fd = -1;
        }
    }
    if (fd >= 0) {
        // The kernel driver: the descriptor stays open for the process.
        return tda7705::arg_size(code) ? ioctl(fd, code, arg) : ioctl(fd, code, 0);
    }
    return socket_request(code, arg);
}

int TunerDevice::socket_request(uint32_t code, void* arg)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_open)
            return -1;
        if (!_idle.empty()) {
            fd = _idle.back();
            _idle.pop_back();
        }
    }
    if (fd < 0)
        fd = connect_socket();
    if (fd < 0)
        return -1;

    uint8_t message[tda7705::LINK_MAX];
    size_t len = tda7705::encode_request(code, arg, message);
    size_t n = tda7705::arg_size(code);
    int result = -1;
    // A length of 0 from the encoder sends nothing and fails the request. MSG_NOSIGNAL turns a
    // vanished peer into an error instead of a SIGPIPE.
    if (len && send(fd, message, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len)) {
        uint8_t answer[tda7705::LINK_MAX];
        ssize_t got;
        // Only an interrupted wait is repeated. A timeout gives EAGAIN, and the connection is
        // closed, so a late answer cannot reach the next request.
        do {
            got = recv(fd, answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        // An answer of another size is not this request's: the connection
        // is not trusted any more.
        if (got == static_cast<ssize_t>(tda7705::LINK_HEADER + n)) {
            // The result travels unsigned: 0xFFFFFFFF becomes -1 here.
            result = static_cast<int32_t>(get_le32(answer));
            if (n)
                memcpy(arg, answer + tda7705::LINK_HEADER, n);
        } else {
            ::close(fd);
            return -1;
        }
    } else {
        ::close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> guard(_lock);
    // close() may have run during the exchange; it closes only idle connections, so this one is
    // closed here.
    if (_open)
        _idle.push_back(fd);
    else
        ::close(fd);
    return result;
}

void TunerDevice::close()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_fd >= 0)
        ::close(_fd);
    // Clearing the descriptors lets the destructor follow an explicit close() without closing a
    // reused number.
    _fd = -1;
    for (int fd : _idle)
        ::close(fd);
    _idle.clear();
    _open = false;
    _socket = false;
}
