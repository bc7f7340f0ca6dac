/*
 * Turns decoder output, fed in pieces of any size, into progress callbacks. Bytes gather in a line
 * buffer until a newline, carriage return or null byte; the line is then parsed, and the callback
 * runs inside feed if the whole line fits the progress form. Names the decoder echoes are stepped
 * over by their length, so reset must be given the path before a new decoder's output is fed. A
 * partial line, skip count and ignore flag carry over between feeds.
 */
#include "project/server/mpg321_output_parser.h"

#include <string.h>

namespace {

const char kDirectory[] = "Directory: ";
const char kPlaying[] = "Playing MPEG stream from ";
const char kDecoding[] = "] Decoding of ";

struct scanner {
    const char* p;
    const char* end;

    void spaces()
    {
        while (p < end && *p == ' ')
            ++p;
    }
    bool literal(const char* text)
    {
        size_t n = strlen(text);
        if (static_cast<size_t>(end - p) < n || memcmp(p, text, n) != 0)
            return false;
        p += n;
        return true;
    }
    // A run of at least one digit, saturating.
    bool number(int* out)
    {
        if (p >= end || *p < '0' || *p > '9')
            return false;
        long long v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            // Digits past the limit are consumed but not added, so v cannot overflow and scanning
            // resumes after the whole number.
            if (v < mpg321_output_parser::kNumberMax)
                v = v * 10 + (*p - '0');
            ++p;
        }
        *out = v > mpg321_output_parser::kNumberMax ? mpg321_output_parser::kNumberMax : static_cast<int>(v);
        return true;
    }
    // mm:ss.hh
    bool time(int* min, int* sec)
    {
        int hundredths;
        return number(min) && literal(":") && number(sec) && literal(".") && number(&hundredths);
    }
};

} // namespace

mpg321_output_parser::mpg321_output_parser()
    : _line {}
    , _len(0)
    , _ignore(false)
    , _skip(0)
    , _dir_len(0)
    , _base_len(0)
{
}

// Only lengths are kept, not the path: "/media/sda1//a.mp3" gives a folder length of 11 and a name
// length of 5.
void mpg321_output_parser::reset(const char* path)
{
    _len = 0;
    _ignore = false;
    _skip = 0;
    const char* slash = path ? strrchr(path, '/') : nullptr;
    _base_len = path ? strlen(slash ? slash + 1 : path) : 0;
    // The decoder prints the folder without its trailing slashes.
    size_t dir = slash ? static_cast<size_t>(slash - path) : 0;
    while (dir > 0 && path[dir - 1] == '/')
        --dir;
    _dir_len = dir;
}

// "Frame# 120 [ 4000], Time: 00:03.13 [01:44.48]," gives frame 120, 4000 left, 0:03 elapsed and
// 1:44 remaining. On failure out is left untouched.
bool mpg321_output_parser::parse_line(const char* line, size_t len, progress* out)
{
    scanner s {line, line + len};
    progress p {};
    if (!s.literal("Frame#"))
        return false;
    s.spaces();
    if (!s.number(&p.frame))
        return false;
    s.spaces();
    if (!s.literal("["))
        return false;
    s.spaces();
    if (!s.number(&p.frames_left) || !s.literal("],"))
        return false;
    s.spaces();
    if (!s.literal("Time:"))
        return false;
    s.spaces();
    if (!s.time(&p.elapsed_min, &p.elapsed_sec))
        return false;
    s.spaces();
    if (!s.literal("[") || !s.time(&p.remaining_min, &p.remaining_sec) || !s.literal("],"))
        return false;
    s.spaces();
    if (s.p != s.end)
        return false;
    *out = p;
    return true;
}

// Called after each byte added to a line: at a prefix that the decoder
// follows with a name, the name's bytes are passed over unread.
void mpg321_output_parser::check_echo()
{
    if (_len == sizeof kDirectory - 1 && memcmp(_line, kDirectory, _len) == 0) {
        // At least all but the last character of the folder; what is left of
        // it cannot start a line of its own.
        _skip = _dir_len > 0 ? _dir_len - 1 : 0;
        _ignore = true;
    } else if (_len == sizeof kPlaying - 1 && memcmp(_line, kPlaying, _len) == 0) {
        _skip = _base_len;
        _ignore = true;
    } else if (_line[0] == '[' && _len >= sizeof kDecoding
        && memcmp(_line + _len - (sizeof kDecoding - 1), kDecoding, sizeof kDecoding - 1) == 0) {
        _skip = _base_len;
        _ignore = true;
    }
}

void mpg321_output_parser::end_line(progress_func on_progress, void* context)
{
    progress p;
    if (!_ignore && parse_line(_line, _len, &p) && on_progress)
        on_progress(context, p);
    _len = 0;
    _ignore = false;
}

void mpg321_output_parser::feed(const char* data, size_t n, progress_func on_progress, void* context)
{
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        // Comes before the line-end test, so a newline inside a file name neither ends the line
        // nor lets the name pass as progress.
        if (_skip > 0) {
            --_skip;
            continue;
        }
        // A "\r\n" pair ends a second, empty line, which parse_line refuses.
        if (c == '\n' || c == '\r' || c == '\0') {
            end_line(on_progress, context);
            continue;
        }
        if (_ignore)
            continue;
        if (_len >= static_cast<size_t>(kLineMax)) {
            _ignore = true; // longer than any progress line
            continue;
        }
        _line[_len++] = c;
        check_echo();
    }
}
