#pragma once
// Text handling of the wired remotes' two-line displays: the display's
// character set, centring on the 14-character line, and the conversion of
// UTF-8 texts (model files, server labels) into single bytes. Pure
// functions; no locks, no allocation.

#include <stddef.h>
#include <stdint.h>

namespace remote_text {

// Size of a display line buffer, terminator included: at most 63 characters.
constexpr size_t kLineSize = 64;
// Characters a remote actually shows on one line.
constexpr size_t kVisibleWidth = 14;

// The display byte that a (Latin-1) source byte shows as.
uint8_t map_char(uint8_t c);

// Centres text for a buffer of size bytes (the 14-character display line
// inside it): out gets the text, cut to size - 1 characters, with a prefix of
// spaces when it is short. out must hold size bytes; size of at least 1.
void centre(const char* text, char* out, size_t size);

// Renders one display line: zero-filled, then text (centred first when
// centred is set) mapped byte by byte, at most kLineSize - 1 characters. A
// null text leaves the line empty.
void render_line(const char* text, bool centred, uint8_t line[kLineSize]);

// Converts UTF-8 into single bytes (the output is never longer than the
// input): bytes below 0x80 are copied, two-byte sequences up to U+00FF
// become that byte, other two-, three- and four-byte sequences become "?",
// stray continuation bytes are dropped. A sequence cut short by the end of
// the text or by a byte that does not continue it counts as a stray byte.
// out holds size bytes (at least 1) and is always zero-terminated; returns
// the length written.
size_t utf8_to_single_byte(const char* in, char* out, size_t size);

} // namespace remote_text
