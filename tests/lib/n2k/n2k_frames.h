#pragma once
// NMEA 2000 frames built the way any device on the bus builds them, for tests
// that play other devices.

#include <stddef.h>
#include <stdint.h>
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

} // namespace n2k_test
