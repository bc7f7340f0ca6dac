// Any bytes as a logo file: a bitmap that loads holds exactly the rows its
// header gives, and every pixel read stays inside them.
#include "drivers/linux_hx700/bmp_linux.h"

#include <cstdint>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BmpLinux bmp;
    if (!bmp.LoadBytes(data, size))
        return 0;
    if (bmp.GetDataSize() != bmp.GetWidth() * bmp.GetHeight() * 2 || bmp.GetWidth() % 2)
        abort();
    volatile uint32_t sum = 0;
    for (uint32_t y = 0; y <= bmp.GetHeight(); ++y)
        sum = sum + bmp.GetPixel(bmp.GetWidth() - 1, y) + bmp.GetPixel(bmp.GetWidth(), y);
    return 0;
}
