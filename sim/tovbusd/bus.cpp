/*
 * Relays whole packets between one server connection and its clients in a single epoll loop. A
 * connection starts as pending and takes its role from its first packet. Packets read after that
 * go straight to the receiver's socket or, when that is full, into the receiver's queue, which is
 * drained when the socket turns writable. A full server queue stops the reading of clients until
 * it has emptied or the server is gone. Reading a peer may erase it from the shared map, so peers
 * are looked up by id.
 */
#include "sim/tovbusd/bus.h"

#include "lib/linux/tovbus_socket.h"
#include "os/log.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// epoll tags of the two descriptors that are not peers (peer ids start at 1).
const uint64_t LISTEN_TAG = ~0ull;
const uint64_t STOP_TAG = ~0ull - 1;

// Packets read from one connection per wake-up, so that a busy writer cannot
// starve the others.
const int READ_BURST = 32;

// At most 32 bytes are shown, three characters each: a 40-byte packet gives 96 characters and then
// the dots.
std::string hex(const uint8_t* data, size_t length)
{
    const size_t shown = length < 32 ? length : 32;
    std::string text;
    char byte[4];
    for (size_t i = 0; i < shown; ++i) {
        snprintf(byte, sizeof byte, " %02x", data[i]);
        text += byte;
    }
    if (shown < length)
        text += " ...";
    return text;
}

} // namespace

// A failed epoll_create1 leaves a negative _epoll, with which run refuses to start. Ids begin at 1
// because 0 in _server_id means that no server is connected.
tovbus_bus::tovbus_bus(uint32_t max_packet, size_t queue_limit, bool log_traffic)
    : _max_packet(max_packet)
    , _queue_limit(queue_limit)
    , _log_traffic(log_traffic)
    , _epoll(epoll_create1(EPOLL_CLOEXEC))
    , _next_id(1)
    , _server_id(0)
    , _held_count(0)
    , _buffer(static_cast<size_t>(max_packet) + 1)
{
}

tovbus_bus::~tovbus_bus()
{
    for (auto& entry : _peers)
        close(entry.second.fd);
    if (_epoll >= 0)
        close(_epoll);
}

const char* tovbus_bus::name(const peer& p, char* buf, size_t size) const
{
    const char* kind = p.kind == role::server ? "server" : p.kind == role::client ? "client" : "peer";
    snprintf(buf, size, "%s %u", kind, p.id);
    return buf;
}

bool tovbus_bus::run(int listen_fd, int stop_fd)
{
    if (_epoll < 0) {
        os::log("tovbusd: epoll: %s", strerror(errno));
        return false;
    }
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = LISTEN_TAG;
    if (epoll_ctl(_epoll, EPOLL_CTL_ADD, listen_fd, &ev) != 0)
        return false;
    ev.data.u64 = STOP_TAG;
    if (epoll_ctl(_epoll, EPOLL_CTL_ADD, stop_fd, &ev) != 0)
        return false;

    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(_epoll, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            os::log("tovbusd: epoll_wait: %s", strerror(errno));
            return false;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            // Stopping ends the round at once: later events in the batch and packets still queued
            // are left unhandled.
            if (tag == STOP_TAG)
                return true;
            if (tag == LISTEN_TAG) {
                accept_peers(listen_fd);
                continue;
            }
            const unsigned int id = static_cast<unsigned int>(tag);
            auto it = _peers.find(id);
            if (it == _peers.end())
                continue; // forgotten earlier in this round
            const uint32_t what = events[i].events;
            if (what & EPOLLOUT)
                write_peer(it->second);
            // A hang-up is handled by reading, so packets sent before it can still be routed
            // before recv shows the end and the peer is forgotten.
            if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                it = _peers.find(id);
                if (it == _peers.end())
                    continue;
                if (!it->second.held) {
                    read_peer(it->second);
                } else if (what & (EPOLLHUP | EPOLLERR)) {
                    // A held client that hung up: epoll reports that without
                    // being asked. Its packets are read once it is released.
                    epoll_ctl(_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
                    it->second.watched = false;
                }
            }
        }
    }
}

void tovbus_bus::accept_peers(int listen_fd)
{
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                os::log("tovbusd: accept: %s", strerror(errno));
            return;
        }
        peer p;
        p.fd = fd;
        p.id = _next_id++;
        if (_next_id == 0)
            _next_id = 1;
        epoll_event ev {};
        ev.events = EPOLLIN | EPOLLRDHUP;
        // The tag is the id, not the descriptor: the kernel reuses closed descriptor numbers, so a
        // leftover event in the batch could otherwise be taken for one of a new connection.
        ev.data.u64 = p.id;
        if (epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            os::log("tovbusd: epoll_ctl: %s", strerror(errno));
            close(fd);
            continue;
        }
        _peers.emplace(p.id, std::move(p));
    }
}

void tovbus_bus::read_peer(peer& p)
{
    const unsigned int id = p.id;
    char who[32];
    for (int i = 0; i < READ_BURST; ++i) {
        // Checked before recv, so that a packet the server has no room for stays in the client's
        // own socket. It is checked again for each packet, because the previous one may have
        // filled the queue.
        if (p.kind == role::client && server_full()) {
            hold(p);
            return;
        }
        // MSG_TRUNC makes recv return the packet's real length even when it exceeds the buffer, so
        // an oversize packet is recognised and logged with its true size.
        ssize_t n = recv(p.fd, _buffer.data(), _buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            forget(id);
            return;
        }
        if (n == 0) {
            // On a SEQPACKET socket an empty packet and the peer's end both
            // read as 0. While the peer is there it was an empty packet, which
            // the bus does not carry; once it has hung up, it is the end unless
            // more packets are still waiting.
            pollfd pfd { p.fd, POLLRDHUP, 0 };
            const bool hung_up = poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
            char next;
            if (hung_up && recv(p.fd, &next, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) {
                forget(id);
                return;
            }
            ++_stats.empty;
            os::log("tovbusd: dropped an empty packet from %s", name(p, who, sizeof who));
            continue;
        }
        const size_t length = static_cast<size_t>(n);
        if (p.kind == role::pending) {
            hello(p, _buffer.data(), length);
            // hello may have erased the peer, which leaves p dangling, so the id copied at the
            // start is used to find out.
            if (_peers.find(id) == _peers.end())
                return;
            continue;
        }
        if (length > _max_packet) {
            ++_stats.oversize;
            os::log("tovbusd: dropped a %zu-byte packet from %s (largest %u)", length,
                name(p, who, sizeof who), _max_packet);
            continue;
        }
        route(p, _buffer.data(), length);
    }
}

// The role is set only after the reply was sent in full, so a peer whose reply fails never takes
// the server's place and leaves no disconnect line in the log. A second server is sent a reply
// made with 0 as the largest packet before it is closed.
void tovbus_bus::hello(peer& p, const uint8_t* data, size_t length)
{
    uint8_t reply[TOVBUS_HELLO_REPLY_SIZE];
    if (length != 1 || (data[0] != TOVBUS_HELLO_CLIENT && data[0] != TOVBUS_HELLO_SERVER)) {
        ++_stats.bad_hello;
        os::log("tovbusd: peer %u sent no hello (%zu bytes), closing it", p.id, length);
        forget(p.id);
        return;
    }
    const bool server = data[0] == TOVBUS_HELLO_SERVER;
    if (server && _server_id != 0) {
        ++_stats.bad_hello;
        os::log("tovbusd: peer %u refused: server %u already holds the bus", p.id, _server_id);
        tovbus_encode_hello_reply(0, reply);
        send(p.fd, reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL);
        forget(p.id);
        return;
    }
    tovbus_encode_hello_reply(_max_packet, reply);
    if (send(p.fd, reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply)) {
        forget(p.id);
        return;
    }
    p.kind = server ? role::server : role::client;
    if (server)
        _server_id = p.id;
    os::log("tovbusd: %s %u connected", server ? "server" : "client", p.id);
}

void tovbus_bus::route(peer& from, const uint8_t* data, size_t length)
{
    char who[32];
    if (from.kind == role::client) {
        auto server = _peers.find(_server_id);
        if (server == _peers.end()) {
            ++_stats.no_server;
            if (_log_traffic)
                os::log("tovbusd: %s -> (no server): %zu bytes%s", name(from, who, sizeof who), length,
                    hex(data, length).c_str());
            return;
        }
        if (_log_traffic)
            os::log("tovbusd: %s -> server: %zu bytes%s", name(from, who, sizeof who), length,
                hex(data, length).c_str());
        deliver(server->second, data, length);
        return;
    }
    size_t clients = 0;
    // Pending peers are passed over, so the hello reply is the first packet a client gets. deliver
    // erases no peer, which keeps this loop's iterator valid.
    for (auto& entry : _peers) {
        if (entry.second.kind != role::client)
            continue;
        deliver(entry.second, data, length);
        ++clients;
    }
    if (_log_traffic)
        os::log("tovbusd: server -> %zu clients: %zu bytes%s", clients, length, hex(data, length).c_str());
}

// False without a server, so clients go on being read and route counts their packets under
// no_server.
bool tovbus_bus::server_full() const
{
    auto server = _peers.find(_server_id);
    return server != _peers.end() && server->second.queue.size() >= _queue_limit;
}

void tovbus_bus::hold(peer& p)
{
    // A second hold must not raise _held_count, which has to match the number of held peers:
    // release_held skips its scan when it is 0.
    if (p.held)
        return;
    p.held = true;
    ++_held_count;
    ++_stats.held;
    update_events(p);
}

void tovbus_bus::release_held()
{
    if (_held_count == 0)
        return;
    for (auto& entry : _peers) {
        peer& p = entry.second;
        if (!p.held)
            continue;
        // Nothing is read here: epoll is level-triggered, so once EPOLLIN is back a later wait
        // reports the packets that are still there.
        p.held = false;
        update_events(p);
    }
    _held_count = 0;
}

void tovbus_bus::deliver(peer& to, const uint8_t* data, size_t length)
{
    // A direct send is tried only with an empty queue; otherwise this packet would overtake those
    // waiting.
    if (to.queue.empty()) {
        ssize_t n = send(to.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(length)) {
            ++_stats.delivered;
            return;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return; // going away; its hang-up is handled when it is read
    }
    // With a limit of 3, three packets wait and a fourth is dropped. Only the first drop of a
    // streak is logged here; write_peer logs the total once the queue is empty.
    if (to.queue.size() >= _queue_limit) {
        ++_stats.queue_full;
        if (to.dropped++ == 0) {
            char who[32];
            os::log("tovbusd: %s is not reading, dropping its packets", name(to, who, sizeof who));
        }
        return;
    }
    to.queue.emplace_back(data, data + length);
    watch_output(to, true);
}

void tovbus_bus::write_peer(peer& p)
{
    while (!p.queue.empty()) {
        const std::vector<uint8_t>& packet = p.queue.front();
        ssize_t n = send(p.fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n == static_cast<ssize_t>(packet.size()))
            ++_stats.delivered;
        p.queue.pop_front();
    }
    watch_output(p, false);
    // Held clients resume when the queue is empty, not as soon as one place is free: with a limit
    // of 3 they stop at three waiting packets and go on at none.
    if (p.id == _server_id)
        release_held();
    if (p.dropped != 0) {
        char who[32];
        os::log("tovbusd: %s reads again; %llu packets were dropped for it", name(p, who, sizeof who),
            static_cast<unsigned long long>(p.dropped));
        p.dropped = 0;
    }
}

// EPOLLOUT is wanted only while packets wait. Left on for a socket with room, it would wake the
// loop again and again with nothing to send.
void tovbus_bus::watch_output(peer& p, bool on)
{
    if (p.want_out == on)
        return;
    p.want_out = on;
    update_events(p);
}

// A held peer with no queued packets is registered for no events, yet epoll still reports its
// hang-up. If run has removed it for that reason, it is added again here, and epoll then reports
// the hang-up anew.
void tovbus_bus::update_events(peer& p)
{
    epoll_event ev {};
    ev.events = (p.held ? 0u : EPOLLIN | EPOLLRDHUP) | (p.want_out ? EPOLLOUT : 0u);
    ev.data.u64 = p.id;
    if (p.watched) {
        epoll_ctl(_epoll, EPOLL_CTL_MOD, p.fd, &ev);
    } else if (epoll_ctl(_epoll, EPOLL_CTL_ADD, p.fd, &ev) == 0) {
        p.watched = true;
    }
}

// The id is taken by value because callers pass p.id from the very entry erased here; their
// reference to the peer is dead afterwards. Packets still in the peer's queue are discarded with
// it.
void tovbus_bus::forget(unsigned int id)
{
    auto it = _peers.find(id);
    if (it == _peers.end())
        return;
    peer& p = it->second;
    if (p.kind != role::pending) {
        char who[32];
        os::log("tovbusd: %s disconnected", name(p, who, sizeof who));
    }
    if (p.held)
        --_held_count;
    if (p.watched)
        epoll_ctl(_epoll, EPOLL_CTL_DEL, p.fd, nullptr);
    close(p.fd);
    _peers.erase(it);
    if (id == _server_id) {
        // Held clients' packets now meet no server, as any others would.
        _server_id = 0;
        release_held();
    }
}
