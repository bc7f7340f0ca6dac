#pragma once
// BmpDriver for the unit's logo files: the path goes through the fixed-path
// helper, and only one form is taken: a 16-bit RGB565 bitmap with an info
// header of 56 bytes (the 40-byte header and its bit masks), compression 3
// (bit fields), an even width (rows of exactly width x 2 bytes, no padding),
// both sides at most kMaxSide pixels and the image size the rows make.

#include "lib/base/bmp_driver.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

class BmpLinux : public BmpDriver {
public:
    enum : uint32_t { kHeaderSize = 54, kInfoHeaderSize = 56, kMaxSide = 1024 };

    BmpLinux();
    ~BmpLinux() override;

    bool Load(const char* path) override;
    void Close() override;
    uint32_t GetWidth() override;
    uint32_t GetHeight() override;
    uint32_t GetBitCount() override;
    uint16_t GetPixel(uint32_t x, uint32_t y) override;
    const uint8_t* GetData() override;
    uint32_t GetDataSize() override;

    // The same checks on a file's bytes held in memory (for the loader's
    // fuzz target and tests): true and the pixels kept when they pass.
    bool LoadBytes(const uint8_t* file, size_t size);

private:
    bool TakeHeader(const uint8_t* header, uint32_t* offset);

    bool _loaded;
    uint32_t _width;
    uint32_t _height;
    uint32_t _bit_count;
    std::vector<uint8_t> _pixels;
};
