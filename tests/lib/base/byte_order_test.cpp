// Fields of 1 to 4 bytes in little-endian order, as PGNs (3 bytes) and
// group-function parameters use them.
#include "lib/base/byte_order.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(ByteOrder, FieldsOfOneToFourBytesReadAndWriteLittleEndian)
{
    const struct {
        unsigned count;
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { 1, 0xAB, { 0xAB } },
        { 2, 0x1234, { 0x34, 0x12 } },
        { 3, 60928, { 0x00, 0xEE, 0x00 } },
        { 3, 126996, { 0x14, 0xF0, 0x01 } },
        { 4, 0x18EEFF05, { 0x05, 0xFF, 0xEE, 0x18 } },
    };
    for (const auto& c : cases) {
        // Six bytes leave room after the widest field, so buffer[c.count] is a valid guard byte
        // even for a count of 4.
        uint8_t buffer[6] = { 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC };
        put_le(buffer, c.count, c.value);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.count), c.bytes) << c.count;
        EXPECT_EQ(buffer[c.count], 0xCC) << "wrote past the field";
        EXPECT_EQ(get_le(c.bytes.data(), c.count), c.value) << c.count;
    }
    // The same as the fixed-width forms.
    const uint8_t word[4] = { 1, 2, 3, 4 };
    EXPECT_EQ(get_le(word, 4), get_le32(word));
    EXPECT_EQ(get_le(word, 2), get_le16(word));
}

TEST(ByteOrder, CountsOutsideOneToFourTouchNothing)
{
    uint8_t buffer[8] = { 9, 9, 9, 9, 9, 9, 9, 9 };
    EXPECT_EQ(get_le(buffer, 0), 0u);
    // The buffer holds only nines, so a zero result shows that the count was refused and not cut
    // to 4.
    EXPECT_EQ(get_le(buffer, 5), 0u);
    put_le(buffer, 0, 0x01020304);
    EXPECT_EQ(buffer[0], 9);
    put_le(buffer, 8, 0x01020304);
    EXPECT_EQ(buffer[4], 9) << "wrote more than 4 bytes";
}

} // namespace
