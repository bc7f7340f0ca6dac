#pragma once
// A bitmap file as the iPod logo upload reads it. Every getter returns 0
// while no file is loaded.

#include <stdint.h>

class BmpDriver {
public:
    virtual bool Load(const char* path) = 0;
    virtual void Close() = 0;
    virtual uint32_t GetWidth() = 0;
    virtual uint32_t GetHeight() = 0;
    virtual uint32_t GetBitCount() = 0;
    // 16-bit images only: the pixel at x + width * y, in file row order.
    virtual uint16_t GetPixel(uint32_t x, uint32_t y) = 0;
    virtual const uint8_t* GetData() = 0;
    virtual uint32_t GetDataSize() = 0;
    virtual ~BmpDriver() = default;
};
