#pragma once
// The wired remotes of a development host: five remotes on one serial line,
// played on the master side of a pty whose slave is linked at the port's
// path (<root>/dev/ttyAMA0). The remotes echo each frame of the head unit,
// keep the display lines of its 0xA2 frames, blank at 0xA6, answer a wake
// call (0xA8) with a display request, and send key frames and display
// requests on command. Switches make the line misbehave: no echo, a late,
// corrupted, doubled or split echo, a line that is not read, wakes left
// unanswered.
//
// Commands, one per line, each answered with one line "ok ..." or
// "error ..." (from the control socket <device>.ctl and from stdin):
//   key R K          key K (0..16) of remote R (0..4): FF 00 40 04 02 R K ck
//   request R        a display request of remote R: FF 00 40 02 04 BB
//   show             ok power=on|off top="..." bottom="..."
//   wait REGEX MS    answered once the show text matches REGEX (which may
//                    hold spaces), or "error timeout ..." after MS
//   set NAME VALUE   echo on|off, late MS, corrupt on|off, double on|off,
//                    split MS, reading on|off, wakes on|off
//   switches         the switches
//   counters         frames, texts, wakes, offs, echoes, bad, keys, requests
//
// Key codes, as the head unit takes them: 1 and 15 power on, 4 and 16 power
// off, 3 mute, 5 and 6 up and down (volume), 7 select, 13 menu, 14 source;
// 2 (play, or the tuner's mode) and 8 to 12 are the source screens' own
// transport keys; 0 is not used.
//
// Lines are shown through the inverse of the display's character map: a
// display byte without a source character shows as \xNN; '"' and '\' are
// escaped. Every byte on the line goes to the hex log with a time stamp.

#include "project/client/remote/remote_frame.h"

#include <regex>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace sim {

class RemoteSim {
public:
    struct Options {
        std::string device; // the link to the pty's slave
        std::string control; // the control socket; empty: device + ".ctl"
        std::string log; // the hex log; empty: none
        bool display = false; // draw the display on stdout at every change
        bool use_stdin = true; // read commands from stdin
    };

    explicit RemoteSim(const Options& options);
    ~RemoteSim();
    RemoteSim(const RemoteSim&) = delete;
    RemoteSim& operator=(const RemoteSim&) = delete;

    // Creates the pty, the link and the control socket (last). False with a
    // message on stderr when one fails.
    bool open();
    // Serves until stop() (from a signal handler) is called.
    void run();
    void stop() { _stop = 1; }

    // One command line; returns its answer line ("" for a wait that is
    // answered later, through answer()).
    std::string command(const std::string& line, int client);

    // The show text: power=on|off top="..." bottom="...".
    std::string show_text() const;
    // The display bytes of a line as shown (pure).
    static std::string shown(const std::vector<uint8_t>& line);

private:
    struct Pending {
        long long due;
        std::vector<uint8_t> bytes;
        std::string what;
    };
    struct Client {
        int fd;
        std::string input;
    };
    struct Wait {
        int client; // -1: stdin
        std::regex pattern;
        long long deadline;
    };

    void on_line_byte(uint8_t b, long long now);
    void on_frame(const uint8_t* frame, size_t length, long long now);
    void echo(const uint8_t* frame, size_t length, long long now);
    void send(const std::vector<uint8_t>& bytes, const char* what);
    void schedule(long long due, std::vector<uint8_t> bytes, const std::string& what);
    void answer(int client, const std::string& text);
    void check_waits(long long now, bool changed);
    void display_changed();
    void log_bytes(const char* dir, const uint8_t* bytes, size_t n);
    void log_text(const std::string& text);
    void serve_client(Client& c);
    void serve_stdin();
    static long long now_ms();

    Options _opt;
    int _master;
    int _slave;
    int _listen;
    FILE* _log;
    volatile int _stop;
    std::vector<Client> _clients;
    std::string _stdin_input;
    std::vector<Pending> _pending;
    std::vector<Wait> _waits;
    remote_frame::receiver _rx;
    long long _last_byte;

    // Display state.
    bool _power_on;
    std::vector<uint8_t> _top;
    std::vector<uint8_t> _bottom;

    // Switches.
    bool _echo;
    int _late_ms;
    bool _corrupt;
    bool _double;
    int _split_ms;
    bool _reading;
    bool _wakes;

    // Counters.
    unsigned long _frames, _texts, _wake_count, _offs, _echoes, _bad_texts, _keys, _requests;
};

} // namespace sim
