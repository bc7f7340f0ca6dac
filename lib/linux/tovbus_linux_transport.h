#pragma once
// Transport over the packet bus "/dev/tovbus": one packet per read and write.
// The bus delivers client packets to the server descriptor and server packets
// to every client descriptor; packets carry no addresses.
//
// At the device path the transport finds either the bus driver's character
// device or, on a development host, the socket of the user-space bus (see
// tovbus_socket.h). Nothing there: the transport stays unconnected, reports a
// largest packet of 0, and send and receive return 0 at once.
//
// One receiving thread and any number of sending threads may share an object;
// the bus keeps packet writes atomic, so no lock is taken.

#include "lib/transport/transport.h"

#include <atomic>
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
    uint32_t ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout) override;
    uint32_t GetMaxPacketSize() override;
    // Whether the bus is open; returns at once.
    bool Synch(uint32_t timeout) override;

private:
    bool open_device(const std::string& path);
    bool open_socket(const std::string& path);
    void bus_gone();

    int _fp; // descriptor of the bus, -1 while none is open
    int _max_payload;
    bool _socket; // the host's user-space bus rather than the device
    std::atomic<bool> _gone; // the user-space bus ended; receives back off
};

// Returns a new TovbusTransport, owned by the caller.
Transport* CreateTovbusTransport(bool isServer);
