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
        "(10.005000) can0 19F80228#0102030405060708\n"); // a single frame nobody here watches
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

// Lines that are no frame are named with their number and fail the run, as
// does a file that cannot be read; the good lines are still decoded.
TEST(N2kdump, BadLinesAndUnreadableFilesAreReportedAndFail)
{
    test::TempRoot root;
    test::write_file(root.at("mixed.log"),
        "(10.000000) can0 18EEFF05#D20410FF1182FAC3\n"
        "not a candump line\n"
        "(10.000000) can0 18EEFF05#D2\n"
        "(x) can0 18EEFF05#00\n");
    test::Program dump(root, "tools/n2kdump", { "--file", root.at("mixed.log") });
    EXPECT_EQ(dump.wait_exit(), 1) << dump.output();
    const std::string out = dump.output();
    EXPECT_NE(out.find("ISO address claim"), std::string::npos) << out;
    for (const char* line : { ":2: not a candump frame, skipped", ":4: not a candump frame, skipped",
             "2 of 4 lines skipped" })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find(":3:"), std::string::npos) << "a short frame is still a frame\n" << out;

    root.mkdir("folder");
    const struct {
        std::string file;
        const char* said;
    } unreadable[] = {
        { root.at("folder"), "it is a folder" },
        { root.at("missing.log"), "No such file or directory" },
    };
    for (const auto& c : unreadable) {
        test::Program bad(root, "tools/n2kdump", { "--file", c.file });
        EXPECT_EQ(bad.wait_exit(), 1) << c.file;
        EXPECT_NE(bad.output().find("n2kdump: cannot read " + c.file + ": " + c.said), std::string::npos)
            << bad.output();
    }
}

} // namespace
