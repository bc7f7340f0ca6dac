/*
 * Describes every message of the protocol in two tables, one for requests (ids 0x00xx) and one for
 * server messages (0x80xx), and uses them to turn packets into fields and back. A packet is a
 * two-byte little-endian id followed by the payload its table row lays out: fixed-size integers,
 * then at most one variable part, which comes last. decode and encode both start with find, and
 * the row's LengthRule then decides which lengths and field counts are accepted. The tables are
 * constant and no other state is kept, so calls need no order. Decoded texts and setting values
 * point into the caller's packet, which must therefore outlive the Message.
 */
#include "lib/transport/tov_messages.h"

#include <string.h>

namespace tov {

namespace {

// An entry of a name table without a message layout.
constexpr MessageInfo unused(uint16_t id, const char* name)
{
    // The placeholder keeps a row's position equal to the low byte of its id, which the lookups
    // rely on without checking. The name can still be found, but decode answers UnknownId for the
    // id.
    return { id, name, LengthRule::Unused, 0, {} };
}

// The request name table with each request's layout; index = low byte of the id.
const MessageInfo kRequests[NAME_TABLE_SIZE] = {
    unused(0x0000, "Not Used cmd 0"),
    { 0x0001, "CLIENT_GET_SW_VERSION", LengthRule::Exact, 0, {} },
    { 0x0002, "CLIENT_TUNER_ALIGN", LengthRule::Exact, 1, { { FieldType::U8, "argument" } } },
    unused(0x0003, "CLIENT_SET_ALPHA_SEARCH_THRESHOLD"),
    { 0x0004, "CLIENT_AM_TUNER_CONTROL", LengthRule::Exact, 2,
        { { FieldType::U8, "command" }, { FieldType::U32, "value" } } },
    { 0x0005, "CLIENT_SET_POWER_STATE", LengthRule::Exact, 1, { { FieldType::U8, "state" } } },
    { 0x0006, "CLIENT_SET_SOURCE", LengthRule::Exact, 1, { { FieldType::U8, "source" } } },
    { 0x0007, "CLIENT_GET_SOURCE_COUNT", LengthRule::Exact, 0, {} },
    { 0x0008, "CLIENT_GET_SOURCE", LengthRule::Exact, 1, { { FieldType::U8, "source" } } },
    { 0x0009, "CLIENT_SET_MUTE", LengthRule::Exact, 1, { { FieldType::U8, "mute" } } },
    { 0x000A, "CLIENT_SET_BALANCE", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "balance" } } },
    { 0x000B, "CLIENT_SET_LOWPASS", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "lowpass" } } },
    { 0x000C, "CLIENT_FM_TUNER_CONTROL", LengthRule::Exact, 2,
        { { FieldType::U8, "command" }, { FieldType::U32, "value" } } },
    { 0x000D, "CLIENT_SET_IPOD", LengthRule::Exact, 1, { { FieldType::U8, "command" } } },
    { 0x000E, "CLIENT_GET_IPOD_TRACK", LengthRule::Exact, 1, { { FieldType::U32, "value" } } },
    { 0x000F, "CLIENT_GET_IPOD_ARTIST", LengthRule::Exact, 1, { { FieldType::U32, "value" } } },
    { 0x0010, "CLIENT_GET_IPOD_ALBUM", LengthRule::Exact, 1, { { FieldType::U32, "value" } } },
    { 0x0011, "CLIENT_GOTO_MENU", LengthRule::Exact, 4,
        { { FieldType::U32, "index" }, { FieldType::U8, "action" }, { FieldType::U8, "argument" },
            { FieldType::U8, "menu_id" } } },
    { 0x0012, "CLIENT_GET_MENU_ITEM_COUNT", LengthRule::Exact, 1, { { FieldType::U8, "menu_id" } } },
    { 0x0013, "CLIENT_GET_MENU_ITEM", LengthRule::Exact, 3,
        { { FieldType::U32, "index" }, { FieldType::U8, "menu_id" }, { FieldType::U8, "language" } } },
    { 0x0014, "CLIENT_GET_ZONE_COUNT", LengthRule::Exact, 0, {} },
    { 0x0015, "CLIENT_SET_SUB_LIMIT", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "level" } } },
    { 0x0016, "CLIENT_SET_EQ", LengthRule::Exact, 3,
        { { FieldType::U8, "zone" }, { FieldType::U8, "bass" }, { FieldType::U8, "treble" } } },
    { 0x0017, "CLIENT_SET_VOLUME_LIMIT", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "limit" } } },
    { 0x0018, "CLIENT_SET_VOLUME", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "volume" } } },
    { 0x0019, "CLIENT_GET_POWER_STATE", LengthRule::OptionalU8, 1, { { FieldType::U8, "state" } } },
    { 0x001A, "CLIENT_GET_STARTUPINFO", LengthRule::Exact, 0, {} },
    unused(0x001B, "Not Used cmd 001B"),
    unused(0x001C, "Not Used cmd 001C"),
    unused(0x001D, "Not Used cmd 001D"),
    { 0x001E, "CLIENT_UPDATE_FW", LengthRule::TerminatedTextOrNone, 2,
        { { FieldType::U8, "command" }, { FieldType::TerminatedText, "text" } } },
    { 0x001F, "CLIENT_MARINE_TUNER_CONTROL", LengthRule::Exact, 2,
        { { FieldType::U8, "command" }, { FieldType::U8, "value" } } },
    { 0x0020, "CLIENT_SET_USB", LengthRule::Exact, 1, { { FieldType::U8, "command" } } },
    { 0x0021, "CLIENT_GET_USB_TRACK", LengthRule::Exact, 1, { { FieldType::U32, "value" } } },
    { 0x0022, "CLIENT_GET_USB_ARTIST", LengthRule::Exact, 1, { { FieldType::U32, "value" } } },
    { 0x0023, "CLIENT_GET_USB_ALBUM", LengthRule::Exact, 1, { { FieldType::U32, "value" } } },
    { 0x0024, "CLIENT_MARINE_TUNER_SET_SQUELCH", LengthRule::Exact, 1, { { FieldType::U8, "squelch" } } },
    unused(0x0025, "CLIENT_MARINE_TUNER_SET_ZONE"),
    unused(0x0026, "CLIENT_MARINE_TUNER_SET_MONITOR"),
    { 0x0027, "CLIENT_MARINE_TUNER_SCAN_ONOFF", LengthRule::Exact, 1, { { FieldType::U8, "on" } } },
    { 0x0028, "CLIENT_MARINE_TUNER_STORE_FAV", LengthRule::Exact, 1, { { FieldType::U8, "favourite" } } },
    { 0x0029, "CLIENT_MARINE_TUNER_SET_FAV_MODE", LengthRule::Exact, 1, { { FieldType::U8, "on" } } },
    unused(0x002A, "Not Used cmd 002A"),
    unused(0x002B, "Not Used cmd 002B"),
    unused(0x002C, "Not Used cmd 002C"),
    unused(0x002D, "Not Used cmd 002D"),
    unused(0x002E, "Not Used cmd 002E"),
    unused(0x002F, "Not Used cmd 002F"),
    unused(0x0030, "Not Used cmd 0030"),
    unused(0x0031, "Not Used cmd 0031"),
    { 0x0032, "CLIENT_GET_UNIQUE_ID", LengthRule::Exact, 1, { { FieldType::U8, "seed" } } },
    unused(0x0033, "Not Used cmd 0034"),
    unused(0x0034, "Not Used cmd 0034"),
    unused(0x0035, "Not Used cmd 0035"),
    unused(0x0036, "Not Used cmd 0036"),
    unused(0x0037, "Not Used cmd 0037"),
    unused(0x0038, "Not Used cmd 0038"),
    unused(0x0039, "Not Used cmd 0039"),
    unused(0x003A, "Not Used cmd 003A"),
    unused(0x003B, "Not Used cmd 003B"),
    unused(0x003C, "Not Used cmd 003C"),
    unused(0x003D, "Not Used cmd 003D"),
    unused(0x003E, "Not Used cmd 003E"),
    unused(0x003F, "Not Used cmd 003F"),
    { 0x0040, "CLIENT_SET_SIRIUS", LengthRule::Exact, 1, { { FieldType::U8, "command" } } },
    { 0x0041, "CLIENT_GET_SIRIUS_CHANNEL", LengthRule::Exact, 1, { { FieldType::U8, "argument" } } },
    { 0x0042, "CLIENT_GET_SIRIUS_TITLE", LengthRule::Exact, 1, { { FieldType::U8, "argument" } } },
    { 0x0043, "CLIENT_GET_SIRIUS_ARTIST", LengthRule::Exact, 1, { { FieldType::U8, "argument" } } },
    { 0x0044, "CLIENT_GET_SIRIUS_COMPOSER", LengthRule::Exact, 1, { { FieldType::U8, "argument" } } },
    { 0x0045, "CLIENT_GET_SIRIUS_CATEGORY", LengthRule::Exact, 1, { { FieldType::U8, "argument" } } },
    { 0x0046, "CLIENT_GET_SIRIUS_ALERT", LengthRule::Any, 0, {} },
    { 0x0047, "CLIENT_SET_SIRIUS_PARENTAL", LengthRule::Exact, 2,
        { { FieldType::U8, "command" }, { FieldType::U16, "code" } } },
    unused(0x0048, "Not Used cmd 8048"),
    unused(0x0049, "Not Used cmd 8049"),
    unused(0x004A, "Not Used cmd 804A"),
    { 0x004B, "CLIENT_GET_SETTING", LengthRule::Exact, 1, { { FieldType::U32, "setting" } } },
    { 0x004C, "CLIENT_SET_SETTING", LengthRule::Setting, 2,
        { { FieldType::U32, "setting" }, { FieldType::SettingValue, "value" } } },
    { 0x004D, "CLIENT_GET_NVSETTING", LengthRule::Exact, 1, { { FieldType::U32, "setting" } } },
    { 0x004E, "CLIENT_SET_NVSETTING", LengthRule::Setting, 2,
        { { FieldType::U32, "setting" }, { FieldType::SettingValue, "value" } } },
};

// The server message name table with each message's layout.
const MessageInfo kServerMessages[NAME_TABLE_SIZE] = {
    unused(0x8000, "Not Used cmd 0"),
    { 0x8001, "SERVER_SW_VERSION", LengthRule::Exact, 2,
        { { FieldType::U16, "version" }, { FieldType::U16, "build" } } },
    { 0x8002, "SERVER_TUNER_ALIGN", LengthRule::Exact, 2,
        { { FieldType::U8, "value1" }, { FieldType::U8, "value2" } } },
    unused(0x8003, "SERVER_ALPHA_SEARCH_THRESHOLD"),
    { 0x8004, "SERVER_AM_TUNER", LengthRule::Exact, 3,
        { { FieldType::U8, "kind" }, { FieldType::U32, "value" }, { FieldType::U8, "state" } } },
    { 0x8005, "SERVER_POWER_STATE", LengthRule::Exact, 1, { { FieldType::U8, "state" } } },
    { 0x8006, "SERVER_SOURCE", LengthRule::Exact, 2,
        { { FieldType::U8, "source" }, { FieldType::U8, "type" } } },
    { 0x8007, "SERVER_SOURCE_COUNT", LengthRule::Exact, 1, { { FieldType::U8, "count" } } },
    { 0x8008, "SERVER_GET_SOURCE", LengthRule::CountedText, 3,
        { { FieldType::U8, "source" }, { FieldType::U8, "type" }, { FieldType::CountedText, "name" } } },
    { 0x8009, "SERVER_MUTE", LengthRule::Exact, 1, { { FieldType::U8, "mute" } } },
    { 0x800A, "SERVER_BALANCE", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "balance" } } },
    { 0x800B, "SERVER_LOWPASS", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "lowpass" } } },
    { 0x800C, "SERVER_FM_TUNER", LengthRule::CountedText, 4,
        { { FieldType::U8, "kind" }, { FieldType::U32, "value" }, { FieldType::U8, "state" },
            { FieldType::CountedText, "text" } } },
    { 0x800D, "SERVER_IPOD", LengthRule::Exact, 5,
        { { FieldType::U16, "flags" }, { FieldType::U32, "value1" }, { FieldType::U32, "value2" },
            { FieldType::U32, "value3" }, { FieldType::U32, "value4" } } },
    { 0x800E, "SERVER_IPOD_TRACK", LengthRule::CountedText, 2,
        { { FieldType::U32, "track" }, { FieldType::CountedText, "text" } } },
    { 0x800F, "SERVER_IPOD_ARTIST", LengthRule::CountedText, 2,
        { { FieldType::U32, "track" }, { FieldType::CountedText, "text" } } },
    { 0x8010, "SERVER_IPOD_ALBUM", LengthRule::CountedText, 2,
        { { FieldType::U32, "track" }, { FieldType::CountedText, "text" } } },
    { 0x8011, "SERVER_MENU", LengthRule::Exact, 4,
        { { FieldType::U32, "index" }, { FieldType::U8, "kind" }, { FieldType::U32, "value" },
            { FieldType::U8, "menu_id" } } },
    { 0x8012, "SERVER_MENU_ITEM_COUNT", LengthRule::Exact, 2,
        { { FieldType::U32, "count" }, { FieldType::U8, "menu_id" } } },
    { 0x8013, "SERVER_MENU_ITEM", LengthRule::CountedText, 5,
        { { FieldType::U32, "index" }, { FieldType::U8, "flags" }, { FieldType::U8, "kind" },
            { FieldType::U8, "menu_id" }, { FieldType::CountedText, "label" } } },
    { 0x8014, "SERVER_ZONE_COUNT", LengthRule::Exact, 1, { { FieldType::U8, "count" } } },
    { 0x8015, "SERVER_SUB_LIMIT", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "level" } } },
    { 0x8016, "SERVER_EQ", LengthRule::Exact, 3,
        { { FieldType::U8, "zone" }, { FieldType::U8, "bass" }, { FieldType::U8, "treble" } } },
    { 0x8017, "SERVER_VOLUME_LIMIT", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "limit" } } },
    { 0x8018, "SERVER_VOLUME", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "volume" } } },
    unused(0x8019, "Not Used cmd 8019"),
    unused(0x801A, "SERVER_IPOD_TRACKPOS"),
    { 0x801B, "SERVER_ZONE_SET", LengthRule::Exact, 2,
        { { FieldType::U8, "zone" }, { FieldType::U8, "on" } } },
    { 0x801C, "SERVER_ZONE_LINK", LengthRule::Exact, 2,
        { { FieldType::U8, "value1" }, { FieldType::U8, "value2" } } },
    { 0x801D, "SERVER_ZONE_LINK_CLEAR", LengthRule::Exact, 0, {} },
    { 0x801E, "SERVER_UPDATE_FW", LengthRule::TerminatedText, 2,
        { { FieldType::U8, "state" }, { FieldType::TerminatedText, "text" } } },
    { 0x801F, "SERVER_MARINE_STATUS", LengthRule::CountedText, 4,
        { { FieldType::U8, "kind" }, { FieldType::U8, "channel" }, { FieldType::U8, "value" },
            { FieldType::CountedText, "name" } } },
    { 0x8020, "SERVER_USB", LengthRule::Exact, 5,
        { { FieldType::U16, "flags" }, { FieldType::U32, "value1" }, { FieldType::U32, "value2" },
            { FieldType::U32, "value3" }, { FieldType::U32, "value4" } } },
    { 0x8021, "SERVER_USB_TRACK", LengthRule::CountedText, 2,
        { { FieldType::U32, "track" }, { FieldType::CountedText, "text" } } },
    { 0x8022, "SERVER_USB_ARTIST", LengthRule::CountedText, 2,
        { { FieldType::U32, "track" }, { FieldType::CountedText, "text" } } },
    { 0x8023, "SERVER_USB_ALBUM", LengthRule::CountedText, 2,
        { { FieldType::U32, "track" }, { FieldType::CountedText, "text" } } },
    { 0x8024, "SERVER_MARINE_TUNER_SQUELCH", LengthRule::Exact, 1, { { FieldType::U8, "squelch" } } },
    unused(0x8025, "SERVER_MARINE_TUNER_ZONE"),
    unused(0x8026, "SERVER_MARINE_TUNER_MONITOR"),
    { 0x8027, "SERVER_MARINE_TUNER_SCAN_ONOFF", LengthRule::Exact, 1, { { FieldType::U8, "on" } } },
    unused(0x8028, "Not Used cmd 8028"),
    { 0x8029, "SERVER_MARINE_TUNER_SET_FAV_MODE", LengthRule::Exact, 1, { { FieldType::U8, "on" } } },
    unused(0x802A, "Not Used cmd 802A"),
    unused(0x802B, "Not Used cmd 802B"),
    unused(0x802C, "Not Used cmd 802C"),
    unused(0x802D, "Not Used cmd 802D"),
    unused(0x802E, "Not Used cmd 802E"),
    unused(0x802F, "Not Used cmd 802F"),
    { 0x8030, "SERVER_IPOD_TRACKPOS", LengthRule::Exact, 1, { { FieldType::U32, "position" } } },
    { 0x8031, "SERVER_USB_TRACKPOS", LengthRule::Exact, 1, { { FieldType::U32, "position" } } },
    { 0x8032, "SERVER_UNIQUE_ID", LengthRule::Exact, 2,
        { { FieldType::U8, "seed" }, { FieldType::U8, "id" } } },
    unused(0x8033, "Not Used cmd 8034"),
    unused(0x8034, "Not Used cmd 8034"),
    unused(0x8035, "Not Used cmd 8035"),
    unused(0x8036, "Not Used cmd 8036"),
    unused(0x8037, "Not Used cmd 8037"),
    unused(0x8038, "Not Used cmd 8038"),
    unused(0x8039, "Not Used cmd 8039"),
    unused(0x803A, "Not Used cmd 803A"),
    unused(0x803B, "Not Used cmd 803B"),
    unused(0x803C, "Not Used cmd 803C"),
    unused(0x803D, "Not Used cmd 803D"),
    unused(0x803E, "Not Used cmd 803E"),
    unused(0x803F, "Not Used cmd 803F"),
    { 0x8040, "SERVER_SIRIUS", LengthRule::Exact, 4,
        { { FieldType::U8, "value1" }, { FieldType::U8, "value2" }, { FieldType::U8, "value3" },
            { FieldType::U8, "flag" } } },
    { 0x8041, "SERVER_SIRIUS_CHANNEL", LengthRule::CountedText, 2,
        { { FieldType::U8, "argument" }, { FieldType::CountedText, "text" } } },
    { 0x8042, "SERVER_SIRIUS_TITLE", LengthRule::CountedText, 2,
        { { FieldType::U8, "argument" }, { FieldType::CountedText, "text" } } },
    { 0x8043, "SERVER_SIRIUS_ARTIST", LengthRule::CountedText, 2,
        { { FieldType::U8, "argument" }, { FieldType::CountedText, "text" } } },
    { 0x8044, "SERVER_SIRIUS_COMPOSER", LengthRule::CountedText, 2,
        { { FieldType::U8, "argument" }, { FieldType::CountedText, "text" } } },
    { 0x8045, "SERVER_SIRIUS_CATEGORY", LengthRule::CountedText, 2,
        { { FieldType::U8, "argument" }, { FieldType::CountedText, "text" } } },
    { 0x8046, "SERVER_SIRIUS_GCI", LengthRule::Exact, 1, { { FieldType::U8, "value" } } },
    { 0x8047, "SERVER_SIRIUS_SIGNAL", LengthRule::Exact, 1, { { FieldType::U8, "signal" } } },
    { 0x8048, "SERVER_SIRIUS_PARENTALREQ", LengthRule::Exact, 2,
        { { FieldType::U8, "kind" }, { FieldType::U16, "value" } } },
    unused(0x8049, "Not Used cmd 8049"),
    unused(0x804A, "SERVER_TUNER_REGION"),
    { 0x804B, "CLIENT_GET_SETTING", LengthRule::Setting, 2,
        { { FieldType::U32, "setting" }, { FieldType::SettingValue, "value" } } },
    unused(0x804C, "CLIENT_SET_SETTING"),
    { 0x804D, "CLIENT_GET_NVSETTING", LengthRule::Setting, 2,
        { { FieldType::U32, "setting" }, { FieldType::SettingValue, "value" } } },
    unused(0x804E, "CLIENT_SET_NVSETTING"),
};

// Payload bytes of an integer field. The text and setting types give 0 because their size is known
// only from the packet or from the Field being encoded; fixed_part depends on that to leave them
// out of its sum.
uint32_t fixed_size(FieldType type)
{
    switch (type) {
    case FieldType::U8:
        return 1;
    case FieldType::U16:
        return 2;
    case FieldType::U32:
        return 4;
    default:
        return 0;
    }
}

// Bytes of the fixed-size fields ahead of a message's text or setting value.
uint32_t fixed_part(const MessageInfo& info)
{
    // The result does not include the two id bytes, so it is also the payload offset at which the
    // variable part begins. For SERVER_FM_TUNER it is 1 + 4 + 1 = 6, with the text's count byte at
    // payload[6].
    uint32_t size = 0;
    for (unsigned int i = 0; i < info.field_count; ++i)
        size += fixed_size(info.fields[i].type);
    return size;
}

// Reads the fixed-size fields (all but a trailing variable one) of a packet
// whose length was checked.
void read_fixed(const MessageInfo& info, unsigned int count, const uint8_t* payload, Message& out)
{
    // Fields are packed without padding, so each offset is the sum of the sizes before it. In
    // SERVER_MENU the index is at 0, kind at 4, value at 5 and menu_id at 9, ten bytes in all. No
    // bounds are tested here: the caller must have checked that the payload holds the first count
    // fields.
    uint32_t pos = 0;
    for (unsigned int i = 0; i < count; ++i) {
        Field& f = out.fields[i];
        switch (info.fields[i].type) {
        case FieldType::U8:
            f.value = payload[pos];
            break;
        case FieldType::U16:
            f.value = get_le16(payload + pos);
            break;
        case FieldType::U32:
            f.value = get_le32(payload + pos);
            break;
        // A variable field has no fixed size to step over, so reading ends here. decode keeps such
        // a field out of count and fills it in itself.
        default:
            return;
        }
        pos += fixed_size(info.fields[i].type);
    }
}

// Linear search by exact, case-sensitive name; null when nothing matches. Names may repeat within
// a table, so a row in use wins over an earlier placeholder: "SERVER_IPOD_TRACKPOS" stands at
// 0x801A without a layout and at 0x8030 with one, and the search returns 0x8030.
const MessageInfo* find_by_name(const MessageInfo* table, const char* name)
{
    const MessageInfo* first = nullptr;
    for (unsigned int i = 0; i < NAME_TABLE_SIZE; ++i) {
        if (strcmp(table[i].name, name) != 0)
            continue;
        if (table[i].in_use())
            return &table[i];
        if (!first)
            first = &table[i];
    }
    // With no row in use under this name, the first placeholder is returned, so a non-null result
    // does not yet mean that the message can be encoded.
    return first;
}

} // namespace

// Shortest whole packet, id included, that fits the layout. CLIENT_AM_TUNER_CONTROL, for example,
// gives 2 + 1 + 4 = 7.
uint32_t MessageInfo::min_length() const
{
    uint32_t fixed = 2 + fixed_part(*this);
    switch (rule) {
    case LengthRule::Unused:
        return 0;
    // The only field may be missing, so the id alone is enough; fixed would wrongly count that
    // byte as required.
    case LengthRule::OptionalU8:
        return 2;
    case LengthRule::Exact:
    case LengthRule::Any:
    // The text may be left out completely, which leaves just the id and the fixed fields: 3 bytes
    // for CLIENT_UPDATE_FW.
    case LengthRule::TerminatedTextOrNone:
        return fixed;
    case LengthRule::CountedText:
    case LengthRule::Setting:
        // Two more bytes in both cases: the count byte and the terminating zero of an empty text,
        // or the type and length bytes of a setting without data.
        return fixed + 2;
    case LengthRule::TerminatedText:
        return fixed + 1;
    }
    return 0;
}

// Longest whole packet, id included, that the layout describes. This is not a limit that decode
// applies everywhere: for counted texts and settings it tolerates bytes after the variable part.
uint32_t MessageInfo::max_length() const
{
    uint32_t fixed = 2 + fixed_part(*this);
    switch (rule) {
    case LengthRule::Unused:
        return 0;
    case LengthRule::Exact:
        return fixed;
    case LengthRule::OptionalU8:
        return 3;
    case LengthRule::CountedText:
        // Count byte, characters, terminating zero.
        return fixed + 1 + MAX_COUNTED_TEXT + 1;
    case LengthRule::Setting:
        // The length byte allows at most 255 data bytes. For CLIENT_SET_SETTING that makes 2 + 4 +
        // 2 + 255 = 263.
        return fixed + 2 + 255;
    case LengthRule::Any:
    case LengthRule::TerminatedText:
    case LengthRule::TerminatedTextOrNone:
        // The layout sets no upper bound here, so a caller must not size a buffer from this value.
        return UINT32_MAX;
    }
    return 0;
}

// An index past the table falls back to row 0, which is a placeholder, so the reference is valid
// for every index. Callers can tell a real message by in_use() or by comparing the row's id with
// the one they wanted.
const MessageInfo& request_info(uint8_t index)
{
    return kRequests[index < NAME_TABLE_SIZE ? index : 0];
}

const MessageInfo& server_info(uint8_t index)
{
    return kServerMessages[index < NAME_TABLE_SIZE ? index : 0];
}

// Splits the id into table and row: 0x801B has high byte 0x80 and low byte 0x1B, giving row 27 of
// the server messages. Null means that the id lies outside both tables; placeholders are returned
// like other rows, so callers still have to test in_use().
const MessageInfo* find(uint16_t id)
{
    unsigned int index = id & 0xFFu;
    unsigned int side = id >> 8;
    if (index >= NAME_TABLE_SIZE)
        return nullptr;
    if (side == 0x00)
        return &kRequests[index];
    if (side == 0x80)
        return &kServerMessages[index];
    return nullptr;
}

// Requests and server messages are searched separately because some names occur in both tables:
// "CLIENT_GET_SETTING" is 0x004B here and 0x804B among the server messages.
const MessageInfo* find_request(const char* name)
{
    return find_by_name(kRequests, name);
}

const MessageInfo* find_server_message(const char* name)
{
    return find_by_name(kServerMessages, name);
}

// The null test keeps strlen away from a null pointer. Null and "" give different fields: for
// CLIENT_UPDATE_FW encode leaves the text out for null (3 bytes) but writes a lone zero byte for
// "" (4 bytes).
Field Field::text(const char* s)
{
    return text(s, s ? static_cast<uint32_t>(strlen(s)) : 0);
}

// Keeps the pointer without copying, so the characters must stay valid until the field has been
// encoded. A null s forces the size to 0, since encode refuses a field that has a size but no
// bytes. No terminator is needed in s because encode adds its own.
Field Field::text(const char* s, uint32_t length)
{
    Field f;
    f.bytes = reinterpret_cast<const uint8_t*>(s);
    f.size = s ? length : 0;
    return f;
}

// data is kept by pointer, as with text. The length is stored unchecked; encode refuses more than
// 255 bytes, or a length without data, rather than cutting the value.
Field Field::setting(uint8_t type, const uint8_t* data, uint32_t length)
{
    Field f(type);
    f.bytes = data;
    f.size = length;
    return f;
}

// Checks a whole packet against its table row and fills out. The length checks of the row's rule
// come first and the integer fields are read only after they pass, so on BadLength out holds the
// id, length and info but no integer values.
DecodeResult decode(const uint8_t* packet, uint32_t length, Message& out)
{
    // Clears what an earlier call left, so that a failed decode cannot show old fields and a text
    // that is left out has null bytes.
    out = Message();
    if (!packet || length < 2)
        return DecodeResult::TooShort;
    out.id = get_le16(packet);
    out.length = length;
    const MessageInfo* info = find(out.id);
    // The id and length are already stored, so a caller can still report an unknown message; info
    // stays as the reset left it.
    if (!info || !info->in_use())
        return DecodeResult::UnknownId;
    out.info = info;

    // From here offsets count from the byte after the id, and size cannot wrap because length is
    // at least 2.
    const uint8_t* payload = packet + 2;
    const uint32_t size = length - 2;
    const uint32_t fixed = fixed_part(*info);
    // Number of fields read by read_fixed: the trailing variable field comes apart.
    unsigned int fixed_fields = info->field_count;
    switch (info->rule) {
    case LengthRule::Unused:
        return DecodeResult::UnknownId;
    case LengthRule::Any:
        // The payload of such a message is accepted unread, whatever its length, and no fields are
        // filled in.
        return DecodeResult::Ok;
    case LengthRule::Exact:
        // Extra bytes are refused here as well as missing ones, unlike in the rules with a
        // variable part.
        if (size != fixed)
            return DecodeResult::BadLength;
        break;
    case LengthRule::OptionalU8:
        if (size > 1)
            return DecodeResult::BadLength;
        // size is 0 or 1 at this point and so doubles as the number of fields present.
        fixed_fields = size;
        break;
    case LengthRule::CountedText: {
        --fixed_fields;
        // The count byte itself must be inside the packet before it may be read.
        if (size < fixed + 1)
            return DecodeResult::BadLength;
        // Example for SERVER_USB_TRACK with the text "abc": fixed is 4, payload[4] holds the count
        // 4, the characters are at 5 to 7 and the zero at payload[4 + 4]. The payload must then
        // have at least 4 + 1 + 4 = 9 bytes.
        const uint32_t count = payload[fixed];
        // The count covers the characters and the zero byte, which must sit
        // exactly where the count says, inside the packet.
        if (count < 1 || size < fixed + 1 + count || payload[fixed + count] != 0)
            return DecodeResult::BadLength;
        Field& text = out.fields[fixed_fields];
        // value keeps the count as sent, with the zero byte, while size is the characters alone.
        // encode works out the count from size and ignores value, so a decoded text can be passed
        // back to it unchanged.
        text.value = count;
        text.bytes = payload + fixed + 1;
        text.size = count - 1;
        break;
    }
    case LengthRule::TerminatedText:
    case LengthRule::TerminatedTextOrNone: {
        --fixed_fields;
        Field& text = out.fields[fixed_fields];
        // Left out altogether: no text (bytes null), as the encoder takes it.
        if (info->rule == LengthRule::TerminatedTextOrNone && size == fixed)
            break;
        if (size < fixed + 1)
            return DecodeResult::BadLength;
        // The search is limited to the bytes of the packet, so a text without a terminator is
        // refused instead of being read past the end. The first zero ends the text and whatever
        // follows it is ignored.
        const void* zero = memchr(payload + fixed, 0, size - fixed);
        if (!zero)
            return DecodeResult::BadLength;
        text.bytes = payload + fixed;
        text.size = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - text.bytes);
        break;
    }
    case LengthRule::Setting: {
        --fixed_fields;
        // Both the type byte and the length byte must be present before the length is read.
        if (size < fixed + 2)
            return DecodeResult::BadLength;
        // The length counts only the data bytes after it, and the data carries no terminator. An
        // empty value, with length 0, is valid.
        const uint32_t data_length = payload[fixed + 1];
        if (size < fixed + 2 + data_length)
            return DecodeResult::BadLength;
        Field& value = out.fields[fixed_fields];
        value.value = payload[fixed];
        value.bytes = payload + fixed + 2;
        value.size = data_length;
        break;
    }
    }
    // Every rule that reaches this point has made sure that the payload covers the fields counted
    // in fixed_fields.
    read_fixed(*info, fixed_fields, payload, out);
    // A trailing text or setting was taken out of fixed_fields and is counted again here, even
    // when the text was left out; callers recognise that case by its null bytes. Only an optional
    // byte changes the count, to 0 or 1.
    out.field_count
        = static_cast<uint8_t>(info->rule == LengthRule::OptionalU8 ? fixed_fields : info->field_count);
    return DecodeResult::Ok;
}

// Builds the packet for id in buffer and returns its length, or 0 when anything is refused; values
// are never cut to fit. The fields must be in the order of the table row. After a 0 the buffer may
// already hold part of a packet and must not be sent.
uint32_t encode(uint16_t id, const Field* fields, unsigned int count, uint8_t* buffer, uint32_t size)
{
    const MessageInfo* info = find(id);
    if (!info || !info->in_use() || !buffer || size < 2)
        return 0;
    const bool optional = info->rule == LengthRule::OptionalU8;
    // The optional byte may be given or not; every other message needs exactly the fields of its
    // row, including a trailing text that is to be left out, which is passed as a field with null
    // bytes.
    if (optional ? count > 1 : count != info->field_count)
        return 0;
    if (count > 0 && !fields)
        return 0;
    // Checked for all fields before anything is written, because the copies below trust that a
    // non-zero size comes with a pointer.
    for (unsigned int i = 0; i < count; ++i) {
        if (fields[i].size && !fields[i].bytes)
            return 0;
    }

    uint32_t pos = 0;
    // Comparing with the space left avoids the overflow that pos + n could have. size - pos cannot
    // wrap, since pos starts at 2 with size at least 2 and advances only after a successful check.
    auto room = [&](uint32_t n) { return n <= size - pos; };
    put_le16(buffer, id);
    pos = 2;
    for (unsigned int i = 0; i < count; ++i) {
        const Field& f = fields[i];
        switch (info->fields[i].type) {
        case FieldType::U8:
            // A value too large for its field is refused rather than truncated, so 256 for a
            // volume fails instead of going out as 0.
            if (f.value > 0xFFu || !room(1))
                return 0;
            buffer[pos++] = static_cast<uint8_t>(f.value);
            break;
        case FieldType::U16:
            if (f.value > 0xFFFFu || !room(2))
                return 0;
            put_le16(buffer + pos, static_cast<uint16_t>(f.value));
            pos += 2;
            break;
        case FieldType::U32:
            if (!room(4))
                return 0;
            put_le32(buffer + pos, f.value);
            pos += 4;
            break;
        case FieldType::CountedText:
            // Longer texts would wrap the count byte: refused like a text that does not fit.
            if (f.size > MAX_COUNTED_TEXT || !room(f.size + 2))
                return 0;
            // The count includes the terminating zero, matching decode: "abc" is written as 4,
            // 'a', 'b', 'c', 0, and an empty or null text as 1, 0.
            buffer[pos++] = static_cast<uint8_t>(f.size + 1);
            // An empty field may have a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (f.size)
                memcpy(buffer + pos, f.bytes, f.size);
            pos += f.size;
            buffer[pos++] = 0;
            break;
        case FieldType::TerminatedText:
            // CLIENT_UPDATE_FW without any text is its 3-byte form.
            if (!f.bytes && info->rule == LengthRule::TerminatedTextOrNone)
                break;
            if (!room(f.size + 1))
                return 0;
            if (f.size)
                memcpy(buffer + pos, f.bytes, f.size);
            pos += f.size;
            // This format has no count, so the zero is the only end mark: a zero inside the given
            // text would make decode stop there.
            buffer[pos++] = 0;
            break;
        case FieldType::SettingValue:
            // Type and length each take one byte on the wire, so both are limited to 255. The size
            // is tested before room, which keeps f.size + 2 from wrapping.
            if (f.value > 0xFFu || f.size > 0xFFu || !room(f.size + 2))
                return 0;
            buffer[pos++] = static_cast<uint8_t>(f.value);
            buffer[pos++] = static_cast<uint8_t>(f.size);
            if (f.size)
                memcpy(buffer + pos, f.bytes, f.size);
            pos += f.size;
            break;
        }
    }
    return pos;
}

} // namespace tov
