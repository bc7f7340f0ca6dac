#include "sim/kelvane_sim/kelvane_relay.h"

#include <vector>

KelvaneRelay::KelvaneRelay(Transport* network, Transport* bus)
    : _network(network)
    , _bus(bus)
    , _running(false)
    , _to_bus(0)
    , _to_network(0)
{
}

KelvaneRelay::~KelvaneRelay()
{
    stop();
}

void KelvaneRelay::start()
{
    if (_running.exchange(true))
        return;
    _up = std::thread([this] { carry(_network, _bus, &_to_bus); });
    _down = std::thread([this] { carry(_bus, _network, &_to_network); });
}

void KelvaneRelay::stop()
{
    _running = false;
    if (_up.joinable())
        _up.join();
    if (_down.joinable())
        _down.join();
}

void KelvaneRelay::carry(Transport* from, Transport* to, std::atomic<uint32_t>* count)
{
    // Room for the larger of the two: a datagram may be longer than the bus
    // carries, and the bus then refuses it whole.
    uint32_t size = from->GetMaxPacketSize();
    if (size < 1500)
        size = 1500;
    std::vector<uint8_t> packet(size);
    while (_running) {
        uint32_t length = from->ReceivePacket(packet.data(), size, RECEIVE_MS);
        if (length == 0)
            continue;
        if (to->SendPacket(packet.data(), length, RECEIVE_MS) == length)
            ++*count;
    }
}
