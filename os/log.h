#pragma once
// One log line per event on standard error. The text is formatted and written
// together with its newline in one write, so lines of different threads and
// processes never interleave.

namespace os {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace os
