/*
 * Formats a message printf-style, puts a newline where the terminator was and writes the result to
 * standard error. Short lines are built in a stack buffer; longer ones are formatted a second time
 * into a heap string of the exact size.
 */
#include "os/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace os {

namespace {
void write_all(const char* text, size_t length)
{
    // A short write is continued with the rest of the text.
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}
} // namespace

void log(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    // At most 510 characters fit: the newline then lands on index 510 and 511 bytes go out.
    if (static_cast<size_t>(n) < sizeof line - 1) {
        line[n] = '\n';
        write_all(line, static_cast<size_t>(n) + 1);
        return;
    }
    // Longer than the stack buffer: format again on the heap.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.back() = '\n';
    write_all(text.data(), text.size());
}

} // namespace os
