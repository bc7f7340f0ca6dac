// The wired-remote protocol client: every server message it decodes reaches
// its notification with the right arguments, each length rule is held at
// one byte short, exact and one byte long, nothing passes before Start, and
// requests are laid out byte for byte (and all refused without a bus).

#include "lib/transport/tov_messages.h"
#include "os/os.h"
#include "tests/support/fake_transport.h"
#include "tests/support/recording_client.h"
#include "tests/support/test_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using test::Bytes;

// The notification each decoded server message goes to.
const std::map<uint16_t, std::string> kNotifications = {
    { 0x8001, "OnSwVersion" },
    { 0x8004, "OnAmTuner" },
    { 0x8005, "OnPowerState" },
    { 0x8006, "OnSource" },
    { 0x8007, "OnSourceCount" },
    { 0x8008, "OnGetSource" },
    { 0x8009, "OnMute" },
    { 0x800A, "OnBalance" },
    { 0x800B, "OnLowpass" },
    { 0x800C, "OnFmTuner" },
    { 0x800D, "OnIpod" },
    { 0x800E, "OnIpodTrack" },
    { 0x800F, "OnIpodArtist" },
    { 0x8010, "OnIpodAlbum" },
    { 0x8011, "OnMenu" },
    { 0x8012, "OnMenuItemCount" },
    { 0x8013, "OnMenuItem" },
    { 0x8014, "OnZoneCount" },
    { 0x8015, "OnSubLimit" },
    { 0x8016, "OnEq" },
    { 0x8017, "OnVolumeLimit" },
    { 0x8018, "OnVolume" },
    { 0x8030, "OnIpodTrackPos" },
    { 0x801B, "OnZoneSet" },
    { 0x801C, "OnZoneLink" },
    { 0x801D, "OnZoneLinkClear" },
    { 0x801F, "OnMarineStatus" },
    { 0x801E, "OnUpdateFw" },
    { 0x8020, "OnUsb" },
    { 0x8021, "OnUsbTrack" },
    { 0x8022, "OnUsbArtist" },
    { 0x8023, "OnUsbAlbum" },
    { 0x8031, "OnUsbTrackPos" },
    { 0x8032, "OnUniqueId" },
    { 0x8024, "OnMarineTunerSquelch" },
    { 0x8040, "OnSirius" },
    { 0x8041, "OnSiriusChannel" },
    { 0x8042, "OnSiriusTitle" },
    { 0x8043, "OnSiriusArtist" },
    { 0x8044, "OnSiriusComposer" },
    { 0x8045, "OnSiriusCategory" },
    { 0x8047, "OnSiriusSignal" },
    { 0x8048, "OnSiriusParentalReq" },
    { 0x8046, "OnSiriusGci" },
    { 0x8027, "OnMarineTunerScanOnOff" },
    { 0x8029, "OnMarineTunerSetFavMode" },
    { 0x804B, "OnSetting" },
    { 0x804D, "OnNvSetting" },
};

// The smallest well-formed packet of a message: zeros, empty texts and settings.
Bytes smallest(const tov::MessageInfo& info)
{
    std::vector<tov::Field> fields(info.field_count);
    for (unsigned int i = 0; i < info.field_count; ++i) {
        // Each field starts value-initialised, and just the terminated texts are given a value
        // here. Encoding an empty text still writes its terminator, so the packet has a last byte
        // that the one-byte-short case can cut off.
        if (info.fields[i].type == tov::FieldType::TerminatedText)
            fields[i] = tov::Field::text("");
    }
    // If encode reports 0 bytes, the result is an empty packet. The length test asserts against
    // that before it computes packet.end() - 1, which needs at least one byte.
    uint8_t buf[64];
    uint32_t n = tov::encode(info.id, fields.data(), info.field_count, buf, sizeof buf);
    return Bytes(buf, buf + n);
}

// Gives each test a started client on its own fake bus. The member order matters: the client takes
// the address of the bus, so the bus is built first and destroyed last. The destructor body closes
// the bus while both still exist, before the client is torn down.
class ClientDispatch : public ::testing::Test {
protected:
    ClientDispatch()
        : bus(512)
        , client(&bus)
    {
        // Without Start the client drops what it is given, even through a direct dispatch, and the
        // tests would record no calls.
        client.Start();
    }
    ~ClientDispatch() override { bus.close(); }
    test::FakeTransport bus;
    test::RecordingClient client;
};

TEST_F(ClientDispatch, EveryLengthRuleHeldOneByteShortExactAndOneByteLong)
{
    // A std::map silently keeps one of two entries with the same id, so the size check catches a
    // duplicated id as well as a lost line.
    ASSERT_EQ(kNotifications.size(), 48u);
    for (const auto& entry : kNotifications) {
        const tov::MessageInfo& info = *tov::find(entry.first);
        Bytes packet = smallest(info);
        ASSERT_FALSE(packet.empty()) << std::hex << entry.first;
        // Exact messages must end where their fields end; under the other rules a trailing byte is
        // tolerated. This decides what the one-byte-long case below expects.
        const bool exact = info.rule == tov::LengthRule::Exact;
        test::StderrCapture err;

        client.clear();
        // dispatch runs the decoder on the calling thread, so the recorded calls can be checked
        // right after it without waiting.
        client.dispatch(packet);
        ASSERT_EQ(client.calls().size(), 1u) << std::hex << entry.first;
        // The opening bracket is part of the comparison because some names begin with another:
        // "OnUsbTrack(" does not match a call to OnUsbTrackPos.
        EXPECT_EQ(client.calls()[0].substr(0, entry.second.size() + 1), entry.second + "(");

        client.clear();
        // The cut removes the last byte of a field, a text terminator or, for a message without
        // fields, half of the id. Each of these must be refused without a call.
        client.dispatch(Bytes(packet.begin(), packet.end() - 1));
        EXPECT_TRUE(client.calls().empty()) << "one byte short: " << std::hex << entry.first;

        client.clear();
        Bytes longer = packet;
        longer.push_back(0x00);
        client.dispatch(longer);
        EXPECT_EQ(client.calls().size(), exact ? 0u : 1u) << "one byte long: " << std::hex << entry.first;
        EXPECT_FALSE(err.contains("Client::")) << std::hex << entry.first; // dropped silently
    }
}

TEST_F(ClientDispatch, ArgumentsReachTheNotificationsInOrder)
{
    // Numbers are little-endian, the id included: D1 0C is 0x0CD1 = 3281, and 51 0D 03 00 is
    // 0x00030D51 = 200017. A text count includes the terminator, so "USB" has count 4 and an empty
    // text count 1. Arguments follow the notification, not always the wire: in OnMenuItem the 9
    // precedes the text in the packet but comes last in the call. A flag byte of 5 arrives as
    // true.
    struct Case {
        Bytes packet;
        std::string call; // "" = dropped
    } cases[] = {
        { { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C }, "OnSwVersion(10,3281)" },
        { { 0x06, 0x80, 0x02, 0x04 }, "OnSource(2,4)" },
        { { 0x08, 0x80, 0x01, 0x04, 0x01, 0x00 }, "OnGetSource(1,4,\"\")" }, // exactly 6 bytes
        { { 0x08, 0x80, 0x01, 0x04, 0x01 }, "" }, // 5 bytes
        { { 0x08, 0x80, 0x01, 0x04, 0x04, 'U', 'S', 'B', 0x00 }, "OnGetSource(1,4,\"USB\")" },
        { { 0x08, 0x80, 0x01, 0x04, 0x04, 'U', 'S', 'B', 'X' }, "" }, // unterminated
        { { 0x08, 0x80, 0x01, 0x04, 0x09, 'U', 'S', 'B', 0x00 }, "" }, // count past the end
        { { 0x13, 0x80, 0x07, 0, 0, 0, 0x03, 0x02, 0x09, 0x05, 'B', 'a', 's', 's', 0x00 },
            "OnMenuItem(7,3,2,\"Bass\",9)" },
        { { 0x0E, 0x80, 0x05, 0, 0, 0, 0x03, 'a', 'b', 0x00 }, "OnIpodTrack(5,3,\"ab\")" },
        { { 0x21, 0x80, 0x05, 0, 0, 0, 0x01, 0x00 }, "OnUsbTrack(5,1,\"\")" },
        { { 0x1E, 0x80, 0x02, 0x00 }, "OnUpdateFw(2,null)" }, // empty text: null
        { { 0x1E, 0x80, 0x02, 'o', 'k', 0x00 }, "OnUpdateFw(2,\"ok\")" },
        { { 0x1E, 0x80, 0x02, 'o', 'k' }, "" },
        { { 0x1B, 0x80, 0x01, 0x05 }, "OnZoneSet(1,true)" },
        { { 0x40, 0x80, 0x06, 0x02, 0x10, 0x00 }, "OnSirius(6,2,16,false)" },
        { { 0x48, 0x80, 0x04, 0x34, 0x12 }, "OnSiriusParentalReq(4,4660)" },
        { { 0x4B, 0x80, 0x51, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x02, 0, 0, 0 },
            "OnSetting(200017,1,[02 00 00 00])" },
        { { 0x4B, 0x80, 0x51, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x02, 0, 0 }, "" }, // data cut short
        { { 0x4D, 0x80, 0x56, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x07 }, "OnNvSetting(200022,2,[07])" },
        { { 0x12, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x03 }, "OnMenuItemCount(4294967295,3)" },
    };
    for (const Case& c : cases) {
        client.clear();
        client.dispatch(c.packet);
        auto calls = client.calls();
        // An empty expected string means that nothing may be recorded. calls.front() is evaluated
        // just when that expectation fails, so there is an element to print.
        if (c.call.empty())
            EXPECT_TRUE(calls.empty()) << calls.front();
        else
            EXPECT_EQ(calls, std::vector<std::string> { c.call });
    }
}

TEST_F(ClientDispatch, UnknownIdsAreLogged)
{
    // The log line shows the id as four lower-case hex digits with leading zeros, so the bytes 01
    // 00 give 0001. The length of the payload plays no part: 19 80 has none and is logged the same
    // way.
    struct Case {
        Bytes packet;
        const char* line;
    } cases[] = {
        { { 0x02, 0x80, 0x01, 0x02 }, "Client:: Message not handled 8002\n" }, // not decoded here
        { { 0x19, 0x80 }, "Client:: Message not handled 8019\n" },
        { { 0x01, 0x00 }, "Client:: Message not handled 0001\n" }, // a request
        { { 0x4E, 0x80, 0x00 }, "Client:: Message not handled 804e\n" },
        { { 0x00, 0x90 }, "Client:: Message not handled 9000\n" },
    };
    for (const Case& c : cases) {
        // A fresh capture for each case lets the whole text be compared, which also proves that
        // exactly one line was written.
        test::StderrCapture err;
        client.dispatch(c.packet);
        EXPECT_EQ(err.text(), c.line);
    }
    // The calls are not cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(client.calls().empty());
}

TEST(ClientStart, NothingIsDispatchedBeforeStart)
{
    os::start();
    test::FakeTransport bus(512);
    test::RecordingClient client(&bus);
    // This packet takes the path through the receive thread; the later dispatch tries the direct
    // one. Both must be blocked before Start.
    bus.push({ 0x05, 0x80, 0x01 });
    ASSERT_TRUE(bus.wait_delivered(1));
    // The thread is back in a later receive: the packet went nowhere.
    const size_t receives = bus.receives();
    ASSERT_TRUE(test::wait_until([&] { return bus.receives() > receives; }));
    client.dispatch({ 0x05, 0x80, 0x01 });
    EXPECT_TRUE(client.calls().empty());
    // The state byte changes from 1 to 2 after Start, so the single recorded call shows that the
    // earlier packets were discarded and not held back for later delivery.
    client.Start();
    bus.push({ 0x05, 0x80, 0x02 });
    // A pushed packet is decoded on the receive thread, so its call has to be waited for, unlike
    // that of a direct dispatch.
    ASSERT_TRUE(test::wait_until([&] { return client.calls().size() == 1; }));
    EXPECT_EQ(client.calls()[0], "OnPowerState(2)");
    EXPECT_EQ(bus.receive_timeouts().front(), 1000u);
    bus.close();
}

TEST(ClientRequests, LaidOutByteForByte)
{
    test::FakeTransport bus(512);
    // Start is not called here: it gates incoming messages, and requests go out without it.
    test::RecordingClient c(&bus);
    const uint8_t data[] = { 0x01, 0x02 };
    // Numbers go out little-endian: 1611000 is 0x001894F8, sent as F8 94 18 00. A null firmware
    // name leaves the field out altogether, while "a.b" is sent with its terminator and no count.
    // Setting data is preceded by its type and its length.
    struct Case {
        std::function<bool()> call;
        Bytes packet;
    } cases[] = {
        { [&] { return c.ClientGetSwVersion(); }, { 0x01, 0x00 } },
        { [&] { return c.ClientAmTunerControl(5, 1611000); }, { 0x04, 0x00, 0x05, 0xF8, 0x94, 0x18, 0x00 } },
        { [&] { return c.ClientSetPowerState(2); }, { 0x05, 0x00, 0x02 } },
        { [&] { return c.ClientSetSource(5); }, { 0x06, 0x00, 0x05 } },
        { [&] { return c.ClientGotoMenu(0x01020304, 2, 3, 9); },
            { 0x11, 0x00, 0x04, 0x03, 0x02, 0x01, 0x02, 0x03, 0x09 } },
        { [&] { return c.ClientGetMenuItem(7, 9, 2); }, { 0x13, 0x00, 0x07, 0, 0, 0, 0x09, 0x02 } },
        { [&] { return c.ClientSetEq(1, 2, 3); }, { 0x16, 0x00, 0x01, 0x02, 0x03 } },
        { [&] { return c.ClientGetStartupInfo(); }, { 0x1A, 0x00 } },
        { [&] { return c.ClientUpdateFw(1, nullptr); }, { 0x1E, 0x00, 0x01 } },
        { [&] { return c.ClientUpdateFw(1, "a.b"); }, { 0x1E, 0x00, 0x01, 'a', '.', 'b', 0x00 } },
        { [&] { return c.ClientSetSiriusParental(1, 0x1234); }, { 0x47, 0x00, 0x01, 0x34, 0x12 } },
        { [&] { return c.ClientGetSetting(200017); }, { 0x4B, 0x00, 0x51, 0x0D, 0x03, 0x00 } },
        { [&] { return c.ClientSetSetting(200017, 2, data, 2); },
            { 0x4C, 0x00, 0x51, 0x0D, 0x03, 0x00, 0x02, 0x02, 0x01, 0x02 } },
        { [&] { return c.ClientSetNvSetting(200022, 1, data, 1); },
            { 0x4E, 0x00, 0x56, 0x0D, 0x03, 0x00, 0x01, 0x01, 0x01 } },
        { [&] { return c.ClientMarineTunerControl(2, 16); }, { 0x1F, 0x00, 0x02, 0x10 } },
        { [&] { return c.ClientGetUsbTrack(3); }, { 0x21, 0x00, 0x03, 0, 0, 0 } },
        { [&] { return c.ClientGetSiriusCategory(4); }, { 0x45, 0x00, 0x04 } },
    };
    for (const Case& cs : cases) {
        bus.clear_sent();
        EXPECT_TRUE(cs.call());
        // This must be an ASSERT, since the next lines index the first packet.
        ASSERT_EQ(bus.sent().size(), 1u);
        EXPECT_EQ(bus.sent()[0], cs.packet);
        EXPECT_EQ(bus.send_timeouts()[0], 0xFFFFFFFFu);
    }
    // A packet that the bus does not take whole fails.
    bus.set_short_writes(true);
    EXPECT_FALSE(c.ClientGetSwVersion());
    bus.close();
}

TEST(ClientRequests, NothingGoesOutWithoutABusOrAboveItsLargestPacket)
{
    // With a largest packet of 0 the client counts as not connected, and each request returns
    // false before anything reaches the transport.
    test::FakeTransport none(0);
    test::RecordingClient c(&none);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_FALSE(c.ClientGetSwVersion());
    EXPECT_FALSE(c.ClientGetStartupInfo());
    EXPECT_FALSE(c.ClientGetSetting(200017));
    EXPECT_FALSE(c.ClientUpdateFw(1, nullptr));
    EXPECT_TRUE(none.sent().empty());
    EXPECT_EQ(none.receives(), 0u); // no receive thread either

    // The limit applies to the whole packet, with id, fixed fields and terminator included.
    test::FakeTransport small(16);
    test::RecordingClient s(&small);
    EXPECT_TRUE(s.IsConnected());
    std::string name(13, 'x'); // 2 + 1 + 13 + 1 = 17 bytes
    EXPECT_FALSE(s.ClientUpdateFw(1, name.c_str()));
    // Twelve characters make 2 + 1 + 12 + 1 = 16 bytes, exactly the limit, which is still
    // accepted.
    name.pop_back();
    EXPECT_TRUE(s.ClientUpdateFw(1, name.c_str()));
    uint8_t data[9] = {};
    // The 8 bytes before the data are the id (2), the setting number (4), the type (1) and the
    // length (1). Nine data bytes make 17 and are refused; eight make 16 and fit.
    EXPECT_FALSE(s.ClientSetSetting(1, 1, data, 9)); // 8 + 9 bytes
    EXPECT_TRUE(s.ClientSetSetting(1, 1, data, 8));
    // Just the two packets that fit were sent; the oversized ones were refused whole, not
    // truncated.
    EXPECT_EQ(small.sent().size(), 2u);
    small.close();
}

} // namespace
