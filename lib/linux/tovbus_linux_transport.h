#pragma once
// Transport over the packet bus "/dev/tovbus": one packet per read and write.
// The bus delivers client packets to the server descriptor and server packets
// to every client descriptor; packets carry no addresses.
//
// At the device path the transport finds either the bus driver's character
// device or, on a development host, the socket of the user-space bus (see
// tovbus_socket.h). On the unit, nothing there means no bus: the transport
// stays unconnected, reports a largest packet of 0, and send and receive
// return 0 at once.
//
// Under a host root the user-space bus may start after the program, or end
// and start again: while there is no bus the receiving side (ReceivePacket,
// Synch) tries to connect every 100 ms, logging the first failure only, and
// the transport reports the bus's default largest packet until it has heard
// the real one. Sends while there is no bus return 0. A refused server role
// is final, as the device's refusal is.
//
// One receiving thread and any number of sending threads may share an object;
// the bus keeps packet writes atomic, so no lock is taken. A new connection
// takes over the descriptor number of the old one, so a sender never writes
// to a descriptor that was closed under it.

#include "lib/transport/transport.h"

#include <atomic>
#include <mutex>
#include <string>

class TovbusTransport : public Transport {
public:
    explicit TovbusTransport(bool isServer);
    ~TovbusTransport() override;

    // One write of the packet; the time-out is not used. Packets longer than
    // the bus's largest packet, and empty ones, are refused (0).
    uint32_t SendPacket(uint8_t* data, uint32_t length, uint32_t timeout) override;
    // One read, blocking until a packet arrives; the time-out is not used.
    // Returns 0 on failure, and for a packet that did not fit the buffer.
    // Without a bus under a host root it first tries to connect (at most
    // every 100 ms) and returns 0 after a 100 ms pause when that fails.
    uint32_t ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout) override;
    uint32_t GetMaxPacketSize() override;
    // Whether the bus is open. Under a host root it first checks that the bus
    // is still there and, without one, tries to connect every 100 ms until
    // timeout ms have passed; otherwise it returns at once.
    bool Synch(uint32_t timeout) override;

    // Pause between two attempts to reach the user-space bus.
    static constexpr unsigned RETRY_MS = 100;

private:
    bool open_device(const std::string& path);
    int open_socket(const std::string& path, bool quiet);
    bool try_connect();
    void bus_gone();

    const std::string _path;
    std::atomic<int> _fp; // descriptor of the bus, -1 until one was opened
    std::atomic<int> _max_payload;
    bool _socket; // the host's user-space bus rather than the device
    std::atomic<bool> _retry; // under a host root: connect again while there is no bus
    std::atomic<bool> _gone; // the connection on _fp has ended
    bool _failing; // the last attempt failed (its failure was logged)
    unsigned int _last_attempt; // ticks of the last attempt to connect
    std::mutex _connect_mtx; // one attempt at a time; guards the four above
};

// Returns a new TovbusTransport, owned by the caller.
Transport* CreateTovbusTransport(bool isServer);
