/*
 * Turns raw CAN frames into whole NMEA 2000 messages and prints them as text. Decoder::feed splits
 * the identifier, passes a single-frame message straight to the caller's vector, and gathers fast
 * packets in _partial until the announced byte count is reached. Frames must be fed in bus order,
 * because each one is checked against the counter and sequence left by the one before. Framing
 * faults are collected in problems and returned no other way. describe then works on a finished
 * message alone, reading its payload through le, which tolerates short data.
 */
#include "tools/n2kdump/n2k_decode.h"

#include "lib/base/byte_order.h"
#include "lib/n2k/kvnmea2k.h"

#include <stdio.h>

namespace n2k {

namespace {

// Unprintable bytes become dots, and the trailing dots and spaces are then cut, so the bytes 41 42
// FF FF give "AB". A real dot at the end of a text is lost the same way.
std::string text_field(const std::vector<uint8_t>& d, size_t offset, size_t count)
{
    std::string s;
    for (size_t i = offset; i < offset + count && i < d.size(); ++i)
        s += (d[i] >= 0x20 && d[i] < 0x7F) ? static_cast<char>(d[i]) : '.';
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

std::string fields(const Message& m)
{
    const std::vector<uint8_t>& d = m.data;
    char buf[512];
    switch (m.pgn) {
    case KV_PGN_ISO_ACK:
        snprintf(buf, sizeof buf, "ISO acknowledgement control %u pgn %u", le(d, 0, 1), le(d, 5, 3));
        return buf;
    case KV_PGN_ISO_REQUEST:
        snprintf(buf, sizeof buf, "ISO request pgn %u", le(d, 0, 3));
        return buf;
    case KV_PGN_ISO_ADDRESS_CLAIM: {
        // The NAME's fields as the stack reads them; bytes the frame lacks are 0.
        kvNmea2KName name {};
        for (size_t i = 0; i < sizeof name.whole.bytes && i < d.size(); ++i)
            name.whole.bytes[i] = d[i];
        snprintf(buf, sizeof buf,
            "ISO address claim unique %u manufacturer %u instance %u.%u function %u class %u system %u "
            "industry %u aac %u",
            kvNameGet(&name, KV_NAME_ID_NUMBER), kvNameGet(&name, KV_NAME_MAN_CODE),
            kvNameGet(&name, KV_NAME_FUNC_INST), kvNameGet(&name, KV_NAME_ECU_INST),
            kvNameGet(&name, KV_NAME_FUNCTION), kvNameGet(&name, KV_NAME_DEV_CLASS),
            kvNameGet(&name, KV_NAME_DC_INST), kvNameGet(&name, KV_NAME_IND_GROUP), kvNameGet(&name, KV_NAME_SCA));
        return buf;
    }
    case KV_PGN_GROUP_FUNCTION: {
        std::string s;
        snprintf(buf, sizeof buf, "group function %u pgn %u", le(d, 0, 1), le(d, 1, 3));
        s = buf;
        if (le(d, 0, 1) == KV_GF_ACKNOWLEDGE && d.size() >= KV_GF_ACK_CODES) {
            snprintf(buf, sizeof buf, " pgn error %u interval error %u parameters %u codes", d[4] & 0xF,
                d[4] >> 4, d[5]);
            s += buf;
            // Codes are packed two to a byte, low half first: 0x21 prints 1, then 2. The second
            // condition stops at the payload's end when d[5] announces more codes than arrived.
            for (unsigned i = 0; i < d[5] && KV_GF_ACK_CODES + i / 2 < d.size(); ++i) {
                const uint8_t pair = d[KV_GF_ACK_CODES + i / 2];
                snprintf(buf, sizeof buf, " %u", (i % 2 ? pair >> 4 : pair & 0xF));
                s += buf;
            }
        }
        return s;
    }
    case KV_PGN_PGN_LIST: {
        std::string s = le(d, 0, 1) == 0 ? "transmit PGN list" : "receive PGN list";
        // An incomplete entry at the end of the payload is left out.
        for (size_t i = 1; i + KV_PGN_BYTES <= d.size(); i += KV_PGN_BYTES)
            s += " " + std::to_string(le(d, i, KV_PGN_BYTES));
        return s;
    }
    // Two numbers of 2 bytes, four texts of 32 and two single bytes make 134 bytes in all. The
    // texts are capped at 32 characters each, so the line fits buf.
    case KV_PGN_PRODUCT_INFO:
        snprintf(buf, sizeof buf,
            "product information version %u product %u model \"%s\" software \"%s\" model version \"%s\" "
            "serial \"%s\" certification %u load %u",
            le(d, 0, 2), le(d, 2, 2), text_field(d, 4, 32).c_str(), text_field(d, 36, 32).c_str(),
            text_field(d, 68, 32).c_str(), text_field(d, 100, 32).c_str(), le(d, 132, 1), le(d, 133, 1));
        return buf;
    // The low 11 bits are the manufacturer and the top 3 the industry: bytes 34 92 read as 0x9234,
    // giving 564 and 4.
    case KV_PGN_PROPRIETARY_FP:
        snprintf(buf, sizeof buf, "proprietary manufacturer %u industry %u", le(d, 0, 2) & 0x7FF,
            (le(d, 0, 2) >> 13) & 7);
        return buf;
    default:
        return "";
    }
}

} // namespace

uint32_t le(const std::vector<uint8_t>& d, size_t offset, size_t count)
{
    // A result of 0 can therefore mean a missing field as well as a real zero; callers that must
    // tell them apart have to check the size.
    if (offset + count > d.size())
        return 0;
    return count <= 4 ? get_le(d.data() + offset, static_cast<unsigned>(count)) : 0;
}

// A PGN that is neither in the proprietary range nor in the table is decoded frame by frame, each
// frame becoming its own message.
bool is_fast_packet(uint32_t pgn)
{
    static const uint32_t known[] = { KV_PGN_COMMANDED_ADDRESS, KV_PGN_GROUP_FUNCTION, KV_PGN_PGN_LIST, 126720, 126983, 126984, 126985, 126986, 126987,
        126988, KV_PGN_PRODUCT_INFO, 126998, 127233, 127237, 127489, 127496, 127497, 127498, 128275, 129029, 129038,
        129039, 129040, 129041, 129284, 129285, 129540, 129794, 129809, 129810 };
    if (pgn >= KV_PGN_PROPRIETARY_FIRST && pgn <= KV_PGN_PROPRIETARY_LAST)
        return true;
    for (uint32_t p : known) {
        if (p == pgn)
            return true;
    }
    return false;
}

// Entries are only appended, so a caller finds the new ones by noting the size before feed, as
// n2kdump's print does.
void Decoder::problem(const Message& m, const std::string& what)
{
    char head[96];
    snprintf(head, sizeof head, "pgn %u from %u: ", m.pgn, m.source);
    problems.push_back(head + what);
}

void Decoder::feed(const can_frame& frame, std::vector<Message>& out)
{
    // Only data frames with 29-bit identifiers carry a PGN; others are dropped without a report.
    if (!(frame.can_id & CAN_EFF_FLAG) || (frame.can_id & CAN_RTR_FLAG))
        return;
    uint32_t id = frame.can_id & CAN_EFF_MASK;
    Message m;
    m.priority = (id >> 26) & 7;
    m.source = id & 0xFF;
    uint32_t pf = (id >> 16) & 0xFF;
    uint32_t dp = (id >> 24) & 3;
    // Below 240 the next byte is a destination and stays out of the PGN: 0x18EAFF01 gives priority
    // 6, PGN 59904, destination 255, source 1. From 240 up it is the PGN's low byte, and the
    // destination keeps its default 255: 0x09F80102 gives PGN 129025.
    if (pf < 240) {
        m.destination = (id >> 8) & 0xFF;
        m.pgn = dp << 16 | pf << 8;
    } else {
        m.pgn = dp << 16 | pf << 8 | ((id >> 8) & 0xFF);
    }
    unsigned len = frame.can_dlc > 8 ? 8 : frame.can_dlc;
    if (!is_fast_packet(m.pgn)) {
        m.frames = 1;
        m.data.assign(frame.data, frame.data + len);
        out.push_back(m);
        return;
    }
    m.fast_packet = true;
    if (frame.can_dlc != 8)
        problem(m, "fast-packet frame of " + std::to_string(frame.can_dlc) + " bytes");
    // Leaving out the priority lets a frame whose priority changed still find its message, so the
    // change can be reported below.
    uint32_t key = id & 0x3FFFFFF;
    int counter = frame.data[0] & 0x1F;
    uint8_t sequence = frame.data[0] >> 5;
    auto it = _partial.find(key);
    if (counter == 0) {
        if (it != _partial.end())
            problem(m, "new message before the last one was complete");
        Partial p;
        p.msg = m;
        p.msg.sequence = sequence;
        p.expected = frame.data[1];
        p.next_counter = 1;
        // 223 is the most the 5-bit counter allows: 6 bytes in the first frame and 7 in each of 31
        // more.
        if (p.expected > 223)
            problem(m, "announces " + std::to_string(p.expected) + " bytes");
        for (unsigned i = 2; i < 8; ++i) {
            if (p.msg.data.size() < p.expected)
                p.msg.data.push_back(frame.data[i]);
            else if (frame.data[i] != 0xFF)
                problem(m, "padding byte not 0xFF");
        }
        p.msg.frames = 1;
        // Messages of up to 6 bytes, including empty ones, finish here and never stay in _partial;
        // an unfinished older one under the same key is discarded.
        if (p.msg.data.size() == p.expected) {
            out.push_back(p.msg);
            if (it != _partial.end())
                _partial.erase(it);
        } else {
            _partial[key] = p;
        }
        return;
    }
    if (it == _partial.end()) {
        problem(m, "frame " + std::to_string(counter) + " without a first frame");
        return;
    }
    Partial& p = it->second;
    // One lost or repeated frame abandons the whole message. Its remaining frames are then
    // reported as lacking a first frame, until a frame with counter 0 starts afresh.
    if (sequence != p.msg.sequence || counter != p.next_counter) {
        problem(m,
            "frame " + std::to_string(counter) + " seq " + std::to_string(sequence) + " where frame "
                + std::to_string(p.next_counter) + " seq " + std::to_string(p.msg.sequence) + " was due");
        _partial.erase(it);
        return;
    }
    if (m.priority != p.msg.priority)
        problem(m, "priority changes inside a fast packet");
    // A 134-byte message takes 6 bytes from the first frame and needs 19 more; the last brings 2
    // bytes and 5 of padding.
    for (unsigned i = 1; i < 8; ++i) {
        if (p.msg.data.size() < p.expected)
            p.msg.data.push_back(frame.data[i]);
        else if (frame.data[i] != 0xFF)
            problem(m, "padding byte not 0xFF");
    }
    ++p.msg.frames;
    ++p.next_counter;
    if (p.msg.data.size() == p.expected) {
        out.push_back(p.msg);
        _partial.erase(it);
    }
}

std::string describe(const Message& m)
{
    char head[96];
    snprintf(head, sizeof head, "prio %u pgn %u src %u dst %u len %zu:", m.priority, m.pgn, m.source,
        m.destination, m.data.size());
    std::string s = head;
    for (uint8_t b : m.data) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", b);
        s += hex;
    }
    std::string f = fields(m);
    if (!f.empty())
        s += " | " + f;
    return s;
}

} // namespace n2k
