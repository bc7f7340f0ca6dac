#pragma once
// The control protocol's message catalogue: every request and server message
// id, the two name tables, the length rule and field layout of each message,
// and the encoder and decoder built on them. The server, the clients, the
// gateway, the tools and the tests all take the protocol from here.
//
// A packet is one message: a 16-bit id, least significant byte first, then
// the payload. Requests (client to server) are 0x0001-0x004E, server messages
// 0x8001-0x804E; the low byte indexes the side's name table. All integers are
// little-endian. Lengths always count the whole packet, id included.
//
// The encoder and decoder are pure: a buffer and its length in, the result
// out, no I/O and no allocation.

#include "lib/base/byte_order.h"

#include <initializer_list>
#include <stddef.h>
#include <stdint.h>

namespace tov {

// Ids of the messages in use. The server messages 0x804B and 0x804D answer
// the setting requests; their name table entries repeat the requests' names
// ("CLIENT_GET_SETTING", "CLIENT_GET_NVSETTING").
enum MessageId : uint16_t {
    CLIENT_GET_SW_VERSION = 0x0001,
    CLIENT_TUNER_ALIGN = 0x0002,
    CLIENT_SET_ALPHA_SEARCH_THRESHOLD = 0x0003, // deprecated, no layout
    CLIENT_AM_TUNER_CONTROL = 0x0004,
    CLIENT_SET_POWER_STATE = 0x0005,
    CLIENT_SET_SOURCE = 0x0006,
    CLIENT_GET_SOURCE_COUNT = 0x0007,
    CLIENT_GET_SOURCE = 0x0008,
    CLIENT_SET_MUTE = 0x0009,
    CLIENT_SET_BALANCE = 0x000A,
    CLIENT_SET_LOWPASS = 0x000B,
    CLIENT_FM_TUNER_CONTROL = 0x000C,
    CLIENT_SET_IPOD = 0x000D,
    CLIENT_GET_IPOD_TRACK = 0x000E,
    CLIENT_GET_IPOD_ARTIST = 0x000F,
    CLIENT_GET_IPOD_ALBUM = 0x0010,
    CLIENT_GOTO_MENU = 0x0011,
    CLIENT_GET_MENU_ITEM_COUNT = 0x0012,
    CLIENT_GET_MENU_ITEM = 0x0013,
    CLIENT_GET_ZONE_COUNT = 0x0014,
    CLIENT_SET_SUB_LIMIT = 0x0015,
    CLIENT_SET_EQ = 0x0016,
    CLIENT_SET_VOLUME_LIMIT = 0x0017,
    CLIENT_SET_VOLUME = 0x0018,
    CLIENT_GET_POWER_STATE = 0x0019,
    CLIENT_GET_STARTUPINFO = 0x001A,
    CLIENT_UPDATE_FW = 0x001E,
    CLIENT_MARINE_TUNER_CONTROL = 0x001F,
    CLIENT_SET_USB = 0x0020,
    CLIENT_GET_USB_TRACK = 0x0021,
    CLIENT_GET_USB_ARTIST = 0x0022,
    CLIENT_GET_USB_ALBUM = 0x0023,
    CLIENT_MARINE_TUNER_SET_SQUELCH = 0x0024,
    CLIENT_MARINE_TUNER_SET_ZONE = 0x0025, // named, no layout
    CLIENT_MARINE_TUNER_SET_MONITOR = 0x0026, // named, no layout
    CLIENT_MARINE_TUNER_SCAN_ONOFF = 0x0027,
    CLIENT_MARINE_TUNER_STORE_FAV = 0x0028,
    CLIENT_MARINE_TUNER_SET_FAV_MODE = 0x0029,
    CLIENT_GET_UNIQUE_ID = 0x0032,
    CLIENT_SET_SIRIUS = 0x0040,
    CLIENT_GET_SIRIUS_CHANNEL = 0x0041,
    CLIENT_GET_SIRIUS_TITLE = 0x0042,
    CLIENT_GET_SIRIUS_ARTIST = 0x0043,
    CLIENT_GET_SIRIUS_COMPOSER = 0x0044,
    CLIENT_GET_SIRIUS_CATEGORY = 0x0045,
    CLIENT_GET_SIRIUS_ALERT = 0x0046,
    CLIENT_SET_SIRIUS_PARENTAL = 0x0047,
    CLIENT_GET_SETTING = 0x004B,
    CLIENT_SET_SETTING = 0x004C,
    CLIENT_GET_NVSETTING = 0x004D,
    CLIENT_SET_NVSETTING = 0x004E,

    SERVER_SW_VERSION = 0x8001,
    SERVER_TUNER_ALIGN = 0x8002,
    SERVER_ALPHA_SEARCH_THRESHOLD = 0x8003, // deprecated, no layout
    SERVER_AM_TUNER = 0x8004,
    SERVER_POWER_STATE = 0x8005,
    SERVER_SOURCE = 0x8006,
    SERVER_SOURCE_COUNT = 0x8007,
    SERVER_GET_SOURCE = 0x8008,
    SERVER_MUTE = 0x8009,
    SERVER_BALANCE = 0x800A,
    SERVER_LOWPASS = 0x800B,
    SERVER_FM_TUNER = 0x800C,
    SERVER_IPOD = 0x800D,
    SERVER_IPOD_TRACK = 0x800E,
    SERVER_IPOD_ARTIST = 0x800F,
    SERVER_IPOD_ALBUM = 0x8010,
    SERVER_MENU = 0x8011,
    SERVER_MENU_ITEM_COUNT = 0x8012,
    SERVER_MENU_ITEM = 0x8013,
    SERVER_ZONE_COUNT = 0x8014,
    SERVER_SUB_LIMIT = 0x8015,
    SERVER_EQ = 0x8016,
    SERVER_VOLUME_LIMIT = 0x8017,
    SERVER_VOLUME = 0x8018,
    SERVER_ZONE_SET = 0x801B,
    SERVER_ZONE_LINK = 0x801C,
    SERVER_ZONE_LINK_CLEAR = 0x801D,
    SERVER_UPDATE_FW = 0x801E,
    SERVER_MARINE_STATUS = 0x801F,
    SERVER_USB = 0x8020,
    SERVER_USB_TRACK = 0x8021,
    SERVER_USB_ARTIST = 0x8022,
    SERVER_USB_ALBUM = 0x8023,
    SERVER_MARINE_TUNER_SQUELCH = 0x8024,
    SERVER_MARINE_TUNER_ZONE = 0x8025, // named, no layout
    SERVER_MARINE_TUNER_MONITOR = 0x8026, // named, no layout
    SERVER_MARINE_TUNER_SCAN_ONOFF = 0x8027,
    SERVER_MARINE_TUNER_SET_FAV_MODE = 0x8029,
    SERVER_IPOD_TRACKPOS = 0x8030, // the name table also gives this name to the unused 0x801A
    SERVER_USB_TRACKPOS = 0x8031,
    SERVER_UNIQUE_ID = 0x8032,
    SERVER_SIRIUS = 0x8040,
    SERVER_SIRIUS_CHANNEL = 0x8041,
    SERVER_SIRIUS_TITLE = 0x8042,
    SERVER_SIRIUS_ARTIST = 0x8043,
    SERVER_SIRIUS_COMPOSER = 0x8044,
    SERVER_SIRIUS_CATEGORY = 0x8045,
    SERVER_SIRIUS_GCI = 0x8046,
    SERVER_SIRIUS_SIGNAL = 0x8047,
    SERVER_SIRIUS_PARENTALREQ = 0x8048,
    SERVER_TUNER_REGION = 0x804A, // named, no layout
    SERVER_SETTING = 0x804B, // name table: "CLIENT_GET_SETTING"
    SERVER_NVSETTING = 0x804D, // name table: "CLIENT_GET_NVSETTING"
};

constexpr uint16_t SERVER_ID_FLAG = 0x8000;
// Entries of each name table: indexes 0x00-0x4E.
constexpr unsigned int NAME_TABLE_SIZE = 0x4F;
// A counted text holds at most this many characters (its count byte is characters + 1).
constexpr uint32_t MAX_COUNTED_TEXT = 254;
// Setting value types.
constexpr uint8_t SETTING_TYPE_U32 = 1;
constexpr uint8_t SETTING_TYPE_BYTE = 2;
// Most fields of one message (SERVER_IPOD, SERVER_USB, SERVER_MENU_ITEM).
constexpr unsigned int MAX_FIELDS = 5;

inline bool is_server_message(uint16_t id)
{
    return (id & SERVER_ID_FLAG) != 0;
}

enum class FieldType : uint8_t {
    U8,
    U16,
    U32,
    // count byte = characters + 1, the characters, a zero byte
    CountedText,
    // the characters and a zero byte; the last field of its message
    TerminatedText,
    // type byte, data length byte, the data
    SettingValue,
};

// How a receiver checks the length of a message (the whole packet).
enum class LengthRule : uint8_t {
    Unused, // no layout: the id is not in use; receivers drop or log it
    Exact, // exactly 2 + the fixed fields
    Any, // any length; the payload is not looked at
    OptionalU8, // 2 bytes without its one u8 field, or 3 with it
    CountedText, // fixed fields, then a counted text whose zero byte lies inside the packet
    TerminatedText, // fixed fields, then a zero byte inside the packet
    // as TerminatedText, or exactly the fixed fields (the text left out: empty)
    TerminatedTextOrNone,
    Setting, // u32 id and a setting value: at least 8 and at least 8 + data length
};

struct FieldInfo {
    FieldType type;
    const char* name;
};

struct MessageInfo {
    uint16_t id;
    const char* name; // the entry of the name table, exactly
    LengthRule rule;
    uint8_t field_count;
    FieldInfo fields[MAX_FIELDS];

    bool in_use() const { return rule != LengthRule::Unused; }
    // Smallest well-formed packet (0 for an unused id).
    uint32_t min_length() const;
    // Largest packet a sender builds, ignoring transport limits; equals
    // min_length() for exact lengths. Receivers accept bytes after a text or
    // a setting value, so a decoded packet may be longer.
    uint32_t max_length() const;
};

// The name table entry at index (0..NAME_TABLE_SIZE-1) of either side.
const MessageInfo& request_info(uint8_t index);
const MessageInfo& server_info(uint8_t index);
// The entry for an id, or nullptr for an id outside both id spaces.
const MessageInfo* find(uint16_t id);
// An entry by name in one table; the first in-use entry of that name wins
// (the tables repeat some names), else the first of that name. nullptr if none.
const MessageInfo* find_request(const char* name);
const MessageInfo* find_server_message(const char* name);

// One field value, for encoding and as a decoding result. Texts and setting
// data are not copied: bytes points into the caller's string or the packet.
struct Field {
    uint32_t value = 0; // an integer field; the type byte of a setting value;
                        // the count byte of a decoded counted text
    const uint8_t* bytes = nullptr; // text characters or setting data
    uint32_t size = 0; // number of characters or data bytes

    constexpr Field() = default;
    constexpr Field(uint32_t v)
        : value(v)
    {
    }
    // A text; nullptr stands for an empty text (or, for CLIENT_UPDATE_FW, none at all).
    static Field text(const char* s);
    static Field text(const char* s, uint32_t length);
    static Field setting(uint8_t type, const uint8_t* data, uint32_t length);

    // Decoded text fields are zero-terminated inside the packet; null only
    // for a CLIENT_UPDATE_FW that leaves its text out.
    const char* str() const { return reinterpret_cast<const char*>(bytes); }
};

// A decoded message: valid while the packet it came from is.
struct Message {
    uint16_t id = 0;
    const MessageInfo* info = nullptr;
    uint32_t length = 0; // the whole packet
    uint8_t field_count = 0;
    Field fields[MAX_FIELDS];

    uint32_t u(unsigned int i) const { return fields[i].value; }
    uint8_t u8(unsigned int i) const { return static_cast<uint8_t>(fields[i].value); }
    uint16_t u16(unsigned int i) const { return static_cast<uint16_t>(fields[i].value); }
};

enum class DecodeResult : uint8_t {
    Ok,
    TooShort, // under 2 bytes: no id
    UnknownId, // outside both id spaces, or an id with no layout
    BadLength, // the id is in use but the packet breaks its length rule
};

// Checks packet against its id's rule and extracts the fields. out.id is set
// whenever the packet holds an id.
DecodeResult decode(const uint8_t* packet, uint32_t length, Message& out);

// Writes the message with the given fields into buffer; returns the packet's
// length, or 0 when nothing was written: unused id, wrong number of fields,
// an integer too large for its field, a counted text over MAX_COUNTED_TEXT
// characters, setting data over 255 bytes, or a packet larger than size.
uint32_t encode(uint16_t id, const Field* fields, unsigned int count, uint8_t* buffer, uint32_t size);
inline uint32_t encode(uint16_t id, std::initializer_list<Field> fields, uint8_t* buffer, uint32_t size)
{
    return encode(id, fields.begin(), static_cast<unsigned int>(fields.size()), buffer, size);
}

// Little-endian field access under the names the catalogue's users know;
// the byte order itself is lib/base/byte_order.h's.
inline uint16_t get_u16(const uint8_t* p)
{
    return get_le16(p);
}
inline uint32_t get_u32(const uint8_t* p)
{
    return get_le32(p);
}
inline void put_u16(uint8_t* p, uint16_t v)
{
    put_le16(p, v);
}
inline void put_u32(uint8_t* p, uint32_t v)
{
    put_le32(p, v);
}

} // namespace tov
