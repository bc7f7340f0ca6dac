/*
 * Keeps one descriptor in one of two modes chosen by open(): a path that is a socket gets a
 * request and answer for each operation, anything else is opened as a device node and used through
 * plain system calls. open() must succeed before set_slave() and write(), which otherwise fail
 * with EBADF. _fd and _socket are set and cleared together, so close() also returns the object to
 * device mode.
 */
#include "drivers/linux_hx700/i2c_dev.h"

#include "lib/base/byte_order.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

i2c_dev::~i2c_dev()
{
    close();
}

void i2c_dev::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _socket = false;
}

bool i2c_dev::open(const std::string& path)
{
    close();
    struct stat st { };
    if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        _fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return _fd >= 0;
    }

    sockaddr_un addr {};
    // sun_path must also hold the terminating zero, so a path of exactly its size is refused
    // rather than cut.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // 2000 ms becomes 2 s and 0 us; a silent peer then makes recv() fail instead of blocking for
    // good.
    timeval timeout { ANSWER_TIMEOUT_MS / 1000, (ANSWER_TIMEOUT_MS % 1000) * 1000 };
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
        || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    _fd = fd;
    _socket = true;
    // request() uses _fd, so the members are set before the peer has accepted; a refusal undoes
    // them, keeping errno across close().
    if (request(I2C_SIM_OPEN, nullptr, 0) < 0) {
        int saved = errno;
        close();
        errno = saved;
        return false;
    }
    return true;
}

bool i2c_dev::set_slave(unsigned address)
{
    if (_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!_socket)
        return ioctl(_fd, I2C_SLAVE, static_cast<unsigned long>(address)) == 0;
    uint8_t payload[4];
    put_le32(payload, address);
    return request(I2C_SIM_ADDRESS, payload, sizeof payload) == 0;
}

ssize_t i2c_dev::write(const uint8_t* data, size_t length)
{
    if (_fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (!_socket)
        return ::write(_fd, data, length);
    return request(I2C_SIM_WRITE, data, length);
}

long i2c_dev::request(uint8_t op, const uint8_t* payload, size_t length)
{
    if (length > I2C_SIM_MAX_WRITE) {
        errno = EINVAL;
        return -1;
    }
    uint8_t packet[1 + I2C_SIM_MAX_WRITE];
    packet[0] = op;
    if (length)
        memcpy(packet + 1, payload, length);
    // A stand-in that has gone must fail the call, not raise SIGPIPE.
    if (send(_fd, packet, 1 + length, MSG_NOSIGNAL) != static_cast<ssize_t>(1 + length))
        return -1;
    // The spare byte exposes an overlong answer, which arrives as 5 bytes and is refused; in a
    // 4-byte buffer it would be cut unnoticed.
    uint8_t answer[I2C_SIM_ANSWER_SIZE + 1];
    ssize_t n = recv(_fd, answer, sizeof answer, 0);
    if (n != static_cast<ssize_t>(I2C_SIM_ANSWER_SIZE)) {
        if (n >= 0)
            errno = EPROTO;
        return -1;
    }
    int32_t result = static_cast<int32_t>(get_le32(answer));
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}
