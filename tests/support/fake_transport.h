#pragma once
// A Transport for tests: packets to be received are queued with push(),
// packets sent are recorded. ReceivePacket honours its time-out and returns
// at once after close(), so threads reading from it end promptly.
//
//   test::FakeTransport bus;              // largest packet 512, connected
//   bus.push({0x01, 0x00});
//   ASSERT_TRUE(bus.wait_sent(1));
//   EXPECT_EQ(bus.sent()[0], (test::Bytes { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C }));

#include "lib/transport/transport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdint.h>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

class FakeTransport : public Transport {
public:
    explicit FakeTransport(uint32_t max_packet = 512, bool connected = true)
        : Transport(true)
        , _max_packet(max_packet)
    {
        _connected = connected;
    }
    ~FakeTransport() override { close(); }

    uint32_t SendPacket(uint8_t* data, uint32_t length, uint32_t timeout) override
    {
        std::lock_guard<std::mutex> lock(_m);
        _sent.emplace_back(data, data + length);
        _send_timeouts.push_back(timeout);
        _cv.notify_all();
        if (_short_writes)
            return length ? length - 1 : 0;
        return length;
    }

    uint32_t ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout) override
    {
        std::unique_lock<std::mutex> lock(_m);
        ++_receives;
        _receive_timeouts.push_back(timeout);
        _cv.notify_all();
        _cv.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return _closed || !_inbox.empty(); });
        if (_closed || _inbox.empty())
            return 0;
        Bytes packet = std::move(_inbox.front());
        _inbox.pop_front();
        ++_delivered;
        _cv.notify_all();
        if (packet.size() > size)
            return 0;
        std::copy(packet.begin(), packet.end(), buffer);
        return static_cast<uint32_t>(packet.size());
    }

    uint32_t GetMaxPacketSize() override { return _max_packet; }

    bool Synch(uint32_t timeout) override
    {
        std::lock_guard<std::mutex> lock(_m);
        _synch_timeouts.push_back(timeout);
        if (_synch_result)
            _connected = true;
        return _synch_result;
    }

    // --- test side ---
    void push(const Bytes& packet)
    {
        std::lock_guard<std::mutex> lock(_m);
        _inbox.push_back(packet);
        _cv.notify_all();
    }
    // Makes every receive return 0 at once from now on.
    void close()
    {
        std::lock_guard<std::mutex> lock(_m);
        _closed = true;
        _cv.notify_all();
    }
    void set_synch_result(bool ok)
    {
        std::lock_guard<std::mutex> lock(_m);
        _synch_result = ok;
    }
    // Each send then reports one byte less than it was given.
    void set_short_writes(bool on)
    {
        std::lock_guard<std::mutex> lock(_m);
        _short_writes = on;
    }

    std::vector<Bytes> sent() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _sent;
    }
    void clear_sent()
    {
        std::lock_guard<std::mutex> lock(_m);
        _sent.clear();
        _send_timeouts.clear();
    }
    std::vector<uint32_t> send_timeouts() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _send_timeouts;
    }
    std::vector<uint32_t> synch_timeouts() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _synch_timeouts;
    }
    std::vector<uint32_t> receive_timeouts() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _receive_timeouts;
    }
    // Packets pushed and not yet received.
    size_t pending() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _inbox.size();
    }
    size_t receives() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _receives;
    }
    // Packets taken from the queue by a receiver so far.
    size_t delivered() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _delivered;
    }
    // Waits until at least count packets were sent.
    bool wait_sent(size_t count, unsigned int timeout_ms = 5000) const
    {
        std::unique_lock<std::mutex> lock(_m);
        return _cv.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [&] { return _sent.size() >= count; });
    }
    // Waits until at least count queued packets were received.
    bool wait_delivered(size_t count, unsigned int timeout_ms = 5000) const
    {
        std::unique_lock<std::mutex> lock(_m);
        return _cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return _delivered >= count; });
    }

private:
    mutable std::mutex _m;
    mutable std::condition_variable _cv;
    std::deque<Bytes> _inbox;
    std::vector<Bytes> _sent;
    std::vector<uint32_t> _send_timeouts;
    std::vector<uint32_t> _synch_timeouts;
    std::vector<uint32_t> _receive_timeouts;
    size_t _receives = 0;
    size_t _delivered = 0;
    const uint32_t _max_packet;
    bool _closed = false;
    bool _synch_result = true;
    bool _short_writes = false;
};

} // namespace test
