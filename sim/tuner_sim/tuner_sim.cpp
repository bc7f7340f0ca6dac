/*
 * Simulates a tuner chip behind two Unix sockets, all in one thread. TunerSim::run polls the
 * sockets, passes each decoded device request to TunerChip::request and each control line to
 * TunerChip::control, and sends the result back. Both act on the same chip, so a control command
 * shapes what the next device request sees. The chip reads no clock: callers pass the time in
 * milliseconds, and tick must run before state is read so that a seek that is due has ended. RDS
 * reads are parked on their connection and reach the chip only when due. TunerSim::open has to
 * succeed before run; the destructor closes and removes the sockets.
 */
#include "sim/tuner_sim/tuner_sim.h"

#include "lib/base/byte_order.h"
#include "sim/support/listen_socket.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// Monotonic time does not jump when the host's date is set, so RDS due times and seek ends stay
// valid.
unsigned long long monotonic_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before the multiplication so it cannot overflow a narrow time_t; 12 s
    // and 345678901 ns give 12345.
    return static_cast<unsigned long long>(ts.tv_sec) * 1000
        + static_cast<unsigned long long>(ts.tv_nsec) / 1000000;
}

// The next word of line from pos (spaces skipped); "" at the end.
std::string word(const std::string& line, size_t* pos)
{
    size_t start = line.find_first_not_of(' ', *pos);
    // At the end of the line pos moves to its size, so further calls keep returning "" and
    // number() then refuses the missing argument.
    if (start == std::string::npos) {
        *pos = line.size();
        return "";
    }
    size_t end = line.find(' ', start);
    if (end == std::string::npos)
        end = line.size();
    *pos = end;
    return line.substr(start, end - start);
}

// Base 0 takes decimal, 0x hex and octal after a leading zero: "0x10" is 16, "010" is 8. On
// failure *value is left as it was.
bool number(const std::string& text, unsigned long max, unsigned long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so a leftover error would reject a
    // good number.
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    // The minus sign is tested separately because strtoul accepts it and wraps the value round to
    // a large positive one.
    if (errno || *end || text[0] == '-' || v > max)
        return false;
    *value = v;
    return true;
}

constexpr size_t kLogLimit = 2000;

} // namespace

TunerChip::TunerChip(unsigned int seek_ms)
    : _seekMs(seek_ms)
{
}

uint8_t TunerChip::level_here() const
{
    // Looks up the exact frequency with find, since operator[] would add an empty station for each
    // frequency asked about.
    auto it = _stations.find(_params.freq_khz);
    return it == _stations.end() ? 0 : it->second.level;
}

// The map is ordered by frequency, so in_band is ascending and the first match in either direction
// is the nearest. With stations at 90000 and 98100 and the tuner at 98100, seeking up finds
// nothing higher and wraps to 90000. A lone station at the current frequency is found again, and
// with no candidate the frequency stays put.
uint32_t TunerChip::next_station(int direction) const
{
    uint32_t lo = _params.min_khz;
    uint32_t hi = _params.max_khz;
    uint32_t here = _params.freq_khz;
    std::vector<uint32_t> in_band;
    for (const auto& s : _stations) {
        if (s.first >= lo && s.first <= hi && s.second.level > 0)
            in_band.push_back(s.first);
    }
    if (in_band.empty())
        return here;
    // The sweep runs to the band's end and goes on from the other end.
    if (direction > 0) {
        for (uint32_t f : in_band) {
            if (f > here)
                return f;
        }
        return in_band.front();
    }
    for (auto it = in_band.rbegin(); it != in_band.rend(); ++it) {
        if (*it < here)
            return *it;
    }
    return in_band.back();
}

// The target is chosen when the seek ends, not when it starts, so stations added or removed
// meanwhile count. Until then the old frequency stays in _params.
void TunerChip::tick(unsigned long long now)
{
    if (!_scanning || now < _seekStart + _seekMs)
        return;
    _params.freq_khz = next_station(_seekDirection);
    _scanning = false;
}

// The order matters: a due seek ends first, then the request is logged, then an injected failure
// may end it. A request made to fail therefore still shows in the log but does not carry out its
// own action.
int TunerChip::request(uint32_t code, uint8_t* arg, unsigned long long now)
{
    tick(now);
    const char* name = tda7705::request_name(code);
    // A bounded record: RDS reads alone add ten a second.
    if (_log.size() >= kLogLimit)
        _log.erase(_log.begin());
    std::string entry = *name ? name : "unknown";
    // 32-bit arguments are part of what a test wants to see.
    if (tda7705::arg_size(code) == 4 && code != tda7705::REGISTER_RESET && code != tda7705::ALIGN_READ)
        entry += ":" + std::to_string(get_le32(arg));
    _log.push_back(entry);
    auto failing = _failures.find(code);
    // After "fail" with a count of 2, the first request lowers it to 1, the second to 0 and
    // removes the entry, and the third is served.
    if (failing != _failures.end() && failing->second > 0) {
        if (--failing->second == 0)
            _failures.erase(failing);
        return -1;
    }
    tda7705::Params p;
    switch (code) {
    case tda7705::INITIALISE:
    case tda7705::SET_BAND:
    case tda7705::SET_REGION:
        tda7705::decode_params(arg, tda7705::PARAM_BLOCK_SIZE, &p);
        // Level and scanning are worked out afresh for each GET_STATUS, so the caller's values are
        // not kept. Setting parameters also cancels a running seek.
        p.level = 0;
        p.scanning = 0;
        _params = p;
        _scanning = false;
        return 1;
    case tda7705::GET_STATUS:
        p = _params;
        p.level = level_here();
        p.scanning = _scanning ? 1 : 0;
        tda7705::encode_params(p, arg);
        return 1;
    case tda7705::SEEK_UP:
    case tda7705::SEEK_DOWN:
        // A second seek request during a seek replaces the direction and restarts the full delay.
        _scanning = true;
        _seekDirection = code == tda7705::SEEK_UP ? 1 : -1;
        _seekStart = now;
        return 1;
    case tda7705::STOP_SEEK:
        _scanning = false;
        return 1;
    case tda7705::SET_FREQUENCY:
        _params.freq_khz = get_le32(arg);
        _scanning = false;
        return 1;
    case tda7705::READ_RDS: {
        auto it = _stations.find(_params.freq_khz);
        // No block is available outside FM, during a seek or off a station. A station with empty
        // text still yields a block, and its level plays no part.
        if (_params.band != TunerDriver::BandFM || _scanning || it == _stations.end())
            return 0;
        const Station& s = it->second;
        tda7705::encode_rds(s.text.c_str(), static_cast<uint32_t>(s.text.size()), s.quality, arg);
        return 1;
    }
    case tda7705::STOP_RDS:
        return 1;
    case tda7705::ALIGN_START:
        _measureFreq = get_le32(arg);
        return 1;
    case tda7705::ALIGN_READ:
        put_le32(arg, _measurement);
        return 1;
    case tda7705::ALIGN_WRITE:
        _alignValue = get_le32(arg);
        return 1;
    case tda7705::ALIGN_WRITE2:
        _alignValue2 = get_le32(arg);
        return 1;
    case tda7705::REGISTER_RESET:
        // The registration outlasts resets and is replaced by the next one; control's "reset"
        // refuses a value of zero or below.
        _receiver = static_cast<pid_t>(get_le32(arg));
        return 1;
    default:
        return -1;
    }
}

// Reading clears the pending pid, so one reset leads to one signal however often this is called.
pid_t TunerChip::take_reset_pid()
{
    pid_t pid = _resetPending;
    _resetPending = 0;
    return pid;
}

// Arguments are checked before anything is changed, so a command answered with a usage error
// leaves stations, failures and measurement as they were.
std::string TunerChip::control(const std::string& line, unsigned long long now)
{
    tick(now);
    size_t pos = 0;
    std::string command = word(line, &pos);
    unsigned long a = 0;
    unsigned long b = 0;
    if (command == "status") {
        char text[128];
        snprintf(text, sizeof text, "ok freq=%u band=%u region=%u level=%u scanning=%d", _params.freq_khz,
            _params.band, _params.region, level_here(), _scanning ? 1 : 0);
        return text;
    }
    if (command == "station") {
        // word() advances pos, so the frequency must be read before the level; || guarantees that
        // order.
        if (!number(word(line, &pos), 0xFFFFFFFFul, &a) || !number(word(line, &pos), 255, &b))
            return "error usage: station KHZ LEVEL [TEXT]";
        // The text is cut from the raw line rather than read word by word, which keeps the spaces
        // inside it.
        size_t start = line.find_first_not_of(' ', pos);
        std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.size() > tda7705::RDS_TEXT_BYTES)
            return "error text longer than 12 bytes";
        uint32_t khz = static_cast<uint32_t>(a);
        if (b == 0 && text.empty()) {
            _stations.erase(khz);
            return "ok removed";
        }
        // Creates the station or overwrites an existing one. Quality goes back to 0, so a
        // "quality" command has to follow "station".
        Station& s = _stations[khz];
        s.level = static_cast<uint8_t>(b);
        s.text = text;
        s.quality = 0;
        return "ok station " + std::to_string(khz);
    }
    if (command == "quality") {
        if (!number(word(line, &pos), 0xFFFFFFFFul, &a) || !number(word(line, &pos), 0xFFFFFFFFul, &b))
            return "error usage: quality KHZ Q";
        auto it = _stations.find(static_cast<uint32_t>(a));
        if (it == _stations.end())
            return "error no station there";
        it->second.quality = static_cast<uint32_t>(b);
        return "ok";
    }
    if (command == "measure") {
        if (!number(word(line, &pos), 0xFFFFFFFFul, &a))
            return "error usage: measure VALUE";
        _measurement = static_cast<uint32_t>(a);
        return "ok";
    }
    if (command == "reset") {
        if (_receiver <= 0)
            return "error no reset receiver registered";
        // Power-up state: the tuner has forgotten band and frequency.
        _params = tda7705::Params();
        // Stations, injected failures, the log and the measurement survive a reset. The chip only
        // notes whom to signal; after_control sends the signal.
        _scanning = false;
        _resetPending = _receiver;
        return "ok signalled " + std::to_string(_receiver);
    }
    if (command == "fail") {
        std::string name = word(line, &pos);
        uint32_t code = tda7705::request_code(name.c_str());
        std::string count = word(line, &pos);
        if (!code || (!count.empty() && !number(count, 1000000, &a)))
            return "error usage: fail REQUEST [COUNT]";
        if (count.empty())
            a = 1;
        // The new count replaces the old one rather than adding to it, and zero removes the entry.
        if (a == 0)
            _failures.erase(code);
        else
            _failures[code] = static_cast<unsigned int>(a);
        return "ok";
    }
    if (command == "finish") {
        // The tick at the top of control may just have ended a seek that was due, in which case
        // this answers with the error.
        if (!_scanning)
            return "error no seek running";
        // Backdates the start so that tick sees the delay as over: at 5000 with a 150 ms seek the
        // start becomes 4850, and 4850 + 150 is no longer later than now.
        _seekStart = now >= _seekMs ? now - _seekMs : 0;
        tick(now);
        return "ok freq=" + std::to_string(_params.freq_khz);
    }
    if (command == "log") {
        std::string answer = "ok";
        for (const std::string& n : _log)
            answer += " " + n;
        _log.clear();
        return answer;
    }
    return "error unknown command";
}

// ---- Serving ----------------------------------------------------------------

namespace {

// Listens at path; the socket appears there only once it listens.
int bind_unix(int type, const std::string& path)
{
    std::string error;
    int fd = sim::listen_renamed(path, type, 16, &error);
    if (fd < 0)
        fprintf(stderr, "tuner_sim: %s\n", error.c_str());
    return fd;
}

} // namespace

TunerSim::TunerSim(const std::string& device_path, unsigned int rds_ms, unsigned int seek_ms)
    : _path(device_path)
    , _controlPath(device_path + ".ctl")
    , _rdsMs(rds_ms)
    , _chip(seek_ms)
{
}

// A path is unlinked only if its own socket was opened, so a failed open() does not remove a path
// it never took over. This also cleans up when only the device socket came up.
TunerSim::~TunerSim()
{
    for (Connection& c : _connections)
        close(c.fd);
    for (Control& c : _controls)
        close(c.fd);
    if (_listen >= 0) {
        close(_listen);
        unlink(_path.c_str());
    }
    if (_controlListen >= 0) {
        close(_controlListen);
        unlink(_controlPath.c_str());
    }
}

bool TunerSim::open()
{
    _listen = bind_unix(SOCK_SEQPACKET, _path);
    if (_listen < 0)
        return false;
    _controlListen = bind_unix(SOCK_STREAM, _controlPath);
    return _controlListen >= 0;
}

// Sends the result followed by the argument block, also when the request failed; -1 travels as
// 0xFFFFFFFF. MSG_DONTWAIT keeps a client that does not read from stalling the loop.
void TunerSim::answer(Connection& c, uint32_t code, int result, const uint8_t* arg)
{
    uint8_t out[tda7705::LINK_MAX];
    size_t n = tda7705::arg_size(code);
    put_le32(out, static_cast<uint32_t>(result));
    if (n)
        memcpy(out + tda7705::LINK_HEADER, arg, n);
    // A client that went away loses its answer; its hang-up is seen next.
    ssize_t ignored = send(c.fd, out, tda7705::LINK_HEADER + n, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

void TunerSim::on_request(Connection& c, unsigned long long now)
{
    // A packet longer than the buffer is cut by recv. The spare byte makes an oversized one show a
    // length above LINK_MAX instead of passing for a full-sized request.
    uint8_t in[tda7705::LINK_MAX + 1];
    ssize_t got = recv(c.fd, in, sizeof in, MSG_DONTWAIT);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(c.fd);
            // Only marks the connection as dead. run erases it after its loops, because erasing
            // here would invalidate the reference and upset the pairing with fds.
            c.fd = -1;
        }
        return;
    }
    uint32_t code = 0;
    const uint8_t* arg = nullptr;
    if (!tda7705::decode_request(in, static_cast<size_t>(got), &code, &arg)) {
        fprintf(stderr, "tuner_sim: malformed request of %zd bytes\n", got);
        uint8_t out[tda7705::LINK_HEADER];
        put_le32(out, static_cast<uint32_t>(-1));
        ssize_t ignored = send(c.fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        return;
    }
    if (code == tda7705::READ_RDS) {
        // While waiting is set, run does not poll this connection for input, so later requests
        // stay queued in the socket and answers keep their order. The argument is copied because
        // the receive buffer ends with this call.
        c.waiting = true;
        c.due = now + _rdsMs;
        memcpy(c.arg, arg, tda7705::RDS_BLOCK_SIZE);
        return;
    }
    uint8_t block[tda7705::PARAM_BLOCK_SIZE] = {};
    size_t n = tda7705::arg_size(code);
    if (n)
        memcpy(block, arg, n);
    // The chip writes its answer into the same block it reads from, hence the writable copy.
    int result = _chip.request(code, block, now);
    answer(c, code, result, block);
}

void TunerSim::after_control()
{
    pid_t pid = _chip.take_reset_pid();
    // The test for a positive pid matters: kill with zero or a negative pid would address whole
    // process groups.
    if (pid > 0 && kill(pid, tda7705::RESET_SIGNAL) != 0)
        fprintf(stderr, "tuner_sim: cannot signal %d: %s\n", static_cast<int>(pid), strerror(errno));
}

void TunerSim::on_control(Control& c, unsigned long long now)
{
    char buffer[512];
    ssize_t got = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(c.fd);
            c.fd = -1;
        }
        return;
    }
    // A stream has no message borders, so an unfinished line stays in input for the next call.
    // "sta" followed by "tus\nlog\n" runs two commands.
    c.input.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while ((newline = c.input.find('\n')) != std::string::npos) {
        std::string line = c.input.substr(0, newline);
        c.input.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::string reply = _chip.control(line, now) + "\n";
        // The signal goes out before the reply, so a caller that reads "ok signalled" knows the
        // attempt was already made.
        after_control();
        ssize_t ignored = send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
    }
    // Complete lines are gone by now, so the limit applies to an unfinished line alone.
    if (c.input.size() > 4096) {
        fprintf(stderr, "tuner_sim: control line too long, closed\n");
        close(c.fd);
        c.fd = -1;
    }
}

// Each round answers due RDS reads, sleeps until the next deadline, then serves the sockets. The
// sleep is at most 200 ms, so a stop flag set just before poll is still noticed soon. A read due
// in 80 ms and a seek due in 30 ms make it 30.
void TunerSim::run(volatile int* stop)
{
    std::vector<pollfd> fds;
    while (!*stop) {
        unsigned long long now = monotonic_ms();
        _chip.tick(now);
        // Answer the RDS reads whose time has come.
        long long wait = 200;
        for (Connection& c : _connections) {
            if (!c.waiting)
                continue;
            if (c.due <= now) {
                int result = _chip.request(tda7705::READ_RDS, c.arg, now);
                answer(c, tda7705::READ_RDS, result, c.arg);
                c.waiting = false;
            } else if (static_cast<long long>(c.due - now) < wait) {
                wait = static_cast<long long>(c.due - now);
            }
        }
        unsigned long long seek = _chip.seek_due();
        if (seek) {
            long long until = seek > now ? static_cast<long long>(seek - now) : 0;
            if (until < wait)
                wait = until;
        }
        fds.clear();
        // The loops after poll walk fds in this same order: two listeners, controls, connections.
        // Neither vector may grow or shrink until those loops are done.
        fds.push_back({ _listen, POLLIN, 0 });
        fds.push_back({ _controlListen, POLLIN, 0 });
        for (Control& c : _controls)
            fds.push_back({ c.fd, POLLIN, 0 });
        // With no events requested poll still reports hang-ups and errors, so a client that leaves
        // during its RDS wait is noticed.
        for (Connection& c : _connections)
            fds.push_back({ c.fd, static_cast<short>(c.waiting ? 0 : POLLIN), 0 });
        int ready = poll(fds.data(), fds.size(), static_cast<int>(wait));
        if (ready <= 0)
            continue;
        // poll may have slept, and the old time would make new RDS waits and seeks end early.
        now = monotonic_ms();
        size_t i = 2;
        for (Control& c : _controls) {
            if (fds[i++].revents & (POLLIN | POLLHUP | POLLERR))
                on_control(c, now);
        }
        for (Connection& c : _connections) {
            // Input comes before hang-up, so requests sent just before a client closed are still
            // handled.
            short ev = fds[i++].revents;
            if (ev & POLLIN)
                on_request(c, now);
            else if (ev & (POLLHUP | POLLERR)) {
                close(c.fd);
                c.fd = -1;
            }
        }
        for (size_t k = 0; k < _connections.size();) {
            if (_connections[k].fd < 0)
                _connections.erase(_connections.begin() + static_cast<long>(k));
            else
                ++k;
        }
        for (size_t k = 0; k < _controls.size();) {
            if (_controls[k].fd < 0)
                _controls.erase(_controls.begin() + static_cast<long>(k));
            else
                ++k;
        }
        // New clients are added last, once the indexes into fds are no longer needed.
        if (fds[0].revents & POLLIN) {
            int fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                _connections.push_back(Connection { fd });
        }
        if (fds[1].revents & POLLIN) {
            int fd = accept4(_controlListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                _controls.push_back(Control { fd, "" });
        }
    }
}

std::string TunerSim::control(const std::string& device_path, const std::string& line)
{
    std::string path = device_path + ".ctl";
    sockaddr_un addr;
    if (!sim::fill_address(path, &addr))
        return "";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    std::string answer;
    std::string text = line + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        // One deadline covers the whole answer, and polling in 100 ms slices lets the loop check
        // it while nothing arrives. Bytes are taken singly up to the newline, a hang-up or the
        // deadline.
        unsigned long long deadline = monotonic_ms() + 1000;
        char c;
        while (monotonic_ms() < deadline) {
            pollfd p { fd, POLLIN, 0 };
            if (poll(&p, 1, 100) != 1)
                continue;
            if (recv(fd, &c, 1, 0) != 1 || c == '\n')
                break;
            answer += c;
        }
    }
    close(fd);
    return answer;
}
