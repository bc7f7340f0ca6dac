/*
 * Plays wired remotes on a pseudo-terminal: bytes written by the head unit are assembled into
 * frames, which update the shown text and power state and are echoed back. Text commands from
 * stdin or a Unix socket send keys and requests, distort or delay the echoes, and wait for a
 * display text. One thread does it all in run(), after open() has succeeded. Delayed output sits
 * in _pending and unanswered waits in _waits, and both are looked through at the end of a round.
 */
#include "sim/remote_sim/remote_sim.h"

#include "project/client/remote/remote_text.h"
#include "sim/support/ctl_values.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

using Bytes = std::vector<uint8_t>;

// Two polls of the head unit's receiver: a gap this long ends a frame.
constexpr long long kSilenceMs = 20;
constexpr int kRemotes = 5;
constexpr int kKeys = 17;

// The source character of each display byte, 0 where none maps to it.
struct Inverse {
    // When several characters map to one display byte the lowest code wins. The search starts at
    // 0x20, so a stored character can't be mistaken for the 0 that marks an empty entry.
    uint16_t of[256] = {};
    Inverse()
    {
        for (int c = 0x20; c < 256; ++c) {
            uint8_t d = remote_text::map_char(static_cast<uint8_t>(c));
            if (!of[d])
                of[d] = static_cast<uint16_t>(c);
        }
    }
};

const Inverse& inverse()
{
    static const Inverse table;
    return table;
}

// Four bytes hold a space, two digits and the closing zero. The bytes 0x0A and 0xFF become "0A
// FF", and n of 0 gives an empty string.
std::string hex(const uint8_t* bytes, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// The payload starts with the code byte: key 16 of remote 2 is { CODE_KEY, 2, 16 }.
Bytes remote_frame_of(const Bytes& payload)
{
    uint8_t out[remote_frame::kFrameSize];
    size_t n
        = remote_frame::build(remote_frame::kTypeRemote, payload.data(), payload.size(), out, sizeof out);
    return Bytes(out, out + n);
}

} // namespace

RemoteSim::RemoteSim(const Options& options)
    : _opt(options)
    , _master(-1)
    , _slave(-1)
    , _listen(-1)
    , _log(nullptr)
    , _stop(0)
    , _last_byte(0)
    , _power_on(false)
    , _echo(true)
    , _late_ms(0)
    , _corrupt(false)
    , _double(false)
    , _split_ms(0)
    , _reading(true)
    , _wakes(true)
    , _frames(0)
    , _texts(0)
    , _wake_count(0)
    , _offs(0)
    , _echoes(0)
    , _bad_texts(0)
    , _keys(0)
    , _requests(0)
{
    // The control socket lies beside the device link by default: "/tmp/tty" gives "/tmp/tty.ctl".
    if (_opt.control.empty())
        _opt.control = _opt.device + ".ctl";
}

// Also cleans up after an open() that failed half-way: what was not reached is still -1 or null
// and is skipped.
RemoteSim::~RemoteSim()
{
    for (Client& c : _clients)
        close(c.fd);
    if (_listen >= 0) {
        close(_listen);
        unlink(_opt.control.c_str());
    }
    if (_master >= 0) {
        unlink(_opt.device.c_str());
        close(_master);
    }
    if (_slave >= 0)
        close(_slave);
    if (_log)
        fclose(_log);
}

// The monotonic clock keeps due times and deadlines right when the wall clock is set. 12 s and
// 345678901 ns give 12345.
long long RemoteSim::now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Returns false at the first step that fails and leaves what is open by then to the destructor.
bool RemoteSim::open()
{
    if (!_opt.log.empty()) {
        _log = fopen(_opt.log.c_str(), "a");
        if (!_log) {
            fprintf(stderr, "remote_sim: cannot open %s: %s\n", _opt.log.c_str(), strerror(errno));
            return false;
        }
    }
    // Non-blocking, so a full terminal buffer makes a write fail, which send() logs, rather than
    // stopping the loop.
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
        fprintf(stderr, "remote_sim: no pty: %s\n", strerror(errno));
        return false;
    }
    const char* name = ptsname(_master);
    // The slave stays open here too, so that the master never sees a hang-up
    // while the head unit reopens the port.
    _slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (_slave < 0) {
        fprintf(stderr, "remote_sim: cannot open the pty's slave: %s\n", strerror(errno));
        return false;
    }
    // Without raw mode the terminal layer would echo the simulator's own bytes back, translate
    // line ends and hold input until a line is complete, which would spoil binary frames.
    termios t {};
    tcgetattr(_slave, &t);
    cfmakeraw(&t);
    tcsetattr(_slave, TCSANOW, &t);
    // A link left by an earlier run would make symlink() fail.
    unlink(_opt.device.c_str());
    if (symlink(name, _opt.device.c_str()) != 0) {
        fprintf(stderr, "remote_sim: cannot link %s: %s\n", _opt.device.c_str(), strerror(errno));
        return false;
    }

    _listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the closing zero.
    if (_listen < 0 || _opt.control.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "remote_sim: bad control socket %s\n", _opt.control.c_str());
        return false;
    }
    memcpy(addr.sun_path, _opt.control.c_str(), _opt.control.size() + 1);
    // bind() fails on a name that exists, even when no process listens there any more.
    unlink(_opt.control.c_str());
    if (bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(_listen, 8) != 0) {
        fprintf(stderr, "remote_sim: cannot bind %s: %s\n", _opt.control.c_str(), strerror(errno));
        return false;
    }
    log_text("remote_sim: " + _opt.device + " -> " + name);
    return true;
}

// Stamps lines with local wall-clock time and flushes them one by one, so the log can be followed
// while the simulator runs.
void RemoteSim::log_text(const std::string& text)
{
    if (!_log)
        return;
    timeval tv {};
    gettimeofday(&tv, nullptr);
    tm parts {};
    localtime_r(&tv.tv_sec, &parts);
    fprintf(_log, "%02d:%02d:%02d.%03ld %s\n", parts.tm_hour, parts.tm_min, parts.tm_sec,
        static_cast<long>(tv.tv_usec / 1000), text.c_str());
    fflush(_log);
}

void RemoteSim::log_bytes(const char* dir, const uint8_t* bytes, size_t n)
{
    if (_log)
        log_text(std::string(dir) + " " + hex(bytes, n));
}

void RemoteSim::send(const Bytes& bytes, const char* what)
{
    // One write per frame, as a UART sends it in one go.
    ssize_t n = write(_master, bytes.data(), bytes.size());
    // A frame that doesn't go out whole is logged and not tried again; the tx line follows in
    // either case.
    if (n != static_cast<ssize_t>(bytes.size()))
        log_text(std::string("tx failed (") + what + "): " + strerror(errno));
    log_bytes("tx", bytes.data(), bytes.size());
}

// due is on the now_ms() scale. run() does the sending, so a time already reached means the end of
// the current round or the next one.
void RemoteSim::schedule(long long due, Bytes bytes, const std::string& what)
{
    _pending.push_back({ due, std::move(bytes), what });
}

// Turns display bytes into text that fits between quotes. A byte without a source character 0x05
// becomes \x05, a quote or backslash gets a backslash in front, and character 0xE9 becomes the
// UTF-8 pair C3 A9.
std::string RemoteSim::shown(const Bytes& line)
{
    std::string s;
    for (uint8_t d : line) {
        uint16_t c = inverse().of[d];
        if (!c) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", d);
            s += b;
        } else if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x80) {
            s += static_cast<char>(c);
        } else {
            // Latin-1 to UTF-8 for the terminal.
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The show command returns this text and wait patterns are matched against it, so changing its
// form changes what patterns have to say.
std::string RemoteSim::show_text() const
{
    return std::string("power=") + (_power_on ? "on" : "off") + " top=\"" + shown(_top) + "\" bottom=\""
        + shown(_bottom) + "\"";
}

// Waits are checked first and whether or not the display is printed, so a text that is soon
// replaced can still satisfy them.
void RemoteSim::display_changed()
{
    check_waits(now_ms(), true);
    if (!_opt.display)
        return;
    // Cuts or pads to the visible width in display bytes, before shown() turns them into
    // characters.
    auto visible = [](const Bytes& line) {
        Bytes v(line.begin(), line.begin() + std::min(line.size(), remote_text::kVisibleWidth));
        v.resize(remote_text::kVisibleWidth, 0x20);
        return shown(v);
    };
    printf("+--------------+ remotes 0-4, power %s\n|%s|\n|%s|\n+--------------+\n", _power_on ? "on" : "off",
        visible(_top).c_str(), visible(_bottom).c_str());
    fflush(stdout);
}

// Bytes from one read share the same time, so a gap is seen just between reads: 20 ms still
// continues a frame, 21 ms drops it. _last_byte of 0 means nothing has come yet.
void RemoteSim::on_line_byte(uint8_t b, long long now)
{
    // The receiver drops half a frame after two empty polls; here the gap counts.
    if (_last_byte && now - _last_byte > kSilenceMs) {
        _rx.idle();
        _rx.idle();
    }
    _last_byte = now;
    if (_rx.feed(b))
        on_frame(_rx.frame(), _rx.length(), now);
}

// Frames of another type are logged but neither counted nor echoed. For the rest, the cases below
// either break to the common echo at the end or return when they have dealt with the echo
// themselves.
void RemoteSim::on_frame(const uint8_t* frame, size_t length, long long now)
{
    log_bytes("rx", frame, length);
    if (frame[remote_frame::kTypeOffset] != remote_frame::kTypeHeadUnit)
        return;
    ++_frames;
    const uint8_t* payload = frame + remote_frame::kCodeOffset;
    const size_t payload_length = length - remote_frame::kOverhead;
    switch (payload[0]) {
    case remote_frame::CODE_TEXT: {
        remote_frame::TextLines lines {};
        // Leaves the display as it was, but the break still leads to the echo.
        if (!remote_frame::parse_text(payload, payload_length, &lines)) {
            ++_bad_texts;
            log_text("text with bad line lengths ignored");
            break;
        }
        ++_texts;
        _top.assign(lines.top, lines.top + lines.top_length);
        _bottom.assign(lines.bottom, lines.bottom + lines.bottom_length);
        display_changed();
        break;
    }
    // Clears both lines, so a later wake shows an empty display until the head unit sends text
    // again.
    case remote_frame::CODE_POWER_OFF:
        ++_offs;
        _power_on = false;
        _top.clear();
        _bottom.clear();
        display_changed();
        break;
    case remote_frame::CODE_WAKE:
        ++_wake_count;
        if (!_wakes)
            return; // neither echoed nor answered
        // A wake while the power is on changes nothing on the display, yet is echoed and answered
        // with a request like the first.
        if (!_power_on) {
            _power_on = true;
            display_changed();
        }
        // Echoed here so that the echo is sent or queued ahead of the request. With late=50 and no
        // split, the echo is due at now+50 and the request at now+51.
        echo(frame, length, now);
        // A woken remote asks for the display contents.
        schedule(now + std::max(_late_ms, _split_ms) + 1, remote_frame_of({ remote_frame::CODE_REQUEST }),
            "request");
        ++_requests;
        return;
    default:
        break;
    }
    echo(frame, length, now);
}

// Without late or split the frame goes out before this returns; otherwise its parts are queued.
// The switches combine, and _echoes counts the copies of a doubled echo separately.
void RemoteSim::echo(const uint8_t* frame, size_t length, long long now)
{
    if (!_echo)
        return;
    Bytes e(frame, frame + length);
    // Flips one bit and then renews the checksum, so the echo passes as a well-formed frame with
    // the wrong contents. Frames longer than 6 bytes keep their code and get the byte after it
    // changed; shorter ones get the code changed.
    if (_corrupt && length > remote_frame::kOverhead) {
        e[remote_frame::kCodeOffset + (length > 6 ? 1 : 0)] ^= 0x01;
        e.back() = remote_frame::checksum(e.data(), e.size() - 1);
    }
    const int copies = _double ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        ++_echoes;
        if (_split_ms > 0) {
            // An odd length puts the extra byte in the second part: 7 bytes go out as 3 and 4.
            size_t half = e.size() / 2;
            schedule(now + _late_ms, Bytes(e.begin(), e.begin() + half), "echo, first part");
            schedule(now + _late_ms + _split_ms, Bytes(e.begin() + half, e.end()), "echo, second part");
        } else if (_late_ms > 0) {
            schedule(now + _late_ms, e, "late echo");
        } else {
            send(e, "echo");
        }
    }
}

// client is a socket descriptor, or -1 for stdin, whose answers go to stdout. A descriptor no
// longer in _clients gets nothing.
void RemoteSim::answer(int client, const std::string& text)
{
    std::string line = text + "\n";
    if (client < 0) {
        fputs(line.c_str(), stdout);
        fflush(stdout);
        return;
    }
    for (Client& c : _clients) {
        if (c.fd == client) {
            ssize_t n = write(c.fd, line.data(), line.size());
            (void)n;
        }
    }
}

// Answers and removes the waits that are settled; i moves on just for those kept, as erasing
// shifts the next one into its place. The pattern is tried before the deadline, so a match found
// late still gives ok.
void RemoteSim::check_waits(long long now, bool /*changed*/)
{
    const std::string text = show_text();
    for (size_t i = 0; i < _waits.size();) {
        Wait& w = _waits[i];
        if (std::regex_search(text, w.pattern)) {
            answer(w.client, "ok " + text);
        } else if (now >= w.deadline) {
            answer(w.client, "error timeout " + text);
        } else {
            ++i;
            continue;
        }
        _waits.erase(_waits.begin() + static_cast<long>(i));
    }
}

// Returns the answer line, or an empty string when a wait has been taken on, whose answer
// check_waits() delivers itself.
std::string RemoteSim::command(const std::string& line, int client)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty())
        return "error empty command";
    log_text("ctl " + line);
    if (cmd == "key" || cmd == "request") {
        std::string rs, ks;
        long r = -1, k = -1;
        in >> rs >> ks;
        // A request has to name a valid remote too, though the number just comes back in the
        // answer and isn't part of the frame.
        if (!sim::parse_long(rs, &r) || r < 0 || r >= kRemotes)
            return "error remote 0..4";
        if (cmd == "request") {
            ++_requests;
            send(remote_frame_of({ remote_frame::CODE_REQUEST }), "request");
            return "ok request " + rs;
        }
        if (!sim::parse_long(ks, &k) || k < 0 || k >= kKeys)
            return "error key 0..16";
        ++_keys;
        send(remote_frame_of({ remote_frame::CODE_KEY, static_cast<uint8_t>(r), static_cast<uint8_t>(k) }),
            "key");
        return "ok key " + rs + " " + ks;
    }
    if (cmd == "show")
        return "ok " + show_text();
    if (cmd == "wait") {
        // The pattern is everything up to the last word (it may hold spaces).
        std::string rest = line.substr(line.find("wait") + 4);
        size_t first = rest.find_first_not_of(' ');
        rest = first == std::string::npos ? "" : rest.substr(first);
        // From "wait top="A B" 500" the pattern is top="A B" and the time 500. A single word
        // leaves the pattern empty and is refused.
        size_t last = rest.find_last_of(' ');
        std::string pattern = last == std::string::npos ? "" : rest.substr(0, last);
        std::string ms = last == std::string::npos ? rest : rest.substr(last + 1);
        long timeout = 0;
        if (pattern.empty() || !sim::parse_long(ms, &timeout) || timeout < 0)
            return "error wait REGEX MS";
        // A bad pattern throws while the regex is being built, so _waits is unchanged then.
        try {
            _waits.push_back({ client, std::regex(pattern), now_ms() + timeout });
        } catch (const std::regex_error&) {
            return "error bad pattern";
        }
        // A display that already matches is answered at once, and so is a timeout of 0.
        check_waits(now_ms(), false);
        return "";
    }
    // A switch acts on echoes made from now on; parts already queued keep their times and
    // contents.
    if (cmd == "set") {
        std::string name, value;
        in >> name >> value;
        long ms = 0;
        bool on = false;
        if (name == "late" || name == "split") {
            if (!sim::parse_long(value, &ms) || ms < 0 || ms > 60000)
                return "error " + name + " MS";
            (name == "late" ? _late_ms : _split_ms) = static_cast<int>(ms);
        } else if (name == "echo" || name == "corrupt" || name == "double" || name == "reading"
            || name == "wakes") {
            if (!sim::parse_on_off(value, &on))
                return "error " + name + " on|off";
            if (name == "echo")
                _echo = on;
            else if (name == "corrupt")
                _corrupt = on;
            else if (name == "double")
                _double = on;
            else if (name == "reading")
                _reading = on;
            else
                _wakes = on;
        } else {
            return "error unknown switch " + name;
        }
        return "ok " + name + "=" + value;
    }
    if (cmd == "switches") {
        std::ostringstream out;
        out << "ok echo=" << (_echo ? "on" : "off") << " late=" << _late_ms
            << " corrupt=" << (_corrupt ? "on" : "off") << " double=" << (_double ? "on" : "off")
            << " split=" << _split_ms << " reading=" << (_reading ? "on" : "off")
            << " wakes=" << (_wakes ? "on" : "off");
        return out.str();
    }
    if (cmd == "counters") {
        std::ostringstream out;
        // bad= adds texts with bad line lengths to the receiver's checksum failures.
        out << "ok frames=" << _frames << " texts=" << _texts << " wakes=" << _wake_count << " offs=" << _offs
            << " echoes=" << _echoes << " bad=" << (_bad_texts + _rx.bad_checksums()) << " keys=" << _keys
            << " requests=" << _requests;
        return out.str();
    }
    return "error unknown command " + cmd;
}

void RemoteSim::serve_client(Client& c)
{
    char buf[512];
    ssize_t n = read(c.fd, buf, sizeof buf);
    // Just marks the client with -1. run() removes it after its loops over _clients, where erasing
    // now would invalidate their iterators.
    if (n <= 0) {
        close(c.fd);
        c.fd = -1;
        return;
    }
    c.input.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = c.input.find('\n')) != std::string::npos) {
        std::string line = c.input.substr(0, nl);
        c.input.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // command() may answer other clients' waits, but it doesn't add or remove clients, so c
        // stays valid.
        std::string reply = command(line, c.fd);
        if (!reply.empty())
            answer(c.fd, reply);
        if (c.fd < 0)
            return;
    }
}

void RemoteSim::serve_stdin()
{
    char buf[512];
    ssize_t n = read(0, buf, sizeof buf);
    // End of input or an error turns stdin off; the simulator goes on serving the socket and the
    // terminal.
    if (n <= 0) {
        _opt.use_stdin = false;
        return;
    }
    _stdin_input.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = _stdin_input.find('\n')) != std::string::npos) {
        std::string line = _stdin_input.substr(0, nl);
        _stdin_input.erase(0, nl + 1);
        std::string reply = command(line, -1);
        if (!reply.empty())
            answer(-1, reply);
    }
}

void RemoteSim::run()
{
    while (!_stop) {
        std::vector<pollfd> fds;
        // The listener is at index 0, the terminal at 1 and stdin, if used, at 2. The tests after
        // poll() rely on this order.
        fds.push_back({ _listen, POLLIN, 0 });
        // With reading off, the head unit's bytes stay in the terminal buffer until it is switched
        // on again.
        fds.push_back({ _master, static_cast<short>(_reading ? POLLIN : 0), 0 });
        // A copy, because serve_stdin() can clear the option while the indexes of this round still
        // count stdin.
        const bool with_stdin = _opt.use_stdin;
        if (with_stdin)
            fds.push_back({ 0, POLLIN, 0 });
        const size_t first_client = fds.size();
        for (const Client& c : _clients)
            fds.push_back({ c.fd, POLLIN, 0 });

        long long now = now_ms();
        // Waits at most 100 ms, which also limits how long a stop set just before poll() goes
        // unseen. Output due in 30 ms shortens the wait to 30, and overdue output makes it 0.
        long long next = now + 100;
        for (const Pending& p : _pending)
            next = std::min(next, p.due);
        for (const Wait& w : _waits)
            next = std::min(next, w.deadline);
        int timeout = static_cast<int>(std::max(0LL, next - now));
        int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            break;
        // Read again because poll() may have waited; what fell due meanwhile is then handled in
        // this round.
        now = now_ms();

        if (r > 0 && (fds[0].revents & POLLIN)) {
            int fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                _clients.push_back({ fd, std::string() });
        }
        if (r > 0 && _reading && (fds[1].revents & POLLIN)) {
            uint8_t buf[512];
            ssize_t n = read(_master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                on_line_byte(buf[i], now);
        }
        // A pipe whose writer has gone may report POLLHUP without POLLIN; reading it is what finds
        // the end of input. The same holds for clients below.
        if (r > 0 && with_stdin && (fds[2].revents & (POLLIN | POLLHUP)))
            serve_stdin();
        if (r > 0) {
            for (size_t i = first_client; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                for (Client& c : _clients) {
                    if (c.fd == fds[i].fd)
                        serve_client(c);
                }
            }
        }
        for (auto it = _clients.begin(); it != _clients.end();) {
            if (it->fd < 0)
                it = _clients.erase(it);
            else
                ++it;
        }
        // Scheduled bytes in due order.
        for (;;) {
            // Picks the earliest due entry and searches afresh after sending it, as erasing
            // invalidates the iterators. At time 110, entries due at 105 and 103 go out as 103,
            // then 105; equal times keep the order in which they were queued.
            auto due = _pending.end();
            for (auto it = _pending.begin(); it != _pending.end(); ++it) {
                if (it->due <= now && (due == _pending.end() || it->due < due->due))
                    due = it;
            }
            if (due == _pending.end())
                break;
            Pending p = *due;
            _pending.erase(due);
            send(p.bytes, p.what.c_str());
        }
        // Needed in rounds without a display change, where nothing else would let a wait time out.
        check_waits(now, false);
    }
}

} // namespace sim
