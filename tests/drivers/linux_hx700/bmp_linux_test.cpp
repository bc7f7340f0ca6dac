/*
 * Builds small bitmap files byte by byte, each differing from an accepted one in a single header
 * or data property, and checks which of them the loader takes. Every variant goes in both by path
 * and as a byte buffer, and the two ways have to agree. Accepted variants are then checked by size
 * and pixel value, refused ones for an object that reads as empty. A second test loads two logo
 * files from the source tree and bounds their dimensions.
 */
#include "drivers/linux_hx700/bmp_linux.h"
#include "lib/base/byte_order.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

struct form {
    uint32_t info_size = 56;
    uint32_t compression = 3;
    uint16_t bits = 16;
    int32_t width = 4;
    int32_t height = 2;
    int32_t image_size = -1; // -1: width x 2 x rows
    size_t pixels = SIZE_MAX; // bytes of pixel data in the file; SIZE_MAX: all
};

// Lays out 70 header bytes (14 of file header, 56 of info header), then pixel bytes counting up
// from 0. The pixel offset stays 70 whatever info_size claims.
bytes bitmap(const form& f)
{
    const uint32_t rows = static_cast<uint32_t>(f.height < 0 ? -f.height : f.height);
    const uint32_t size = f.image_size >= 0 ? static_cast<uint32_t>(f.image_size) : static_cast<uint32_t>(f.width) * 2 * rows;
    bytes b(70, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le32(&b[10], 70);
    put_le32(&b[14], f.info_size);
    put_le32(&b[18], static_cast<uint32_t>(f.width));
    put_le32(&b[22], static_cast<uint32_t>(f.height));
    put_le16(&b[26], 1);
    put_le16(&b[28], f.bits);
    put_le32(&b[30], f.compression);
    put_le32(&b[34], size);
    // The size field and the bytes really appended can differ: short_read declares 4 x 2 x 2 = 16
    // bytes but gets 10, while wrong_size declares 100 and gets all 100.
    const size_t n = f.pixels == SIZE_MAX ? size : f.pixels;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(i));
    return b;
}

} // namespace

TEST(BmpLinux, OnlyTheOneBitmapFormLoads)
{
    struct Case {
        const char* name;
        form f;
        bool loads;
    };
    form ok;
    form v40 = ok;
    v40.info_size = 40;
    form rgb = ok;
    rgb.compression = 0;
    form bits24 = ok;
    bits24.bits = 24;
    form odd = ok;
    odd.width = 3;
    form top_down = ok;
    top_down.height = -2;
    form wrong_size = ok;
    wrong_size.image_size = 100;
    form short_read = ok;
    short_read.pixels = 10;
    form huge = ok;
    huge.width = 4096;
    const Case cases[] = {
        { "16-bit bit fields", ok, true },
        { "40-byte info header", v40, false },
        { "no bit fields", rgb, false },
        { "24 bits", bits24, false },
        { "odd width", odd, false },
        { "top-down rows", top_down, true },
        { "image size not the rows'", wrong_size, false },
        { "pixel data cut short", short_read, false },
        { "wider than any screen", huge, false },
    };
    test::TempRoot root;
    root.mkdir("usr/sbin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written below the temporary root but loaded as /usr/sbin/logo.bmp, so root has to
        // outlive the loads.
        test::write_file(root.at("usr/sbin/logo.bmp"), std::string(reinterpret_cast<const char*>(bitmap(c.f).data()), bitmap(c.f).size()));
        BmpLinux bmp;
        test::StderrCapture err;
        EXPECT_EQ(bmp.Load("/usr/sbin/logo.bmp"), c.loads);
        const bytes file = bitmap(c.f);
        BmpLinux in_memory;
        EXPECT_EQ(in_memory.LoadBytes(file.data(), file.size()), c.loads);
        if (c.loads) {
            EXPECT_EQ(bmp.GetWidth(), 4u);
            EXPECT_EQ(bmp.GetHeight(), 2u);
            EXPECT_EQ(bmp.GetDataSize(), 16u);
            // Pixel (1, 1) starts at byte 1 x 8 + 1 x 2 = 10, so 0x0A and 0x0B read little-endian
            // as 0x0B0A. Heights 2 and -2 want the same value: row 1 is the second stored row
            // either way. In the next check x = 4 is one past the width and reads 0.
            EXPECT_EQ(bmp.GetPixel(1, 1), 0x0B0A);
            EXPECT_EQ(bmp.GetPixel(4, 0), 0);
        } else {
            EXPECT_EQ(bmp.GetWidth(), 0u);
            EXPECT_EQ(bmp.GetDataSize(), 0u);
            EXPECT_EQ(bmp.GetData(), nullptr);
        }
    }
    BmpLinux bmp;
    test::StderrCapture err;
    EXPECT_FALSE(bmp.Load("/usr/sbin/missing.bmp"));
    EXPECT_TRUE(err.contains("Server:: Failed to open:/usr/sbin/missing.bmp"));
}

TEST(BmpLinux, TheShippedLogosLoadAndFitTheirScreens)
{
    struct Case {
        const char* file;
        uint32_t max_width, max_height;
    };
    const Case cases[] = { { "data/usr/sbin/logo_small.bmp", 166, 54 }, { "data/usr/sbin/logo_large.bmp", 310, 101 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = test::read_file(test::source_path(c.file));
        BmpLinux bmp;
        ASSERT_TRUE(bmp.LoadBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        EXPECT_LE(bmp.GetWidth(), c.max_width);
        EXPECT_LE(bmp.GetHeight(), c.max_height);
        // Together with the upper bound this leaves widths 157 to 166 and 301 to 310.
        EXPECT_GT(bmp.GetWidth(), c.max_width - 10);
    }
}
