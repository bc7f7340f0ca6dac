#pragma once
// The packet transport interface: send one packet, receive one packet, report
// the largest packet, wait until the link is usable. Transports move whole
// packets and never look inside them.

#include <stdint.h>

class Transport {
public:
    explicit Transport(bool isServer)
        : _connected(false)
        , _isServer(isServer)
    {
    }
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends length bytes as one packet; returns the number of bytes sent
    // (anything but length is a failure). timeout in ms, 0xFFFFFFFF = no limit.
    virtual uint32_t SendPacket(uint8_t* data, uint32_t length, uint32_t timeout) = 0;
    // Stores one packet in buffer; returns its length, 0 when nothing was received.
    virtual uint32_t ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout) = 0;
    // Largest packet carried; 0 means the transport is unusable.
    virtual uint32_t GetMaxPacketSize() = 0;
    // Waits up to timeout ms until the link is usable; returns whether it is.
    virtual bool Synch(uint32_t timeout) = 0;

    bool isConnected() const { return _connected; }

protected:
    volatile bool _connected; // written by one thread, read by others
    const bool _isServer;
};

// Time-out value meaning "no limit".
constexpr uint32_t TRANSPORT_WAIT_FOREVER = 0xFFFFFFFFu;
