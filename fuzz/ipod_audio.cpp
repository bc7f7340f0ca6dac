// Lingo 0x0A packets of any content from the iPod, with transaction IDs on
// (first byte odd) or off: every reply must be a well-formed small-form
// packet that fits the handler's buffer, and attributes pass only from whole
// 0x04 packets.
//
// Input: one byte of flags, then the packet.

#include "drivers/linux_hx700/lingo_digital_audio.h"

#include <stdint.h>
#include <stdlib.h>
#include <vector>

namespace {

class CheckingHost : public LingoDigitalAudioHost {
public:
    bool UseTransactionIds() override { return ids; }
    uint16_t TakeTransactionId() override { return 1; }
    void SetIpodTransactionId(uint16_t id) override { ipod_id = id; }
    uint16_t IpodTransactionId() override { return ipod_id; }
    int Send_iAp(const uint8_t* packet, uint16_t length) override
    {
        if (length < 4 || length > 24 || packet[0] != 0x55 || packet[1] != length - 2 || packet[2] != 0x0A)
            abort();
        return length;
    }
    void OnTrackAudioInfo(uint32_t, uint32_t, uint32_t) override { ++infos; }

    bool ids = false;
    uint16_t ipod_id = 0;
    int infos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CheckingHost host;
    host.ids = data[0] & 1;
    LingoDigitalAudio lingo(&host);
    // A copy of exactly the packet's size, so that reading past it is caught.
    std::vector<uint8_t> packet(data + 1, data + size);
    lingo.rx(packet.data(), packet.size());
    ipod_digital_audio::Packet p;
    bool whole = ipod_digital_audio::Parse(packet.data(), packet.size(), host.ids, &p);
    if (host.infos && (!whole || p.command != 0x04 || p.data_length < 12))
        abort();
    return 0;
}
