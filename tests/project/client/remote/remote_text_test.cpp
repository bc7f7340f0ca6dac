// The remote display's character set over all 256 bytes, centring on the
// 14-character line, and UTF-8 to single bytes.

#include "project/client/remote/remote_text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using remote_text::map_char;

TEST(RemoteText, CharacterMapOverAllBytes)
{
    for (int c = 0; c < 256; ++c) {
        const uint8_t b = static_cast<uint8_t>(c);
        const uint8_t m = map_char(b);
        // The ranges are tested from low to high; a to z has to come before the range up to 0x7D,
        // which would otherwise expect those letters unchanged.
        if (c < 0x20) {
            EXPECT_EQ(m, 0x20) << c;
        } else if (c >= 'a' && c <= 'z') {
            EXPECT_EQ(m, c - 0x20) << c;
        } else if (c <= 0x7D) {
            EXPECT_EQ(m, c) << c;
        } else if (c <= 0xA0) {
            EXPECT_EQ(m, 0x20) << c;
        } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
            // Compares two mappings with each other: 0xE9 must come out as 0xC9 does. 0xF7 is left
            // out because it is the division sign, and the character 0x20 below it is the
            // multiplication sign, not its capital.
            EXPECT_EQ(m, map_char(static_cast<uint8_t>(c - 0x20))) << c; // lower case shown as upper
        }
    }
    struct {
        uint8_t in, out;
    } samples[] = {
        { 0xE9, 0x90 }, // e acute
        { 0xC9, 0x90 },
        { 0xF6, 0x99 }, // o umlaut
        { 0xF7, 0xF8 }, // division sign
        { '\t', 0x20 },
        { 0xFF, 0x98 },
        { 0xE0, 0x41 }, // a grave
        { 0xA1, 0xE9 },
        { 0xDF, 0x42 }, // sharp s
        { 0xE4, 0x8E }, // a umlaut
        { 0x7E, 0x20 },
    };
    for (auto s : samples)
        EXPECT_EQ(map_char(s.in), s.out) << int(s.in);
}

TEST(RemoteText, CentresForTheFourteenCharacterLine)
{
    // The lead is half of what the text leaves free in the smaller of 14 and size - 1: "Volume"
    // gets (14 - 6) / 2 = 4 spaces. Longer text gets no lead and is cut only at size - 1, so 20
    // characters pass whole through a buffer of 64.
    struct Case {
        std::string in;
        size_t size;
        std::string out;
    } cases[] = {
        { "Volume", 64, "    Volume" },
        { "", 64, "       " },
        { "ABCDEFGHIJKLM", 64, "ABCDEFGHIJKLM" }, // 13: (14 - 13) / 2 = 0
        { "ABCDEFGHIJKL", 64, " ABCDEFGHIJKL" },
        { "ABCDEFGHIJKLMNOPQRST", 64, "ABCDEFGHIJKLMNOPQRST" },
        { std::string(70, 'x'), 64, std::string(63, 'x') },
        { "AB", 10, "   AB" }, // small buffer: ((10 - 1) - 2) / 2
        { "ABCDEFGHIJ", 8, "ABCDEFG" },
    };
    for (const Case& c : cases) {
        char out[64];
        remote_text::centre(c.in.c_str(), out, c.size);
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
}

TEST(RemoteText, RendersMappedAndCutLines)
{
    uint8_t line[remote_text::kLineSize];
    remote_text::render_line("Volume", true, line);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line)), "    VOLUME");
    remote_text::render_line("caf\xE9", false, line);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line)), "CAF\x90");
    std::string longer(70, 'b');
    remote_text::render_line(longer.c_str(), false, line);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line)), std::string(63, 'B'));
    EXPECT_EQ(line[63], 0);
    // The line still holds 63 letters from the render before, so the zeros show that a null text
    // clears the whole buffer.
    remote_text::render_line(nullptr, true, line);
    for (uint8_t b : line)
        EXPECT_EQ(b, 0);
}

TEST(RemoteText, Utf8ToSingleBytes)
{
    // Code points up to 0xFF become one byte, as C3 BC gives (3 << 6) | 0x3C = 0xFC; larger ones
    // become one '?' however many bytes they take. Some literals are split because a following A
    // or b would be read as part of the hex escape.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        { "plain", "plain" },
        { "Men\xC3\xBC", "Men\xFC" },
        { "\xC3\xA9t\xC3\xA9", "\xE9t\xE9" },
        { "\xC4\x80", "?" }, // U+0100
        { "\xE2\x82\xAC!", "?!" }, // euro sign
        { "\xF0\x9F\x98\x80.", "?." },
        { "a\x80"
          "b",
            "ab" }, // stray continuation
        { "a\xC3", "a" }, // cut at the end
        { "a\xE2\x82", "a" },
        { "\xC3"
          "A",
            "A" }, // lead byte without its continuation
        { "", "" },
    };
    for (const Case& c : cases) {
        char out[32];
        size_t n = remote_text::utf8_to_single_byte(c.in, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        EXPECT_EQ(out[n], 0);
    }
    char small[4];
    // Three characters and the terminator fill the four bytes; the result counts the characters
    // alone.
    EXPECT_EQ(remote_text::utf8_to_single_byte("abcdef", small, sizeof small), 3u);
    EXPECT_STREQ(small, "abc");
}

} // namespace
