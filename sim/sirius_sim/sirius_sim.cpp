/*
 * Plays a satellite radio module on the master side of a pty, answering the unit's framed requests
 * from a channel lineup and sending labels, signal and start messages of its own. After open() has
 * made the descriptors, run() drives everything from one loop. Received bytes pass through
 * on_byte() to on_frame(), which acknowledges them and calls answer(). Messages wait in _out until
 * pump() sends them one at a time, and an ACK frees the way for the next. command() handles the
 * control lines: it queues messages and sets the faults that the frame path consults.
 */
#include "sim/sirius_sim/sirius_sim.h"

#include "sim/support/ctl_values.h"

#include <errno.h>
#include <fcntl.h>
#include <fstream>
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

using Bytes = SiriusSim::Bytes;

// Marks the start of a frame. send_frame() escapes this value everywhere else in a frame, so a
// receiver can drop a damaged frame and pick up again at the next sync byte.
constexpr uint8_t kSync = 0xA4;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t OP_DATA = 0x00;
constexpr uint8_t OP_ACK = 0x80;
constexpr uint8_t OP_NACKBUSY = 0x82;
constexpr uint8_t OP_NACKCHECKSUM = 0x83;
// Time from sending a data frame until it is sent again for want of an ACK; also the pause after a
// NACKBUSY.
constexpr long long kAckWaitMs = 100;
// Counts repeats after the first sending. Without any reply a frame goes out at about 0, 100, 200
// and 300 ms and is given up at about 400 ms.
constexpr int kMaxResends = 3;
// Most channel numbers in one list answer. With two bytes of code, two of status and one of count
// the answer reaches 229 bytes, which still fits the frame's one-byte length.
constexpr size_t kMaxList = 224;
// Cuts in bytes, not counting the length byte before each text. At full length a channel record
// takes 5 + 9 + 21 + 9 + 17 + 115 = 176 bytes, so it fits one frame with code and status.
constexpr size_t kShort = 8, kName = 20, kCategory = 16, kLabel = 36;

struct OpName {
    uint16_t op;
    const char* name;
};
// These names serve the trace alone; a code missing here is still handled by answer() as usual and
// shows as "?".
const OpName kNames[] = {
    { 0x0002, "SetGain" }, { 0x0004, "SetTuneAttributes" }, { 0x0006, "SetChannelAttribute" },
    { 0x0008, "SetPowerMode" }, { 0x000A, "SelectChannel" }, { 0x000B, "SelectCategory" },
    { 0x000D, "SetFeature" }, { 0x000E, "SetStatusMask" }, { 0x0024, "SetCategoryMode" },
    { 0x4006, "GetChannelAttributes" }, { 0x4008, "BrowseChannel" }, { 0x400B, "GetChannelList" },
    { 0x400C, "GetServiceChannel" }, { 0x400F, "GetCategoryInfo" }, { 0x4016, "QueryItem" },
    { 0x4018, "GetSignal" }, { 0x403C, "CountCategories" }, { 0x8000, "Start" }, { 0x8001, "Labels" },
    { 0x8004, "Item" }, { 0x8005, "Signal" },
};

// An answer carries the request's code plus 0x2000, so it is named after the request: 0x200A gives
// 0x000A, "SelectChannel.answer", and 0x6018 gives "GetSignal.answer". Codes from 0x8000 up are
// the module's own messages and match only exactly.
std::string op_name(uint16_t op)
{
    for (const OpName& n : kNames) {
        if (n.op == op)
            return n.name;
        if (op >= 0x2000 && op < 0x8000 && n.op == op - 0x2000)
            return std::string(n.name) + ".answer";
    }
    return "?";
}

// Starts at index from, so that callers can leave out the two code bytes already shown by name: 00
// 0A 05 01 from 2 gives "05 01".
std::string hex(const Bytes& b, size_t from = 0)
{
    std::string s;
    char t[4];
    for (size_t i = from; i < b.size(); ++i) {
        snprintf(t, sizeof t, i > from ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

// High byte first, as on_frame() and answer() read it: 0x0401 becomes 04 01.
void put16(Bytes* b, uint16_t v)
{
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// Writes a length byte and then at most cut bytes, without a terminator. cut must not exceed 255,
// or the length byte would no longer match the text.
void text(Bytes* b, const std::string& s, size_t cut)
{
    const size_t n = s.size() < cut ? s.size() : cut;
    b->push_back(static_cast<uint8_t>(n));
    b->insert(b->end(), s.begin(), s.begin() + static_cast<long>(n));
}

// \xNN escapes to Latin-1 bytes.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Needs all four characters of the escape to be present. An incomplete or non-hex one,
        // such as "\x4" or "\xZZ", is copied through unchanged.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && isxdigit(static_cast<unsigned char>(s[i + 2]))
            && isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        out.push_back(part);
    // getline gives no last part after a closing separator, so it is added here. "A|B|||" thus
    // yields five parts, and a channel without title, artist and composer passes the count check
    // in parse_lineup(). An empty string yields none.
    if (!s.empty() && s.back() == sep)
        out.push_back("");
    return out;
}

} // namespace

// Opens nothing; the descriptors start at -1 and the trace at null, which is how the destructor
// tells what open() got as far as making.
SiriusSim::SiriusSim(const Options& options)
    : _opt(options)
    , _master(-1)
    , _listen(-1)
    , _trace(nullptr)
    , _stop(0)
    , _slave_open(false)
    , _start_due(0)
    , _rx_escape(false)
    , _have_last(false)
    , _last_seq(0)
    , _in_flight(false)
    , _seq(0)
    , _resends(0)
    , _ack_due(0)
    , _tuned(0)
    , _signal(3)
    , _antenna(true)
    , _subscribed(true)
    , _indications_ms(0)
    , _next_indication(0)
    , _silence(false)
    , _late_ms(0)
    , _lose_answers(0)
    , _lose_acks(0)
    , _nack(0)
    , _busy(0)
    , _badsum(0)
    , _module2(0)
    , _malformed(0)
    , _overlong(0)
    , _duplicate(false)
    , _status(0)
    , _start_byte(0)
    , _frames(0)
    , _acks(0)
    , _repeats(0)
    , _answers(0)
    , _resend_count(0)
    , _sent(0)
{
    // By default the control socket lies beside the device link, with ".ctl" added to its name.
    if (_opt.control.empty())
        _opt.control = _opt.device + ".ctl";
}

// Also runs after a failed open(), hence the tests before each release. The socket path and the
// link are removed so that they do not outlive the process behind them.
SiriusSim::~SiriusSim()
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
    if (_trace)
        fclose(_trace);
}

// The monotonic clock keeps deadlines right when the wall clock is set; its values mean nothing
// outside this process. trace() uses the wall clock instead.
long long SiriusSim::now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads one entry per line and stops at the first bad one with its line number in error. Entries
// before it have already been added to channels and categories, so a caller must not use them
// after a false return.
bool SiriusSim::parse_lineup(const std::string& content, std::vector<Channel>* channels,
    std::map<uint8_t, Category>* categories, std::string* error)
{
    std::istringstream in(content);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A '#' starts a comment anywhere in the line, even inside a text. A name that needs one
        // has to write it as \x23.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        std::string rest;
        long n = 0;
        std::string ns;
        words >> ns;
        // Both kinds of entry begin with a number, so it is checked before the kind is looked at.
        // An unknown kind with a bad number is therefore reported as "bad number".
        if (!sim::parse_long(ns, &n) || n < 0 || n > 255) {
            *error = "line " + std::to_string(number) + ": bad number";
            return false;
        }
        if (kind == "category") {
            std::getline(words >> std::ws, rest);
            // Split first and unescape afterwards, so that \x7C puts a '|' into a text without
            // ending the field. The same order holds for channels.
            std::vector<std::string> t = split(rest, '|');
            if (t.size() != 2) {
                *error = "line " + std::to_string(number) + ": category NUMBER SHORT|NAME";
                return false;
            }
            (*categories)[static_cast<uint8_t>(n)] = { unescape(t[0]), unescape(t[1]) };
        } else if (kind == "channel") {
            std::string ss, cs, flags;
            long service = 0, category = 0;
            words >> ss >> cs >> flags;
            std::getline(words >> std::ws, rest);
            std::vector<std::string> t = split(rest, '|');
            // The category stays within 0..63 because the CountCategories answer has one bit for
            // each of 64 categories. flags must be some word even when neither letter applies, for
            // example "-"; otherwise the first text would be taken for the flags.
            if (!sim::parse_long(ss, &service) || service < 0 || service > 255 || !sim::parse_long(cs, &category)
                || category < 0 || category > 63 || flags.empty() || t.size() != 5) {
                *error = "line " + std::to_string(number)
                    + ": channel NUMBER SERVICE CATEGORY FLAGS SHORT|NAME|TITLE|ARTIST|COMPOSER";
                return false;
            }
            Channel c;
            c.number = static_cast<uint8_t>(n);
            c.service = static_cast<uint8_t>(service);
            c.category = static_cast<uint8_t>(category);
            // An L in the flags sets bit 4 of the attribute, the lock that SelectChannel tests; a
            // U marks the channel as not subscribed. Other letters are ignored.
            c.attribute = flags.find('L') != std::string::npos ? 4 : 0;
            c.subscribed = flags.find('U') == std::string::npos;
            c.short_name = unescape(t[0]);
            c.name = unescape(t[1]);
            for (int i = 0; i < 3; ++i)
                c.labels[i] = unescape(t[2 + i]);
            channels->push_back(c);
        } else {
            *error = "line " + std::to_string(number) + ": unknown entry " + kind;
            return false;
        }
    }
    // Later code relies on at least one channel: BrowseChannel takes an index modulo the channel
    // count.
    if (channels->empty()) {
        *error = "no channels";
        return false;
    }
    return true;
}

// Each step prints its own message and returns false at the first failure, leaving the release of
// what was already made to the destructor. The lineup comes first, so a bad one leaves no link or
// socket behind.
bool SiriusSim::open()
{
    std::ifstream f(_opt.lineup, std::ios::binary);
    if (!f) {
        fprintf(stderr, "sirius_sim: cannot read the lineup %s\n", _opt.lineup.c_str());
        return false;
    }
    std::stringstream content;
    content << f.rdbuf();
    std::string error;
    if (!parse_lineup(content.str(), &_channels, &_categories, &error)) {
        fprintf(stderr, "sirius_sim: %s: %s\n", _opt.lineup.c_str(), error.c_str());
        return false;
    }
    if (!_opt.trace.empty()) {
        _trace = fopen(_opt.trace.c_str(), "a");
        if (!_trace) {
            fprintf(stderr, "sirius_sim: cannot open %s: %s\n", _opt.trace.c_str(), strerror(errno));
            return false;
        }
    }
    // Non-blocking, so that neither a read without data nor a write to a full pty can hold up the
    // single loop. O_NOCTTY keeps the pty from becoming the controlling terminal.
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
        fprintf(stderr, "sirius_sim: no pty: %s\n", strerror(errno));
        return false;
    }
    const char* name = ptsname(_master);
    // Raw from the start; the unit sets the port up again when it opens it.
    // Closing the slave here leaves the master hung up until the unit opens
    // it: that is how a start of the module is seen.
    int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (slave < 0) {
        fprintf(stderr, "sirius_sim: cannot open the pty's slave: %s\n", strerror(errno));
        return false;
    }
    // Without raw mode the line discipline would echo bytes back and translate carriage returns
    // and newlines, which would damage binary frames.
    termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    // A link left by an earlier run would make symlink() fail, and the slave's name can differ
    // from run to run.
    unlink(_opt.device.c_str());
    if (symlink(name, _opt.device.c_str()) != 0) {
        fprintf(stderr, "sirius_sim: cannot link %s: %s\n", _opt.device.c_str(), strerror(errno));
        return false;
    }
    _listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the size of sun_path is
    // already too long.
    if (_listen < 0 || _opt.control.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "sirius_sim: bad control socket %s\n", _opt.control.c_str());
        return false;
    }
    memcpy(addr.sun_path, _opt.control.c_str(), _opt.control.size() + 1);
    // bind() refuses a path that exists, even when no process listens there any more. The socket
    // is created after the link, so a client that connects finds the device path in place.
    unlink(_opt.control.c_str());
    if (bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(_listen, 8) != 0) {
        fprintf(stderr, "sirius_sim: cannot bind %s: %s\n", _opt.control.c_str(), strerror(errno));
        return false;
    }
    trace("sirius_sim: " + _opt.device + " -> " + name + ", " + std::to_string(_channels.size()) + " channels");
    return true;
}

// Does nothing without a trace file, so callers need not test for one. The flush after every line
// keeps the trace current for a reader and complete if the process is killed.
void SiriusSim::trace(const std::string& line)
{
    if (!_trace)
        return;
    timeval tv {};
    gettimeofday(&tv, nullptr);
    tm parts {};
    localtime_r(&tv.tv_sec, &parts);
    fprintf(_trace, "%02d:%02d:%02d.%03ld %s\n", parts.tm_hour, parts.tm_min, parts.tm_sec,
        static_cast<long>(tv.tv_usec / 1000), line.c_str());
    fflush(_trace);
}

// The lineup may hold a number twice; the first entry wins. The pointer is into _channels and
// holds only as long as that vector does not grow.
const SiriusSim::Channel* SiriusSim::find(uint8_t number) const
{
    for (const Channel& c : _channels) {
        if (c.number == number)
            return &c;
    }
    return nullptr;
}

SiriusSim::Channel* SiriusSim::find(uint8_t number)
{
    for (Channel& c : _channels) {
        if (c.number == number)
            return &c;
    }
    return nullptr;
}

// _tuned is an index, 0 at the start, so the first channel of the lineup is tuned until a
// selection succeeds. Null only when there are no channels, as before open().
const SiriusSim::Channel* SiriusSim::tuned() const
{
    return _tuned < _channels.size() ? &_channels[_tuned] : nullptr;
}

// A status set by the fault command replaces the normal one, success and error alike. Zero means
// no override, so success cannot be forced on a request that failed.
uint16_t SiriusSim::take_status(uint16_t normal)
{
    return _status ? _status : normal;
}

// A count of three, then type, length and text for title, artist and composer, in that order. All
// three are sent even when empty. Both channel records and label messages use this layout.
Bytes SiriusSim::labels_of(const Channel& c) const
{
    static const uint8_t kTypes[3] = { 1, 2, 6 };
    Bytes b;
    b.push_back(3);
    for (int i = 0; i < 3; ++i) {
        b.push_back(kTypes[i]);
        text(&b, c.labels[i], kLabel);
    }
    return b;
}

// Five fixed bytes, four texts, then the labels. A locked channel sets 0x02 in the fourth byte,
// although the attribute itself holds the lock as 4. A category without an entry in the lineup
// gives two empty texts, so the layout stays the same.
Bytes SiriusSim::channel_record(const Channel& c) const
{
    Bytes b = { c.number, c.service, c.category, static_cast<uint8_t>(c.attribute & 4 ? 0x02 : 0), 0 };
    auto cat = _categories.find(c.category);
    text(&b, c.short_name, kShort);
    text(&b, c.name, kName);
    text(&b, cat == _categories.end() ? "" : cat->second.short_name, kShort);
    text(&b, cat == _categories.end() ? "" : cat->second.name, kCategory);
    Bytes l = labels_of(c);
    b.insert(b.end(), l.begin(), l.end());
    return b;
}

// Builds the message that answers one request: code plus 0x2000, a status, then data that depends
// on the code. Selections and attribute changes take effect here, before the message is queued, so
// they stand even if the answer is later lost by a fault. An empty result means that nothing is to
// be sent.
Bytes SiriusSim::answer(const Bytes& request)
{
    if (request.size() < 2)
        return {};
    const uint16_t op = static_cast<uint16_t>(request[0] << 8 | request[1]);
    // Reads past the end of a short request give 0, so the cases below need no length checks of
    // their own.
    auto p = [&](size_t i) -> uint8_t { return i < request.size() ? request[i] : 0; };
    Bytes out;
    put16(&out, static_cast<uint16_t>(op + 0x2000));
    switch (op) {
    case 0x0002:
    case 0x0004:
    case 0x0008:
    case 0x000D:
    case 0x000E:
    case 0x0024:
        put16(&out, take_status(0));
        return out;
    case 0x000A: {
        // The first reason that applies decides: an unknown number gives 0x400, a missing
        // subscription of the channel or the whole module 0x401, and an unconfirmed lock 0x403.
        const Channel* c = find(p(2));
        // A locked channel is tuned only on a selection marked as confirmed
        // by the code (second byte 1).
        uint16_t status = !c ? 0x400 : (!c->subscribed || !_subscribed) ? 0x401 : (c->attribute & 4) && p(3) != 1 ? 0x403 : 0;
        status = take_status(status);
        put16(&out, status);
        // c cannot be null here: an unknown channel has status 0x400, and take_status() never
        // turns an error into 0. With a forced status the tuning stays as it was.
        if (status == 0) {
            _tuned = static_cast<size_t>(c - _channels.data());
            Bytes r = channel_record(*c);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    case 0x000B: {
        const Channel* c = nullptr;
        // Takes the first channel of the category in lineup order, not the lowest number.
        for (const Channel& x : _channels) {
            if (x.category == p(2)) {
                c = &x;
                break;
            }
        }
        const uint16_t status = take_status(c ? 0 : 0x400);
        put16(&out, status);
        if (status == 0 && c) {
            _tuned = static_cast<size_t>(c - _channels.data());
            Bytes r = channel_record(*c);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    case 0x0006: {
        for (Channel& c : _channels) {
            // Byte 2 equal to 1 changes all channels, any other value just the number in byte 3.
            // Byte 4 is the mask of bits, and byte 5 tells whether to set or clear them: mask 4
            // with 1 locks a channel, with 0 unlocks it.
            if (p(2) == 1 || c.number == p(3)) {
                if (p(5))
                    c.attribute = static_cast<uint8_t>(c.attribute | p(4));
                else
                    c.attribute = static_cast<uint8_t>(c.attribute & ~p(4));
            }
        }
        put16(&out, take_status(0));
        return out;
    }
    case 0x4006: {
        const Channel* c = find(p(2));
        put16(&out, take_status(c ? 0 : 0x400));
        out.push_back(p(2));
        out.push_back(c ? c->attribute : 0);
        return out;
    }
    case 0x4008: {
        size_t i = 0;
        while (i < _channels.size() && _channels[i].number != p(2))
            ++i;
        // A number outside the lineup browses from the tuned channel instead. Browsing returns a
        // record but does not tune.
        if (i == _channels.size())
            i = _tuned;
        const size_t n = _channels.size();
        if (p(3) == 1)
            i = (i + 1) % n;
        else if (p(3) == 0xFF)
            i = (i + n - 1) % n;
        const uint16_t status = take_status(0);
        put16(&out, status);
        if (status == 0) {
            Bytes r = channel_record(_channels[i]);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    case 0x400B: {
        Bytes list;
        for (const Channel& c : _channels) {
            // Byte 2 is the lowest number wanted and byte 4 the most entries. Numbers keep the
            // order of the lineup.
            if (c.number >= p(2) && list.size() < p(4) && list.size() < kMaxList)
                list.push_back(c.number);
        }
        put16(&out, take_status(0));
        out.push_back(static_cast<uint8_t>(list.size()));
        out.insert(out.end(), list.begin(), list.end());
        return out;
    }
    case 0x400C: {
        const Channel* c = nullptr;
        for (const Channel& x : _channels) {
            if (x.service == p(2))
                c = &x;
        }
        put16(&out, take_status(c ? 0 : 0x400));
        out.push_back(p(2));
        out.push_back(c ? c->number : 0);
        return out;
    }
    case 0x400F: {
        auto cat = _categories.find(p(2));
        put16(&out, take_status(cat == _categories.end() ? 0x400 : 0));
        out.push_back(p(2));
        text(&out, cat == _categories.end() ? "" : cat->second.name, kCategory);
        text(&out, cat == _categories.end() ? "" : cat->second.short_name, kShort);
        Bytes list;
        for (const Channel& c : _channels) {
            // Keeps the whole answer within 66 bytes. With both names at full length out holds 4 +
            // 1 + 17 + 9 = 31 bytes, so after the count byte there is room for 34 channels;
            // shorter names leave room for more.
            if (c.category == p(2) && out.size() + 1 + list.size() < 66)
                list.push_back(c.number);
        }
        out.push_back(static_cast<uint8_t>(list.size()));
        out.insert(out.end(), list.begin(), list.end());
        return out;
    }
    case 0x4016:
        put16(&out, take_status(0));
        out.push_back(p(2));
        out.push_back(0);
        out.push_back(0);
        return out;
    case 0x4018:
        put16(&out, take_status(0));
        out.push_back(_signal);
        out.push_back(_antenna ? 1 : 0);
        out.push_back(0);
        return out;
    case 0x403C: {
        uint8_t mask[8] = {};
        // One bit per category, byte number / 8 and bit number % 8. Category 10 sets 0x04 in
        // mask[1], which goes out as the seventh of the eight bytes.
        for (const auto& c : _categories)
            mask[c.first / 8 % 8] = static_cast<uint8_t>(mask[c.first / 8 % 8] | (1u << (c.first % 8)));
        put16(&out, take_status(0));
        // The unit stores the eight bytes in reverse.
        for (int i = 7; i >= 0; --i)
            out.push_back(mask[i]);
        return out;
    }
    default:
        // An unknown request has already been acknowledged by on_frame(); only the answer is
        // missing.
        trace("no answer to " + op_name(op));
        return {};
    }
}

// Builds and writes one frame: sync, 0x03, module, sequence number, op, data length, data,
// checksum. Nothing is kept for a repeat; pump() calls again with the same message. data must not
// exceed 255 bytes, the limit of the length byte.
void SiriusSim::send_frame(uint8_t module, uint8_t seq, uint8_t op, const Bytes& data, const char* what)
{
    Bytes raw = { kSync, 0x03, module, seq, op, static_cast<uint8_t>(data.size()) };
    raw.insert(raw.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : raw)
        sum += b;
    // Chosen so that all bytes, checksum included, add up to 0 modulo 256. A sum of 0x1A7 gives
    // 0x100 - 0xA7 = 0x59. The sum is taken before escaping, and on_frame() checks it after the
    // escapes are removed.
    uint8_t ck = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    // The fault spoils data frames only, so ACKs and NACKs stay valid and do not use up the count.
    // A repeat after the bad frame is correct again once the count reaches 0.
    if (op == OP_DATA && _badsum > 0) {
        --_badsum;
        ck = static_cast<uint8_t>(ck + 1);
    }
    raw.push_back(ck);
    Bytes wire;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Index 0 is the real sync byte and stays bare. Later on A4 becomes 1B 53 and 1B becomes
        // 1B 1B; the length byte counts the bytes before this step.
        if (i > 0 && (raw[i] == kSync || raw[i] == kEscape)) {
            wire.push_back(kEscape);
            wire.push_back(raw[i] == kSync ? 0x53 : kEscape);
        } else {
            wire.push_back(raw[i]);
        }
    }
    if (!_slave_open)
        return;
    ssize_t n = write(_master, wire.data(), wire.size());
    if (n != static_cast<ssize_t>(wire.size()))
        trace(std::string("tx failed: ") + strerror(errno));
    if (_trace) {
        char head[64];
        snprintf(head, sizeof head, "tx m=%u seq=%u op=%02X ", module, seq, op);
        std::string line = head;
        if (op == OP_DATA && data.size() >= 2)
            line += op_name(static_cast<uint16_t>(data[0] << 8 | data[1])) + " " + hex(data, 2);
        else
            line += what;
        trace(line);
    }
}

// The late fault holds a message in _delayed with its due time, and pump() moves it on. ACKs do
// not pass through here, so they stay prompt while the answers are late.
void SiriusSim::queue(Bytes message, const std::string& what, long long now)
{
    if (_late_ms > 0 && what != "start") {
        _delayed.push_back({ now + _late_ms, std::move(message), what });
        return;
    }
    _out.push_back({ std::move(message), what });
}

// Opening the port acts as a power-up of the module: partial input, waiting messages and sequence
// state of the previous opening are dropped. The tuned channel, the locks and the faults survive.
void SiriusSim::on_open(long long now)
{
    trace("port opened: the module starts");
    _slave_open = true;
    _rx.clear();
    _rx_escape = false;
    _have_last = false;
    _out.clear();
    _delayed.clear();
    _in_flight = false;
    _seq = 0;
    _start_due = now + _opt.start_delay_ms;
}

void SiriusSim::on_byte(uint8_t b, long long now)
{
    // A bare sync byte starts a new frame at any point, even after an escape byte, and discards an
    // unfinished one. Bytes before the first sync are skipped below.
    if (b == kSync) {
        _rx.assign(1, kSync);
        _rx_escape = false;
        return;
    }
    if (_rx.empty())
        return;
    if (_rx_escape) {
        _rx_escape = false;
        if (b == 0x53)
            b = kSync;
        else if (b != kEscape) {
            trace("rx bad escape, frame dropped");
            _rx.clear();
            return;
        }
    } else if (b == kEscape) {
        _rx_escape = true;
        return;
    }
    _rx.push_back(b);
    // The length byte at index 5 is known once six bytes are in. A frame is six bytes of header,
    // the data and one checksum byte: with 4 bytes of data it ends at 11. Escapes are already
    // resolved, so they do not count.
    if (_rx.size() >= 6 && _rx.size() == 7u + _rx[5]) {
        Bytes f;
        // Empties _rx before the frame is handled, so bytes that follow are skipped until the next
        // sync.
        f.swap(_rx);
        on_frame(f, now);
    }
}

// Takes a complete, unescaped frame. ACKs and NACKs steer the frame in flight; data frames are
// acknowledged first and then answered through the queue. on_byte() guarantees at least seven
// bytes, which the fixed indexes here depend on.
void SiriusSim::on_frame(const Bytes& f, long long now)
{
    if (_silence)
        return;
    unsigned sum = 0;
    for (uint8_t b : f)
        sum += b;
    const uint8_t module = f[2], seq = f[3], op = f[4];
    const Bytes data(f.begin() + 6, f.end() - 1);
    if (f[1] != 0x03)
        return;
    // The sum runs over the checksum byte too, so a good frame leaves 0 in the low byte. The NACK
    // returns the sequence number as received.
    if (sum & 0xFF) {
        trace("rx bad checksum: " + hex(f));
        send_frame(module, seq, OP_NACKCHECKSUM, {}, "NACKCHECKSUM");
        return;
    }
    if (op == OP_ACK) {
        ++_acks;
        trace("rx ACK seq=" + std::to_string(seq));
        // Only the number now in flight counts. A second ACK, as after a repeat, finds nothing in
        // flight or another number and removes nothing.
        if (_in_flight && seq == _seq) {
            _in_flight = false;
            _out.pop_front();
        }
        return;
    }
    if (op == OP_NACKCHECKSUM || op == OP_NACKBUSY) {
        trace(std::string("rx ") + (op == OP_NACKBUSY ? "NACKBUSY" : "NACKCHECKSUM") + " seq=" + std::to_string(seq));
        if (_in_flight && seq == _seq)
            _ack_due = op == OP_NACKBUSY ? now + kAckWaitMs : now;
        return;
    }
    if (op != OP_DATA)
        return;
    ++_frames;
    trace("rx seq=" + std::to_string(seq) + " "
        + (data.size() >= 2 ? op_name(static_cast<uint16_t>(data[0] << 8 | data[1])) + " " + hex(data, 2) : hex(data)));
    // The two refusal faults come before the ACK and before _last_seq is set. The unit's repeat
    // under the same number is then treated as a new request and not as a duplicate.
    if (_nack > 0) {
        --_nack;
        send_frame(module, seq, OP_NACKCHECKSUM, {}, "NACKCHECKSUM (fault)");
        return;
    }
    if (_busy > 0) {
        --_busy;
        send_frame(module, seq, OP_NACKBUSY, {}, "NACKBUSY (fault)");
        return;
    }
    // Losing the ACK does not stop the request: it is still carried out and answered. The unit's
    // repeat then meets the duplicate test below.
    if (_lose_acks > 0)
        --_lose_acks;
    else
        send_frame(module, seq, OP_ACK, {}, "ACK");
    // The same number twice in a row is a repeat: it was acknowledged again above but must not be
    // carried out or answered twice. on_open() clears _have_last, so the first frame of a new
    // opening is always taken.
    if (_have_last && seq == _last_seq) {
        ++_repeats;
        return;
    }
    _have_last = true;
    _last_seq = seq;
    Bytes a = answer(data);
    if (a.empty())
        return;
    if (_lose_answers > 0) {
        --_lose_answers;
        trace("answer lost (fault)");
        return;
    }
    // The shape faults exclude each other: while malformed has a count left, overlong waits.
    if (_malformed > 0) {
        --_malformed;
        if (a.size() > 4)
            a.resize(a.size() - 1); // the last text or count now runs past the end
        else
            a.resize(3); // shorter than a status
    } else if (_overlong > 0) {
        --_overlong;
        // Pads with spaces up to 240 bytes. The longest regular answer has 229, so this always
        // lengthens, and the result still fits the length byte.
        a.resize(240, 0x20);
    }
    ++_answers;
    queue(std::move(a), "answer", now);
}

// Runs once per turn of run(), after input has been handled, so an answer queued in that turn can
// leave at once. It gathers messages that have come due and then sends at most one, since a single
// frame may be in flight.
void SiriusSim::pump(long long now)
{
    for (auto it = _delayed.begin(); it != _delayed.end();) {
        if (it->due <= now) {
            _out.push_back({ it->message, it->what });
            it = _delayed.erase(it);
        } else {
            ++it;
        }
    }
    // Zero means that no start is pending. It is cleared here so that one opening or restart
    // command gives one start message.
    if (_start_due && now >= _start_due) {
        _start_due = 0;
        _out.push_front({ { 0x80, 0x00, _start_byte }, "start" });
    }
    if (_indications_ms > 0 && now >= _next_indication && tuned()) {
        _next_indication = now + _indications_ms;
        Bytes m = { 0x80, 0x01, tuned()->number };
        Bytes l = labels_of(*tuned());
        m.insert(m.end(), l.begin(), l.end());
        // Skips the message while four or more wait, so periodic labels cannot pile up when the
        // unit does not acknowledge. The next time is set all the same.
        if (_out.size() < 4)
            _out.push_back({ m, "labels" });
    }
    if (!_slave_open || _silence)
        return;
    const bool due_again = _in_flight && now >= _ack_due;
    // Giving up clears _in_flight, so the next waiting message can go out in this same call.
    if (due_again && _resends >= kMaxResends) {
        trace("no acknowledgement, frame given up");
        _in_flight = false;
        _out.pop_front();
    }
    if ((!_in_flight && !_out.empty()) || (_in_flight && now >= _ack_due)) {
        if (_in_flight) {
            ++_resends;
            ++_resend_count;
        } else {
            // A new message gets a new number while a repeat keeps the old one, which lets the
            // receiver recognise it. The first message after an opening carries 1, because
            // on_open() sets 0.
            ++_seq;
            _resends = 0;
            _in_flight = true;
        }
        uint8_t module = 0;
        // Counts frames, not messages: a repeat uses up one more and may go out under module 0
        // again.
        if (_module2 > 0) {
            --_module2;
            module = 2;
        }
        send_frame(module, _seq, OP_DATA, _out.front().message, _out.front().what.c_str());
        // Sends the same number twice, as if a repeat had crossed with the ACK. It counts neither
        // as a resend nor in _sent.
        if (_duplicate)
            send_frame(module, _seq, OP_DATA, _out.front().message, "duplicate");
        ++_sent;
        _ack_due = now + kAckWaitMs;
    }
}

// Handles one control line and returns its reply without the newline, which serve() adds. Messages
// are only queued here; pump() sends them later, so "ok" does not mean that the unit has received
// anything.
std::string SiriusSim::command(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty())
        return "error empty command";
    trace("ctl " + line);
    const long long now = now_ms();
    if (cmd == "channel") {
        const Channel* c = tuned();
        if (!c)
            return "error no channel";
        return "ok " + std::to_string(c->number) + " " + std::to_string(c->service) + " " + c->name;
    }
    if (cmd == "label") {
        std::string ts, t;
        long type = 0;
        in >> ts;
        std::getline(in >> std::ws, t);
        if (!sim::parse_long(ts, &type) || type < 0 || type > 255 || !tuned())
            return "error label TYPE TEXT";
        // One label for the tuned channel: code, channel, count 1 and type. The stored labels do
        // not change, so later records and periodic messages show those of the lineup again.
        Bytes m = { 0x80, 0x01, tuned()->number, 1, static_cast<uint8_t>(type) };
        t = unescape(t);
        // Over-long texts go out as they are: the unit cuts them.
        text(&m, t, 255 - 10);
        queue(m, "labels", now);
        return "ok label " + ts;
    }
    if (cmd == "signal" || cmd == "antenna" || cmd == "subscription") {
        std::string v;
        in >> v;
        long n = 0;
        bool on = false;
        if (cmd == "signal") {
            if (!sim::parse_long(v, &n) || n < 0 || n > 255)
                return "error signal N";
            _signal = static_cast<uint8_t>(n);
        } else {
            if (!sim::parse_on_off(v, &on))
                return "error " + cmd + " on|off";
            (cmd == "antenna" ? _antenna : _subscribed) = on;
        }
        // All three commands send the signal message, which carries signal and antenna. The
        // subscription is not part of it and shows in the status of the next SelectChannel.
        queue({ 0x80, 0x05, _signal, static_cast<uint8_t>(_antenna ? 1 : 0), 0 }, "signal", now);
        return "ok " + cmd + " " + v;
    }
    if (cmd == "item") {
        std::string a, b;
        long item = 0, value = 0;
        in >> a >> b;
        if (!sim::parse_long(a, &item) || !sim::parse_long(b, &value) || item < 0 || item > 255 || value < 0 || value > 255)
            return "error item N VALUE";
        queue({ 0x80, 0x04, static_cast<uint8_t>(item), static_cast<uint8_t>(value), 0 }, "item", now);
        return "ok item " + a + " " + b;
    }
    if (cmd == "indications") {
        std::string v;
        long ms = 0;
        in >> v;
        if (!sim::parse_long(v, &ms) || ms < 0 || ms > 60000)
            return "error indications MS";
        _indications_ms = static_cast<int>(ms);
        // Makes the first message due at once instead of after a full interval. An interval of 0
        // turns them off.
        _next_indication = now;
        return "ok indications " + v;
    }
    if (cmd == "restart") {
        _start_due = now + 1;
        return "ok restart";
    }
    if (cmd == "fault") {
        std::string name, v;
        in >> name >> v;
        long n = 0;
        bool on = false;
        if (name == "silence" || name == "duplicate") {
            if (!sim::parse_on_off(v, &on))
                return "error " + name + " on|off";
            (name == "silence" ? _silence : _duplicate) = on;
        } else if (name == "status") {
            if (!sim::parse_long(v, &n, 16) || n < 0 || n > 0xFFFF)
                return "error status HEX";
            _status = static_cast<uint16_t>(n);
        } else if (name == "start") {
            if (!sim::parse_long(v, &n) || n < 0 || n > 255)
                return "error start N";
            _start_byte = static_cast<uint8_t>(n);
        } else {
            // Apart from late, which is a delay in ms and stays set, these count down by one each
            // time the fault strikes. "fault nack 2" refuses the next two data frames, and 0
            // cancels what is left.
            int* counter = name == "late" ? &_late_ms
                : name == "lose_answers"  ? &_lose_answers
                : name == "lose_acks"     ? &_lose_acks
                : name == "nack"          ? &_nack
                : name == "busy"          ? &_busy
                : name == "badsum"        ? &_badsum
                : name == "module2"       ? &_module2
                : name == "malformed"     ? &_malformed
                : name == "overlong"      ? &_overlong
                                          : nullptr;
            if (!counter)
                return "error unknown fault " + name;
            if (!sim::parse_long(v, &n) || n < 0 || n > 60000)
                return "error " + name + " N";
            *counter = static_cast<int>(n);
        }
        return "ok " + name + "=" + v;
    }
    if (cmd == "faults") {
        std::ostringstream o;
        char status[8];
        snprintf(status, sizeof status, "%X", _status);
        o << "ok silence=" << (_silence ? "on" : "off") << " late=" << _late_ms << " lose_answers=" << _lose_answers
          << " lose_acks=" << _lose_acks << " nack=" << _nack << " busy=" << _busy << " badsum=" << _badsum
          << " duplicate=" << (_duplicate ? "on" : "off") << " module2=" << _module2 << " malformed=" << _malformed
          << " overlong=" << _overlong << " status=" << status << " start=" << int(_start_byte);
        return o.str();
    }
    if (cmd == "counters") {
        std::ostringstream o;
        o << "ok frames=" << _frames << " acks=" << _acks << " repeats=" << _repeats << " answers=" << _answers
          << " resends=" << _resend_count << " sent=" << _sent << " open=" << (_slave_open ? 1 : 0);
        return o.str();
    }
    return "error unknown command " + cmd;
}

// The client's side of the control socket: connects, sends one line and returns the first line of
// the reply without its newline. It touches no module state. On failure it returns an empty string
// and sets error, which is left alone on success.
std::string SiriusSim::control(const std::string& socket_path, const std::string& line, std::string* error)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) {
        *error = "socket path too long: " + socket_path;
        return "";
    }
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = "no module at " + socket_path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return "";
    }
    const std::string out = line + "\n";
    std::string answer;
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        char buf[512];
        // A stream socket may deliver the reply in pieces, so reading goes on until the newline.
        // If the connection ends first, the result is "no answer".
        while (answer.find('\n') == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t nl = answer.find('\n');
    if (nl == std::string::npos) {
        *error = "no answer";
        return "";
    }
    return answer.substr(0, nl);
}

// Reads once and runs every complete line it has. The unfinished rest stays in input until more
// arrives, so a command may come in several pieces and one read may hold several commands.
void SiriusSim::serve(int fd, std::string* input)
{
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        // A descriptor at end of file stays readable, and poll() would return at once forever.
        // Stdin is therefore dropped from the poll set.
        if (fd == 0)
            _opt.use_stdin = false;
        else
            for (Client& c : _clients)
                if (c.fd == fd) {
                    close(c.fd);
                    // Only marked here, because run() is walking _clients when it calls this
                    // function. It erases the entry after that walk.
                    c.fd = -1;
                }
        return;
    }
    input->append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = input->find('\n')) != std::string::npos) {
        std::string line = input->substr(0, nl);
        input->erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string reply = command(line) + "\n";
        ssize_t w = write(fd == 0 ? 1 : fd, reply.data(), reply.size());
        (void)w;
    }
}

// Each turn checks whether the port is open, sleeps until input or the next deadline, handles the
// input and then lets pump() send. All work happens on this one thread, so the state needs no
// locks.
void SiriusSim::run()
{
    while (!_stop) {
        long long now = now_ms();
        // The master reads as hung up while nobody holds the slave open.
        pollfd probe = { _master, POLLIN, 0 };
        // A separate poll with no wait: in the main one a closed port would report POLLHUP at once
        // each time and keep the loop from sleeping.
        const bool hung_up = poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP);
        if (hung_up && _slave_open) {
            trace("port closed");
            _slave_open = false;
            _start_due = 0;
        } else if (!hung_up && !_slave_open) {
            on_open(now);
        }

        std::vector<pollfd> fds;
        fds.push_back({ _listen, POLLIN, 0 });
        // poll() ignores a negative descriptor. The entry stays in place so that the listener, the
        // master and stdin keep the indexes 0, 1 and 2 used below.
        fds.push_back({ _slave_open ? _master : -1, POLLIN, 0 });
        if (_opt.use_stdin)
            fds.push_back({ 0, POLLIN, 0 });
        const size_t first_client = fds.size();
        for (const Client& c : _clients)
            fds.push_back({ c.fd, POLLIN, 0 });
        // Upper limit of the sleep. A closed port is not in the poll set, so its opening is
        // noticed only by the probe; hence the shorter 10 ms.
        long long next = now + (_slave_open ? 100 : 10);
        if (_in_flight)
            next = std::min(next, _ack_due);
        if (_start_due)
            next = std::min(next, _start_due);
        if (!_in_flight && !_out.empty())
            next = now;
        for (const Delayed& d : _delayed)
            next = std::min(next, d.due);
        if (_indications_ms > 0)
            next = std::min(next, _next_indication);
        // A deadline already past would give a negative timeout, which poll() takes as wait
        // without limit.
        int r = poll(fds.data(), fds.size(), static_cast<int>(std::max(0LL, next - now)));
        // A signal interrupts poll() with EINTR. The turn then finishes without input, and the
        // loop condition sees a stop.
        if (r < 0 && errno != EINTR)
            break;
        // Taken again because poll() may have slept, and the deadlines set below count from the
        // time the input arrived.
        now = now_ms();
        if (r > 0 && (fds[0].revents & POLLIN)) {
            int fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                _clients.push_back({ fd, std::string() });
        }
        if (r > 0 && _slave_open && (fds[1].revents & POLLIN)) {
            uint8_t buf[512];
            ssize_t n = read(_master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                on_byte(buf[i], now);
        }
        if (r > 0 && _opt.use_stdin && (fds[2].revents & (POLLIN | POLLHUP)))
            serve(0, &_stdin_input);
        for (size_t i = first_client; r > 0 && i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            // Found by descriptor and not by position, since fds was filled before the accept
            // above and may be shorter than _clients.
            for (Client& c : _clients) {
                if (c.fd == fds[i].fd)
                    serve(c.fd, &c.input);
            }
        }
        // Erased after all descriptors have been served, so no reference into _clients was in use
        // when entries move.
        for (auto it = _clients.begin(); it != _clients.end();)
            it = it->fd < 0 ? _clients.erase(it) : it + 1;
        pump(now);
    }
}

} // namespace sim
