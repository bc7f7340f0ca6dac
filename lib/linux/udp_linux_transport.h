#pragma once
// Transport between head units over the boat's IP network, one control
// protocol packet per UDP datagram.
//
// The serving end (the unit that shares its source) sends to the multicast
// group 225.0.0.37:8830 and receives on port 8831; its address thread
// "UDP_ADDR" answers discovery probes on port 9931. The client end finds a
// serving end with a broadcast probe ("Gidday" and its zero byte, to
// 192.168.0.255:9931), takes the SENDER of the first answer from another unit
// as the serving end, then sends to it on 8831 and listens to the group.
//
// The client end accepts only datagrams whose source is the serving end that
// discovery found: a second sharing unit or a stranger on the network never
// reaches the local bus. The peer is assumed single-homed (its answers follow
// the route back to the prober, its group messages the multicast route, both
// from the same address).
//
// One thread receives; senders may run on other threads. ReceivePacket takes
// no lock and allocates nothing, and waits in poll(), a cancellation point.
// Diagnostics go to standard output with their fixed texts; drops of foreign
// datagrams are logged at most once a second.

#include "lib/transport/transport.h"
#include "os/task.h"

#include <atomic>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

class UdpLinuxTransport : public Transport {
public:
    explicit UdpLinuxTransport(bool isServer);
    ~UdpLinuxTransport() override;

    // One datagram to the send address; the time-out is not used. Over
    // MAX_PACKET bytes nothing is sent and 0 returned.
    uint32_t SendPacket(uint8_t* data, uint32_t length, uint32_t timeout) override;
    // Waits up to timeout ms for one datagram; returns its length (cut to
    // size by the system), 0 at the time-out, on an error or for timeout 0.
    uint32_t ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout) override;
    uint32_t GetMaxPacketSize() override { return MAX_PACKET; }
    // Rebuilds both sockets (the client end discovers the serving end again,
    // for at most timeout ms) and returns whether the transport is connected.
    bool Synch(uint32_t timeout) override;

    // The serving end found by the last discovery (client end; zeros before).
    sockaddr_in serving_end() const { return _serving; }

    // This unit's IPv4 address (network byte order) as the discovery uses it:
    // of the interfaces whose name does not contain "lo", the last one with an
    // IPv4 address; 0 when there is none.
    static in_addr_t own_address();

    // Whether a datagram on the probe port is the probe, exactly.
    static bool is_probe(const void* data, size_t length);
    // The address a discovery answer names, as text ("" unless it has the
    // answer's 4 bytes); text holds at least INET_ADDRSTRLEN bytes.
    static void answer_text(const uint8_t* payload, size_t length, char* text);

    static constexpr uint32_t MAX_PACKET = 1500;
    static constexpr uint16_t GROUP_PORT = 8830;
    static constexpr uint16_t SERVER_PORT = 8831;
    static constexpr uint16_t ANSWER_PORT = 9930;
    static constexpr uint16_t PROBE_PORT = 9931;
    static constexpr const char* GROUP_ADDRESS = "225.0.0.37";
    static constexpr const char* BROADCAST_ADDRESS = "192.168.0.255";
    // "Gidday" with its terminating zero.
    static constexpr const char PROBE[7] = { 'G', 'i', 'd', 'd', 'a', 'y', '\0' };

private:
    static void address_thread_thunk(void* self);
    void address_thread();
    bool discover(uint32_t timeout);
    bool synch_server();
    bool synch_client(uint32_t timeout);
    void close_sockets();
    // Whether a datagram from `from` may pass (client end: the serving end only).
    bool accepted(const sockaddr_in& from);

    os::task* _address_thread;
    std::atomic<bool> _running;
    std::atomic<bool> _finished;
    sockaddr_in _serving;
    sockaddr_in _send_address;
    sockaddr_in _receive_address;
    std::atomic<int> _send_socket;
    std::atomic<int> _receive_socket;
    unsigned int _last_drop_log; // ticks of the last "dropped" line
    bool _drop_logged;
};

// The client end (isServer false) or the serving end, on the heap.
Transport* CreateUdpLinuxTransport(bool isServer);
