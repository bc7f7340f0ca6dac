/*
 * Prepares text for the remotes' character display. render_line is the main path: it optionally
 * pads the text through centre, then passes each byte through map_char into a zero-filled line.
 * utf8_to_single_byte is a separate earlier step for UTF-8 input, since map_char looks at one byte
 * at a time and would show each byte of a longer sequence as its own character.
 */
#include "project/client/remote/remote_text.h"

#include <string.h>

namespace remote_text {

namespace {

// Display bytes for the source bytes 0xA1 .. 0xFF.
const uint8_t kHighMap[0xFF - 0xA1 + 1] = {
    0xE9, 0xE4, 0xE5, 0x20, 0xE6, 0x7C, 0x12, 0xF1, 0x0F, 0x9D, 0xFB, 0x20, 0x20, 0x0E, 0xFF, 0xDF, // A1..B0
    0x20, 0x32, 0x33, 0xF4, 0x55, 0x13, 0xA5, 0x2C, 0x31, 0x9E, 0xFC, 0xF6, 0xF5, 0x20, 0x9F, 0x41, // B1..C0
    0x41, 0x41, 0xEA, 0x8E, 0x8F, 0x92, 0x80, 0x45, 0x90, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49, 0x44, // C1..D0
    0x9C, 0x4F, 0x4F, 0x4F, 0xEC, 0x99, 0xF7, 0xEE, 0x55, 0x55, 0x55, 0x9A, 0x59, 0x50, 0x42, 0x20, // D1..E0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // E1..F0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x98, // F1..FF
};

constexpr uint8_t kSpace = 0x20;

// Continuation bytes have the form 10xxxxxx. The terminating zero does not, so a check that runs
// into the end of the text fails there.
bool is_continuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

} // namespace

// Letters are folded to upper case, in ASCII and in the high range: 0xE9 becomes 0xC9 and reads
// entry 0x28 of kHighMap. Control bytes and 0x7E to 0xA0 show as a space.
uint8_t map_char(uint8_t c)
{
    if (c < 0x20)
        return kSpace;
    if (c <= 0x7D)
        return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    // Taken out before the folding below, which would turn the division sign 0xF7 into 0xD7, the
    // multiplication sign.
    if (c == 0xF7)
        return 0xF8;
    if (c >= 0xE0 && c <= 0xFE)
        c = static_cast<uint8_t>(c - 0x20);
    if (c >= 0xA1)
        return kHighMap[c - 0xA1];
    return kSpace;
}

void centre(const char* text, char* out, size_t size)
{
    if (size == 0)
        return;
    const size_t n = text ? strlen(text) : 0;
    if (n >= size - 1) {
        memcpy(out, text, size - 1);
        out[size - 1] = 0;
        return;
    }
    size_t prefix = 0;
    // Only the left side is padded: "Menu" gets (14 - 4) / 2 = 5 spaces, and "Sub Limit" gets 5 /
    // 2 = 2. Buffers under 16 bytes centre within their own size - 1 characters instead.
    if (n <= 13)
        prefix = size >= 16 ? (14 - n) / 2 : ((size - 1) - n) / 2;
    memset(out, ' ', prefix);
    if (n)
        memcpy(out + prefix, text, n);
    out[prefix + n] = 0;
}

void render_line(const char* text, bool centred, uint8_t line[kLineSize])
{
    memset(line, 0, kLineSize);
    if (!text)
        return;
    char work[kLineSize];
    const char* src = text;
    if (centred) {
        centre(text, work, sizeof work);
        src = work;
    }
    for (size_t i = 0; i < kLineSize - 1 && src[i]; ++i)
        line[i] = map_char(static_cast<uint8_t>(src[i]));
}

size_t utf8_to_single_byte(const char* in, char* out, size_t size)
{
    size_t o = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in ? in : "");
    // One byte is kept free for the terminator.
    while (*p && o + 1 < size) {
        const uint8_t b = *p;
        if (b < 0x80) {
            out[o++] = static_cast<char>(b);
            ++p;
            continue;
        }
        size_t extra = 0;
        if ((b & 0xE0) == 0xC0)
            extra = 1;
        else if ((b & 0xF0) == 0xE0)
            extra = 2;
        else if ((b & 0xF8) == 0xF0)
            extra = 3;
        bool whole = extra > 0;
        for (size_t k = 1; whole && k <= extra; ++k)
            whole = is_continuation(p[k]);
        if (!whole) {
            // A stray continuation byte, or a sequence cut short: dropped.
            ++p;
            continue;
        }
        // C0 80 (an overlong zero) would end the text early: "?" as well.
        const uint8_t single = static_cast<uint8_t>(((b & 0x03) << 6) | (p[1] & 0x3F));
        if (extra == 1 && (b & 0x1C) == 0 && single != 0)
            out[o++] = static_cast<char>(single);
        else
            out[o++] = '?';
        p += extra + 1;
    }
    out[o] = 0;
    return o;
}

} // namespace remote_text
