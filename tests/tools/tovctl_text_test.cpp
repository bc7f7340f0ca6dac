// tovctl's text side: names and ids, request arguments, hex input and the
// one-line descriptions of packets.

#include "tools/tovctl/tovctl_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// A name is looked up only in the table the flag picks, while a number matches an id in either.
// CLIENT_GET_SETTING is in both tables, so the flag decides between 0x004B and 0x804B.
TEST(TovctlText, MessagesAreFoundByNameInTheirTableOrByIdAnywhere)
{
    struct Case {
        const char* name;
        bool requests;
        int id; // -1: none
    };
    // Numbers are hex after 0x and decimal otherwise, so 24 finds 0x0018. 0x10000 does not fit in
    // 16 bits, and 0x0050 has no entry.
    const Case cases[] = {
        { "CLIENT_SET_VOLUME", true, 0x0018 },
        { "CLIENT_SET_VOLUME", false, -1 },
        { "SERVER_VOLUME", false, 0x8018 },
        { "SERVER_VOLUME", true, -1 },
        { "SERVER_IPOD_TRACKPOS", false, 0x8030 },
        { "CLIENT_GET_SETTING", false, 0x804B },
        { "CLIENT_GET_SETTING", true, 0x004B },
        { "0x801A", false, 0x801A },
        { "0x804b", true, 0x804B },
        { "24", true, 0x0018 },
        { "0x10000", true, -1 },
        { "0x0050", true, -1 },
        { "volume", true, -1 },
        { "", true, -1 },
    };
    for (const Case& c : cases) {
        const tov::MessageInfo* info = tovctl::lookup(c.name, c.requests);
        if (c.id < 0)
            EXPECT_EQ(info, nullptr) << c.name;
        else
            EXPECT_TRUE(info && info->id == c.id) << c.name;
    }
}

// Each argument fills the field at its place, behind the message id sent low byte first:
// CLIENT_SET_VOLUME 1 20 gives 18 00, zone 01, volume 14.
TEST(TovctlText, RequestsAreBuiltFromTheirArguments)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes packet; // when built
        const char* error; // part of the error text otherwise
    };
    // Numbers go out low byte first at their field's width: 1234 becomes D2 04. A setting value
    // adds type, length and data, so u32:5 ends in 01 04 05 00 00 00. An omitted trailing text
    // adds nothing, while an empty one adds its closing zero. The name in 0x8008 has a length byte
    // that counts the closing zero, 04 for AUX, so 254 letters are the most it can hold.
    const Case cases[] = {
        { "CLIENT_SET_VOLUME", { "1", "20" }, { 0x18, 0x00, 0x01, 0x14 }, nullptr },
        { "CLIENT_SET_VOLUME", { "0x01", "0x14" }, { 0x18, 0x00, 0x01, 0x14 }, nullptr },
        { "CLIENT_SET_VOLUME", { "1" }, {}, "usage: CLIENT_SET_VOLUME zone volume" },
        { "CLIENT_SET_VOLUME", { "1", "2", "3" }, {}, "usage:" },
        { "CLIENT_SET_VOLUME", { "1", "256" }, {}, "volume: not a number in range" },
        { "CLIENT_SET_VOLUME", { "1", "-1" }, {}, "not a number" },
        { "CLIENT_SET_VOLUME", { "1", "2x" }, {}, "not a number" },
        { "CLIENT_GOTO_MENU", { "4294967295", "2", "3", "7" },
            { 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03, 0x07 }, nullptr },
        { "CLIENT_GOTO_MENU", { "4294967296", "2", "3", "7" }, {}, "index" },
        { "CLIENT_SET_SIRIUS_PARENTAL", { "2", "1234" }, { 0x47, 0x00, 0x02, 0xD2, 0x04 }, nullptr },
        { "CLIENT_GET_POWER_STATE", {}, { 0x19, 0x00 }, nullptr },
        { "CLIENT_GET_POWER_STATE", { "1" }, { 0x19, 0x00, 0x01 }, nullptr },
        { "CLIENT_UPDATE_FW", { "3" }, { 0x1E, 0x00, 0x03 }, nullptr },
        { "CLIENT_UPDATE_FW", { "3", "" }, { 0x1E, 0x00, 0x03, 0x00 }, nullptr },
        { "CLIENT_UPDATE_FW", { "3", "a b" }, { 0x1E, 0x00, 0x03, 'a', ' ', 'b', 0x00 }, nullptr },
        { "CLIENT_UPDATE_FW", {}, {}, "usage: CLIENT_UPDATE_FW command [text]" },
        { "CLIENT_SET_SETTING", { "200010", "byte:1" },
            { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x01 }, nullptr },
        { "CLIENT_SET_SETTING", { "200017", "u32:5" },
            { 0x4C, 0x00, 0x51, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00 }, nullptr },
        { "CLIENT_SET_NVSETTING", { "200027", "raw:7:0a0b" },
            { 0x4E, 0x00, 0x5B, 0x0D, 0x03, 0x00, 0x07, 0x02, 0x0A, 0x0B }, nullptr },
        { "CLIENT_SET_NVSETTING", { "200027", "raw:7:" }, { 0x4E, 0x00, 0x5B, 0x0D, 0x03, 0x00, 0x07, 0x00 },
            nullptr },
        { "CLIENT_SET_SETTING", { "200010", "byte:256" }, {}, "a setting value is" },
        { "CLIENT_SET_SETTING", { "200010", "1" }, {}, "a setting value is" },
        { "CLIENT_GET_SIRIUS_ALERT", {}, { 0x46, 0x00 }, nullptr },
        // By id, any message with a layout, texts included.
        { "0x8008", { "2", "4", "AUX" }, { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', 'U', 'X', 0x00 }, nullptr },
        { "0x8008", { "2", "4", std::string(255, 'a') }, {}, "longer than 254" },
        { "0x0003", {}, {}, "not in use" },
    };
    for (const Case& c : cases) {
        const tov::MessageInfo* info = tovctl::lookup(c.name, true);
        // The pointer is dereferenced below, so a failed lookup ends the test here. 0x0003 gets
        // past this: it has an entry, and build_packet is what refuses it.
        ASSERT_NE(info, nullptr) << c.name;
        Bytes packet;
        std::string error = tovctl::build_packet(*info, c.args, 512, packet);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
            // A refusal must leave no half-built bytes, even when earlier arguments were good, as
            // with volume 256 after zone 1.
            EXPECT_TRUE(packet.empty());
        } else {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(packet, c.packet) << c.name;
        }
    }
}

// The limit counts the whole packet and is inclusive: two id bytes, one command byte, four letters
// and the closing zero make exactly 8, and a fifth letter makes 9.
TEST(TovctlText, RequestLargerThanTheBusPacketIsRefused)
{
    Bytes packet;
    const tov::MessageInfo* info = tovctl::lookup("CLIENT_UPDATE_FW", true);
    EXPECT_EQ(tovctl::build_packet(*info, { "1", "abcd" }, 8, packet), "");
    EXPECT_NE(tovctl::build_packet(*info, { "1", "abcde" }, 8, packet).find("largest packet (8 bytes)"),
        std::string::npos);
}

// Bytes may be run together, split over arguments or parted by spaces and commas. Digits must come
// in pairs: 1 and 012 are refused rather than padded.
TEST(TovctlText, HexArguments)
{
    Bytes out;
    EXPECT_TRUE(tovctl::parse_hex({ "01", "00" }, out));
    EXPECT_EQ(out, (Bytes { 0x01, 0x00 }));
    // out still holds the bytes of the call before, so equality here also shows that parse_hex
    // replaces its content instead of appending.
    EXPECT_TRUE(tovctl::parse_hex({ "0100ff" }, out));
    EXPECT_EQ(out, (Bytes { 0x01, 0x00, 0xFF }));
    EXPECT_TRUE(tovctl::parse_hex({ "0x01,0x0A", "18 80" }, out));
    EXPECT_EQ(out, (Bytes { 0x01, 0x0A, 0x18, 0x80 }));
    EXPECT_FALSE(tovctl::parse_hex({ "1" }, out));
    EXPECT_FALSE(tovctl::parse_hex({ "zz" }, out));
    EXPECT_FALSE(tovctl::parse_hex({ "012" }, out));
}

TEST(TovctlText, PacketsAreDescribedOnOneLine)
{
    struct Case {
        Bytes packet;
        const char* text;
        const char* json;
    };
    // Ids and numbers are read low byte first: D1 0C is build 3281. A packet that cannot be
    // decoded is shown raw behind a reason: a volume packet one byte short is bad-length, an id
    // without a layout is unknown even when it has a name (8003), and a single byte is short
    // because an id takes two.
    const Case cases[] = {
        { { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C }, "8001 SERVER_SW_VERSION version=10 build=3281",
            R"({"id":"0x8001","name":"SERVER_SW_VERSION","fields":{"version":10,"build":3281}})" },
        { { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', '"', 0xE9, 0x00 },
            R"(8008 SERVER_GET_SOURCE source=2 type=4 name="A\"\xe9")",
            R"({"id":"0x8008","name":"SERVER_GET_SOURCE","fields":{"source":2,"type":4,"name":"A\"\u00e9"}})" },
        { { 0x4B, 0x80, 0x4A, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x01 },
            "804b CLIENT_GET_SETTING setting=200010 type=2 data=01",
            R"({"id":"0x804b","name":"CLIENT_GET_SETTING","fields":{"setting":200010,"value":{"type":2,"data":"01"}}})" },
        { { 0x18, 0x80, 0x01 }, "8018 SERVER_VOLUME (bad-length) raw=18 80 01",
            R"({"id":"0x8018","name":"SERVER_VOLUME","error":"bad-length","raw":"188001"})" },
        { { 0x03, 0x80 }, "8003 SERVER_ALPHA_SEARCH_THRESHOLD (unknown) raw=03 80",
            R"({"id":"0x8003","name":"SERVER_ALPHA_SEARCH_THRESHOLD","error":"unknown","raw":"0380"})" },
        { { 0x34, 0x12, 0x00 }, "1234 ? (unknown) raw=34 12 00",
            R"({"id":"0x1234","name":null,"error":"unknown","raw":"341200"})" },
        { { 0x01 }, "---- (short) raw=01", R"({"id":null,"name":null,"error":"short","raw":"01"})" },
        { { 0x18, 0x00, 0x01, 0x14 }, "0018 CLIENT_SET_VOLUME zone=1 volume=20",
            R"({"id":"0x0018","name":"CLIENT_SET_VOLUME","fields":{"zone":1,"volume":20}})" },
    };
    for (const Case& c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.packet.size());
        EXPECT_EQ(tovctl::describe(c.packet.data(), n, false), c.text);
        EXPECT_EQ(tovctl::describe_json(c.packet.data(), n, false), c.json);
    }
    // With the last argument true the whole packet, id bytes included, follows the decoded fields:
    // spaced in the text, run together in the JSON.
    const Bytes volume = { 0x18, 0x80, 0x01, 0x14 };
    EXPECT_EQ(
        tovctl::describe(volume.data(), 4, true), "8018 SERVER_VOLUME zone=1 volume=20 hex=18 80 01 14");
    EXPECT_EQ(tovctl::describe_json(volume.data(), 4, true),
        R"({"id":"0x8018","name":"SERVER_VOLUME","fields":{"zone":1,"volume":20},"hex":"18800114"})");
}

} // namespace
