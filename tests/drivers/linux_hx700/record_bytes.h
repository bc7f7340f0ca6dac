#pragma once
// One settings record as the bytes a file holds, spelled out independently
// of the driver's encoder: id and length little-endian, then the data.
#include <initializer_list>
#include <stdint.h>
#include <string>

namespace test {

inline std::string record(uint32_t id, uint32_t len, std::initializer_list<uint8_t> data)
{
    std::string r(12, '\0');
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<char>(id >> (8 * i));
        r[4 + i] = static_cast<char>(len >> (8 * i));
    }
    int i = 8;
    for (uint8_t b : data)
        r[i++] = static_cast<char>(b);
    return r;
}

} // namespace test
