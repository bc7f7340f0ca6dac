#pragma once
// The user-space packet bus behind tovbusd: one listening Unix SOCK_SEQPACKET
// socket, one connection per bus descriptor. It keeps what the programs rely
// on from the bus driver:
//   - packet boundaries (one write is one packet, one read one whole packet);
//   - blocking reads (a descriptor's read waits in its own socket);
//   - the largest packet, answered in the connect exchange (tovbus_socket.h);
//   - one server descriptor: a second server claim is refused;
//   - client packets go to the server, server packets to every client.
// Packets a descriptor has not read yet wait in a bounded queue of its own.
// Toward the server nothing is dropped: while the server's queue is full the
// bus stops reading the clients' sockets, so a writing client blocks (or sees
// EAGAIN) as on the device whose buffer is full, and reading resumes once the
// server has taken packets. Toward a client that does not read, a new packet
// is dropped for that client alone and counted, so one idle client never holds
// up the others. Packets over the largest size and empty packets are dropped,
// logged and counted. A connection whose first packet is no valid hello is
// closed.

#include <deque>
#include <map>
#include <stddef.h>
#include <stdint.h>
#include <vector>

class tovbus_bus {
public:
    struct counters {
        uint64_t delivered = 0; // packets handed to a descriptor
        uint64_t queue_full = 0; // dropped because a reader's queue was full
        uint64_t oversize = 0; // dropped because over the largest packet
        uint64_t empty = 0; // empty packets dropped
        uint64_t no_server = 0; // client packets while no server was there
        uint64_t held = 0; // times a client's reading was held for a full server queue
        uint64_t bad_hello = 0; // connections refused at the exchange
    };

    tovbus_bus(uint32_t max_packet, size_t queue_limit, bool log_traffic);
    ~tovbus_bus();
    tovbus_bus(const tovbus_bus&) = delete;
    tovbus_bus& operator=(const tovbus_bus&) = delete;

    // Serves listen_fd until stop_fd becomes readable (a signalfd). Takes
    // ownership of neither. Returns false when the event loop failed.
    bool run(int listen_fd, int stop_fd);
    const counters& stats() const { return _stats; }

private:
    enum class role { pending, client, server };
    struct peer {
        int fd = -1;
        unsigned int id = 0;
        role kind = role::pending;
        std::deque<std::vector<uint8_t>> queue; // packets not yet taken by the socket
        uint64_t dropped = 0; // queue-full drops in the current streak
        bool want_out = false; // EPOLLOUT wanted
        bool held = false; // not read while the server's queue is full
        bool watched = true; // registered with epoll
    };

    void accept_peers(int listen_fd);
    void read_peer(peer& p);
    void write_peer(peer& p);
    void hello(peer& p, const uint8_t* data, size_t length);
    void route(peer& from, const uint8_t* data, size_t length);
    void deliver(peer& to, const uint8_t* data, size_t length);
    void watch_output(peer& p, bool on);
    void update_events(peer& p);
    bool server_full() const;
    void hold(peer& p);
    void release_held();
    void forget(unsigned int id);
    const char* name(const peer& p, char* buf, size_t size) const;

    const uint32_t _max_packet;
    const size_t _queue_limit;
    const bool _log_traffic;
    int _epoll;
    unsigned int _next_id;
    unsigned int _server_id; // 0: no server
    size_t _held_count; // clients held for the server's queue
    std::map<unsigned int, peer> _peers;
    std::vector<uint8_t> _buffer; // one packet more than the largest
    counters _stats;
};
