// n2kdump: prints the traffic of the CAN hub (or of a candump-format log) as
// NMEA 2000 messages, one line each: priority, PGN, source, destination and
// the reassembled payload, with the fields of the network-management messages.
//
//   n2kdump [--socket PATH]      join the hub (default <HX700_ROOT>/dev/can0)
//   n2kdump --file FILE|-        decode a candump-format log; exit status 1
//                                when a line is no frame (named on stderr)
//                                or the file cannot be read
//
// Framing faults are printed as lines beginning with "! ".

#include "drivers/linux_hx700/can_hub.h"
#include "os/paths.h"
#include "lib/can/candump.h"
#include "tools/n2kdump/n2k_decode.h"

#include <errno.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

void print(n2k::Decoder& decoder, const can_frame& frame, long long sec, long usec)
{
    std::vector<n2k::Message> done;
    size_t problems = decoder.problems.size();
    decoder.feed(frame, done);
    for (size_t i = problems; i < decoder.problems.size(); ++i)
        printf("! %s\n", decoder.problems[i].c_str());
    for (const n2k::Message& m : done)
        printf("(%lld.%06ld) %s\n", sec, usec, n2k::describe(m).c_str());
    fflush(stdout);
}

// Exit status 0 when every line was a frame, 1 when the file cannot be read
// or a line was not a candump frame (each such line is named on stderr).
int dump_file(const std::string& file)
{
    std::ifstream in;
    std::istream* src = &std::cin;
    if (file != "-") {
        struct stat st { };
        if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            fprintf(stderr, "n2kdump: cannot read %s: it is a folder\n", file.c_str());
            return 1;
        }
        in.open(file);
        if (!in) {
            fprintf(stderr, "n2kdump: cannot read %s: %s\n", file.c_str(), strerror(errno));
            return 1;
        }
        src = &in;
    }
    n2k::Decoder decoder;
    std::string line;
    unsigned long number = 0;
    unsigned long skipped = 0;
    while (std::getline(*src, line)) {
        ++number;
        candump::Entry e;
        if (candump::parse_line(line, e)) {
            print(decoder, e.frame, e.seconds, e.microseconds);
        } else if (!line.empty()) {
            fprintf(stderr, "n2kdump: %s:%lu: not a candump frame, skipped\n", file.c_str(), number);
            ++skipped;
        }
    }
    if (src->bad()) {
        fprintf(stderr, "n2kdump: cannot read %s\n", file.c_str());
        return 1;
    }
    if (skipped != 0) {
        fprintf(stderr, "n2kdump: %lu of %lu lines skipped\n", skipped, number);
        return 1;
    }
    return 0;
}

int dump_hub(const std::string& path)
{
    int fd = can_hub_connect(path, 1000);
    if (fd < 0) {
        fprintf(stderr, "n2kdump: no CAN hub at %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    n2k::Decoder decoder;
    while (!g_stop) {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, 200) <= 0)
            continue;
        can_frame frame;
        while (read(fd, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame)) {
            timeval tv {};
            gettimeofday(&tv, nullptr);
            print(decoder, frame, tv.tv_sec, tv.tv_usec);
        }
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string socket_path = os::fixed_path(CAN_HUB_SOCKET);
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
            socket_path = argv[++i];
        else if (arg == "--file" && i + 1 < argc)
            file = argv[++i];
        else {
            fprintf(stderr, "usage: n2kdump [--socket PATH] | --file FILE|-\n");
            return 2;
        }
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    return file.empty() ? dump_hub(socket_path) : dump_file(file);
}
