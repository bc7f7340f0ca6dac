#pragma once
// Satellite link frames spelled out for the tests, independently of the
// link's own encoder: A4 03 module sequence op length data checksum, the
// checksum over every byte before it, then every byte after the sync
// stuffed (A4 -> 1B 53, 1B -> 1B 1B).
#include <stdint.h>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

inline Bytes raw_frame(uint8_t module, uint8_t sequence, uint8_t op, const Bytes& data)
{
    // Byte by byte: GCC 12 at -O3 warns falsely about vector range inserts.
    Bytes f;
    f.reserve(7 + data.size());
    for (uint8_t b : { uint8_t(0xA4), uint8_t(0x03), module, sequence, op, static_cast<uint8_t>(data.size()) })
        f.push_back(b);
    for (uint8_t b : data)
        f.push_back(b);
    unsigned sum = 0;
    for (uint8_t b : f)
        sum += b;
    f.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    return f;
}

inline Bytes stuffed(const Bytes& raw)
{
    Bytes out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i > 0 && raw[i] == 0xA4) {
            out.push_back(0x1B);
            out.push_back(0x53);
        } else if (i > 0 && raw[i] == 0x1B) {
            out.push_back(0x1B);
            out.push_back(0x1B);
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

inline Bytes wire(uint8_t module, uint8_t sequence, uint8_t op, const Bytes& data)
{
    return stuffed(raw_frame(module, sequence, op, data));
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        for (uint8_t b : p)
            out.push_back(b);
    }
    return out;
}

} // namespace test
