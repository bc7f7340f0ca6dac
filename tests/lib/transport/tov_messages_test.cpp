// The message catalogue: name tables, length rules of every id, the encoder's
// bytes and refusals, and the decoder's checks of outside packets.

#include "lib/transport/tov_messages.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

using namespace tov;
using Bytes = std::vector<uint8_t>;

namespace {

// Every id of both tables with its name-table entry and the smallest and
// largest well-formed packet (0 0: not in use; kOpen: no upper bound).
constexpr uint32_t kOpen = UINT32_MAX;
// Lengths count the whole packet, the two id bytes included. A message that carries nothing but
// its id therefore has 2 and 2, and one with a single byte field has 3 and 3.
struct IdCase {
    uint16_t id;
    const char* name;
    // A counted text stands as fixed part + 255. SERVER_GET_SOURCE has 2 id bytes, 2 byte fields
    // and the count byte, so 5 fixed bytes. The text adds from 1 byte (its zero alone) to 255,
    // which gives 6 to 5 + 255 = 260. A used message must have a nonzero min, since the test below
    // takes min 0 as "not in use".
    uint32_t min, max;
};

// Requests come first, then server messages, 0x00 to 0x4E in both halves. Names are expected text
// and not keys: 0x0033 carries "Not Used cmd 0034", and some server entries carry CLIENT_ names.
// Keep one row per id, because the size check in the test counts rows and cannot tell a repeated
// id from a missing one. The two firmware messages differ in min: the request may end after its
// byte (3), while the server message has at least a zero byte after it (4).
const IdCase kIds[] = {
    { 0x0000, "Not Used cmd 0", 0, 0 },
    { 0x0001, "CLIENT_GET_SW_VERSION", 2, 2 },
    { 0x0002, "CLIENT_TUNER_ALIGN", 3, 3 },
    { 0x0003, "CLIENT_SET_ALPHA_SEARCH_THRESHOLD", 0, 0 },
    { 0x0004, "CLIENT_AM_TUNER_CONTROL", 7, 7 },
    { 0x0005, "CLIENT_SET_POWER_STATE", 3, 3 },
    { 0x0006, "CLIENT_SET_SOURCE", 3, 3 },
    { 0x0007, "CLIENT_GET_SOURCE_COUNT", 2, 2 },
    { 0x0008, "CLIENT_GET_SOURCE", 3, 3 },
    { 0x0009, "CLIENT_SET_MUTE", 3, 3 },
    { 0x000A, "CLIENT_SET_BALANCE", 4, 4 },
    { 0x000B, "CLIENT_SET_LOWPASS", 4, 4 },
    { 0x000C, "CLIENT_FM_TUNER_CONTROL", 7, 7 },
    { 0x000D, "CLIENT_SET_IPOD", 3, 3 },
    { 0x000E, "CLIENT_GET_IPOD_TRACK", 6, 6 },
    { 0x000F, "CLIENT_GET_IPOD_ARTIST", 6, 6 },
    { 0x0010, "CLIENT_GET_IPOD_ALBUM", 6, 6 },
    { 0x0011, "CLIENT_GOTO_MENU", 9, 9 },
    { 0x0012, "CLIENT_GET_MENU_ITEM_COUNT", 3, 3 },
    { 0x0013, "CLIENT_GET_MENU_ITEM", 8, 8 },
    { 0x0014, "CLIENT_GET_ZONE_COUNT", 2, 2 },
    { 0x0015, "CLIENT_SET_SUB_LIMIT", 4, 4 },
    { 0x0016, "CLIENT_SET_EQ", 5, 5 },
    { 0x0017, "CLIENT_SET_VOLUME_LIMIT", 4, 4 },
    { 0x0018, "CLIENT_SET_VOLUME", 4, 4 },
    { 0x0019, "CLIENT_GET_POWER_STATE", 2, 3 },
    { 0x001A, "CLIENT_GET_STARTUPINFO", 2, 2 },
    { 0x001B, "Not Used cmd 001B", 0, 0 },
    { 0x001C, "Not Used cmd 001C", 0, 0 },
    { 0x001D, "Not Used cmd 001D", 0, 0 },
    { 0x001E, "CLIENT_UPDATE_FW", 3, kOpen },
    { 0x001F, "CLIENT_MARINE_TUNER_CONTROL", 4, 4 },
    { 0x0020, "CLIENT_SET_USB", 3, 3 },
    { 0x0021, "CLIENT_GET_USB_TRACK", 6, 6 },
    { 0x0022, "CLIENT_GET_USB_ARTIST", 6, 6 },
    { 0x0023, "CLIENT_GET_USB_ALBUM", 6, 6 },
    { 0x0024, "CLIENT_MARINE_TUNER_SET_SQUELCH", 3, 3 },
    { 0x0025, "CLIENT_MARINE_TUNER_SET_ZONE", 0, 0 },
    { 0x0026, "CLIENT_MARINE_TUNER_SET_MONITOR", 0, 0 },
    { 0x0027, "CLIENT_MARINE_TUNER_SCAN_ONOFF", 3, 3 },
    { 0x0028, "CLIENT_MARINE_TUNER_STORE_FAV", 3, 3 },
    { 0x0029, "CLIENT_MARINE_TUNER_SET_FAV_MODE", 3, 3 },
    { 0x002A, "Not Used cmd 002A", 0, 0 },
    { 0x002B, "Not Used cmd 002B", 0, 0 },
    { 0x002C, "Not Used cmd 002C", 0, 0 },
    { 0x002D, "Not Used cmd 002D", 0, 0 },
    { 0x002E, "Not Used cmd 002E", 0, 0 },
    { 0x002F, "Not Used cmd 002F", 0, 0 },
    { 0x0030, "Not Used cmd 0030", 0, 0 },
    { 0x0031, "Not Used cmd 0031", 0, 0 },
    { 0x0032, "CLIENT_GET_UNIQUE_ID", 3, 3 },
    { 0x0033, "Not Used cmd 0034", 0, 0 },
    { 0x0034, "Not Used cmd 0034", 0, 0 },
    { 0x0035, "Not Used cmd 0035", 0, 0 },
    { 0x0036, "Not Used cmd 0036", 0, 0 },
    { 0x0037, "Not Used cmd 0037", 0, 0 },
    { 0x0038, "Not Used cmd 0038", 0, 0 },
    { 0x0039, "Not Used cmd 0039", 0, 0 },
    { 0x003A, "Not Used cmd 003A", 0, 0 },
    { 0x003B, "Not Used cmd 003B", 0, 0 },
    { 0x003C, "Not Used cmd 003C", 0, 0 },
    { 0x003D, "Not Used cmd 003D", 0, 0 },
    { 0x003E, "Not Used cmd 003E", 0, 0 },
    { 0x003F, "Not Used cmd 003F", 0, 0 },
    { 0x0040, "CLIENT_SET_SIRIUS", 3, 3 },
    { 0x0041, "CLIENT_GET_SIRIUS_CHANNEL", 3, 3 },
    { 0x0042, "CLIENT_GET_SIRIUS_TITLE", 3, 3 },
    { 0x0043, "CLIENT_GET_SIRIUS_ARTIST", 3, 3 },
    { 0x0044, "CLIENT_GET_SIRIUS_COMPOSER", 3, 3 },
    { 0x0045, "CLIENT_GET_SIRIUS_CATEGORY", 3, 3 },
    { 0x0046, "CLIENT_GET_SIRIUS_ALERT", 2, kOpen },
    { 0x0047, "CLIENT_SET_SIRIUS_PARENTAL", 5, 5 },
    { 0x0048, "Not Used cmd 8048", 0, 0 },
    { 0x0049, "Not Used cmd 8049", 0, 0 },
    { 0x004A, "Not Used cmd 804A", 0, 0 },
    { 0x004B, "CLIENT_GET_SETTING", 6, 6 },
    { 0x004C, "CLIENT_SET_SETTING", 8, 8 + 255 },
    { 0x004D, "CLIENT_GET_NVSETTING", 6, 6 },
    { 0x004E, "CLIENT_SET_NVSETTING", 8, 8 + 255 },

    { 0x8000, "Not Used cmd 0", 0, 0 },
    { 0x8001, "SERVER_SW_VERSION", 6, 6 },
    { 0x8002, "SERVER_TUNER_ALIGN", 4, 4 },
    { 0x8003, "SERVER_ALPHA_SEARCH_THRESHOLD", 0, 0 },
    { 0x8004, "SERVER_AM_TUNER", 8, 8 },
    { 0x8005, "SERVER_POWER_STATE", 3, 3 },
    { 0x8006, "SERVER_SOURCE", 4, 4 },
    { 0x8007, "SERVER_SOURCE_COUNT", 3, 3 },
    { 0x8008, "SERVER_GET_SOURCE", 6, 5 + 255 },
    { 0x8009, "SERVER_MUTE", 3, 3 },
    { 0x800A, "SERVER_BALANCE", 4, 4 },
    { 0x800B, "SERVER_LOWPASS", 4, 4 },
    { 0x800C, "SERVER_FM_TUNER", 10, 9 + 255 },
    { 0x800D, "SERVER_IPOD", 20, 20 },
    { 0x800E, "SERVER_IPOD_TRACK", 8, 7 + 255 },
    { 0x800F, "SERVER_IPOD_ARTIST", 8, 7 + 255 },
    { 0x8010, "SERVER_IPOD_ALBUM", 8, 7 + 255 },
    { 0x8011, "SERVER_MENU", 12, 12 },
    { 0x8012, "SERVER_MENU_ITEM_COUNT", 7, 7 },
    // The label's count byte is payload byte 7: 10 + count.
    { 0x8013, "SERVER_MENU_ITEM", 11, 10 + 255 },
    { 0x8014, "SERVER_ZONE_COUNT", 3, 3 },
    { 0x8015, "SERVER_SUB_LIMIT", 4, 4 },
    { 0x8016, "SERVER_EQ", 5, 5 },
    { 0x8017, "SERVER_VOLUME_LIMIT", 4, 4 },
    { 0x8018, "SERVER_VOLUME", 4, 4 },
    { 0x8019, "Not Used cmd 8019", 0, 0 },
    { 0x801A, "SERVER_IPOD_TRACKPOS", 0, 0 },
    { 0x801B, "SERVER_ZONE_SET", 4, 4 },
    { 0x801C, "SERVER_ZONE_LINK", 4, 4 },
    { 0x801D, "SERVER_ZONE_LINK_CLEAR", 2, 2 },
    { 0x801E, "SERVER_UPDATE_FW", 4, kOpen },
    { 0x801F, "SERVER_MARINE_STATUS", 7, 6 + 255 },
    { 0x8020, "SERVER_USB", 20, 20 },
    { 0x8021, "SERVER_USB_TRACK", 8, 7 + 255 },
    { 0x8022, "SERVER_USB_ARTIST", 8, 7 + 255 },
    { 0x8023, "SERVER_USB_ALBUM", 8, 7 + 255 },
    { 0x8024, "SERVER_MARINE_TUNER_SQUELCH", 3, 3 },
    { 0x8025, "SERVER_MARINE_TUNER_ZONE", 0, 0 },
    { 0x8026, "SERVER_MARINE_TUNER_MONITOR", 0, 0 },
    { 0x8027, "SERVER_MARINE_TUNER_SCAN_ONOFF", 3, 3 },
    { 0x8028, "Not Used cmd 8028", 0, 0 },
    { 0x8029, "SERVER_MARINE_TUNER_SET_FAV_MODE", 3, 3 },
    { 0x802A, "Not Used cmd 802A", 0, 0 },
    { 0x802B, "Not Used cmd 802B", 0, 0 },
    { 0x802C, "Not Used cmd 802C", 0, 0 },
    { 0x802D, "Not Used cmd 802D", 0, 0 },
    { 0x802E, "Not Used cmd 802E", 0, 0 },
    { 0x802F, "Not Used cmd 802F", 0, 0 },
    { 0x8030, "SERVER_IPOD_TRACKPOS", 6, 6 },
    { 0x8031, "SERVER_USB_TRACKPOS", 6, 6 },
    { 0x8032, "SERVER_UNIQUE_ID", 4, 4 },
    { 0x8033, "Not Used cmd 8034", 0, 0 },
    { 0x8034, "Not Used cmd 8034", 0, 0 },
    { 0x8035, "Not Used cmd 8035", 0, 0 },
    { 0x8036, "Not Used cmd 8036", 0, 0 },
    { 0x8037, "Not Used cmd 8037", 0, 0 },
    { 0x8038, "Not Used cmd 8038", 0, 0 },
    { 0x8039, "Not Used cmd 8039", 0, 0 },
    { 0x803A, "Not Used cmd 803A", 0, 0 },
    { 0x803B, "Not Used cmd 803B", 0, 0 },
    { 0x803C, "Not Used cmd 803C", 0, 0 },
    { 0x803D, "Not Used cmd 803D", 0, 0 },
    { 0x803E, "Not Used cmd 803E", 0, 0 },
    { 0x803F, "Not Used cmd 803F", 0, 0 },
    { 0x8040, "SERVER_SIRIUS", 6, 6 },
    { 0x8041, "SERVER_SIRIUS_CHANNEL", 5, 4 + 255 },
    { 0x8042, "SERVER_SIRIUS_TITLE", 5, 4 + 255 },
    { 0x8043, "SERVER_SIRIUS_ARTIST", 5, 4 + 255 },
    { 0x8044, "SERVER_SIRIUS_COMPOSER", 5, 4 + 255 },
    { 0x8045, "SERVER_SIRIUS_CATEGORY", 5, 4 + 255 },
    { 0x8046, "SERVER_SIRIUS_GCI", 3, 3 },
    { 0x8047, "SERVER_SIRIUS_SIGNAL", 3, 3 },
    { 0x8048, "SERVER_SIRIUS_PARENTALREQ", 5, 5 },
    { 0x8049, "Not Used cmd 8049", 0, 0 },
    { 0x804A, "SERVER_TUNER_REGION", 0, 0 },
    { 0x804B, "CLIENT_GET_SETTING", 8, 8 + 255 },
    { 0x804C, "CLIENT_SET_SETTING", 0, 0 },
    { 0x804D, "CLIENT_GET_NVSETTING", 8, 8 + 255 },
    { 0x804E, "CLIENT_SET_NVSETTING", 0, 0 },
};

// Walks the expected table and looks up each id in two ways, by full id and by table index, then
// compares the entry's name, use and length limits with the row. Ids outside both tables follow at
// the end.
TEST(TovMessages, EveryIdHasItsNameAndLengthRule)
{
    // Ties the row count to the catalogue: 79 requests and 79 server messages make 158. If the
    // tables grow, this stops the test until the new ids have rows here.
    ASSERT_EQ(sizeof kIds / sizeof kIds[0], 2 * NAME_TABLE_SIZE);
    for (const IdCase& c : kIds) {
        const MessageInfo* info = find(c.id);
        // This is an ASSERT because the lines below read through info; a null entry has to end the
        // test here.
        ASSERT_NE(info, nullptr) << std::hex << c.id;
        EXPECT_EQ(info->id, c.id);
        EXPECT_STREQ(info->name, c.name) << std::hex << c.id;
        // The low byte is the index within either table, and the server bit picks the table:
        // 0x8018 becomes server_info(0x18), 0x0018 becomes request_info(0x18).
        const MessageInfo& by_index
            = is_server_message(c.id) ? server_info(c.id & 0xFF) : request_info(c.id & 0xFF);
        // Compares addresses, not contents. Both lookups must lead to the same entry, so a copy
        // with equal fields would fail.
        EXPECT_EQ(&by_index, info);
        EXPECT_EQ(info->in_use(), c.min != 0) << c.name;
        EXPECT_EQ(info->min_length(), c.min) << c.name;
        // For the kOpen rows max_length() has to be exactly UINT32_MAX, so callers can compare a
        // packet size with it without a special case.
        EXPECT_EQ(info->max_length(), c.max) << c.name;
    }
    // 0x4F is the first index past the end of either table.
    EXPECT_EQ(find(0x004F), nullptr);
    EXPECT_EQ(find(0x804F), nullptr);
    // The low byte 0x01 is a valid index, but the high byte belongs to neither id space. A lookup
    // that masked the id without checking the high byte would return CLIENT_GET_SW_VERSION here.
    EXPECT_EQ(find(0x0101), nullptr);
    EXPECT_EQ(find(0xFFFF), nullptr);
}

// Requests and server messages are searched separately, so a name is resolved only within the
// table that is asked. The cases cover plain names, names that occur twice, and names from the
// other table.
TEST(TovMessages, NamesResolveToTheEntryInUse)
{
    EXPECT_EQ(find_request("CLIENT_SET_VOLUME")->id, 0x0018);
    EXPECT_EQ(find_server_message("SERVER_VOLUME")->id, 0x8018);
    // Repeated names: the entry in use wins; otherwise the first.
    EXPECT_EQ(find_server_message("SERVER_IPOD_TRACKPOS")->id, 0x8030);
    // The same string is in both tables. The function called decides the id: 0x804B from the
    // server table here, 0x004B from the request table in the next line.
    EXPECT_EQ(find_server_message("CLIENT_GET_SETTING")->id, 0x804B);
    EXPECT_EQ(find_request("CLIENT_GET_SETTING")->id, 0x004B);
    // Entries 0x0033 and 0x0034 share this name and neither is in use, so the tie goes to the
    // lower index.
    EXPECT_EQ(find_request("Not Used cmd 0034")->id, 0x0033);
    EXPECT_EQ(find_request("SERVER_VOLUME"), nullptr);
    EXPECT_EQ(find_server_message("CLIENT_SET_VOLUME"), nullptr);
    EXPECT_EQ(find_server_message(""), nullptr);
}

// Representative packets of every message in use, each built by the encoder
// from its fields and decoded back to the same fields.
struct PacketCase {
    // Several rows may share an id, for example CLIENT_GET_POWER_STATE with and without its
    // optional byte.
    uint16_t id;
    // In the order of the message's layout, because the round trip compares fields[i] with the
    // type at info->fields[i].
    std::vector<Field> fields;
    // The complete packet, starting with the id, low byte first: 0x8008 is 0x08, 0x80.
    Bytes bytes;
};

const char kAux[] = "AUX";

// Integers go out low byte first: 200010 is 0x00030D4A and becomes 4A 0D 03 00. A counted text is
// preceded by its length including the zero, so "AUX" gives 04 'A' 'U' 'X' 00. A setting is its
// type byte, a length byte and the data: setting(1, data, 4) gives 01 04 11 22 33 44. The list is
// built anew on every call, so its callers share no changes.
std::vector<PacketCase> packet_cases()
{
    const uint8_t four[] = { 0x11, 0x22, 0x33, 0x44 };
    // Static because the callers read the setting fields' bytes after this function has returned;
    // a local array would be gone by then. Later calls copy the same four values again, so lists
    // made earlier still see the same data.
    static uint8_t data[4];
    memcpy(data, four, sizeof data);
    // Each message in use needs at least one row, or the coverage check of the round trip test
    // fails. A null text has three forms on the wire: CLIENT_UPDATE_FW leaves the text out,
    // SERVER_UPDATE_FW writes a lone zero, and SERVER_MARINE_STATUS writes count 1 and a zero.
    return {
        { CLIENT_GET_SW_VERSION, {}, { 0x01, 0x00 } },
        { CLIENT_TUNER_ALIGN, { 7 }, { 0x02, 0x00, 0x07 } },
        { CLIENT_AM_TUNER_CONTROL, { 3, 0x12345678 }, { 0x04, 0x00, 0x03, 0x78, 0x56, 0x34, 0x12 } },
        { CLIENT_SET_POWER_STATE, { 1 }, { 0x05, 0x00, 0x01 } },
        { CLIENT_SET_SOURCE, { 4 }, { 0x06, 0x00, 0x04 } },
        { CLIENT_GET_SOURCE_COUNT, {}, { 0x07, 0x00 } },
        { CLIENT_GET_SOURCE, { 2 }, { 0x08, 0x00, 0x02 } },
        { CLIENT_SET_MUTE, { 1 }, { 0x09, 0x00, 0x01 } },
        { CLIENT_SET_BALANCE, { 1, 15 }, { 0x0A, 0x00, 0x01, 0x0F } },
        { CLIENT_SET_LOWPASS, { 0, 3 }, { 0x0B, 0x00, 0x00, 0x03 } },
        { CLIENT_FM_TUNER_CONTROL, { 2, 100000 }, { 0x0C, 0x00, 0x02, 0xA0, 0x86, 0x01, 0x00 } },
        { CLIENT_SET_IPOD, { 5 }, { 0x0D, 0x00, 0x05 } },
        { CLIENT_GET_IPOD_TRACK, { 0 }, { 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00 } },
        { CLIENT_GET_IPOD_ARTIST, { 1 }, { 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00 } },
        { CLIENT_GET_IPOD_ALBUM, { 2 }, { 0x10, 0x00, 0x02, 0x00, 0x00, 0x00 } },
        { CLIENT_GOTO_MENU, { 0xFFFFFFFF, 2, 3, 7 },
            { 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03, 0x07 } },
        { CLIENT_GET_MENU_ITEM_COUNT, { 7 }, { 0x12, 0x00, 0x07 } },
        { CLIENT_GET_MENU_ITEM, { 5, 7, 2 }, { 0x13, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x02 } },
        { CLIENT_GET_ZONE_COUNT, {}, { 0x14, 0x00 } },
        { CLIENT_SET_SUB_LIMIT, { 1, 8 }, { 0x15, 0x00, 0x01, 0x08 } },
        { CLIENT_SET_EQ, { 0, 5, 9 }, { 0x16, 0x00, 0x00, 0x05, 0x09 } },
        { CLIENT_SET_VOLUME_LIMIT, { 1, 30 }, { 0x17, 0x00, 0x01, 0x1E } },
        { CLIENT_SET_VOLUME, { 1, 20 }, { 0x18, 0x00, 0x01, 0x14 } },
        { CLIENT_GET_POWER_STATE, {}, { 0x19, 0x00 } },
        { CLIENT_GET_POWER_STATE, { 2 }, { 0x19, 0x00, 0x02 } },
        { CLIENT_GET_STARTUPINFO, {}, { 0x1A, 0x00 } },
        { CLIENT_UPDATE_FW, { 3, Field::text(nullptr) }, { 0x1E, 0x00, 0x03 } },
        { CLIENT_UPDATE_FW, { 3, Field::text("") }, { 0x1E, 0x00, 0x03, 0x00 } },
        { CLIENT_UPDATE_FW, { 3, Field::text("a.b") }, { 0x1E, 0x00, 0x03, 'a', '.', 'b', 0x00 } },
        { CLIENT_MARINE_TUNER_CONTROL, { 3, 16 }, { 0x1F, 0x00, 0x03, 0x10 } },
        { CLIENT_SET_USB, { 1 }, { 0x20, 0x00, 0x01 } },
        { CLIENT_GET_USB_TRACK, { 0 }, { 0x21, 0x00, 0x00, 0x00, 0x00, 0x00 } },
        { CLIENT_GET_USB_ARTIST, { 0 }, { 0x22, 0x00, 0x00, 0x00, 0x00, 0x00 } },
        { CLIENT_GET_USB_ALBUM, { 0 }, { 0x23, 0x00, 0x00, 0x00, 0x00, 0x00 } },
        { CLIENT_MARINE_TUNER_SET_SQUELCH, { 5 }, { 0x24, 0x00, 0x05 } },
        { CLIENT_MARINE_TUNER_SCAN_ONOFF, { 1 }, { 0x27, 0x00, 0x01 } },
        { CLIENT_MARINE_TUNER_STORE_FAV, { 9 }, { 0x28, 0x00, 0x09 } },
        { CLIENT_MARINE_TUNER_SET_FAV_MODE, { 0 }, { 0x29, 0x00, 0x00 } },
        { CLIENT_GET_UNIQUE_ID, { 42 }, { 0x32, 0x00, 0x2A } },
        { CLIENT_SET_SIRIUS, { 3 }, { 0x40, 0x00, 0x03 } },
        { CLIENT_GET_SIRIUS_CHANNEL, { 6 }, { 0x41, 0x00, 0x06 } },
        { CLIENT_GET_SIRIUS_TITLE, { 6 }, { 0x42, 0x00, 0x06 } },
        { CLIENT_GET_SIRIUS_ARTIST, { 6 }, { 0x43, 0x00, 0x06 } },
        { CLIENT_GET_SIRIUS_COMPOSER, { 6 }, { 0x44, 0x00, 0x06 } },
        { CLIENT_GET_SIRIUS_CATEGORY, { 6 }, { 0x45, 0x00, 0x06 } },
        { CLIENT_GET_SIRIUS_ALERT, {}, { 0x46, 0x00 } },
        { CLIENT_SET_SIRIUS_PARENTAL, { 2, 1234 }, { 0x47, 0x00, 0x02, 0xD2, 0x04 } },
        { CLIENT_GET_SETTING, { 200026 }, { 0x4B, 0x00, 0x5A, 0x0D, 0x03, 0x00 } },
        { CLIENT_SET_SETTING, { 200010, Field::setting(1, data, 4) },
            { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44 } },
        { CLIENT_GET_NVSETTING, { 200022 }, { 0x4D, 0x00, 0x56, 0x0D, 0x03, 0x00 } },
        { CLIENT_SET_NVSETTING, { 200027, Field::setting(2, data, 1) },
            { 0x4E, 0x00, 0x5B, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x11 } },

        { SERVER_SW_VERSION, { 10, 3281 }, { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C } },
        { SERVER_TUNER_ALIGN, { 1, 2 }, { 0x02, 0x80, 0x01, 0x02 } },
        { SERVER_AM_TUNER, { 1, 1530, 2 }, { 0x04, 0x80, 0x01, 0xFA, 0x05, 0x00, 0x00, 0x02 } },
        { SERVER_POWER_STATE, { 1 }, { 0x05, 0x80, 0x01 } },
        { SERVER_SOURCE, { 3, 7 }, { 0x06, 0x80, 0x03, 0x07 } },
        { SERVER_SOURCE_COUNT, { 6 }, { 0x07, 0x80, 0x06 } },
        // A three-character name: 9 bytes.
        { SERVER_GET_SOURCE, { 2, 4, Field::text(kAux) },
            { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', 'U', 'X', 0x00 } },
        { SERVER_GET_SOURCE, { 2, 4, Field::text("") }, { 0x08, 0x80, 0x02, 0x04, 0x01, 0x00 } },
        { SERVER_MUTE, { 1 }, { 0x09, 0x80, 0x01 } },
        { SERVER_BALANCE, { 1, 10 }, { 0x0A, 0x80, 0x01, 0x0A } },
        { SERVER_LOWPASS, { 0, 3 }, { 0x0B, 0x80, 0x00, 0x03 } },
        { SERVER_FM_TUNER, { 1, 98100, 0, Field::text("BBC") },
            { 0x0C, 0x80, 0x01, 0x34, 0x7F, 0x01, 0x00, 0x00, 0x04, 'B', 'B', 'C', 0x00 } },
        { SERVER_IPOD, { 0x0102, 1, 2, 0x01020304, 0xFFFFFFFF },
            { 0x0D, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
                0xFF, 0xFF, 0xFF, 0xFF } },
        { SERVER_IPOD_TRACK, { 5, Field::text("Song") },
            { 0x0E, 0x80, 0x05, 0x00, 0x00, 0x00, 0x05, 'S', 'o', 'n', 'g', 0x00 } },
        { SERVER_IPOD_ARTIST, { 5, Field::text("") }, { 0x0F, 0x80, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00 } },
        { SERVER_IPOD_ALBUM, { 5, Field::text("x") },
            { 0x10, 0x80, 0x05, 0x00, 0x00, 0x00, 0x02, 'x', 0x00 } },
        { SERVER_MENU, { 0x01020304, 2, 7, 9 },
            { 0x11, 0x80, 0x04, 0x03, 0x02, 0x01, 0x02, 0x07, 0x00, 0x00, 0x00, 0x09 } },
        { SERVER_MENU_ITEM_COUNT, { 12, 3 }, { 0x12, 0x80, 0x0C, 0x00, 0x00, 0x00, 0x03 } },
        { SERVER_MENU_ITEM, { 1, 3, 5, 9, Field::text("On") },
            { 0x13, 0x80, 0x01, 0x00, 0x00, 0x00, 0x03, 0x05, 0x09, 0x03, 'O', 'n', 0x00 } },
        { SERVER_ZONE_COUNT, { 2 }, { 0x14, 0x80, 0x02 } },
        { SERVER_SUB_LIMIT, { 1, 12 }, { 0x15, 0x80, 0x01, 0x0C } },
        { SERVER_EQ, { 0, 7, 8 }, { 0x16, 0x80, 0x00, 0x07, 0x08 } },
        { SERVER_VOLUME_LIMIT, { 1, 30 }, { 0x17, 0x80, 0x01, 0x1E } },
        { SERVER_VOLUME, { 1, 20 }, { 0x18, 0x80, 0x01, 0x14 } },
        { SERVER_ZONE_SET, { 1, 1 }, { 0x1B, 0x80, 0x01, 0x01 } },
        { SERVER_ZONE_LINK, { 1, 2 }, { 0x1C, 0x80, 0x01, 0x02 } },
        { SERVER_ZONE_LINK_CLEAR, {}, { 0x1D, 0x80 } },
        // Without text: state and a single zero byte.
        { SERVER_UPDATE_FW, { 2, Field::text(nullptr) }, { 0x1E, 0x80, 0x02, 0x00 } },
        { SERVER_UPDATE_FW, { 2, Field::text("ok") }, { 0x1E, 0x80, 0x02, 'o', 'k', 0x00 } },
        // Without a name: count 1 and a zero byte, 7 bytes.
        { SERVER_MARINE_STATUS, { 1, 16, 3, Field::text(nullptr) },
            { 0x1F, 0x80, 0x01, 0x10, 0x03, 0x01, 0x00 } },
        { SERVER_USB, { 1, 2, 3, 4, 5 },
            { 0x20, 0x80, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                0x05, 0x00, 0x00, 0x00 } },
        { SERVER_USB_TRACK, { 3, Field::text("a") },
            { 0x21, 0x80, 0x03, 0x00, 0x00, 0x00, 0x02, 'a', 0x00 } },
        { SERVER_USB_ARTIST, { 3, Field::text("") }, { 0x22, 0x80, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00 } },
        { SERVER_USB_ALBUM, { 3, Field::text("c") },
            { 0x23, 0x80, 0x03, 0x00, 0x00, 0x00, 0x02, 'c', 0x00 } },
        { SERVER_MARINE_TUNER_SQUELCH, { 4 }, { 0x24, 0x80, 0x04 } },
        { SERVER_MARINE_TUNER_SCAN_ONOFF, { 1 }, { 0x27, 0x80, 0x01 } },
        { SERVER_MARINE_TUNER_SET_FAV_MODE, { 0 }, { 0x29, 0x80, 0x00 } },
        { SERVER_IPOD_TRACKPOS, { 0x00012345 }, { 0x30, 0x80, 0x45, 0x23, 0x01, 0x00 } },
        { SERVER_USB_TRACKPOS, { 7 }, { 0x31, 0x80, 0x07, 0x00, 0x00, 0x00 } },
        { SERVER_UNIQUE_ID, { 9, 1 }, { 0x32, 0x80, 0x09, 0x01 } },
        { SERVER_SIRIUS, { 1, 2, 3, 1 }, { 0x40, 0x80, 0x01, 0x02, 0x03, 0x01 } },
        { SERVER_SIRIUS_CHANNEL, { 4, Field::text("Jazz") },
            { 0x41, 0x80, 0x04, 0x05, 'J', 'a', 'z', 'z', 0x00 } },
        { SERVER_SIRIUS_TITLE, { 4, Field::text("T") }, { 0x42, 0x80, 0x04, 0x02, 'T', 0x00 } },
        { SERVER_SIRIUS_ARTIST, { 4, Field::text("") }, { 0x43, 0x80, 0x04, 0x01, 0x00 } },
        { SERVER_SIRIUS_COMPOSER, { 4, Field::text("C") }, { 0x44, 0x80, 0x04, 0x02, 'C', 0x00 } },
        { SERVER_SIRIUS_CATEGORY, { 4, Field::text("Pop") },
            { 0x45, 0x80, 0x04, 0x04, 'P', 'o', 'p', 0x00 } },
        { SERVER_SIRIUS_GCI, { 50 }, { 0x46, 0x80, 0x32 } },
        { SERVER_SIRIUS_SIGNAL, { 3 }, { 0x47, 0x80, 0x03 } },
        { SERVER_SIRIUS_PARENTALREQ, { 1, 0x1234 }, { 0x48, 0x80, 0x01, 0x34, 0x12 } },
        { SERVER_SETTING, { 200010, Field::setting(2, data, 1) },
            { 0x4B, 0x80, 0x4A, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x11 } },
        { SERVER_NVSETTING, { 200022, Field::setting(1, data, 4) },
            { 0x4D, 0x80, 0x56, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44 } },
    };
}

// A null text and an empty one both give an empty string. The comparison needs this, since a
// server text passed as null is sent as an empty text and cannot come back as null. The size
// leaves out the closing zero.
std::string text_of(const Field& f)
{
    return f.bytes ? std::string(reinterpret_cast<const char*>(f.bytes), f.size) : std::string();
}

// Checks the two directions apart from each other: the encoder's output is compared with the
// expected bytes, and the decoder is fed those expected bytes, not the encoder's output. A mistake
// made in the same way on both sides therefore still shows up.
TEST(TovMessages, EncoderWritesTheExactBytesAndDecoderReadsThemBack)
{
    // One flag per table entry, requests first and server messages after them. With 79 entries per
    // table, 0x0018 sets flag 24 and 0x8018 sets flag 79 + 24 = 103.
    std::vector<bool> covered(2 * NAME_TABLE_SIZE, false);
    // The temporary list lives until the loop ends. That matters because decoded texts point into
    // the packet, here c.bytes, and are read further down.
    for (const PacketCase& c : packet_cases()) {
        const MessageInfo* info = find(c.id);
        ASSERT_NE(info, nullptr);
        covered[(is_server_message(c.id) ? NAME_TABLE_SIZE : 0) + (c.id & 0xFF)] = true;

        // The longest packet in the list has 20 bytes, so room is not an issue here. The tight
        // sizes are tried in the encoder's refusal test.
        uint8_t buffer[64];
        uint32_t n = encode(
            c.id, c.fields.data(), static_cast<unsigned int>(c.fields.size()), buffer, sizeof buffer);
        // Compares length and content in one step. A refusal returns 0 and gives an empty vector,
        // which matches none of the rows, since each has at least its two id bytes.
        EXPECT_EQ(Bytes(buffer, buffer + n), c.bytes) << info->name;

        Message m;
        ASSERT_EQ(decode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), m), DecodeResult::Ok)
            << info->name;
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.info, info);
        // An ASSERT, as the loop below indexes both lists with the same i. The count depends on
        // the packet for an optional byte: CLIENT_GET_POWER_STATE gives 0 fields from 2 bytes and
        // 1 field from 3. A missing CLIENT_UPDATE_FW text still counts as a field.
        ASSERT_EQ(m.field_count, c.fields.size()) << info->name;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            // The layout's type decides which members of a Field carry its content: the bytes for
            // texts, the value for integers, and both for settings.
            const FieldType type = info->fields[i].type;
            if (type == FieldType::CountedText || type == FieldType::TerminatedText) {
                EXPECT_EQ(text_of(m.fields[i]), text_of(c.fields[i])) << info->name;
                // Decoded texts end with their zero byte inside the packet.
                // (Only a CLIENT_UPDATE_FW without its text has none.)
                if (info->rule == LengthRule::TerminatedTextOrNone) {
                    // text_of() makes null and empty equal, so the difference is checked here. The
                    // packet 1E 00 03 must give a null text and 1E 00 03 00 an empty one.
                    EXPECT_EQ(m.fields[i].bytes == nullptr, c.fields[i].bytes == nullptr) << info->name;
                }
                if (m.fields[i].bytes) {
                    EXPECT_EQ(m.fields[i].str()[m.fields[i].size], '\0');
                }
            } else if (type == FieldType::SettingValue) {
                // The value of a setting field is its type byte. The data may hold zero bytes and
                // has no terminator, so it is compared by its size.
                EXPECT_EQ(m.fields[i].value, c.fields[i].value);
                EXPECT_EQ(Bytes(m.fields[i].bytes, m.fields[i].bytes + m.fields[i].size),
                    Bytes(c.fields[i].bytes, c.fields[i].bytes + c.fields[i].size));
            } else {
                EXPECT_EQ(m.fields[i].value, c.fields[i].value) << info->name << " field " << i;
            }
        }
    }
    // Every message with a layout has a case.
    for (unsigned int i = 0; i < 2 * NAME_TABLE_SIZE; ++i) {
        // Undoes the numbering of covered: flag 103 is past the 79 requests and leads to
        // server_info(24).
        const MessageInfo& info = i < NAME_TABLE_SIZE ? request_info(i) : server_info(i - NAME_TABLE_SIZE);
        // Works in both directions: a message in use without a row fails, and so does a row whose
        // message is marked as not in use.
        EXPECT_EQ(covered[i], info.in_use()) << info.name;
    }
}

// Takes the known good packets and changes only their length. A four-byte SERVER_VOLUME must be
// rejected with five bytes and with three.
TEST(TovMessages, FixedLengthMessagesOneByteShortOrLongAreBadLengths)
{
    for (const PacketCase& c : packet_cases()) {
        const MessageInfo* info = find(c.id);
        // Other rules allow more than one length, so a byte more or less is not necessarily wrong
        // for them. A counted text, for example, may be followed by extra bytes.
        if (info->rule != LengthRule::Exact)
            continue;
        Bytes longer = c.bytes;
        longer.push_back(0);
        Message m;
        EXPECT_EQ(decode(longer.data(), static_cast<uint32_t>(longer.size()), m), DecodeResult::BadLength)
            << info->name;
        // A message of two bytes is left out, because cutting one off would damage the id itself
        // and the result would be TooShort instead of BadLength.
        if (c.bytes.size() > 2) {
            EXPECT_EQ(
                decode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size() - 1), m), DecodeResult::BadLength)
                << info->name;
        }
    }
}

// Hand-made packets that are wrong in one place each, beside near neighbours that are accepted.
// The results also show the order of the checks: fewer than two bytes is TooShort whatever they
// hold, then the id must be in use, and after that a wrong size or content is BadLength.
TEST(TovMessages, DecoderChecksTextsAndDataAgainstThePacket)
{
    struct Case {
        const char* what;
        Bytes packet;
        DecodeResult result;
    };
    // The count byte of SERVER_GET_SOURCE is at offset 4, so the packet needs 5 + count bytes.
    // Count 5 needs 10 and the row has 9; count 4 fits in 9, but its last byte is 'Y' and not
    // zero; count 2 ends at 7, so the eighth byte is ignored. For a setting the length byte is at
    // offset 7: length 4 needs 8 + 4 = 12 bytes and the row has 11.
    const Case cases[] = {
        { "no id", { 0x01 }, DecodeResult::TooShort },
        { "empty", {}, DecodeResult::TooShort },
        { "unused id", { 0x03, 0x00 }, DecodeResult::UnknownId },
        { "outside both spaces", { 0x01, 0x01 }, DecodeResult::UnknownId },
        { "count byte missing", { 0x08, 0x80, 0x02, 0x04 }, DecodeResult::BadLength },
        { "count 0", { 0x08, 0x80, 0x02, 0x04, 0x00 }, DecodeResult::BadLength },
        { "count past the end", { 0x08, 0x80, 0x02, 0x04, 0x05, 'A', 'U', 'X', 0x00 },
            DecodeResult::BadLength },
        { "count 255 in a short packet", { 0x08, 0x80, 0x02, 0x04, 0xFF, 0x00 }, DecodeResult::BadLength },
        { "no zero where the count ends", { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', 'U', 'X', 'Y' },
            DecodeResult::BadLength },
        { "trailing bytes after the text", { 0x08, 0x80, 0x02, 0x04, 0x02, 'A', 0x00, 0x55 },
            DecodeResult::Ok },
        { "menu item of 10 bytes", { 0x13, 0x80, 0x01, 0x00, 0x00, 0x00, 0x03, 0x05, 0x09, 0x01 },
            DecodeResult::BadLength },
        { "menu item of 11 bytes", { 0x13, 0x80, 0x01, 0x00, 0x00, 0x00, 0x03, 0x05, 0x09, 0x01, 0x00 },
            DecodeResult::Ok },
        { "usb track of 7 bytes", { 0x21, 0x80, 0x03, 0x00, 0x00, 0x00, 0x01 }, DecodeResult::BadLength },
        { "update text without zero", { 0x1E, 0x80, 0x02, 'o', 'k' }, DecodeResult::BadLength },
        { "update state alone", { 0x1E, 0x80, 0x02 }, DecodeResult::BadLength },
        { "update request alone", { 0x1E, 0x00, 0x02 }, DecodeResult::Ok },
        { "update request text without zero", { 0x1E, 0x00, 0x02, 'a' }, DecodeResult::BadLength },
        { "setting shorter than 8", { 0x4B, 0x80, 0x4A, 0x0D, 0x03, 0x00, 0x02 }, DecodeResult::BadLength },
        { "setting data past the end", { 0x4B, 0x80, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x01, 0x02, 0x03 },
            DecodeResult::BadLength },
        { "setting data length 255 in 9 bytes", { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0xFF, 0x01 },
            DecodeResult::BadLength },
        { "power state with two bytes", { 0x19, 0x00, 0x01, 0x02 }, DecodeResult::BadLength },
        { "alert with anything", { 0x46, 0x00, 0xFF, 0xFF, 0xFF }, DecodeResult::Ok },
    };
    for (const Case& c : cases) {
        // A new Message for each row, so fields left by an earlier packet cannot affect the
        // result.
        Message m;
        // For the "empty" row data() may be a null pointer, so the decoder has to check the size
        // before it reads the id.
        EXPECT_EQ(decode(c.packet.data(), static_cast<uint32_t>(c.packet.size()), m), c.result) << c.what;
    }
    Message m;
    const Bytes packet = { 0x1E, 0x00, 0x02 };
    ASSERT_EQ(decode(packet.data(), 3, m), DecodeResult::Ok);
    // The table above checks just the result code. This looks at the field itself: with the text
    // left out, field 1 is present but null, so a reader must test bytes before using it.
    EXPECT_EQ(m.fields[1].bytes, nullptr);
}

// A refused message returns length 0, which cannot be mistaken for a real one, as the shortest has
// two bytes. The rows cover texts and data that are too long, values out of range, wrong field
// counts, unknown ids and too little room.
TEST(TovMessages, EncoderRefusesWhatWouldNotBeTheMessage)
{
    // Larger than the longest packet tried, 8 + 255 = 263 bytes, so a refusal with the full size
    // is not caused by a lack of room.
    uint8_t buffer[600];
    // 254 characters plus the zero make 255, the most a count byte can hold. One more character
    // makes 256. Both strings must outlive the cases, which use their c_str() pointers.
    const std::string longest(MAX_COUNTED_TEXT, 'x');
    const std::string too_long(MAX_COUNTED_TEXT + 1, 'x');
    // As long as the largest size passed with it, so the 256-byte row stays within the array even
    // if the encoder were to read it all.
    const uint8_t data[256] = {};
    Field bad_type = Field::setting(1, data, 1);
    // The type goes out as one byte, so 256 is the first value that does not fit. Cut down to a
    // byte it would become 0, another type.
    bad_type.value = 256;
    struct Case {
        const char* what;
        uint16_t id;
        std::vector<Field> fields;
        // The room the encoder is told it has, which may be less than the real buffer.
        uint32_t size;
        uint32_t length; // 0: refused
    };
    // The tight sizes lie right at the limit. SERVER_GET_SOURCE with "abc" takes 2 + 2 + 1 + 4 = 9
    // bytes, so 9 is accepted and 8 refused. SERVER_UPDATE_FW with "abc" takes 2 + 1 + 4 = 7 and
    // gets 6, and SERVER_SW_VERSION takes 6 and gets 5.
    const Case cases[] = {
        { "254 characters", SERVER_GET_SOURCE, { 1, 2, Field::text(longest.c_str()) }, sizeof buffer,
            5 + 255 },
        // The count byte would wrap to 0.
        { "255 characters", SERVER_GET_SOURCE, { 1, 2, Field::text(too_long.c_str()) }, sizeof buffer, 0 },
        { "fits exactly", SERVER_GET_SOURCE, { 1, 2, Field::text("abc") }, 9, 9 },
        { "one byte too big", SERVER_GET_SOURCE, { 1, 2, Field::text("abc") }, 8, 0 },
        { "terminated text too big", SERVER_UPDATE_FW, { 1, Field::text("abc") }, 6, 0 },
        { "fixed message too big", SERVER_SW_VERSION, { 1, 2 }, 5, 0 },
        { "no room for the id", CLIENT_GET_SW_VERSION, {}, 1, 0 },
        { "u8 out of range", SERVER_VOLUME, { 1, 256 }, sizeof buffer, 0 },
        { "u16 out of range", SERVER_SW_VERSION, { 0x10000, 1 }, sizeof buffer, 0 },
        { "too few fields", SERVER_VOLUME, { 1 }, sizeof buffer, 0 },
        { "too many fields", SERVER_VOLUME, { 1, 2, 3 }, sizeof buffer, 0 },
        { "optional byte and one more", CLIENT_GET_POWER_STATE, { 1, 2 }, sizeof buffer, 0 },
        { "unused id", 0x0003, {}, sizeof buffer, 0 },
        { "outside both spaces", 0x1234, {}, sizeof buffer, 0 },
        { "setting data of 255", SERVER_SETTING, { 1, Field::setting(2, data, 255) }, sizeof buffer,
            8 + 255 },
        { "setting data of 256", SERVER_SETTING, { 1, Field::setting(2, data, 256) }, sizeof buffer, 0 },
        { "setting type out of range", SERVER_SETTING, { 1, bad_type }, sizeof buffer, 0 },
        { "setting data missing", SERVER_SETTING, { 1, Field::setting(1, nullptr, 4) }, sizeof buffer, 0 },
    };
    for (const Case& c : cases) {
        // Filled again before each row, since an earlier row has written to the same bytes and
        // would hide or fake an overrun.
        memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(encode(c.id, c.fields.data(), static_cast<unsigned int>(c.fields.size()), buffer, c.size),
            c.length)
            << c.what;
        // With the full size there is no byte behind the stated room that could be read, so those
        // rows are skipped.
        if (c.size < sizeof buffer) {
            // Looks at the first byte after the stated room. In the 8-byte "abc" row this is where
            // the closing zero would land. What a refused call leaves inside its room is not
            // checked, so callers should go by the returned length.
            EXPECT_EQ(buffer[c.size], 0xEE) << c.what << ": wrote past its buffer";
        }
    }
}

} // namespace
