#include "lib/linux/tovbus_linux_transport.h"

#include "lib/linux/tovbus_socket.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const TOVBUS_DEVICE = "/dev/tovbus";

// How long the connect exchange with the user-space bus may take.
const int HELLO_TIMEOUT_MS = 2000;
// Pause of a receive once the user-space bus has ended, so that a receive
// loop does not spin on a dead socket.
const unsigned int BUS_GONE_BACKOFF_MS = 100;

} // namespace

TovbusTransport::TovbusTransport(bool isServer)
    : Transport(isServer)
    , _path(os::fixed_path(TOVBUS_DEVICE))
    , _fp(-1)
    , _max_payload(0)
    , _socket(false)
    , _retry(false)
    , _gone(false)
    , _failing(false)
    , _last_attempt(0)
{
    struct stat st { };
    const bool found = stat(_path.c_str(), &st) == 0;
    _socket = found && S_ISSOCK(st.st_mode);
    // A host root without the bus's device: the user-space bus may come later.
    _retry = os::under_root() && (!found || _socket);
    if (_retry) {
        _socket = true;
        try_connect();
        return;
    }
    if (found && open_device(_path))
        _connected = true;
}

TovbusTransport::~TovbusTransport()
{
    if (_fp >= 0)
        close(_fp);
}

bool TovbusTransport::open_device(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        os::log("Error:: tovbus: cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    int max_payload = 0;
    if (ioctl(fd, TOVBUS_IOCTL_GET_MAX_PACKET, &max_payload) != 0 || max_payload <= 0) {
        os::log("Error:: tovbus: %s reports no packet size", path.c_str());
        close(fd);
        return false;
    }
    if (_isServer && ioctl(fd, TOVBUS_IOCTL_SET_SERVER, 0) != 0) {
        os::log("Error:: tovbus: server role refused by %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    _fp = fd;
    _max_payload = max_payload;
    return true;
}

int TovbusTransport::open_socket(const std::string& path, bool quiet)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        if (!quiet)
            os::log("Error:: tovbus: path too long: %s", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!quiet)
            os::log("Error:: tovbus: socket: %s", strerror(errno));
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (!quiet)
            os::log("Error:: tovbus: no bus at %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    // The two ioctls of the device, as one exchange.
    uint8_t hello = _isServer ? TOVBUS_HELLO_SERVER : TOVBUS_HELLO_CLIENT;
    uint8_t reply[TOVBUS_HELLO_REPLY_SIZE + 1];
    pollfd pfd { fd, POLLIN, 0 };
    ssize_t got = -1;
    if (send(fd, &hello, 1, MSG_NOSIGNAL) == 1 && poll(&pfd, 1, HELLO_TIMEOUT_MS) == 1)
        got = recv(fd, reply, sizeof(reply), 0);
    uint32_t max_payload
        = got == static_cast<ssize_t>(TOVBUS_HELLO_REPLY_SIZE) ? tovbus_decode_hello_reply(reply) : 0;
    if (max_payload == 0 || max_payload > INT_MAX) {
        if (got == static_cast<ssize_t>(TOVBUS_HELLO_REPLY_SIZE) && _isServer) {
            os::log("Error:: tovbus: server role refused by %s", path.c_str());
            _retry = false;
        } else if (!quiet) {
            os::log("Error:: tovbus: no answer from the bus at %s", path.c_str());
        }
        close(fd);
        return -1;
    }
    _max_payload = static_cast<int>(max_payload);
    return fd;
}

bool TovbusTransport::try_connect()
{
    std::lock_guard<std::mutex> lock(_connect_mtx);
    if (_connected)
        return true;
    if (_last_attempt != 0 && os::ticks() - _last_attempt < RETRY_MS)
        return false;
    int fd = open_socket(_path, _failing);
    // Counted from the attempt's end: an answer that never came took its
    // own time-out already.
    const unsigned int end = os::ticks();
    _last_attempt = end ? end : 1;
    if (fd < 0) {
        if (!_retry)
            return false;
        if (!_failing)
            os::log("tovbus: trying again every %u ms", RETRY_MS);
        _failing = true;
        return false;
    }
    if (_fp < 0) {
        _fp = fd;
    } else {
        // Senders keep using the old number: it now names the new connection.
        if (dup3(fd, _fp, O_CLOEXEC) < 0) {
            os::log("Error:: tovbus: dup3: %s", strerror(errno));
            close(fd);
            return false;
        }
        close(fd);
    }
    if (_failing || _gone)
        os::log("tovbus: connected to the bus at %s", _path.c_str());
    _failing = false;
    _gone = false;
    _connected = true;
    return true;
}

void TovbusTransport::bus_gone()
{
    std::lock_guard<std::mutex> lock(_connect_mtx);
    if (!_gone.exchange(true))
        os::log("Error:: tovbus: the bus closed the connection");
    _connected = false;
}

uint32_t TovbusTransport::SendPacket(uint8_t* data, uint32_t length, uint32_t /*timeout*/)
{
    if (_fp < 0 || length == 0 || length > static_cast<uint32_t>(_max_payload))
        return 0;
    // On the socket a write to a bus that has ended must fail, not raise SIGPIPE.
    ssize_t n = _socket ? send(_fp, data, length, MSG_NOSIGNAL) : write(_fp, data, length);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t TovbusTransport::ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t /*timeout*/)
{
    if (buffer == nullptr || size == 0)
        return 0;
    if (_retry && !_connected && !try_connect()) {
        if (!_retry)
            return 0;
        os::sleep(RETRY_MS);
        return 0;
    }
    if (_fp < 0)
        return 0;
    if (_gone) {
        os::sleep(BUS_GONE_BACKOFF_MS);
        return 0;
    }
    if (!_socket) {
        ssize_t n = read(_fp, buffer, size);
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    // MSG_TRUNC reports the packet's full length, so a packet cut short by a
    // small buffer is dropped rather than passed on as if it were whole.
    ssize_t n = recv(_fp, buffer, size, MSG_TRUNC);
    if (n == 0) {
        // The bus never delivers empty packets: the user-space bus has ended.
        bus_gone();
        os::sleep(BUS_GONE_BACKOFF_MS);
        return 0;
    }
    if (n < 0)
        return 0;
    if (static_cast<size_t>(n) > size) {
        os::log("Error:: tovbus: dropped a %d-byte packet (buffer %u)", static_cast<int>(n), size);
        return 0;
    }
    return static_cast<uint32_t>(n);
}

uint32_t TovbusTransport::GetMaxPacketSize()
{
    // Before the first connection: the size the user-space bus starts with.
    if (_retry && _max_payload == 0)
        return TOVBUS_DEFAULT_MAX_PACKET;
    return static_cast<uint32_t>(_max_payload);
}

bool TovbusTransport::Synch(uint32_t timeout)
{
    if (!_retry)
        return _connected;
    // A program that only sends learns of the bus's end here.
    pollfd pfd { _fp, POLLRDHUP, 0 };
    if (_connected && poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        bus_gone();
    const unsigned int start = os::ticks();
    for (;;) {
        if (try_connect())
            return true;
        if (!_retry)
            return false;
        const unsigned int spent = os::ticks() - start;
        if (spent >= timeout)
            return false;
        const unsigned int left = timeout - spent;
        os::sleep(left < RETRY_MS ? left : RETRY_MS);
    }
}

Transport* CreateTovbusTransport(bool isServer)
{
    return new TovbusTransport(isServer);
}
