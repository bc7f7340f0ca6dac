// The candump log format: lines written and read back, and lines refused.
#include "lib/can/candump.h"

#include <gtest/gtest.h>

namespace {

// One log line and the frame it stands for; id includes the flag bits.
struct Line {
    const char* text;
    canid_t id;
    int dlc;
    std::vector<uint8_t> data;
};

TEST(Candump, LinesOfEveryFrameKindReadBackAsWritten)
{
    // The number of id digits decides the frame kind, not the value: 123 is a standard id, while
    // 00000123 is an extended one and must be written back with eight digits.
    const Line lines[] = {
        { "(1436509053.850870) can0 18EEFF05#0102030405060708", 0x18EEFF05 | CAN_EFF_FLAG, 8,
            { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "(0.000001) can0 1DFF0005#", 0x1DFF0005 | CAN_EFF_FLAG, 0, {} },
        { "(12.500000) can0 123#DEAD", 0x123, 2, { 0xDE, 0xAD } },
        { "(12.500000) can0 123#R", 0x123 | CAN_RTR_FLAG, 0, {} },
        // A remote frame's length is kept in the log.
        { "(12.500000) can0 123#R3", 0x123 | CAN_RTR_FLAG, 3, { 0, 0, 0 } },
        { "(12.500000) can0 00000123#FF", 0x123 | CAN_EFF_FLAG, 1, { 0xFF } },
    };
    for (const Line& l : lines) {
        candump::Entry e;
        ASSERT_TRUE(candump::parse_line(l.text, e)) << l.text;
        EXPECT_EQ(e.frame.can_id, l.id) << l.text;
        // Asserted because the next line uses this length to read the data array.
        ASSERT_EQ(e.frame.can_dlc, l.dlc) << l.text;
        EXPECT_EQ(std::vector<uint8_t>(e.frame.data, e.frame.data + e.frame.can_dlc), l.data) << l.text;
        EXPECT_EQ(e.interface, "can0");
        // No interface name is passed here, so the default has to be can0.
        EXPECT_EQ(candump::format_line(e.frame, e.seconds, e.microseconds), l.text);
    }
}

TEST(Candump, ALongInterfaceNameIsWrittenWhole)
{
    candump::Entry e;
    // 70 characters are far more than a real interface name may have, so a fixed-size line buffer
    // would show up as a cut line.
    const std::string line = "(1.000000) " + std::string(70, 'i') + " 123#00";
    ASSERT_TRUE(candump::parse_line(line, e));
    EXPECT_EQ(candump::format_line(e.frame, e.seconds, e.microseconds, e.interface.c_str()), line);
}

TEST(Candump, ShortFormsAndSeparatorsAreRead)
{
    candump::Entry e;
    ASSERT_TRUE(candump::parse_line("18EAFF20#00.EE.00", e));
    // The same entry is reused, so a line without a time must leave has_time false.
    EXPECT_FALSE(e.has_time);
    EXPECT_EQ(e.frame.can_dlc, 3);
    EXPECT_EQ(e.frame.data[1], 0xEE);
    ASSERT_TRUE(candump::parse_line("vcan1 18EAFF20#00", e));
    EXPECT_EQ(e.interface, "vcan1");
}

TEST(Candump, MalformedLinesAreRefused)
{
    // Among these are an odd digit count, nine data bytes, a four-digit id, ids above 0x7FF and
    // 0x1FFFFFFF, and a fraction without six digits.
    for (const char* text : { "", "hello", "18EEFF05", "18EEFF05#010", "18EEFF05#010203040506070809",
             "1234#00", "800#00", "3FFFFFFFF#00", "2000000F#00", "(1.5) can0 123#00",
             "(x.000000) can0 123#00", "18EEFF05#GG", "(1.000000) can0 extra 123#00" }) {
        candump::Entry e;
        EXPECT_FALSE(candump::parse_line(text, e)) << text;
    }
}

} // namespace
