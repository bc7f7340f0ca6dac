#pragma once
// The user-space packet bus behind tovbusd: one listening Unix SOCK_SEQPACKET
// socket, one connection per bus descriptor. It keeps what the programs rely
// on from the bus driver:
//   - packet boundaries (one write is one packet, one read one whole packet);
//   - blocking reads (a descriptor's read waits in its own socket);
//   - the largest packet, answered in the connect exchange (tovbus_socket.h);
//   - one server descriptor: a second server claim is refused;
//   - client packets go to the server, server packets to every client.
// Packets a descriptor has not read yet wait in a bounded queue of its own;
// when that queue is full the new packet is dropped for that descriptor alone
// and counted, so one slow reader never holds up the bus. Packets over the
// largest size and empty packets are dropped, logged and counted. A
// connection whose first packet is no valid hello is closed.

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
        bool want_out = false; // EPOLLOUT armed
    };

    void accept_peers(int listen_fd);
    void read_peer(peer& p);
    void write_peer(peer& p);
    void hello(peer& p, const uint8_t* data, size_t length);
    void route(peer& from, const uint8_t* data, size_t length);
    void deliver(peer& to, const uint8_t* data, size_t length);
    void watch_output(peer& p, bool on);
    void forget(unsigned int id);
    const char* name(const peer& p, char* buf, size_t size) const;

    const uint32_t _max_packet;
    const size_t _queue_limit;
    const bool _log_traffic;
    int _epoll;
    unsigned int _next_id;
    unsigned int _server_id; // 0: no server
    std::map<unsigned int, peer> _peers;
    std::vector<uint8_t> _buffer; // one packet more than the largest
    counters _stats;
};
