#pragma once
// The sharing program's stand-in: it carries packets unchanged between the
// network and the unit's own bus, in both directions, and does nothing more.
// Datagrams that client units send to this unit reach the bus as client
// requests; every server message on the bus goes to the network's group.
//
// Two threads, one per direction; each reads with a bounded wait, so stop()
// ends both promptly. The transports are the caller's and outlive the relay.

#include "lib/transport/transport.h"

#include <atomic>
#include <stdint.h>
#include <thread>

class KelvaneRelay {
public:
    KelvaneRelay(Transport* network, Transport* bus);
    ~KelvaneRelay();
    KelvaneRelay(const KelvaneRelay&) = delete;
    KelvaneRelay& operator=(const KelvaneRelay&) = delete;

    void start();
    void stop();

    // Packets carried so far in each direction.
    uint32_t to_bus() const { return _to_bus; }
    uint32_t to_network() const { return _to_network; }

    // The bounded wait of each read.
    static constexpr uint32_t RECEIVE_MS = 100;

private:
    void carry(Transport* from, Transport* to, std::atomic<uint32_t>* count);

    Transport* _network;
    Transport* _bus;
    std::atomic<bool> _running;
    std::atomic<uint32_t> _to_bus;
    std::atomic<uint32_t> _to_network;
    std::thread _up;
    std::thread _down;
};
