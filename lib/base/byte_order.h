#pragma once
// Reading and writing integers at a byte address in a given byte order. The
// control protocol and NMEA 2000 payloads are little-endian; settings records,
// iAP packets and the satellite link are big-endian. None of these assume
// alignment.

#include <stdint.h>

inline uint16_t get_le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t get_be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t get_be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
        | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Fields of 1 to 4 bytes, little-endian (PGNs are 3 bytes; group-function
// parameters 1 to 4). count outside 1..4 reads or writes nothing.
inline uint32_t get_le(const uint8_t* p, unsigned count)
{
    uint32_t v = 0;
    for (unsigned i = count <= 4 ? count : 0; i > 0; --i)
        v = v << 8 | p[i - 1];
    return v;
}

inline void put_le(uint8_t* p, unsigned count, uint32_t v)
{
    for (unsigned i = 0; i < count && i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
