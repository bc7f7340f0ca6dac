#include "project/client/talvik_interface/serial_text.h"

#include <stdio.h>
#include <string.h>

namespace talvik {

namespace {
constexpr int DIGITS_AT = 6;
constexpr int DIGITS = 7;
} // namespace

void BuildSerialText(int number, char* out)
{
    memset(out, ' ', SERIAL_TEXT_SIZE);
    out[SERIAL_TEXT_SIZE] = '\0';
    memcpy(out, "DOVAZU", 6);
    memset(out + DIGITS_AT, '0', DIGITS);
    char digits[16];
    // The magnitude only; at most its last seven digits, so that the
    // number never runs over "DOVAZU".
    unsigned long magnitude = number < 0 ? 0ul - static_cast<unsigned long>(static_cast<long>(number))
                                         : static_cast<unsigned long>(number);
    int n = snprintf(digits, sizeof digits, "%lu", magnitude);
    const char* from = digits;
    if (n > DIGITS) {
        from += n - DIGITS;
        n = DIGITS;
    }
    memcpy(out + DIGITS_AT + DIGITS - n, from, static_cast<size_t>(n));
}

} // namespace talvik
