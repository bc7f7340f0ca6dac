// n2kdump on a candump log: one decoded line per message, framing faults marked.
#include "tests/support/program.h"

#include <gtest/gtest.h>

namespace {

TEST(N2kdump, DecodesALogIntoMessagesAndMarksFramingFaults)
{
    test::TempRoot root;
    test::write_file(root.at("can0.log"),
        "(10.000000) can0 18EEFF05#D20410FF1182FAC3\n"
        "(10.001000) can0 19EEFF05#20130000E80000EE\n" // transmit PGN list, first frame
        "(10.002000) can0 19EEFF05#210000ED0100EE01\n"
        "(10.003000) can0 19EEFF05#2214F00100FF01FF\n"
        "(10.004000) can0 19F01428#4304FFFFFFFFFFFF\n" // a middle frame without its first
        "(10.005000) can0 19F80228#0102030405060708\n" // a single frame nobody here watches
        "not a candump line\n");
    test::Program dump(root, "tools/n2kdump", { "--file", root.at("can0.log") });
    ASSERT_EQ(dump.wait_exit(), 0) << dump.output();
    std::string out = dump.output();
    EXPECT_NE(
        out.find(
            "(10.000000) prio 6 pgn 60928 src 5 dst 255 len 8: D2 04 10 FF 11 82 FA C3 | ISO address claim "
            "unique 1049810 manufacturer 2040"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("prio 6 pgn 126464 src 5 dst 255 len 19:"), std::string::npos) << out;
    EXPECT_NE(out.find("| transmit PGN list 59392 60928 126208 126464 126996 130816"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("padding"), std::string::npos) << out;
    EXPECT_NE(out.find("! pgn 126996 from 40: frame 3 without a first frame"), std::string::npos) << out;
    EXPECT_NE(out.find("prio 6 pgn 129026 src 40 dst 255 len 8:"), std::string::npos) << out;
}

} // namespace
