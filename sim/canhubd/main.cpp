// canhubd: the CAN bus of a development host. Programs that would open the
// SocketCAN interface "can0" connect here instead (drivers/linux_hx700/can_hub.h);
// every frame an endpoint writes goes to every other endpoint, never back to
// its sender, and into a candump-format log.
//
//   canhubd [--socket PATH] [--control PATH] [--log FILE] [--inject FILE] [--paused]
//
// --socket   the hub's socket (default <HX700_ROOT>/dev/can0)
// --control  a stream socket for commands, one per line (default: socket + ".ctl"):
//              pause              stop draining the endpoints (their writes wait)
//              resume             drain again
//              inject FILE        replay a candump-format file, paced by its times
//              ID#DATA, or a whole candump line: put that frame on the bus now
//              stats              "frames N dropped N endpoints N"
//            each answered with one line, "ok ..." or "error ...".
// --log      the candump log (one line per frame on the bus, flushed at once)
// --inject   replay a candump-format file once at start, paced by its times
// --paused   start without draining
//
// Frames a CAN controller would refuse (more than 8 data bytes, the error
// flag) and datagrams of another size are dropped with a log line.

#include "drivers/linux_hx700/can_hub.h"
#include "os/paths.h"
#include "lib/can/candump.h"

#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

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

long long monotonic_us()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class Hub {
public:
    bool open(const std::string& socket_path, const std::string& control_path, const std::string& log_path);
    void run();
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

bool make_unix(int type, const std::string& path, int& fd)
{
    sockaddr_un addr {};
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "canhubd: path too long: %s\n", path.c_str());
        return false;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "canhubd: cannot bind %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return type != SOCK_STREAM || listen(fd, 8) == 0;
}

bool Hub::open(const std::string& socket_path, const std::string& control_path, const std::string& log_path)
{
    _socket_path = socket_path;
    _control_path = control_path;
    if (!log_path.empty()) {
        _log = fopen(log_path.c_str(), "a");
        if (!_log) {
            fprintf(stderr, "canhubd: cannot open log %s: %s\n", log_path.c_str(), strerror(errno));
            return false;
        }
    }
    // The control socket last: once it exists, the hub takes endpoints.
    return make_unix(SOCK_DGRAM, socket_path, _main) && make_unix(SOCK_STREAM, control_path, _listen);
}

void Hub::close_all()
{
    for (Endpoint& e : _endpoints)
        close(e.fd);
    for (Control& c : _controls)
        close(c.fd);
    if (_main >= 0) {
        close(_main);
        unlink(_socket_path.c_str());
    }
    if (_listen >= 0) {
        close(_listen);
        unlink(_control_path.c_str());
    }
    if (_log)
        fclose(_log);
}

void Hub::on_hello(const sockaddr_un& from, socklen_t len)
{
    for (size_t i = 0; i < _endpoints.size(); ++i) {
        if (_endpoints[i].len == len && memcmp(&_endpoints[i].addr, &from, len) == 0) {
            remove_endpoint(i);
            break;
        }
    }
    Endpoint e;
    e.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (e.fd < 0)
        return;
    sockaddr_un self {};
    self.sun_family = AF_UNIX;
    int buffer = 1 << 20; // room for a burst to an endpoint that reads late
    setsockopt(e.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    e.addr = from;
    e.len = len;
    if (bind(e.fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0
        || sendto(e.fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&from), len) != 0) {
        close(e.fd);
        return;
    }
    _endpoints.push_back(e);
}

void Hub::remove_endpoint(size_t index)
{
    close(_endpoints[index].fd);
    _endpoints.erase(_endpoints.begin() + static_cast<long>(index));
}

bool frame_acceptable(const can_frame& frame)
{
    if (frame.can_dlc > 8 || (frame.can_id & CAN_ERR_FLAG)) {
        fprintf(stderr, "canhubd: dropped a frame a controller would refuse (id %08X, dlc %u)\n",
            frame.can_id, frame.can_dlc);
        return false;
    }
    return true;
}

void Hub::on_main_datagram()
{
    can_frame frame;
    sockaddr_un from {};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(_main, &frame, sizeof frame, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return;
    if (n == 0) {
        on_hello(from, len);
        return;
    }
    // A frame sent straight to the hub's socket: it goes to every endpoint.
    if (n != static_cast<ssize_t>(CAN_HUB_FRAME_SIZE)) {
        fprintf(stderr, "canhubd: dropped a datagram of %zd bytes\n", n);
        return;
    }
    if (frame_acceptable(frame))
        relay(frame, -1);
}

void Hub::on_endpoint(size_t index)
{
    can_frame frame;
    ssize_t n = recv(_endpoints[index].fd, &frame, sizeof frame, MSG_TRUNC);
    if (n < 0)
        return;
    if (n != static_cast<ssize_t>(CAN_HUB_FRAME_SIZE)) {
        fprintf(stderr, "canhubd: dropped a datagram of %zd bytes\n", n);
        return;
    }
    if (frame_acceptable(frame))
        relay(frame, static_cast<int>(index));
}

void Hub::relay(const can_frame& frame, int from)
{
    ++_frames;
    if (_log) {
        timeval tv {};
        gettimeofday(&tv, nullptr);
        std::string line = candump::format_line(frame, tv.tv_sec, tv.tv_usec);
        fprintf(_log, "%s\n", line.c_str());
        fflush(_log);
    }
    for (size_t i = 0; i < _endpoints.size();) {
        Endpoint& e = _endpoints[i];
        if (static_cast<int>(i) == from) {
            ++i;
            continue;
        }
        ssize_t n
            = sendto(e.fd, &frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&e.addr), e.len);
        if (n < 0 && (errno == ECONNREFUSED || errno == ENOENT)) {
            // The endpoint is gone.
            if (from > static_cast<int>(i))
                --from;
            remove_endpoint(i);
            continue;
        }
        if (n < 0) {
            // Its receive queue is full: lost for that endpoint only, as on a
            // controller that overruns.
            ++e.dropped;
            ++_dropped;
        }
        ++i;
    }
}

bool load_replay(const std::string& file, Replay& replay, std::string& error)
{
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        candump::Entry entry;
        if (!candump::parse_line(line, entry)) {
            error = file + ":" + std::to_string(number) + ": not a candump line";
            return false;
        }
        replay.entries.push_back(entry);
    }
    if (!replay.entries.empty() && replay.entries[0].has_time)
        replay.first_us = replay.entries[0].seconds * 1000000 + replay.entries[0].microseconds;
    replay.start_us = monotonic_us();
    return true;
}

bool Hub::start_replay(const std::string& file, std::string& error)
{
    Replay replay;
    if (!load_replay(file, replay, error))
        return false;
    _replays.push_back(std::move(replay));
    return true;
}

// Sends the frames of every replay that are due; returns the time (us) until
// the next one, or -1 when none is left.
long long Hub::replay_due(long long now)
{
    long long wait = -1;
    for (size_t r = 0; r < _replays.size();) {
        Replay& replay = _replays[r];
        while (replay.next < replay.entries.size()) {
            const candump::Entry& e = replay.entries[replay.next];
            long long at = e.has_time ? e.seconds * 1000000 + e.microseconds - replay.first_us : 0;
            long long due = replay.start_us + at;
            if (due > now) {
                if (wait < 0 || due - now < wait)
                    wait = due - now;
                break;
            }
            relay(e.frame, -1);
            ++replay.next;
        }
        if (replay.next >= replay.entries.size())
            _replays.erase(_replays.begin() + static_cast<long>(r));
        else
            ++r;
    }
    return wait;
}

std::string Hub::command(const std::string& line)
{
    if (line == "pause") {
        draining = false;
        return "ok paused";
    }
    if (line == "resume") {
        draining = true;
        return "ok draining";
    }
    if (line == "stats") {
        return "frames " + std::to_string(_frames) + " dropped " + std::to_string(_dropped) + " endpoints "
            + std::to_string(_endpoints.size());
    }
    if (line.compare(0, 7, "inject ") == 0) {
        std::string error;
        if (!start_replay(line.substr(7), error))
            return "error " + error;
        return "ok replaying";
    }
    candump::Entry entry;
    if (!candump::parse_line(line, entry))
        return "error not a command or a candump line";
    relay(entry.frame, -1);
    return "ok";
}

void Hub::on_control_input(Control& c)
{
    size_t newline;
    while ((newline = c.input.find('\n')) != std::string::npos) {
        std::string line = c.input.substr(0, newline);
        c.input.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::string answer = command(line) + "\n";
        // Answers are short; a client that does not read them loses them.
        ssize_t ignored = send(c.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
    }
}

void Hub::run()
{
    std::vector<pollfd> fds;
    while (!g_stop) {
        long long wait_us = replay_due(monotonic_us());
        fds.clear();
        fds.push_back({ _main, POLLIN, 0 });
        fds.push_back({ _listen, POLLIN, 0 });
        for (Control& c : _controls)
            fds.push_back({ c.fd, POLLIN, 0 });
        size_t first_endpoint = fds.size();
        if (draining) {
            for (Endpoint& e : _endpoints)
                fds.push_back({ e.fd, POLLIN, 0 });
        }
        int timeout = wait_us < 0 ? 200 : static_cast<int>((wait_us + 999) / 1000);
        if (timeout > 200)
            timeout = 200;
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            int fd = accept4(_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
                _controls.push_back({ fd, std::string() });
        }
        size_t control_count = first_endpoint - 2;
        for (size_t i = control_count; i-- > 0;) {
            if (!(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = recv(_controls[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                close(_controls[i].fd);
                _controls.erase(_controls.begin() + static_cast<long>(i));
                continue;
            }
            _controls[i].input.append(buf, static_cast<size_t>(n));
            on_control_input(_controls[i]);
        }
        // Endpoints before the main socket: a hello may change the list.
        if (draining) {
            int endpoint_fds = static_cast<int>(fds.size() - first_endpoint);
            for (int i = endpoint_fds; i-- > 0;) {
                if (!(fds[first_endpoint + static_cast<size_t>(i)].revents & POLLIN))
                    continue;
                size_t index = static_cast<size_t>(i);
                if (index < _endpoints.size() && _endpoints[index].fd == fds[first_endpoint + index].fd)
                    on_endpoint(index);
            }
        }
        if (fds[0].revents & POLLIN)
            on_main_datagram();
    }
}

void usage()
{
    fprintf(
        stderr, "usage: canhubd [--socket PATH] [--control PATH] [--log FILE] [--inject FILE] [--paused]\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string socket_path = os::fixed_path(CAN_HUB_SOCKET);
    std::string control_path;
    std::string log_path;
    std::vector<std::string> injects;
    bool paused = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--socket" && has_value)
            socket_path = argv[++i];
        else if (arg == "--control" && has_value)
            control_path = argv[++i];
        else if (arg == "--log" && has_value)
            log_path = argv[++i];
        else if (arg == "--inject" && has_value)
            injects.push_back(argv[++i]);
        else if (arg == "--paused")
            paused = true;
        else {
            usage();
            return 2;
        }
    }
    if (control_path.empty())
        control_path = socket_path + ".ctl";

    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Hub hub;
    hub.draining = !paused;
    if (!hub.open(socket_path, control_path, log_path)) {
        hub.close_all();
        return 1;
    }
    for (const std::string& file : injects) {
        std::string error;
        if (!hub.start_replay(file, error)) {
            fprintf(stderr, "canhubd: %s\n", error.c_str());
            hub.close_all();
            return 1;
        }
    }
    fprintf(stderr, "canhubd: listening on %s (control %s)\n", socket_path.c_str(), control_path.c_str());
    hub.run();
    hub.close_all();
    return 0;
}
