// The tuner's kernel blocks and the request messages of the simulated tuner.

#include "drivers/linux_hx700/tuner_blocks.h"
#include "lib/base/byte_order.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Each row goes through encode_rds() and back through decode_rds(). A quality of 1000 is still
// valid and 1001 is not, and an invalid block gives empty text whatever it carried.
TEST(TunerBlocks, RdsBlockFieldsAreUnsignedAndTextIsAtMostEightCharacters)
{
    struct Case {
        const char* text;
        // The length claimed in the block, independent of the text's real length: 3 cuts "SHORT"
        // to "SHO", while 12 is limited to the first 8 characters.
        uint32_t length;
        uint32_t quality;
        bool valid;
        std::string expected;
    };
    const Case cases[] = {
        { "", 0, 0, false, "" },
        { "ROCK5", 5, 0, true, "ROCK5" },
        { "EIGHTCHR", 8, 1000, true, "EIGHTCHR" },
        { "TWELVECHARSX", 12, 0, true, "TWELVECH" },
        { "SHORT", 3, 0, true, "SHO" },
        { "QUALITY", 7, 1001, false, "" },
        // Lengths and qualities with the top bit set are large, not negative.
        { "NEGATIVE", 0xFFFFFFFF, 0, true, "NEGATIVE" },
        { "NEGQUAL", 7, 0x80000000, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t block[tda7705::RDS_BLOCK_SIZE];
        tda7705::encode_rds(c.text, c.length, c.quality, block);
        tda7705::Rds rds;
        ASSERT_TRUE(tda7705::decode_rds(block, sizeof block, &rds));
        EXPECT_EQ(rds.valid, c.valid);
        EXPECT_EQ(std::string(rds.text), c.expected);
    }
    uint8_t block[tda7705::RDS_BLOCK_SIZE] = {};
    tda7705::Rds rds;
    // The size must match exactly. A buffer one byte longer is refused as well, not just one that
    // is too short.
    EXPECT_FALSE(tda7705::decode_rds(block, 23, &rds));
    EXPECT_FALSE(tda7705::decode_rds(block, 25, &rds));
}

TEST(TunerBlocks, ParameterBlocksCarryTheBandTable)
{
    // Frequencies go in as Hz and come out as kHz, so 98100000 becomes 98100. Band 0 has no limits
    // and gets zeros, while the unknown region 9 gets the limits 87500 to 108000 with step 50, the
    // same as region 3.
    struct Case {
        uint32_t hz, band, region;
        tda7705::Params want;
    };
    const Case cases[] = {
        { 98100000, 1, 0, { 98100, 0, 0, 1, 0, 107900, 87500, 200 } },
        { 80000000, 1, 2, { 80000, 0, 0, 1, 2, 90000, 76000, 50 } },
        { 98100000, 1, 3, { 98100, 0, 0, 1, 3, 108000, 87500, 50 } },
        { 1000000, 2, 0, { 1000, 0, 0, 2, 0, 1710, 530, 10 } },
        { 1000000, 2, 1, { 1000, 0, 0, 2, 1, 1620, 522, 9 } },
        { 156800000, 3, 2, { 156800, 0, 0, 3, 2, 163275, 156025, 0 } },
        { 1000000, 0, 0, { 1000, 0, 0, 0, 0, 0, 0, 0 } },
        { 1000000, 1, 9, { 1000, 0, 0, 1, 9, 108000, 87500, 50 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.band) + "/" + std::to_string(c.region));
        uint8_t block[tda7705::PARAM_BLOCK_SIZE];
        tda7705::encode_params(tda7705::make_params(c.hz, c.band, c.region), block);
        // The block is checked as eight little-endian 32-bit words in this order. Comparing raw
        // words catches a changed layout that a round trip through both functions would hide.
        const uint32_t want[8] = { c.want.freq_khz, c.want.level, c.want.scanning, c.want.band, c.want.region,
            c.want.max_khz, c.want.min_khz, c.want.step_khz };
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(get_le32(block + 4 * i), want[i]) << "word " << i;
        tda7705::Params back;
        ASSERT_TRUE(tda7705::decode_params(block, sizeof block, &back));
        EXPECT_EQ(back.max_khz, c.want.max_khz);
    }
    uint8_t block[tda7705::PARAM_BLOCK_SIZE] = {};
    tda7705::Params p;
    EXPECT_FALSE(tda7705::decode_params(block, 31, &p));
}

TEST(TunerBlocks, RequestMessagesMatchTheirCodesArgumentSize)
{
    uint8_t msg[tda7705::LINK_MAX];
    uint32_t khz = 98100;
    // Four bytes of code and four of argument make 8. A seek has no argument, so its message is 4
    // bytes and decoding sets arg to null.
    ASSERT_EQ(tda7705::encode_request(tda7705::SET_FREQUENCY, &khz, msg), 8u);
    uint32_t code = 0;
    const uint8_t* arg = nullptr;
    ASSERT_TRUE(tda7705::decode_request(msg, 8, &code, &arg));
    EXPECT_EQ(code, tda7705::SET_FREQUENCY);
    EXPECT_EQ(get_le32(arg), 98100u);
    EXPECT_FALSE(tda7705::decode_request(msg, 7, &code, &arg));
    EXPECT_FALSE(tda7705::decode_request(msg, 9, &code, &arg));
    ASSERT_EQ(tda7705::encode_request(tda7705::SEEK_UP, nullptr, msg), 4u);
    ASSERT_TRUE(tda7705::decode_request(msg, 4, &code, &arg));
    EXPECT_EQ(arg, nullptr);
    // A code whose size field is larger than any request's block.
    put_le32(msg, 0x40FF4999);
    // The whole buffer is offered, so the refusal comes from the code and not from a short
    // message. Encoding reports the same refusal as length 0.
    EXPECT_FALSE(tda7705::decode_request(msg, tda7705::LINK_MAX, &code, &arg));
    EXPECT_EQ(tda7705::encode_request(0x40FF4999, msg, msg), 0u);
    EXPECT_EQ(tda7705::request_code("set_region"), tda7705::SET_REGION);
    EXPECT_STREQ(tda7705::request_name(tda7705::READ_RDS), "read_rds");
    // Zero means that no request has this name.
    EXPECT_EQ(tda7705::request_code("nothing"), 0u);
}

} // namespace
