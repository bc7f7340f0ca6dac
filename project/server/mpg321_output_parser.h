#pragma once
// Reads the progress of the decoder "mpg321 -v" from its standard error. Only
// the decoder's own progress lines count, in their exact shape:
//
//   Frame#    15 [  367], Time: 00:00.39 [00:09.58],            \r
//
// Everything else is ignored. The decoder echoes the names it was given
// ("Directory: DIR", "Playing MPEG stream from FILE ...", "[0:09] Decoding
// of FILE finished."); those names are skipped byte for byte, so a folder or
// file named like a progress line (or holding line ends) fakes nothing.
// Numbers saturate. Pure: no I/O, no allocation after construction.

#include <stddef.h>

class mpg321_output_parser {
public:
    static constexpr int kLineMax = 199;
    // Every number read is capped here; times are capped by the caller.
    static constexpr int kNumberMax = 999999999;

    struct progress {
        int frame;
        int frames_left;
        int elapsed_min, elapsed_sec;
        int remaining_min, remaining_sec;
    };
    typedef void (*progress_func)(void* context, const progress& p);

    mpg321_output_parser();
    // Starts a new decoder's output; `path` is the file path passed to it.
    void reset(const char* path);
    // Feeds bytes; each complete progress line is handed to on_progress.
    void feed(const char* data, size_t n, progress_func on_progress, void* context);

    // The shape check of one line (without its end), for tests.
    static bool parse_line(const char* line, size_t len, progress* out);

private:
    void end_line(progress_func on_progress, void* context);
    void check_echo();

    char _line[kLineMax + 1];
    size_t _len;
    bool _ignore; // the rest of this line is not a progress line
    size_t _skip; // raw name bytes still to pass over
    size_t _dir_len;
    size_t _base_len;
};
