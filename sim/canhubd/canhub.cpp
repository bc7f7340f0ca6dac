/*
 * Relays CAN frames between local processes over Unix datagram sockets, from one poll loop in a
 * single thread, so nothing here takes a lock. An empty datagram on the main socket registers its
 * sender, which then gets a hub socket of its own. Frames read from that socket, sent to the main
 * socket, given as commands or replayed from files all end in relay(), which logs them and passes
 * them on. relay() also removes endpoints that have gone, so an index into _endpoints may be stale
 * after a call to it. open() comes first, then run(); close_all() also cleans up after an open()
 * that failed halfway.
 */
#include "sim/canhubd/canhub.h"

#include "drivers/linux_hx700/can_hub.h"
#include "os/paths.h"
#include "sim/support/listen_socket.h"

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

// Replays are paced by the monotonic clock so that setting the wall clock neither stalls nor
// rushes them; the log stamps in relay() are wall time.
static long long monotonic_us()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}



// When a step after socket() fails, fd stays set, which lets close_all() close it and remove the
// path.
static bool make_unix(int type, const std::string& path, int& fd)
{
    sockaddr_un addr;
    if (!sim::fill_address(path, &addr)) {
        fprintf(stderr, "canhubd: path too long: %s\n", path.c_str());
        return false;
    }
    fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left by an earlier run would make bind() fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "canhubd: cannot bind %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return type != SOCK_STREAM || listen(fd, 8) == 0;
}

bool canhub::open(const std::string& socket_path, const std::string& control_path, const std::string& log_path)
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

// A descriptor still at -1 was never created, so its path is left alone. The members are not
// reset, so this is the last call on the hub.
void canhub::close_all()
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

void canhub::on_hello(const sockaddr_un& from, socklen_t len)
{
    // A program that says hello again from the same address replaces its old entry; otherwise it
    // would be listed twice and get each frame twice.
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
    // Binding with just the address family makes Linux choose an abstract address. The empty reply
    // carries that address as its source, which tells the endpoint where to write its frames. An
    // endpoint that cannot be answered is not listed.
    if (bind(e.fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0
        || sendto(e.fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&from), len) != 0) {
        close(e.fd);
        return;
    }
    _endpoints.push_back(e);
}

void canhub::remove_endpoint(size_t index)
{
    close(_endpoints[index].fd);
    _endpoints.erase(_endpoints.begin() + static_cast<long>(index));
}

static bool frame_acceptable(const can_frame& frame)
{
    if (frame.can_dlc > 8 || (frame.can_id & CAN_ERR_FLAG)) {
        fprintf(stderr, "canhubd: dropped a frame a controller would refuse (id %08X, dlc %u)\n",
            frame.can_id, frame.can_dlc);
        return false;
    }
    return true;
}

void canhub::on_main_datagram()
{
    can_frame frame;
    sockaddr_un from {};
    socklen_t len = sizeof from;
    // MSG_TRUNC returns the datagram's real length, so an oversized one fails the size check below
    // instead of passing as a frame cut to fit.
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

// The socket a frame arrives on identifies its sender, and relay() uses the index to leave that
// endpoint out. An empty datagram is no hello here; it is dropped for its size.
void canhub::on_endpoint(size_t index)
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

// A negative from means no endpoint is left out. _frames grows by one per call, _dropped by one
// per endpoint missed: a frame that finds two of three queues full adds 1 and 2.
void canhub::relay(const can_frame& frame, int from)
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
        // Removing an entry moves the later ones down, so the sender's index must follow: with
        // from 2 and endpoint 0 gone, the sender is now at 1. Without that it would get its own
        // frame back. i stays put because the next endpoint has moved into its slot.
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

// One bad line refuses the whole file, so no part of it is played. Blank and '#' lines are skipped
// but still counted, which keeps the number in the error text that of the file.
static bool load_replay(const std::string& file, canhub::Replay& replay, std::string& error)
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

bool canhub::start_replay(const std::string& file, std::string& error)
{
    Replay replay;
    if (!load_replay(file, replay, error))
        return false;
    _replays.push_back(std::move(replay));
    return true;
}

// Sends the frames of every replay that are due; returns the time (us) until
// the next one, or -1 when none is left.
long long canhub::replay_due(long long now)
{
    long long wait = -1;
    for (size_t r = 0; r < _replays.size();) {
        Replay& replay = _replays[r];
        // Entries go out in file order and the first one not yet due holds back those behind it.
        // With a first stamp of 100.000000, an entry at 100.250000 is due 250000 us after
        // start_us; one without a time is due at once.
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
        // A finished replay is erased and r stays, as the next one takes its place. A file without
        // entries ends here too.
        if (replay.next >= replay.entries.size())
            _replays.erase(_replays.begin() + static_cast<long>(r));
        else
            ++r;
    }
    return wait;
}

// A pause affects only the reading of endpoint sockets: injected files, frames given here and
// datagrams to the main socket are still relayed.
std::string canhub::command(const std::string& line)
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

// Input may arrive in pieces, so text after the last newline stays in c.input for the next read:
// "pau" and then "se\n" make one command.
void canhub::on_control_input(Control& c)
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

void canhub::run(volatile sig_atomic_t* stop)
{
    std::vector<pollfd> fds;
    while (!*stop) {
        long long wait_us = replay_due(monotonic_us());
        fds.clear();
        // The order is fixed: main socket at 0, listening socket at 1, controls from 2, then the
        // endpoints if draining. The code after poll() finds its entries by these positions.
        fds.push_back({ _main, POLLIN, 0 });
        fds.push_back({ _listen, POLLIN, 0 });
        for (Control& c : _controls)
            fds.push_back({ c.fd, POLLIN, 0 });
        size_t first_endpoint = fds.size();
        if (draining) {
            for (Endpoint& e : _endpoints)
                fds.push_back({ e.fd, POLLIN, 0 });
        }
        // Rounded up, so 1500 us waits 2 ms; rounding down would spin with a zero timeout in the
        // last millisecond. The 200 ms cap bounds how late a stop is noticed when the signal lands
        // just before poll().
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
        // Taken from the poll list, not from _controls, because a client accepted just above has
        // no entry in fds yet.
        size_t control_count = first_endpoint - 2;
        // Going backwards, an erase moves only entries already handled, so i still matches its
        // place in fds.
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
                // Relaying a frame may have removed endpoints and shifted the list. If endpoint
                // 2's frame removed endpoint 0, slot 1 now holds the former 2, whose descriptor
                // differs from the one polled there. It is skipped, and unread data shows up again
                // at the next poll().
                if (index < _endpoints.size() && _endpoints[index].fd == fds[first_endpoint + index].fd)
                    on_endpoint(index);
            }
        }
        if (fds[0].revents & POLLIN)
            on_main_datagram();
    }
}

