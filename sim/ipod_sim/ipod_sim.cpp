/*
 * Plays the iPod's side of the accessory link on a Unix socket, with a text control channel to
 * steer it. run() passes each packet from the unit to message(), which answers the descriptor
 * requests itself and gives decoded iAP packets to general() or extended(). Those queue their
 * answers in _out through send(), and message() returns them as input reports for run() to write.
 * Control lines go to command(), which uses the same queue but writes it with flush(). Both paths
 * share the playback and identification state, so a control command can change what the unit is
 * told next.
 */
#include "sim/ipod_sim/ipod_sim.h"

#include "lib/linux/hidraw_socket.h"
#include "os/log.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using ipod_sim_codec::packet;

namespace {

// Must match the first output id that descriptor() announces, or check_output_report refuses the
// unit's reports.
const uint8_t kOutputFirstId = 0x10;

// Highest byte first, unlike the numbers in the report descriptor: 215000 becomes 00 03 47 D8.
void put32(ipod_sim::bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

// Gives 0 when fewer than four bytes are left at that offset, so a packet cut short asks for index
// 0 instead of reading past its end.
uint32_t get32(const ipod_sim::bytes& b, size_t at)
{
    if (b.size() < at + 4)
        return 0;
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16
        | static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The terminating zero is sent too, as the end of the text.
void put_text(ipod_sim::bytes& b, const char* text)
{
    b.insert(b.end(), text, text + strlen(text) + 1);
}

// Text as tovctl shows it: quoted, printable ASCII kept, the rest \xNN.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // Taken as unsigned, so that bytes from 0x80 up print as two hex digits (\xc3) instead of a
    // sign-extended value.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out + "\"";
}

} // namespace

// Starts unplugged, with no socket until plug(). The report lists give input ids 1 to 3 and output
// ids 0x10 and 0x11.
ipod_sim::ipod_sim(const std::string& path, bool trace)
    : _path(path)
    , _trace(trace)
    , _listen_fd(-1)
    , _conn_fd(-1)
    , _exchange(0)
    , _inputs { 12, 64, 256 }
    , _outputs { 64, 1024 }
    , _profile("tokens")
    , _ident("none")
    , _extended_mode(false)
    , _transactions(false)
    , _own_transaction(0)
    , _notifications(false)
    , _playing(false)
    , _paused(false)
    , _track(0)
    , _position(0)
    , _malformed(false)
    , _large_form(false)
    , _screen_width(320)
    , _screen_height(240)
    , _logo_width(0)
    , _logo_height(0)
    , _library { { "Harbour Lights", "The Moorings", "Tidewater", 215000 },
        { "Northerly Gale", "Skerry Band", "Force Nine", 187000 },
        { "Slack Water", "The Moorings", "Tidewater", 242000 } }
{
}

ipod_sim::~ipod_sim()
{
    unplug();
}

// Makes the device appear. Plugging twice is no error. The socket is bound under a temporary name
// and renamed once it listens, so whoever sees the path can connect; the temporary name is the
// longer one and must fit in sun_path as well.
bool ipod_sim::plug()
{
    if (_listen_fd >= 0)
        return true;
    sockaddr_un addr {};
    if (_path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    const std::string temp = _path + "." + std::to_string(getpid());
    if (temp.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
    unlink(temp.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0
        || rename(temp.c_str(), _path.c_str()) != 0) {
        os::log("ipod_sim: cannot listen at %s: %s", _path.c_str(), strerror(errno));
        unlink(temp.c_str());
        close(fd);
        return false;
    }
    _listen_fd = fd;
    return true;
}

// Drops the connection as well as the listener, so the unit sees the end of its link. Playback and
// identification keep their values; the next connected() resets the latter.
void ipod_sim::unplug()
{
    if (_conn_fd >= 0) {
        close(_conn_fd);
        _conn_fd = -1;
    }
    if (_listen_fd >= 0) {
        close(_listen_fd);
        _listen_fd = -1;
        unlink(_path.c_str());
    }
}

// Forgets what the last peer negotiated, so a new one has to identify again and turn notifications
// on again. The profile, the playback state, the test switches and the lists of errors and
// received commands are kept.
void ipod_sim::connected()
{
    _exchange = 0;
    _ident = "none";
    _extended_mode = false;
    _transactions = false;
    _notifications = false;
    _out.clear();
}

// Handles one packet from the unit and returns the packets to write back, possibly none.
std::vector<ipod_sim::bytes> ipod_sim::message(const bytes& msg)
{
    _out.clear();
    // Until the descriptor has been handed out, single bytes are requests for its size or its
    // content. Afterwards a single byte is checked as a report and fails as too short.
    if (_exchange < 2 && msg.size() == 1) {
        const bytes d = ipod_sim_codec::descriptor(_inputs, _outputs);
        if (msg[0] == HIDRAW_SOCKET_DESC_SIZE) {
            const uint32_t n = static_cast<uint32_t>(d.size());
            _exchange = 1;
            // The size goes back as four little-endian bytes. With the report lists of the
            // constructor the descriptor has 9 + 5 * 9 + 1 = 55 bytes, so 37 00 00 00. These
            // answers are raw, without report framing.
            return { bytes { static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0 } };
        }
        if (msg[0] == HIDRAW_SOCKET_DESC) {
            _exchange = 2;
            return { d };
        }
    }
    bytes raw;
    std::string error;
    if (!ipod_sim_codec::check_output_report(msg, _outputs, kOutputFirstId, &raw, &error)) {
        os::log("ipod_sim: bad report from the unit: %s", error.c_str());
        // Kept for the "errors" command, so that a test can tell that the unit sent something
        // wrong. The unit itself gets no answer.
        _errors.push_back(error);
        return {};
    }
    // Which general commands carry a transaction ID is the accessory's
    // rule: token identification always, 0x13 and 0x28 never.
    const uint8_t lingo = raw[raw[1] ? 2 : 4];
    // These bytes are read ahead of decode, which must be told whether an ID is present. Lingo and
    // command lie at 2 and 3 in the small form, at 4 and 5 in the large one. For lingo 0x04 this
    // is only the command's high byte, which does no harm as the rules below apply to lingo 0x00.
    const uint8_t command = raw[raw[1] ? 3 : 5];
    bool with_transaction = _transactions;
    if (lingo == 0x00 && (command == 0x38 || command == 0x39 || command == 0x3B))
        with_transaction = true;
    if (lingo == 0x00 && (command == 0x13 || command == 0x28))
        with_transaction = false;
    packet p;
    if (!ipod_sim_codec::decode(raw, with_transaction, &p)) {
        _errors.push_back("short packet");
        return {};
    }
    char name[16];
    // Gives names such as "0.38" and "4.0026", listed by the "received" command in order of
    // arrival.
    snprintf(name, sizeof name, p.lingo == 0x04 ? "%X.%04X" : "%X.%02X", p.lingo, p.command);
    _received.push_back(name);
    if (_trace)
        os::log("ipod_sim: <- lingo 0x%02X cmd 0x%04X tid %s%u, %zu data bytes", p.lingo, p.command,
            p.has_transaction ? "" : "none ", p.transaction, p.data.size());
    receive(p);
    return ipod_sim_codec::input_reports(_out, _inputs, false);
}

// Packets of other lingoes have been recorded by now but get no answer.
void ipod_sim::receive(const packet& p)
{
    if (p.lingo == 0x00)
        general(p);
    else if (p.lingo == 0x04)
        extended(p);
}

// Queues a packet in _out without touching the socket; message() or flush() turns the queue into
// reports.
void ipod_sim::send(uint8_t lingo, uint16_t command, const bytes& data, bool with_transaction, uint16_t transaction)
{
    packet p;
    p.lingo = lingo;
    p.command = command;
    p.has_transaction = with_transaction;
    p.transaction = transaction;
    p.data = data;
    // The cut comes before encoding, so length and checksum match what is left: the receiver gets
    // a valid packet whose 8 data bytes have become 4.
    if (_malformed)
        p.data.resize(data.size() / 2); // fields cut short, the frame still whole
    _out.push_back(ipod_sim_codec::encode(p, _large_form));
}

// For packets the iPod starts by itself. They use their own transaction counter, while answers
// repeat the ID of the request. The counter advances even when no ID is written.
void ipod_sim::send_own(uint8_t lingo, uint16_t command, const bytes& data)
{
    send(lingo, command, data, _transactions, _own_transaction++);
}

// Status first, then the command it answers, so that the unit can match it even without a
// transaction ID. ack_extended does the same with a two-byte command.
void ipod_sim::ack_general(const packet& p, uint8_t status)
{
    send(0x00, 0x02, { status, static_cast<uint8_t>(p.command) }, p.has_transaction, p.transaction);
}

void ipod_sim::ack_extended(const packet& p, uint8_t status)
{
    send(0x04, 0x0001, { status, static_cast<uint8_t>(p.command >> 8), static_cast<uint8_t>(p.command) },
        p.has_transaction, p.transaction);
}

void ipod_sim::general(const packet& p)
{
    switch (p.command) {
    // Start of token identification, where the profile decides how it goes: refused, not
    // supported, or accepted. Acceptance turns on transaction IDs for the packets that follow, in
    // both directions.
    case 0x38:
        if (_profile == "reject") {
            _ident = "rejected";
            ack_general(p, 0x15);
        } else if (_profile == "basic") {
            // A short acknowledgement without transaction ID: not supported.
            _transactions = false;
            send(0x00, 0x02, { 0x04, 0x38 }, false, 0);
        } else {
            _transactions = true;
            ack_general(p, 0x00);
        }
        break;
    case 0x4B: {
        // The answer repeats the byte asked about, 0 when there is none, and adds eight option
        // bytes, highest first.
        bytes d { p.data.empty() ? uint8_t(0) : p.data[0] };
        const uint64_t options = d[0] == 0x0A ? 0x1 : 0x0F;
        for (int s = 56; s >= 0; s -= 8)
            d.push_back(static_cast<uint8_t>(options >> s));
        send(0x00, 0x4C, d, p.has_transaction, p.transaction);
        break;
    }
    case 0x11:
        send(0x00, 0x12, { 0x03, 0xF8 }, p.has_transaction, p.transaction);
        break;
    case 0x39: {
        // Tokens from offset 1 of the data: length, type, sub-type, ...
        bytes acks { 0 };
        size_t pos = 1;
        // Stops at the announced number of tokens or at the end of the data, whichever comes
        // first. Data 01 02 00 01 holds one token and is answered 01 03 00 01 00: one entry of
        // three bytes, with type 00, sub-type 01 and status 0.
        while (!p.data.empty() && pos < p.data.size() && acks[0] < p.data[0]) {
            const size_t n = p.data[pos];
            // The length does not count itself and must cover at least type and sub-type. A token
            // that is too short or runs past the data ends the list, and the answer covers those
            // before it.
            if (n < 2 || pos + 1 + n > p.data.size())
                break;
            const uint8_t type = p.data[pos + 1];
            const uint8_t sub = p.data[pos + 2];
            uint8_t status = 0;
            // The "badtoken" profile refuses this one token and accepts the others. The test n > 2
            // comes first, because the byte at pos + 3 belongs to the token only then.
            if (_profile == "badtoken" && type == 0x00 && sub == 0x02 && n > 2 && p.data[pos + 3] == 0x01)
                status = 0x01;
            acks.insert(acks.end(), { 3, type, sub, status });
            ++acks[0];
            pos += 1 + n;
        }
        // The ID is requested outright because message() decodes this command with one even while
        // _transactions is false.
        send(0x00, 0x3A, acks, true, p.transaction);
        break;
    }
    // The end of token identification. The acknowledgement answers the request and the 0x3C after
    // it is a packet of the iPod's own. Missing data counts as a refusal, like a first byte other
    // than 0.
    case 0x3B:
        ack_general(p, 0x00);
        if (!p.data.empty() && p.data[0] == 0) {
            _ident = "tokens";
            send_own(0x00, 0x3C, { 0x00 });
        } else {
            _ident = "rejected";
        }
        break;
    case 0x4F:
        send(0x00, 0x51, { 0, 0, 0, 0, 0, 0, 0x02, 0x20 }, p.has_transaction, p.transaction);
        break;
    case 0x49:
    case 0x2B:
    case 0x29:
        ack_general(p, 0x00);
        break;
    case 0x03:
        send(0x00, 0x04, { static_cast<uint8_t>(_extended_mode ? 1 : 0) }, p.has_transaction, p.transaction);
        break;
    // Under "nak37" this way into extended mode is refused and the mode stays as it is; 0x05 below
    // still works under every profile.
    case 0x37:
        if (_profile == "nak37") {
            ack_general(p, 0x04);
        } else {
            _extended_mode = true;
            ack_general(p, 0x00);
        }
        break;
    case 0x05:
        _extended_mode = true;
        ack_general(p, 0x00);
        break;
    case 0x06:
        _extended_mode = false;
        ack_general(p, 0x00);
        break;
    // Identification without tokens. It ends the use of transaction IDs, and message() has decoded
    // the request without one, so the acknowledgement carries none either.
    case 0x13: {
        _transactions = false;
        const uint32_t lingoes = get32(p.data, 0);
        ack_general(p, 0x00);
        // Lingo 0 alone gets a single 0x27 and leaves _ident as it was. With other values,
        // including the 0 read from a short packet, the identification counts as "basic" and two
        // more requests follow.
        if (lingoes == 0x1) {
            send(0x00, 0x27, { 0x00 }, false, 0);
        } else {
            _ident = "basic";
            send(0x00, 0x27, { 0x00 }, false, 0);
            send(0x00, 0x27, { 0x02, 0x00, 0x11, 0x00, 0x00 }, false, 0);
            send(0x00, 0x27, { 0x09 }, false, 0);
        }
        break;
    }
    case 0x07: {
        bytes d;
        put_text(d, "Deckhand iPod");
        send(0x00, 0x08, d, p.has_transaction, p.transaction);
        break;
    }
    // Unknown general commands go unanswered, whereas extended() acknowledges those it does not
    // know.
    default:
        break;
    }
}

// Dropped until the unit has sent 0x0026 on this connection, so callers need not test for that.
void ipod_sim::notify(uint8_t type, const bytes& value)
{
    if (!_notifications)
        return;
    bytes d { type };
    d.insert(d.end(), value.begin(), value.end());
    send_own(0x04, 0x0027, d);
}

void ipod_sim::change_track(int step)
{
    const uint32_t n = static_cast<uint32_t>(_library.size());
    // Wraps round at both ends. Adding n first is needed for a step of -1, which is a huge number
    // once unsigned: from track 0 of 3 the sum overflows to 2, the last track. _track therefore
    // stays a valid index, as extended() and status() expect.
    _track = (_track + n + static_cast<uint32_t>(step)) % n;
    _position = 0;
    bytes d;
    put32(d, _track);
    notify(0x01, d);
}

void ipod_sim::extended(const packet& p)
{
    const track& t = _library[_track];
    // Most queries here are answered with the next command number, as 0x001C with 0x001D.
    const uint16_t reply = static_cast<uint16_t>(p.command + 1);
    bytes d;
    switch (p.command) {
    case 0x001C:
        put32(d, t.length_ms);
        put32(d, _position);
        // 0 is stopped, 1 playing, 2 paused. _paused counts only while _playing is set, since a
        // stop leaves it unchanged.
        d.push_back(_playing ? (_paused ? 2 : 1) : 0);
        send(0x04, reply, d, p.has_transaction, p.transaction);
        break;
    case 0x001E:
        put32(d, _track);
        send(0x04, reply, d, p.has_transaction, p.transaction);
        break;
    case 0x0035:
        put32(d, static_cast<uint32_t>(_library.size()));
        send(0x04, reply, d, p.has_transaction, p.transaction);
        break;
    case 0x0020:
    case 0x0022:
    case 0x0024: {
        const uint32_t index = get32(p.data, 0);
        // An index past the end gives the texts of track 0, whereas 0x001A below refuses it with
        // status 0x04.
        const track& u = _library[index < _library.size() ? index : 0];
        put_text(d, p.command == 0x0020 ? u.title : p.command == 0x0022 ? u.artist : u.album);
        send(0x04, reply, d, p.has_transaction, p.transaction);
        break;
    }
    case 0x0026:
        _notifications = true;
        ack_extended(p, 0x00);
        break;
    case 0x0018: // records in a category: the library's tracks in every one
        put32(d, static_cast<uint32_t>(_library.size()));
        send(0x04, 0x0019, d, p.has_transaction, p.transaction);
        break;
    case 0x001A: { // one record by index
        // The index starts at offset 1, after a byte that makes no difference here.
        const uint32_t index = get32(p.data, 1);
        if (index >= _library.size()) {
            ack_extended(p, 0x04);
            break;
        }
        put32(d, index);
        put_text(d, _library[index].title);
        send(0x04, 0x001B, d, p.has_transaction, p.transaction);
        break;
    }
    case 0x0039: // the colour display's limits: width, height, format 2
        d = { static_cast<uint8_t>(_screen_width >> 8), static_cast<uint8_t>(_screen_width),
            static_cast<uint8_t>(_screen_height >> 8), static_cast<uint8_t>(_screen_height), 0x02 };
        send(0x04, 0x003A, d, p.has_transaction, p.transaction);
        break;
    case 0x0032: { // a logo packet: index, (format, width, height, stride,) pixels
        if (p.data.size() < 2)
            break;
        const uint16_t index = static_cast<uint16_t>(p.data[0] << 8 | p.data[1]);
        size_t at = 2;
        // Packet 0 starts a new image and has 11 bytes before its pixels: index 2, format 1, width
        // 2, height 2 and 4 more. Later packets have only the index, so their pixels start at
        // offset 2.
        if (index == 0 && p.data.size() >= 11) {
            _logo_width = static_cast<uint16_t>(p.data[3] << 8 | p.data[4]);
            _logo_height = static_cast<uint16_t>(p.data[5] << 8 | p.data[6]);
            _logo.clear();
            at = 11;
        }
        // Pixels are added in the order of arrival; the index is not used to place them.
        _logo.insert(_logo.end(), p.data.begin() + static_cast<long>(at), p.data.end());
        ack_extended(p, 0x00);
        // Called after each packet; it writes nothing until the pixel count matches the announced
        // size.
        SaveLogo();
        break;
    }
    case 0x0028:
        _playing = true;
        _paused = false;
        ack_extended(p, 0x00);
        // The acknowledgement is queued first, then the track and the playing state, so the unit
        // gets the answer to its request before the news it causes.
        put32(d, _track);
        notify(0x01, d);
        notify(0x06, { 0x0A });
        break;
    case 0x0029: {
        const uint8_t code = p.data.empty() ? 0 : p.data[0];
        ack_extended(p, 0x00);
        // Code 1 starts a stopped player and otherwise switches between pause and play; 2 stops; 3
        // and 8 go forward, 4 and 9 back. Other codes are acknowledged without effect.
        if (code == 1) {
            if (!_playing) {
                _playing = true;
                _paused = false;
            } else {
                _paused = !_paused;
            }
            notify(0x06, { static_cast<uint8_t>(_paused ? 0x0B : 0x0A) });
        } else if (code == 2) {
            _playing = false;
            notify(0x06, { 0x02 });
        } else if (code == 3 || code == 8) {
            change_track(1);
        } else if (code == 4 || code == 9) {
            change_track(-1);
        }
        break;
    }
    default:
        ack_extended(p, 0x00);
        break;
    }
}

// Writes the image once it is complete, at two bytes per pixel: 320 x 240 needs exactly 153600
// bytes. With fewer or more nothing is written, and an earlier file stays.
void ipod_sim::SaveLogo()
{
    // The image as a 16-bit bit-field bitmap next to the device socket.
    if (_logo_width == 0 || _logo.size() != static_cast<size_t>(_logo_width) * _logo_height * 2)
        return;
    // A 14-byte file header and a 56-byte image header, so the pixels start at offset 70. The
    // multi-byte fields are little-endian.
    bytes f(70, 0);
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    le32(2, static_cast<uint32_t>(70 + _logo.size()));
    le32(10, 70);
    le32(14, 56);
    le32(18, _logo_width);
    le32(22, _logo_height);
    f[26] = 1;
    f[28] = 16;
    le32(30, 3);
    le32(34, static_cast<uint32_t>(_logo.size()));
    // The colour masks for 5 bits of red, 6 of green and 5 of blue; compression value 3 above
    // makes readers use them.
    le32(54, 0xF800);
    le32(58, 0x07E0);
    le32(62, 0x001F);
    f.insert(f.end(), _logo.begin(), _logo.end());
    const std::string path = _path + ".logo.bmp";
    if (FILE* out = fopen(path.c_str(), "wb")) {
        fwrite(f.data(), 1, f.size(), out);
        fclose(out);
    }
}

// One line of key=value pairs. A paused player shows playing=0. The title comes last and quoted,
// as it may contain spaces.
std::string ipod_sim::status() const
{
    return "plugged=" + std::string(_listen_fd >= 0 ? "1" : "0") + " connected=" + (_conn_fd >= 0 ? "1" : "0")
        + " ident=" + _ident + " mode=" + (_extended_mode ? "extended" : "standard")
        + " playing=" + (_playing && !_paused ? "1" : "0") + " track=" + std::to_string(_track)
        + " title=" + quoted(_library[_track].title);
}

// Runs one control line and returns its answer without newline. The verbs down to "received"
// answer at once and send nothing to the unit; those after it queue packets and end in the flush
// at the bottom.
std::string ipod_sim::command(const std::string& line)
{
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "status")
        return "ok " + status();
    if (verb == "plug")
        return plug() ? "ok" : "error cannot listen";
    if (verb == "unplug") {
        unplug();
        return "ok";
    }
    if (verb == "profile") {
        for (const char* name : { "tokens", "nak37", "basic", "reject", "badtoken" }) {
            if (arg == name) {
                _profile = arg;
                return "ok";
            }
        }
        return "error unknown profile";
    }
    if (verb == "screen") {
        unsigned w = 0, h = 0;
        // Both sizes must fit the two bytes each that the 0x0039 answer has for them.
        if (sscanf(arg.c_str(), "%u %u", &w, &h) != 2 || w > 0xFFFF || h > 0xFFFF)
            return "error screen W H";
        _screen_width = static_cast<uint16_t>(w);
        _screen_height = static_cast<uint16_t>(h);
        return "ok";
    }
    if (verb == "malformed" || verb == "large") {
        if (arg != "on" && arg != "off")
            return "error " + verb + " on|off";
        (verb == "malformed" ? _malformed : _large_form) = arg == "on";
        return "ok";
    }
    if (verb == "logo")
        return "ok " + std::to_string(_logo_width) + "x" + std::to_string(_logo_height) + " bytes="
            + std::to_string(_logo.size());
    if (verb == "errors") {
        std::string out = "ok " + std::to_string(_errors.size());
        for (const std::string& e : _errors)
            out += ", " + e;
        return out;
    }
    if (verb == "received") {
        std::string out = "ok ";
        for (size_t i = 0; i < _received.size(); ++i)
            out += (i ? "," : "") + _received[i];
        return out;
    }
    // message() leaves its last answers in the queue. Without this clear, flush() would send them
    // to the unit a second time.
    _out.clear();
    if (verb == "identify") {
        _transactions = false;
        send(0x00, 0x00, {}, false, 0);
    } else if (verb == "idps-status") {
        send_own(0x00, 0x3C, { 0x00 });
    } else if (verb == "play" || verb == "pause") {
        // Pausing also marks the player as playing, so a stopped player goes to paused, state 2 in
        // the 0x001C answer.
        _playing = true;
        _paused = verb == "pause";
        notify(0x06, { static_cast<uint8_t>(_paused ? 0x0B : 0x0A) });
    } else if (verb == "next") {
        change_track(1);
    } else if (verb == "tick") {
        char* end = nullptr;
        const unsigned long ms = strtoul(arg.c_str(), &end, 10);
        // Anything after the digits is refused, so "10x" is an error rather than 10.
        if (arg.empty() || *end)
            return "error tick MS";
        // Time passes only while the player runs, but the position is reported either way. It may
        // go beyond the track's length; the track does not change by itself.
        if (_playing && !_paused)
            _position += static_cast<uint32_t>(ms);
        bytes d;
        put32(d, _position);
        notify(0x04, d);
    } else {
        return "error unknown command";
    }
    // The change of state above holds even without a connection; only the packets are dropped.
    if (_conn_fd < 0) {
        _out.clear();
        return "ok not connected";
    }
    flush(_conn_fd);
    return "ok";
}

// Must not block, as it runs inside the poll loop: a report that finds the socket buffer full is
// dropped.
void ipod_sim::flush(int fd)
{
    for (const bytes& r : ipod_sim_codec::input_reports(_out, _inputs, false))
        ::send(fd, r.data(), r.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    _out.clear();
}

// Serves until stop_fd is ready, which gives true; a failed poll gives false. The control listener
// belongs to the caller.
bool ipod_sim::run(int control_fd, int stop_fd)
{
    struct control_peer {
        int fd;
        std::string input;
    };
    std::vector<control_peer> peers;
    for (;;) {
        // Built anew on each pass, since commands can plug and unplug the device. poll skips
        // negative descriptors and reports nothing for them, so an unplugged device keeps its
        // place and the peers start at index 4.
        std::vector<pollfd> fds { { stop_fd, POLLIN, 0 }, { control_fd, POLLIN, 0 }, { _listen_fd, POLLIN, 0 },
            { _conn_fd, POLLIN, 0 } };
        for (const control_peer& c : peers)
            fds.push_back({ c.fd, POLLIN, 0 });
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[0].revents)
            return true;
        if (fds[3].fd >= 0 && fds[3].fd == _conn_fd && fds[3].revents) {
            // Larger than the longest output report, 1024 + 2 bytes, so a valid one is not cut.
            uint8_t buffer[4096];
            ssize_t n = recv(_conn_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(_conn_fd);
                _conn_fd = -1;
            } else if (n > 0) {
                for (const bytes& r : message(bytes(buffer, buffer + n)))
                    ::send(_conn_fd, r.data(), r.size(), MSG_NOSIGNAL);
            }
        }
        // One unit at a time: a new connection replaces the old one and starts with a fresh
        // negotiation.
        if (fds[2].fd >= 0 && fds[2].fd == _listen_fd && (fds[2].revents & POLLIN)) {
            int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (_conn_fd >= 0)
                    close(_conn_fd);
                _conn_fd = fd;
                connected();
            }
        }
        // Ended peers are collected and removed after the loop, as erasing from peers while it is
        // being walked would invalidate the references in use.
        std::vector<int> gone;
        for (size_t i = 4; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            for (control_peer& c : peers) {
                if (c.fd != fds[i].fd)
                    continue;
                char buf[512];
                ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        gone.push_back(c.fd);
                    continue;
                }
                c.input.append(buf, static_cast<size_t>(n));
                // Runs each complete line in order and keeps an unfinished one for the next read.
                for (size_t nl; (nl = c.input.find('\n')) != std::string::npos;) {
                    std::string line = c.input.substr(0, nl);
                    c.input.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    const std::string answer = command(line) + "\n";
                    ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
        for (int fd : gone) {
            for (size_t i = 0; i < peers.size(); ++i) {
                if (peers[i].fd == fd) {
                    close(fd);
                    peers.erase(peers.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        // Takes one control peer per pass; if more are waiting, poll returns at once for the next.
        if (fds[1].revents & POLLIN) {
            int fd = accept4(control_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                peers.push_back({ fd, std::string() });
        }
    }
}
