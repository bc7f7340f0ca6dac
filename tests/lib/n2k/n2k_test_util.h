#pragma once
// Helpers of the NMEA 2000 tests: frames built the way any NMEA 2000 device
// builds them, and the written frames read back through the passive decoder.

#include "lib/n2k/kvnmea2k.h"
#include "tests/lib/n2k/fake_kvcan.h"
#include "tests/lib/n2k/n2k_frames.h"
#include "tools/n2kdump/n2k_decode.h"

#include <linux/can.h>
#include <string.h>
#include <vector>

namespace n2k_test {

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
