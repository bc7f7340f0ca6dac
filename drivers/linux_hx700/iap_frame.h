#pragma once
// The iAP packet frame: start byte 0x55, then either a one-byte length L
// (small form, L + 3 bytes in all) or 0x00 and a 16-bit big-endian length
// (large form, L + 5 bytes), lingo, command, optional transaction ID, data
// and a checksum that makes the sum of every byte after the start byte 0
// modulo 256.

#include <stddef.h>
#include <stdint.h>

enum : uint8_t { IAP_START = 0x55 };
enum : uint32_t {
    IAP_SMALL_HEADER = 2, // start, length
    IAP_LARGE_HEADER = 4, // start, 0, length (2)
    IAP_MAX_PACKET = 0xFFFF + 5, // the large form's largest
};

// Total length of the packet that starts at p, from its own header; 0 when
// fewer than its header's bytes are available.
inline uint32_t iap_packet_length(const uint8_t* p, size_t available)
{
    if (available < IAP_SMALL_HEADER)
        return 0;
    if (p[1] != 0)
        return p[1] + 3u;
    if (available < IAP_LARGE_HEADER)
        return 0;
    return ((static_cast<uint32_t>(p[2]) << 8) | p[3]) + 5u;
}

// Offset of the lingo byte: 2 in the small form, 4 in the large form.
inline size_t iap_lingo_offset(const uint8_t* packet)
{
    return packet[1] != 0 ? 2 : 4;
}

// The checksum of a packet of length bytes (start byte included, checksum
// not): two's complement of the sum of bytes 1 to length - 1.
inline uint8_t iap_checksum(const uint8_t* packet, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 1; i < length; ++i)
        sum = static_cast<uint8_t>(sum + packet[i]);
    return static_cast<uint8_t>(-sum);
}
