#pragma once
// The CAN hub behind canhubd: one Unix datagram socket the endpoints (see
// drivers/linux_hx700/can_hub.h) say hello to and write frames into; every
// frame goes to every other endpoint, never back to its sender, and into a
// candump-format log. A stream socket takes commands, one per line (pause,
// resume, inject FILE, a frame, stats), each answered with one line. Frames
// can also be replayed from candump files, paced by their times.

#include "lib/can/candump.h"

#include <signal.h>
#include <stdio.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

// One hub per process; run() is its event loop.
class canhub {
public:
    struct Endpoint {
        int fd; // the hub's socket for this endpoint
        sockaddr_un addr;
        socklen_t len;
        unsigned long long dropped = 0;
    };

    struct Control {
        int fd;
        std::string input;
    };

    struct Replay {
        std::vector<candump::Entry> entries;
        size_t next = 0;
        long long start_us = 0; // monotonic time of the first entry
        long long first_us = 0; // log time of the first entry
    };

    bool open(const std::string& socket_path, const std::string& control_path, const std::string& log_path);
    // Serves until *stop becomes non-zero (set from a signal handler).
    void run(volatile sig_atomic_t* stop);
    void close_all();
    bool start_replay(const std::string& file, std::string& error);
    bool draining = true;

private:
    void on_hello(const sockaddr_un& from, socklen_t len);
    void on_main_datagram();
    void on_endpoint(size_t index);
    void relay(const can_frame& frame, int from);
    void on_control_input(Control& c);
    std::string command(const std::string& line);
    long long replay_due(long long now);
    void remove_endpoint(size_t index);

    int _main = -1;
    int _listen = -1;
    std::string _socket_path;
    std::string _control_path;
    FILE* _log = nullptr;
    std::vector<Endpoint> _endpoints;
    std::vector<Control> _controls;
    std::vector<Replay> _replays;
    unsigned long long _frames = 0;
    unsigned long long _dropped = 0;
};
