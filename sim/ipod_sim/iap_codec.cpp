/*
 * Translates between iAP packets and the HID reports that carry them, in both directions. Reports
 * from the unit go through check_output_report, which strips the report framing and verifies the
 * packet, and then decode, which splits it into fields and relies on those checks. Answers go
 * through encode and then input_reports, which picks or fills the reports. descriptor announces
 * the same report ids and counts that the other functions work with, so all of them must be given
 * the same lists. The functions keep no state between calls.
 */
#include "sim/ipod_sim/iap_codec.h"

#include <stdio.h>

namespace ipod_sim_codec {

namespace {

// The sum modulo 256. A packet is good when the bytes after its start byte, checksum included, add
// up to 0.
uint8_t sum_of(const uint8_t* p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// Appends a prefix and the low size bytes of value, lowest first: prefix 0x96 with 1024 in two
// bytes gives 96 00 04. The size must agree with the one coded in the prefix, or a HID parser
// loses its place.
void item(bytes& d, uint8_t prefix, uint32_t value, unsigned size)
{
    d.push_back(prefix);
    for (unsigned i = 0; i < size; ++i)
        d.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One input report: id, a spare byte, link byte, data, zero padding.
bytes input_report(uint8_t id, uint32_t count, uint8_t link, const uint8_t* data, size_t n)
{
    // Normally count + 2 bytes: count 12 with 5 data bytes gives 14, of which the last 6 are
    // padding. The other branch only keeps the copy below within the buffer when the data exceeds
    // the count.
    bytes r(count + 2 > n + 3 ? count + 2 : n + 3, 0);
    r[0] = id;
    r[2] = link;
    for (size_t i = 0; i < n; ++i)
        r[3 + i] = data[i];
    return r;
}

} // namespace

bytes descriptor(const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs)
{
    bytes d { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08 };
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Ids follow the list position, so inputs of 12, 64 and 256 become ids 1, 2 and 3, and
        // input_reports numbers them the same way. Each report adds 9 bytes here. Counts are
        // written in 16 bits and must fit.
        item(d, 0x85, static_cast<uint32_t>(1 + i), 1);
        item(d, 0x96, inputs[i], 2);
        item(d, 0x09, 1, 1);
        item(d, 0x81, 0x02, 1);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        item(d, 0x85, static_cast<uint32_t>(0x10 + i), 1);
        item(d, 0x96, outputs[i], 2);
        item(d, 0x09, 1, 1);
        item(d, 0x91, 0x02, 1);
    }
    d.push_back(0xC0);
    return d;
}

bool check_output_report(const bytes& report, const std::vector<uint32_t>& outputs, uint8_t first_id, bytes* out,
    std::string* error)
{
    char text[160];
    // Guarantees the two ids, the link byte and one packet byte, so the fixed offsets below can be
    // read.
    if (report.size() < 4) {
        *error = "report of " + std::to_string(report.size()) + " bytes";
        return false;
    }
    const uint8_t id = report[0];
    if (id < first_id || id - first_id >= static_cast<int>(outputs.size())) {
        snprintf(text, sizeof text, "unknown report id 0x%02X", id);
        *error = text;
        return false;
    }
    const uint32_t count = outputs[id - first_id];
    if (report.size() != count + 2) {
        snprintf(text, sizeof text, "report 0x%02X of %zu bytes, not %u", id, report.size(), count + 2);
        *error = text;
        return false;
    }
    if (report[1] != id) {
        snprintf(text, sizeof text, "report id 0x%02X not doubled (0x%02X)", id, report[1]);
        *error = text;
        return false;
    }
    if (report[2] != 0x00) {
        snprintf(text, sizeof text, "link byte 0x%02X", report[2]);
        *error = text;
        return false;
    }
    const uint8_t* p = report.data() + 3;
    const size_t room = report.size() - 3;
    if (p[0] != 0x55 || room < 3) {
        *error = "no start byte";
        return false;
    }
    size_t length;
    // The whole packet's length. The small form adds start, length and checksum to the payload, 3
    // bytes; the large form, marked by a zero length byte, adds 5: a length field of 01 00 gives
    // 261. With too little room for the large length field, room + 1 forces the error below.
    if (p[1] != 0)
        length = p[1] + 3u;
    else if (room >= 4)
        length = ((static_cast<size_t>(p[2]) << 8) | p[3]) + 5u;
    else
        length = room + 1;
    if (length > room) {
        *error = "packet runs past its report";
        return false;
    }
    // For 55 02 00 07 F7 the sum is 02 + 00 + 07 + F7 = 0x100, which is 0 in one byte. The start
    // byte is not part of it.
    if (sum_of(p + 1, length - 1) != 0) {
        *error = "bad checksum";
        return false;
    }
    for (size_t i = length; i < room; ++i) {
        if (p[i] != 0) {
            *error = "padding not zero";
            return false;
        }
    }
    out->assign(p, p + length);
    return true;
}

// Expects raw to begin at the start byte, and tests neither that byte nor the checksum. On false,
// out may already be partly filled.
bool decode(const bytes& raw, bool with_transaction, packet* out)
{
    if (raw.size() < 4)
        return false;
    const bool large = raw[1] == 0;
    const size_t header = large ? 4 : 2;
    const size_t length = large ? ((static_cast<size_t>(raw[2]) << 8) | raw[3]) : raw[1];
    // The extra 1 is the checksum. A payload needs at least a lingo and a one-byte command; lingo
    // 0x04 needs one byte more, tested below.
    if (raw.size() < header + length + 1 || length < 2)
        return false;
    const uint8_t* p = raw.data() + header;
    size_t pos = 0;
    out->lingo = p[pos++];
    if (out->lingo == 0x04) {
        if (length < 3)
            return false;
        out->command = static_cast<uint16_t>(p[pos] << 8 | p[pos + 1]);
        pos += 2;
    } else {
        out->command = p[pos++];
    }
    // When fewer than two bytes follow the command, the packet is taken as having no transaction
    // ID and what is left becomes data. 55 04 00 38 00 01 C3 decodes to command 0x38, transaction
    // 1 and no data.
    out->has_transaction = with_transaction && length >= pos + 2;
    if (out->has_transaction) {
        out->transaction = static_cast<uint16_t>(p[pos] << 8 | p[pos + 1]);
        pos += 2;
    }
    out->data.assign(p + pos, p + length);
    return true;
}

bytes encode(const packet& p, bool force_large)
{
    bytes body { p.lingo };
    if (p.lingo == 0x04)
        body.push_back(static_cast<uint8_t>(p.command >> 8));
    body.push_back(static_cast<uint8_t>(p.command));
    if (p.has_transaction) {
        body.push_back(static_cast<uint8_t>(p.transaction >> 8));
        body.push_back(static_cast<uint8_t>(p.transaction));
    }
    body.insert(body.end(), p.data.begin(), p.data.end());
    bytes out { 0x55 };
    // The body has at least two bytes, so a small length byte is never 0, the mark of the large
    // form. The large length field has 16 bits and limits the body to 65535 bytes.
    if (body.size() <= 255 && !force_large) {
        out.push_back(static_cast<uint8_t>(body.size()));
    } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(body.size() >> 8));
        out.push_back(static_cast<uint8_t>(body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
    // The negated sum brings the total to 0: body 00 02 00 38 becomes 55 04 00 02 00 38 C2.
    out.push_back(static_cast<uint8_t>(-sum_of(out.data() + 1, out.size() - 1)));
    return out;
}

std::vector<bytes> input_reports(const std::vector<bytes>& packets, const std::vector<uint32_t>& inputs, bool packed)
{
    std::vector<bytes> reports;
    if (inputs.empty())
        return reports;
    size_t largest = 0;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] > inputs[largest])
            largest = i;
    // The largest count must be at least 2: with no room for data the splitting loop below would
    // not advance.
    const uint32_t room = inputs[largest] - 1; // data bytes after the link byte
    bytes pending;
    auto flush = [&]() {
        if (pending.empty())
            return;
        reports.push_back(input_report(static_cast<uint8_t>(largest + 1), inputs[largest], 0x00, pending.data(),
            pending.size()));
        pending.clear();
    };
    for (const bytes& p : packets) {
        if (p.size() <= room) {
            if (packed) {
                if (pending.size() + p.size() > room)
                    flush();
                pending.insert(pending.end(), p.begin(), p.end());
                continue;
            }
            size_t best = largest;
            // Takes the smallest report with enough room. With counts 12, 64 and 256, a packet of
            // 11 bytes goes in id 1, one of 12 in id 2 and one of 64 in id 3.
            for (size_t i = 0; i < inputs.size(); ++i)
                if (inputs[i] - 1 >= p.size() && inputs[i] < inputs[best])
                    best = i;
            reports.push_back(input_report(static_cast<uint8_t>(best + 1), inputs[best], 0x00, p.data(), p.size()));
            continue;
        }
        // Packets already collected must leave before the split one, to keep their order.
        flush();
        for (size_t at = 0; at < p.size(); at += room) {
            const size_t n = p.size() - at < room ? p.size() - at : room;
            // Bit 0x01 says that data came before, bit 0x02 that more follows. 600 bytes at a room
            // of 255 go out as 255 with 0x02, 255 with 0x03 and 90 with 0x01.
            const uint8_t link = static_cast<uint8_t>((at ? 0x01 : 0x00) | (at + n < p.size() ? 0x02 : 0x00));
            reports.push_back(input_report(static_cast<uint8_t>(largest + 1), inputs[largest], link, p.data() + at, n));
        }
    }
    flush();
    return reports;
}

} // namespace ipod_sim_codec
