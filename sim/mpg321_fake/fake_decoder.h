#pragma once
// A stand-in for the decoder "mpg321" where timing matters: it takes the
// player's arguments ("-v -k FRAME FILE -G 15"), writes the decoder's own
// header, name echoes and progress lines to standard error, paced like real
// playing (times a speed factor), and ends like the real one. A file is taken
// as frames of 417 bytes (128 kbit/s, 44.1 kHz, 1152 samples each).
//
// Behaviour from the environment, so that the program under test starts it
// unchanged:
//   HX700_FAKE_MPG321_MODE   play (default), instant (exit at once, no
//                            output), stall (header, then wait for a signal)
//   HX700_FAKE_MPG321_SPEED  speed factor (default 1; 0 = no pacing)
//   HX700_FAKE_MPG321_LOG    file that gets one line per start: the
//                            arguments, tab-separated, escaped

#include <stdio.h>
#include <string>
#include <vector>

class fake_decoder {
public:
    enum class mode { play, instant, stall };

    struct options {
        mode how = mode::play;
        double speed = 1.0;
        std::string log;
    };

    // Reads the options of the environment.
    static options from_environment();
    // One argument as it appears in the log.
    static std::string escape(const std::string& arg);

    fake_decoder(const options& opts, std::vector<std::string> args, FILE* out);
    // Returns the exit status.
    int run();

private:
    void log_arguments() const;
    void progress(long frame, long total) const;
    void pace(double seconds) const;

    options _opts;
    std::vector<std::string> _args;
    FILE* _out;
};
