#pragma once
// Helpers of the NMEA 2000 tests: frames built the way any NMEA 2000 device
// builds them, and the written frames read back through the passive decoder.

#include "lib/n2k/kvnmea2k.h"
#include "tests/lib/n2k/fake_kvcan.h"
#include "tools/n2kdump/n2k_decode.h"

#include <linux/can.h>
#include <string.h>
#include <vector>

namespace n2k_test {

// 29-bit identifier of (priority, PGN, destination, source).
inline uint32_t id(int priority, uint32_t pgn, int destination, int source)
{
    uint32_t pf = (pgn >> 8) & 0xFF;
    uint32_t ps = pf < 240 ? static_cast<uint32_t>(destination) : (pgn & 0xFF);
    return static_cast<uint32_t>(priority) << 26 | (pgn & 0x1FF00) << 8 | ps << 8
        | static_cast<uint32_t>(source);
}

// The frames of one fast packet: 6 bytes in the first frame, 7 in each next, 0xFF padding.
inline std::vector<std::vector<uint8_t>> fast_frames(
    int sequence, const std::vector<uint8_t>& payload, int announced = -1)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    int counter = 0;
    do {
        std::vector<uint8_t> f(8, 0xFF);
        f[0] = static_cast<uint8_t>(sequence << 5 | counter);
        size_t start = 1;
        if (counter == 0) {
            f[1] = static_cast<uint8_t>(announced >= 0 ? announced : static_cast<int>(payload.size()));
            start = 2;
        }
        for (size_t i = start; i < 8 && at < payload.size(); ++i)
            f[i] = payload[at++];
        frames.push_back(f);
        ++counter;
    } while (at < payload.size());
    return frames;
}

inline void push_fast(uint32_t identifier, int sequence, const std::vector<uint8_t>& payload)
{
    for (const auto& f : fast_frames(sequence, payload))
        fake_can::push(identifier, f);
}

inline can_frame to_can(const kvRawCanMsg& m)
{
    can_frame f;
    memset(&f, 0, sizeof f);
    f.can_id = m.msgID | ((m.msgType & KV_CAN_MSG_EXT) ? CAN_EFF_FLAG : 0);
    f.can_dlc = m.dlc;
    memcpy(f.data, m.data, 8);
    return f;
}

// Decodes the frames written so far (and clears them); framing faults land in problems.
inline std::vector<n2k::Message> written(std::vector<std::string>* problems = nullptr)
{
    n2k::Decoder decoder;
    std::vector<n2k::Message> out;
    for (const kvRawCanMsg& m : fake_can::take_tx())
        decoder.feed(to_can(m), out);
    if (problems)
        *problems = decoder.problems;
    return out;
}

inline std::vector<n2k::Message> with_pgn(const std::vector<n2k::Message>& all, uint32_t pgn)
{
    std::vector<n2k::Message> out;
    for (const auto& m : all) {
        if (m.pgn == pgn)
            out.push_back(m);
    }
    return out;
}

inline std::vector<uint8_t> bytes_of(const kvNmea2KName& name)
{
    return std::vector<uint8_t>(name.whole.bytes, name.whole.bytes + 8);
}

} // namespace n2k_test
