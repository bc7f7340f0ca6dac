/*
 * Carries packets as UDP datagrams between a serving end, which sends to a multicast group, and
 * client ends, which send straight to the serving end they discovered. Synch has to succeed before
 * packets flow both ways: it rebuilds the two sockets and the send address that SendPacket and
 * ReceivePacket then use through atomic descriptors. On the client end Synch first runs discover,
 * which broadcasts a probe and stores the answering unit in _serving; accepted later checks
 * incoming datagrams against it. On the serving end a separate thread, started by the constructor,
 * answers those probes whether or not Synch has run, until the destructor clears _running and
 * waits for _finished.
 */
#include "lib/linux/udp_linux_transport.h"

#include "os/log.h"
#include "os/os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Largest datagram the address thread reads.
constexpr size_t PROBE_BUFFER = 512;
// How long the address thread waits for a probe before it checks its flag.
constexpr int ADDRESS_POLL_MS = 200;
// The destructor's step while it waits for the address thread.
constexpr unsigned DESTRUCTOR_STEP_MS = 100;
// At most one "dropped" line per this many ms.
constexpr unsigned DROP_LOG_MS = 1000;

// The address is expected in network byte order and the port in host order; only the port is
// converted here. Port 8831 (0x227F) is stored as the bytes 22 7F.
sockaddr_in make_address(in_addr_t address, uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

// Takes the descriptor by reference and leaves -1 in it, so closing the same variable twice does
// nothing the second time.
void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A UDP socket, non-blocking when asked; -1 with "socket failed" printed.
int udp_socket(bool nonblocking)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        printf("socket failed:%s\n", strerror(errno));
        fflush(stdout);
    }
    return fd;
}

// Binds fd to any local address at port; prints "Bind Failed" and closes it
// on failure.
bool bind_any(int& fd, uint16_t port)
{
    sockaddr_in a = make_address(htonl(INADDR_ANY), port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return true;
    printf("Bind Failed:%s\n", strerror(errno));
    fflush(stdout);
    close_fd(fd);
    return false;
}

// Milliseconds left until deadline (ticks), 0 once it has passed.
int time_left(unsigned int deadline)
{
    // The unsigned difference read as signed stays right when the tick counter wraps: deadline 5
    // with ticks at 0xFFFFFFFB gives 10 ms left. It holds for deadlines less than 2^31 ms ahead;
    // one further off counts as already passed.
    int left = static_cast<int>(deadline - os::ticks());
    return left > 0 ? left : 0;
}

} // namespace

// Before C++17 a static constexpr array whose address is used, as memcmp and sendto do here, needs
// this definition outside the class.
constexpr char UdpLinuxTransport::PROBE[7];

bool UdpLinuxTransport::is_probe(const void* data, size_t length)
{
    // The length is compared first, so memcmp never reads past a short datagram. "Gidday" without
    // its zero byte has 6 bytes, not 7, and is refused.
    return length == sizeof PROBE && memcmp(data, PROBE, sizeof PROBE) == 0;
}

void UdpLinuxTransport::answer_text(const uint8_t* payload, size_t length, char* text)
{
    text[0] = '\0';
    if (length == sizeof(in_addr_t))
        inet_ntop(AF_INET, payload, text, INET_ADDRSTRLEN);
}

UdpLinuxTransport::UdpLinuxTransport(bool isServer)
    : Transport(isServer)
    , _address_thread(nullptr)
    , _running(false)
    , _finished(true)
    , _serving(make_address(0, 0))
    , _send_address(make_address(0, 0))
    , _receive_address(make_address(0, 0))
    , _send_socket(-1)
    , _receive_socket(-1)
    , _last_drop_log(0)
    , _drop_logged(false)
{
    if (!_isServer)
        return;
    // Both flags are set before the thread exists. Set afterwards, _running could be read as false
    // and end the thread at once, and _finished could overwrite the true the thread had already
    // stored.
    _running = true;
    _finished = false;
    _address_thread = new os::task(address_thread_thunk, this, 15, 8192, "UDP_ADDR");
}

UdpLinuxTransport::~UdpLinuxTransport()
{
    // The thread sees the cleared flag after at most one 200 ms poll, or once the probe in hand is
    // dealt with. The object has to outlive it, because the thread reads _running and writes
    // _finished.
    if (_address_thread) {
        _running = false;
        while (!_finished)
            os::sleep(DESTRUCTOR_STEP_MS);
        delete _address_thread;
    }
    close_sockets();
}

void UdpLinuxTransport::close_sockets()
{
    // The descriptor is swapped for -1 before it is closed, so a send or receive that loads it
    // from then on finds no socket rather than a closed number.
    int fd = _send_socket.exchange(-1);
    close_fd(fd);
    fd = _receive_socket.exchange(-1);
    close_fd(fd);
}

uint32_t UdpLinuxTransport::SendPacket(uint8_t* data, uint32_t length, uint32_t)
{
    if (length > MAX_PACKET)
        return 0;
    // Before the first Synch the descriptor is -1; sendto then fails and the caller gets 0, as for
    // any other send error.
    ssize_t n = sendto(_send_socket.load(), data, length, 0,
        reinterpret_cast<const sockaddr*>(&_send_address), sizeof _send_address);
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

bool UdpLinuxTransport::accepted(const sockaddr_in& from)
{
    // Only the address is compared, not the port: the serving end sends from an unbound socket, so
    // its source port is chosen by the system and differs from SERVER_PORT.
    if (_isServer || from.sin_addr.s_addr == _serving.sin_addr.s_addr)
        return true;
    unsigned int now = os::ticks();
    // The flag marks that a line was logged at all, since a tick value of 0 could be a real time.
    // The unsigned difference also survives a wrap of the counter.
    if (!_drop_logged || now - _last_drop_log >= DROP_LOG_MS) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        os::log("Server:: Dropped a datagram from %s:%d: not the sharing unit", text, ntohs(from.sin_port));
        _last_drop_log = now;
        _drop_logged = true;
    }
    return false;
}

uint32_t UdpLinuxTransport::ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout)
{
    if (timeout == 0)
        return 0;
    // The deadline is fixed once, so interrupted polls and dropped datagrams do not lengthen the
    // wait: with a timeout of 500, a stranger's datagram after 200 ms leaves 300.
    unsigned int deadline = os::ticks() + timeout;
    for (;;) {
        int left = time_left(deadline);
        if (left == 0)
            return 0;
        int fd = _receive_socket.load();
        // Sleeping out the remaining time keeps a receive loop from spinning without a socket. A
        // socket that Synch opens meanwhile is used from the next call on.
        if (fd < 0) {
            // Not synchronised: nothing to read until the caller synchs.
            os::sleep(static_cast<unsigned>(left));
            return 0;
        }
        pollfd p = { fd, POLLIN, 0 };
        int ready = poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "rx error: %s\n", strerror(errno));
            return 0;
        }
        // Covers both a poll that ran out and one interrupted by a signal; the top of the loop
        // decides whether time is left.
        if (ready <= 0)
            continue;
        socklen_t address_size = sizeof _receive_address;
        // poll can report a datagram that the system then discards, for instance for a bad
        // checksum. Without MSG_DONTWAIT the read could then block past the deadline; this way it
        // fails with EAGAIN and the loop goes on.
        ssize_t n = recvfrom(
            fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&_receive_address), &address_size);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            fprintf(stderr, "rx error: %s\n", strerror(errno));
            return 0;
        }
        // A refused datagram has already been written to the buffer, so the buffer's content means
        // something only when the result is above 0. An accepted empty datagram returns 0, just
        // like a time-out.
        if (!accepted(_receive_address))
            continue;
        return static_cast<uint32_t>(n);
    }
}

bool UdpLinuxTransport::Synch(uint32_t timeout)
{
    _connected = false;
    _connected = _isServer ? synch_server() : synch_client(timeout);
    return _connected;
}

bool UdpLinuxTransport::synch_server()
{
    close_sockets();
    int send_fd = udp_socket(false);
    if (send_fd < 0)
        return false;
    // The address is written before the descriptor is published, so a sender that loads the new
    // socket also finds the address that belongs to it.
    _send_address = make_address(inet_addr(GROUP_ADDRESS), GROUP_PORT);
    _send_socket = send_fd;

    int receive_fd = udp_socket(true);
    // bind_any closes the socket itself when it fails, so nothing is left open here. The send
    // socket stays in its member and is closed by the next Synch or the destructor.
    if (receive_fd < 0 || !bind_any(receive_fd, SERVER_PORT))
        return false;
    _receive_socket = receive_fd;
    return true;
}

bool UdpLinuxTransport::synch_client(uint32_t timeout)
{
    // Discovery comes before close_sockets, so when no serving end answers, the old sockets stay
    // open although _connected is already false.
    if (!discover(timeout))
        return false;
    close_sockets();
    int send_fd = udp_socket(false);
    if (send_fd < 0)
        return false;
    _send_address = make_address(_serving.sin_addr.s_addr, SERVER_PORT);
    _send_socket = send_fd;

    int receive_fd = udp_socket(true);
    if (receive_fd < 0)
        return false;
    // SO_REUSEADDR has to be set before bind to have an effect there. It lets several sockets on
    // one host share GROUP_PORT, provided each of them sets it.
    int on = 1;
    if (setsockopt(receive_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        printf("Sock reuse failed:%s\n", strerror(errno));
        fflush(stdout);
        close_fd(receive_fd);
        return false;
    }
    if (!bind_any(receive_fd, GROUP_PORT))
        return false;
    // INADDR_ANY leaves the choice of interface to the system. The membership ends with the
    // socket, so every Synch has to join again.
    ip_mreq group;
    group.imr_multiaddr.s_addr = inet_addr(GROUP_ADDRESS);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(receive_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        printf("setsockopt failed:%s\n", strerror(errno));
        fflush(stdout);
        close_fd(receive_fd);
        return false;
    }
    _receive_socket = receive_fd;
    return true;
}

bool UdpLinuxTransport::discover(uint32_t timeout)
{
    // The probe leaves from a port of the system's choosing: the answer goes
    // to ANSWER_PORT whatever the source port, and a unit that serves as well
    // keeps PROBE_PORT for its own address thread.
    int probe = udp_socket(false);
    if (probe < 0)
        return false;
    // A failure here is only printed; without the option the broadcast below is refused by sendto,
    // and that ends the discovery.
    int on = 1;
    if (setsockopt(probe, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        perror("setsockopt - SO_SOCKET ");
    if (!bind_any(probe, 0))
        return false;
    sockaddr_in destination = make_address(0, PROBE_PORT);
    if (inet_aton(BROADCAST_ADDRESS, &destination.sin_addr) == 0) {
        fprintf(stderr, "inet_aton() failed\n");
        close_fd(probe);
        return false;
    }
    // The answer port is bound before the probe leaves, since an answer that arrived earlier would
    // find no socket and be lost.
    int answer = udp_socket(true);
    if (answer < 0 || !bind_any(answer, ANSWER_PORT)) {
        close_fd(probe);
        return false;
    }
    if (sendto(probe, PROBE, sizeof PROBE, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination)
        < 0) {
        fprintf(stderr, "sendto() failed: %s\n", strerror(errno));
        close_fd(probe);
        close_fd(answer);
        return false;
    }

    in_addr_t own = own_address();
    unsigned int deadline = os::ticks() + timeout;
    bool found = false;
    while (!found) {
        int left = time_left(deadline);
        if (left == 0)
            break;
        pollfd p = { answer, POLLIN, 0 };
        if (poll(&p, 1, left) <= 0)
            continue;
        uint8_t payload[4] = { 0, 0, 0, 0 };
        sockaddr_in sender;
        socklen_t sender_size = sizeof sender;
        ssize_t n = recvfrom(
            answer, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                printf("errno:%d\n", errno);
            continue;
        }
        char from[INET_ADDRSTRLEN] = "";
        char answered[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &sender.sin_addr, from, sizeof from);
        answer_text(payload, static_cast<size_t>(n), answered);
        printf(
            "Client Received packet from %s:%d\nServer addr: %s\n\n", from, ntohs(sender.sin_port), answered);
        fflush(stdout);
        if (sender.sin_addr.s_addr == own)
            continue; // this unit's own serving end
        // The sender's port is kept too but not used for sending: synch_client takes only the
        // address and pairs it with SERVER_PORT.
        _serving = sender;
        found = true;
    }
    close_fd(probe);
    close_fd(answer);
    return found;
}

void UdpLinuxTransport::address_thread_thunk(void* self)
{
    static_cast<UdpLinuxTransport*>(self)->address_thread();
}

void UdpLinuxTransport::address_thread()
{
    int fd = udp_socket(true);
    // When the bind fails, fd becomes -1: the loop is skipped, but _finished is still set below,
    // without which the destructor would wait forever.
    if (fd >= 0)
        bind_any(fd, PROBE_PORT);
    unsigned int last_ignored_log = 0;
    bool ignored_logged = false;
    while (fd >= 0 && _running) {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, ADDRESS_POLL_MS) <= 0)
            continue;
        char data[PROBE_BUFFER];
        sockaddr_in prober;
        socklen_t prober_size = sizeof prober;
        ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&prober), &prober_size);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                printf("errno:%d\n", errno);
                fflush(stdout);
            }
            continue;
        }
        char from[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &prober.sin_addr, from, sizeof from);
        if (!is_probe(data, static_cast<size_t>(n))) {
            unsigned int now = os::ticks();
            if (!ignored_logged || now - last_ignored_log >= DROP_LOG_MS) {
                os::log("Server:: Ignored a datagram of %d bytes from %s:%d: not a probe",
                    static_cast<int>(n), from, ntohs(prober.sin_port));
                last_ignored_log = now;
                ignored_logged = true;
            }
            continue;
        }
        // Looked up for each probe, so a changed interface address shows in the next answer.
        in_addr_t own = own_address();
        printf("Received packet from %s:%d\nData: %s\n", from, ntohs(prober.sin_port), PROBE);
        sockaddr_in back = make_address(prober.sin_addr.s_addr, ANSWER_PORT);
        if (sendto(fd, &own, sizeof own, 0, reinterpret_cast<sockaddr*>(&back), sizeof back) < 0) {
            // One prober without a route back must not end discovery for all.
            fprintf(stderr, "sendto() failed: %s\n", strerror(errno));
            fflush(stdout);
            continue;
        }
        printf("ipaddress:0x%08X\n\n", static_cast<unsigned>(own));
        fflush(stdout);
    }
    if (fd >= 0)
        close(fd);
    // This has to stay the thread's last use of the object, because the destructor goes on as soon
    // as it sees the flag.
    _finished = true;
}

in_addr_t UdpLinuxTransport::own_address()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    in_addr_t own = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) {
            printf("%s ifa_addr == NULL\n", i->ifa_name);
            continue;
        }
        if (i->ifa_addr->sa_family != AF_INET || strstr(i->ifa_name, "lo"))
            continue;
        char host[NI_MAXHOST];
        // The text is only for the printed line. A failure still ends the scan, with the address
        // found so far, and leaves by break so that the list is freed.
        int rc = getnameinfo(i->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            printf("getnameinfo() failed: %s\n", gai_strerror(rc));
            break;
        }
        printf("address: <%s>\n", host);
        // Copied out: a struct sockaddr may be less aligned than sockaddr_in.
        sockaddr_in address;
        memcpy(&address, i->ifa_addr, sizeof address);
        own = address.sin_addr.s_addr;
    }
    fflush(stdout);
    freeifaddrs(list);
    return own;
}

Transport* CreateUdpLinuxTransport(bool isServer)
{
    return new UdpLinuxTransport(isServer);
}
