/*
 * Gives a power manager behind a device node or behind two socket connections the same ioctl and
 * read calls. Open settles the kind, and the other methods switch on it. On a socket, Ioctl
 * encodes the request, sends it and decodes the reply as one exchange under _lock, while events
 * have their own connection and take no lock.
 */
#include "drivers/linux_hx700/pman_device.h"

#include "lib/linux/pman_protocol.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kPmanPath[] = "/dev/pman";

// A SOCK_SEQPACKET connection to path, announced with its channel's hello.
int connect_channel(const std::string& path, uint8_t hello)
{
    sockaddr_un addr {};
    // A path as long as sun_path is refused too, since its closing zero must fit.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int r;
    do
        r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    // The hello must be the first packet, as it says which channel this connection is. close may
    // change errno, so the cause is kept across it.
    if (r != 0 || send(fd, &hello, 1, MSG_NOSIGNAL) != 1) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

PmanDevice::PmanDevice()
    : _kind(Kind::None)
    , _fd(-1)
    , _event_fd(-1)
    , _lock("pman")
{
}

PmanDevice::~PmanDevice()
{
    Close();
}

bool PmanDevice::Open()
{
    // Opening again first gives back the descriptors of the last time.
    Close();
    std::string path = os::fixed_path(kPmanPath);
    struct stat st { };
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        int requests = connect_channel(path, PMAN_HELLO_REQUESTS);
        if (requests < 0)
            return false;
        int events = connect_channel(path, PMAN_HELLO_EVENTS);
        if (events < 0) {
            // Both channels or none: the object stays at Kind::None when the second fails.
            close(requests);
            return false;
        }
        _kind = Kind::Socket;
        _fd = requests;
        _event_fd = events;
        return true;
    }
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    _kind = Kind::Character;
    _fd = fd;
    // One descriptor serves both uses; Close compares the two so as not to close it twice.
    _event_fd = fd;
    return true;
}

int PmanDevice::Ioctl(uint32_t request, void* data)
{
    switch (_kind) {
    case Kind::Character:
        return ioctl(_fd, static_cast<unsigned long>(request), data);
    case Kind::Socket:
        return SocketIoctl(request, data);
    case Kind::None:
        break;
    }
    errno = EBADF;
    return -1;
}

int PmanDevice::SocketIoctl(uint32_t request, void* data)
{
    uint8_t msg[PMAN_MAX_REQUEST];
    size_t length = pman_encode_request(request, data, msg);
    if (length == 0) {
        errno = EINVAL;
        return -1;
    }
    // Held from send to receive, so that each caller gets the reply to its own request.
    os::mutex_guard guard(_lock);
    ssize_t n;
    do
        n = send(_fd, msg, length, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(length)) {
        if (n >= 0)
            errno = EIO;
        return -1;
    }
    // The spare byte makes an overlong reply show as PMAN_MAX_REPLY + 1 bytes instead of being cut
    // to a plausible length.
    uint8_t reply[PMAN_MAX_REPLY + 1];
    do
        n = recv(_fd, reply, sizeof reply, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A closed peer gives 0 and leaves errno alone, so a cause is set here.
        if (n == 0)
            errno = EIO;
        return -1;
    }
    int32_t result = 0;
    int32_t error = 0;
    const uint8_t* out = nullptr;
    size_t size = pman_data_size(request);
    if (!pman_decode_reply(reply, static_cast<size_t>(n), size, &result, &error, &out)) {
        errno = EIO;
        return -1;
    }
    if (result < 0) {
        // A failure reported without a positive error number becomes EIO, so errno is not left at
        // 0.
        errno = error > 0 ? error : EIO;
        return -1;
    }
    // Reached on success alone; after a failure the caller's data is unchanged.
    if (data && size)
        memcpy(data, out, size);
    return result;
}

ssize_t PmanDevice::ReadEvent(uint8_t* record, size_t size)
{
    switch (_kind) {
    case Kind::Character:
        return read(_event_fd, record, size);
    case Kind::Socket:
        // One packet is one record; a longer one is cut to size.
        return recv(_event_fd, record, size, 0);
    case Kind::None:
        break;
    }
    errno = EBADF;
    return -1;
}

void PmanDevice::Shutdown()
{
    // A blocked recv returns 0 after this, while the descriptor number stays taken and cannot be
    // reused under the reader.
    if (_kind == Kind::Socket)
        shutdown(_event_fd, SHUT_RDWR);
}

void PmanDevice::Close()
{
    if (_event_fd >= 0 && _event_fd != _fd)
        close(_event_fd);
    if (_fd >= 0)
        close(_fd);
    _fd = -1;
    _event_fd = -1;
    _kind = Kind::None;
}
