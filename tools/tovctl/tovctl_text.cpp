/*
 * Translates between command-line text and bus packets in both directions. Going out, lookup finds
 * a message's catalogue entry, and build_packet checks the arguments against its fields and
 * encodes them; parse_hex is the path for raw bytes. Coming in, describe and describe_json decode
 * a packet and print its fields, or the reason and the raw bytes when decoding fails. The
 * functions keep no state between calls, and bad arguments are reported through the result: a null
 * pointer, false or an error text.
 */
#include "tools/tovctl/tovctl_text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace tov;

namespace tovctl {

namespace {

// Base 0 takes decimal and 0x forms alike: "0x8018" and "32792" give the same value. Signs and a
// leading space are tested first because strtoull would accept them and turn "-1" into a huge
// number.
bool parse_number(const std::string& text, uint32_t max, uint32_t& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise fail a good number.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The ceiling build_packet hands to parse_number, so 256 for a U8 field is refused before it
// reaches encode.
uint32_t max_of(FieldType type)
{
    switch (type) {
    case FieldType::U8:
        return 0xFFu;
    case FieldType::U16:
        return 0xFFFFu;
    default:
        return 0xFFFFFFFFu;
    }
}

// The -1 lets append_hex tell a bad character from the digit 0.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits with optional separators (spaces, commas, colons) and 0x prefixes.
bool append_hex(const std::string& text, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == ',' || c == ':') {
            ++i;
            continue;
        }
        // An x is no hex digit, so skipping "0x" first cannot swallow part of a byte. One prefix
        // may cover several bytes: "0x0100" gives 01 and 00.
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
            continue;
        }
        // A byte needs two digits side by side: "0x1" fails here and "1 2" fails at the digit test
        // below. Bytes added before a failure stay in out.
        if (i + 1 >= text.size())
            return false;
        int hi = hex_digit(text[i]);
        int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// The separator goes between bytes, not after the last: 01 and 00 with a space give "01 00", and
// no bytes give an empty text.
std::string hex_of(const uint8_t* p, uint32_t n, const char* separator)
{
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        if (i)
            out += separator;
        out += b;
    }
    return out;
}

// Four digits with leading zeros and no prefix: 0x18 becomes "0018". describe_json puts the 0x in
// front itself.
std::string id_text(uint16_t id)
{
    char b[8];
    snprintf(b, sizeof b, "%04x", id);
    return b;
}

// Text as the bus carries it (8-bit bytes), quoted, with everything but
// printable ASCII escaped: \xNN in plain lines; \u00NN in JSON, which takes
// bytes above 0x7F as Latin-1 so that the output is always valid UTF-8.
std::string quoted(const uint8_t* p, uint32_t n, bool json)
{
    std::string out = "\"";
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char b[8];
            snprintf(b, sizeof b, json ? "\\u%04x" : "\\x%02x", c);
            out += b;
        }
    }
    return out + "\"";
}

const char* problem(DecodeResult r)
{
    switch (r) {
    case DecodeResult::TooShort:
        return "short";
    case DecodeResult::UnknownId:
        return "unknown";
    case DecodeResult::BadLength:
        return "bad-length";
    case DecodeResult::Ok:
        break;
    }
    return "";
}

} // namespace

const MessageInfo* lookup(const std::string& name, bool requests)
{
    uint32_t id = 0;
    // A leading digit decides: the text is read as an id and never tried as a name, so "12ab"
    // finds nothing. The 0xFFFF limit keeps the cast from cutting 65536 down to 0.
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
        if (!parse_number(name, 0xFFFF, id))
            return nullptr;
        return find(static_cast<uint16_t>(id));
    }
    return requests ? find_request(name.c_str()) : find_server_message(name.c_str());
}

std::string usage_of(const MessageInfo& info)
{
    std::string out = info.name;
    for (unsigned int i = 0; i < info.field_count; ++i) {
        // TerminatedTextOrNone makes just the text field optional, so other fields of such a
        // message still show as required.
        const bool optional = info.rule == LengthRule::OptionalU8
            || (info.rule == LengthRule::TerminatedTextOrNone
                && info.fields[i].type == FieldType::TerminatedText);
        std::string arg = info.fields[i].name;
        if (info.fields[i].type == FieldType::SettingValue)
            arg += "(u32:N|byte:N|raw:TYPE:HEX)";
        out += optional ? " [" + arg + "]" : " " + arg;
    }
    return out;
}

// An error found before encoding leaves packet as it was; a failed encode empties it.
std::string build_packet(const MessageInfo& info, const std::vector<std::string>& args, uint32_t max_packet,
    std::vector<uint8_t>& packet)
{
    if (!info.in_use())
        return std::string(info.name) + " is not in use; send its bytes with raw";
    const bool optional_last
        = info.rule == LengthRule::OptionalU8 || info.rule == LengthRule::TerminatedTextOrNone;
    const size_t wanted = info.field_count;
    // One is added on the left rather than taken from wanted, which is unsigned and would wrap at
    // 0. With two fields and an optional last one, one or two arguments pass and none gives the
    // usage text.
    if (args.size() > wanted || args.size() + (optional_last ? 1 : 0) < wanted)
        return "usage: " + usage_of(info);

    Field fields[MAX_FIELDS];
    // Setting data decoded from its argument lives here until encoded.
    std::vector<uint8_t> data;
    // Can end one below wanted: an absent OptionalU8 value is not passed to encode, while an
    // absent last text is added after the loop as a null text.
    unsigned int count = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const FieldInfo& fi = info.fields[i];
        const std::string& a = args[i];
        switch (fi.type) {
        case FieldType::U8:
        case FieldType::U16:
        case FieldType::U32:
            if (!parse_number(a, max_of(fi.type), fields[i].value))
                return std::string(fi.name) + ": not a number in range: " + a;
            break;
        case FieldType::CountedText:
            if (a.size() > MAX_COUNTED_TEXT)
                return std::string(fi.name) + ": longer than 254 characters";
            fields[i] = Field::text(a.c_str(), static_cast<uint32_t>(a.size()));
            break;
        case FieldType::TerminatedText:
            fields[i] = Field::text(a.c_str(), static_cast<uint32_t>(a.size()));
            break;
        case FieldType::SettingValue: {
            uint32_t v = 0;
            uint8_t type = 0;
            // compare stops at the end of a short argument, so an empty or two-letter one just
            // does not match. A right prefix with a bad number falls through to the error text.
            if (a.compare(0, 4, "u32:") == 0 && parse_number(a.substr(4), 0xFFFFFFFFu, v)) {
                type = SETTING_TYPE_U32;
                data.resize(4);
                put_le32(data.data(), v);
            } else if (a.compare(0, 5, "byte:") == 0 && parse_number(a.substr(5), 0xFFu, v)) {
                type = SETTING_TYPE_BYTE;
                data.assign(1, static_cast<uint8_t>(v));
            } else if (a.compare(0, 4, "raw:") == 0 && a.find(':', 4) != std::string::npos
                && parse_number(a.substr(4, a.find(':', 4) - 4), 0xFFu, v)
                && append_hex(a.substr(a.find(':', 4) + 1), data) && data.size() <= 0xFF) {
                // "raw:3:0a0b" gets here with v = 3 from between the colons and two data bytes.
                // Later colons are separators to append_hex, so "raw:3:0a:0b" means the same. More
                // than 255 data bytes are refused.
                type = static_cast<uint8_t>(v);
            } else {
                return std::string(fi.name) + ": a setting value is u32:N, byte:N or raw:TYPE:HEX, not " + a;
            }
            fields[i] = Field::setting(type, data.data(), static_cast<uint32_t>(data.size()));
            break;
        }
        }
        ++count;
    }
    // CLIENT_UPDATE_FW without its text: the 3-byte form.
    if (info.rule == LengthRule::TerminatedTextOrNone && count + 1 == wanted)
        fields[count++] = Field::text(nullptr);

    // encode gets a buffer of the largest size allowed, and resize then trims it to the n bytes
    // used.
    packet.assign(max_packet, 0);
    uint32_t n = encode(info.id, fields, count, packet.data(), max_packet);
    if (n == 0) {
        packet.clear();
        return "the message does not fit the bus's largest packet (" + std::to_string(max_packet) + " bytes)";
    }
    packet.resize(n);
    return "";
}

// The two digits of a byte cannot be split over two arguments, as append_hex runs on each alone.
// No arguments at all give true and an empty out.
bool parse_hex(const std::vector<std::string>& args, std::vector<uint8_t>& out)
{
    out.clear();
    for (const std::string& a : args) {
        if (!append_hex(a, out))
            return false;
    }
    return true;
}

std::string describe(const uint8_t* packet, uint32_t length, bool hex)
{
    Message m;
    DecodeResult r = decode(packet, length, m);
    std::string out;
    if (r == DecodeResult::TooShort) {
        out = "---- (short)";
    } else {
        // A packet with an unknown id or a bad length still shows its id, with "?" for the name
        // when the catalogue has no entry.
        const MessageInfo* info = find(m.id);
        out = id_text(m.id) + " " + (info ? info->name : "?");
    }
    if (r != DecodeResult::Ok) {
        if (r != DecodeResult::TooShort)
            out += std::string(" (") + problem(r) + ")";
        // The hex flag is not consulted here, as the raw bytes already go out. Returning now also
        // keeps the loop below from using the fields of a failed decode.
        return out + " raw=" + hex_of(packet, length, " ");
    }
    for (unsigned int i = 0; i < m.field_count; ++i) {
        const FieldInfo& fi = m.info->fields[i];
        const Field& f = m.fields[i];
        switch (fi.type) {
        case FieldType::CountedText:
        case FieldType::TerminatedText:
            out += std::string(" ") + fi.name + "=" + quoted(f.bytes, f.size, false);
            break;
        case FieldType::SettingValue:
            // A setting shows as type= and data= in place of its field name: type 3 with bytes 0a
            // 0b reads "type=3 data=0a0b".
            out += " type=" + std::to_string(f.value) + " data=" + hex_of(f.bytes, f.size, "");
            break;
        default:
            out += std::string(" ") + fi.name + "=" + std::to_string(f.value);
        }
    }
    if (hex)
        out += " hex=" + hex_of(packet, length, " ");
    return out;
}

// Writes the object by hand in a fixed order: id and name, then error and raw if decoding failed,
// else fields and, when asked for, hex.
std::string describe_json(const uint8_t* packet, uint32_t length, bool hex)
{
    Message m;
    DecodeResult r = decode(packet, length, m);
    std::string out = "{";
    if (r != DecodeResult::TooShort) {
        const MessageInfo* info = find(m.id);
        // A known name goes through quoted, while a missing entry gives the bare JSON word null,
        // not a string.
        out += "\"id\":\"0x" + id_text(m.id) + "\",\"name\":"
            + (info ? quoted(reinterpret_cast<const uint8_t*>(info->name),
                   static_cast<uint32_t>(strlen(info->name)), true)
                    : "null");
    } else {
        out += "\"id\":null,\"name\":null";
    }
    if (r != DecodeResult::Ok) {
        out += std::string(",\"error\":\"") + problem(r) + "\",\"raw\":\"" + hex_of(packet, length, "")
            + "\"}";
        return out;
    }
    out += ",\"fields\":{";
    for (unsigned int i = 0; i < m.field_count; ++i) {
        const FieldInfo& fi = m.info->fields[i];
        const Field& f = m.fields[i];
        if (i)
            out += ",";
        // Field names are written without escaping, so the catalogue's names must stay free of
        // quotes and backslashes.
        out += "\"" + std::string(fi.name) + "\":";
        switch (fi.type) {
        case FieldType::CountedText:
        case FieldType::TerminatedText:
            out += quoted(f.bytes, f.size, true);
            break;
        case FieldType::SettingValue:
            // A setting has two parts, so they become a nested object and the field keeps a single
            // key.
            out += "{\"type\":" + std::to_string(f.value) + ",\"data\":\"" + hex_of(f.bytes, f.size, "")
                + "\"}";
            break;
        default:
            out += std::to_string(f.value);
        }
    }
    out += "}";
    if (hex)
        out += ",\"hex\":\"" + hex_of(packet, length, "") + "\"";
    return out + "}";
}

} // namespace tovctl
