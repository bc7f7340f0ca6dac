// The gateway's NMEA 2000 serial text.
#include "project/client/talvik_interface/serial_text.h"

#include <gtest/gtest.h>

namespace {

// A negative number is written without its sign. The smallest int gives 2147483648, and its last
// seven digits make 7483648.
TEST(SerialText, SevenDigitsWithLeadingZerosThenSpaces)
{
    const struct {
        int number;
        const char* text;
    } cases[] = {
        { 1234, "DOVAZU0001234                   " },
        { 0, "DOVAZU0000000                   " },
        { 9999999, "DOVAZU9999999                   " },
        { 12345678, "DOVAZU2345678                   " }, // keeps the last seven digits
        { -42, "DOVAZU0000042                   " },
        { -2147483647 - 1, "DOVAZU7483648                   " },
    };
    for (const auto& c : cases) {
        // Room for the text, its terminator at SERIAL_TEXT_SIZE and one guard byte behind it.
        char text[talvik::SERIAL_TEXT_SIZE + 2];
        text[talvik::SERIAL_TEXT_SIZE + 1] = 'X';
        talvik::BuildSerialText(c.number, text);
        EXPECT_STREQ(text, c.text) << c.number;
        // The guard still holds X, so the terminator was the last byte written.
        EXPECT_EQ(text[talvik::SERIAL_TEXT_SIZE + 1], 'X');
    }
}

} // namespace
