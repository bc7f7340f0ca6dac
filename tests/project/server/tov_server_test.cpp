// TovServer: dispatch of every request, the senders' bytes and rules, the
// receive thread, and relay (Kelvane) mode, against fake transports.

#include "os/except.h"
#include "os/mutex.h"
#include "os/os.h"
#include "project/server/tov_server.h"
#include "tests/support/fake_transport.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using test::Bytes;
using test::FakeTransport;
using test::RecordingServer;

namespace {

// os::start() runs once per suite, before any test body constructs a server with its thread.
// KelvaneTest inherits this, so a run of both suites calls it twice in one process.
class TovServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }
};

// ---------------------------------------------------------------------------
// Dispatch

struct DispatchCase {
    // The first two bytes are the request id, low byte first; the fields follow without padding.
    Bytes packet;
    // The call as RecordingServer writes it down, with its arguments in decimal and data bytes in
    // hex.
    const char* call;
    bool fixed_length; // every other length of this id is dropped
};

// Fields wider than a byte are little-endian: 78 56 34 12 is 0x12345678, or 305419896, and A0 86
// 01 00 is 100000. On/off fields take any non-zero byte as on, so 0x02 for request 0x27 and 0x80
// for 0x29 both arrive as 1. The text requests for iPod and USB carry four bytes that must be
// present but are not passed to the handler.
const DispatchCase kDispatchCases[] = {
    { { 0x01, 0x00 }, "OnGetSwVersion()", true },
    { { 0x02, 0x00, 0x07 }, "OnTunerAlign(7)", true },
    { { 0x04, 0x00, 0x03, 0x78, 0x56, 0x34, 0x12 }, "OnAmTunerControl(3,305419896)", true },
    { { 0x05, 0x00, 0x01 }, "OnSetPowerState(1)", true },
    { { 0x06, 0x00, 0x04 }, "OnSetSource(4)", true },
    { { 0x07, 0x00 }, "OnGetSourceCount()", true },
    { { 0x08, 0x00, 0x02 }, "OnGetSource(2)", true },
    { { 0x09, 0x00, 0x01 }, "OnSetMute(1)", true },
    { { 0x0A, 0x00, 0x01, 0x0F }, "OnSetBalance(1,15)", true },
    { { 0x0B, 0x00, 0x00, 0x03 }, "OnSetLowpass(0,3)", true },
    { { 0x0C, 0x00, 0x02, 0xA0, 0x86, 0x01, 0x00 }, "OnFmTunerControl(2,100000)", true },
    { { 0x0D, 0x00, 0x05 }, "OnSetIpod(5)", true },
    { { 0x0E, 0x00, 0x01, 0x02, 0x03, 0x04 }, "OnGetIpodTrack()", true },
    { { 0x0F, 0x00, 0x01, 0x02, 0x03, 0x04 }, "OnGetIpodArtist()", true },
    { { 0x10, 0x00, 0x01, 0x02, 0x03, 0x04 }, "OnGetIpodAlbum()", true },
    // 32-bit fields are unsigned: all bits set is 4294967295, not -1.
    { { 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03, 0x07 }, "OnGotoMenu(4294967295,2,3,7)", true },
    { { 0x12, 0x00, 0x07 }, "OnGetMenuItemCount(7)", true },
    { { 0x13, 0x00, 0x05, 0x00, 0x00, 0x80, 0x07, 0x02 }, "OnGetMenuItem(2147483653,7,2)", true },
    { { 0x14, 0x00 }, "OnGetZoneCount()", true },
    { { 0x15, 0x00, 0x01, 0x08 }, "OnSetSubLimit(1,8)", true },
    { { 0x16, 0x00, 0x00, 0x05, 0x09 }, "OnSetEq(0,5,9)", true },
    { { 0x17, 0x00, 0x01, 0x1E }, "OnSetVolumeLimit(1,30)", true },
    { { 0x18, 0x00, 0x01, 0x14 }, "OnSetVolume(1,20)", true },
    { { 0x19, 0x00 }, "OnGetPowerState()", false },
    // With a payload byte the power-state request sets the state.
    { { 0x19, 0x00, 0x02 }, "OnSetPowerState(2)", false },
    { { 0x1A, 0x00 }, "OnGetStartupInfo()", true },
    { { 0x1E, 0x00, 0x03 }, "OnUpdateFw(3,\"\")", false },
    { { 0x1E, 0x00, 0x03, 0x00 }, "OnUpdateFw(3,\"\")", false },
    { { 0x1E, 0x00, 0x03, 'a', '.', 'b', 0x00 }, "OnUpdateFw(3,\"a.b\")", false },
    { { 0x1F, 0x00, 0x03, 0x10 }, "OnMarineTunerControl(3,16)", true },
    { { 0x20, 0x00, 0x01 }, "OnSetUsb(1)", true },
    { { 0x21, 0x00, 0x00, 0x00, 0x00, 0x00 }, "OnGetUsbTrack()", true },
    { { 0x22, 0x00, 0x00, 0x00, 0x00, 0x00 }, "OnGetUsbArtist()", true },
    { { 0x23, 0x00, 0x00, 0x00, 0x00, 0x00 }, "OnGetUsbAlbum()", true },
    { { 0x24, 0x00, 0x05 }, "OnMarineTunerSetSquelch(5)", true },
    { { 0x27, 0x00, 0x02 }, "OnMarineTunerScanOnOff(1)", true },
    { { 0x27, 0x00, 0x00 }, "OnMarineTunerScanOnOff(0)", true },
    { { 0x28, 0x00, 0x09 }, "OnMarineTunerStoreFav(9)", true },
    { { 0x29, 0x00, 0x80 }, "OnMarineTunerSetFavMode(1)", true },
    { { 0x32, 0x00, 0x2A }, "OnGetUniqueId(42)", true },
    { { 0x40, 0x00, 0x03 }, "OnSetSirius(3)", true },
    { { 0x41, 0x00, 0x06 }, "OnGetSiriusChannel(6)", true },
    { { 0x42, 0x00, 0x06 }, "OnGetSiriusTitle(6)", true },
    { { 0x43, 0x00, 0x06 }, "OnGetSiriusArtist(6)", true },
    { { 0x44, 0x00, 0x06 }, "OnGetSiriusComposer(6)", true },
    { { 0x45, 0x00, 0x06 }, "OnGetSiriusCategory(6)", true },
    { { 0x47, 0x00, 0x02, 0xD2, 0x04 }, "OnSetSiriusParental(2,1234)", true },
    { { 0x4B, 0x00, 0x5A, 0x0D, 0x03, 0x00 }, "OnGetSetting(200026)", true },
    { { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44 },
        "OnSetSetting(200010,1,[11 22 33 44],4)", false },
    { { 0x4D, 0x00, 0x56, 0x0D, 0x03, 0x00 }, "OnGetNvSetting(200022)", true },
    { { 0x4E, 0x00, 0x5B, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x01 }, "OnSetNvSetting(200027,2,[01],1)", false },
};

TEST_F(TovServerTest, EveryRequestReachesItsHandlerWithItsFields)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    test::StderrCapture err;
    for (const DispatchCase& c : kDispatchCases) {
        // Cleared for each row, so the comparison also fails if one request reaches two handlers.
        server.clear();
        server.dispatch(c.packet);
        EXPECT_EQ(server.calls(), std::vector<std::string> { c.call }) << c.call;
    }
    EXPECT_EQ(err.text(), "");
    // RecordingServer answers nothing unless a hook is set, so bytes on the bus could only come
    // from the dispatch itself.
    EXPECT_TRUE(bus.sent().empty());
}

TEST_F(TovServerTest, FixedLengthRequestsOneByteShortOrLongAreDroppedSilently)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    test::StderrCapture err;
    for (const DispatchCase& c : kDispatchCases) {
        // The requests left out accept more than one length; their limits are tested in the next
        // test.
        if (!c.fixed_length)
            continue;
        // The pair brackets the one valid length. For { 0x05, 0x00, 0x01 } these are two bytes and
        // four bytes.
        Bytes shorter(c.packet.begin(), c.packet.end() - 1);
        Bytes longer = c.packet;
        longer.push_back(0x00);
        // A two-byte request cut by one no longer holds a whole id, so it is not dispatched here.
        // The receive thread's test covers a one-byte packet.
        if (shorter.size() >= 2)
            server.dispatch(shorter);
        server.dispatch(longer);
        // The calls are never cleared in this loop: one accepted packet would also fail every
        // later row.
        EXPECT_TRUE(server.calls().empty()) << c.call;
    }
    EXPECT_EQ(err.text(), "");
}

TEST_F(TovServerTest, VariableLengthRequestsAtTheirBoundaries)
{
    struct Case {
        Bytes packet;
        const char* call; // nullptr: dropped
    };
    // Request 0x19 is valid with two or three bytes, so four are dropped. Requests 0x4C and 0x4E
    // have eight bytes ahead of the data, the last of them the data length. With length 4 the
    // packet needs 12 bytes: 11 are dropped, and of 13 the last is left out. A packet of seven
    // bytes ends before its length byte, and a length of 0xFF with one byte of data is dropped as
    // well.
    const Case cases[] = {
        { { 0x19, 0x00, 0x01, 0x00 }, nullptr },
        // The update text must end with a zero byte inside the packet.
        { { 0x1E, 0x00, 0x03, 'a' }, nullptr },
        { { 0x1E, 0x00, 0x03, 'a', 0x00, 'b' }, "OnUpdateFw(3,\"a\")" },
        { { 0x1E, 0x00 }, nullptr },
        // 8 + data length: one short is dropped; longer packets carry only the given data.
        { { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x11, 0x22, 0x33 }, nullptr },
        { { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55 },
            "OnSetSetting(200010,1,[11 22 33 44],4)" },
        { { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01 }, nullptr },
        { { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x02, 0x00 }, "OnSetSetting(200010,2,[],0)" },
        { { 0x4E, 0x00, 0x5B, 0x0D, 0x03, 0x00, 0x02, 0xFF, 0x01 }, nullptr },
    };
    FakeTransport bus;
    RecordingServer server(&bus);
    test::StderrCapture err;
    for (const Case& c : cases) {
        server.clear();
        server.dispatch(c.packet);
        // A dropped packet is expected as an empty list, so one comparison serves both kinds of
        // row.
        std::vector<std::string> expected;
        if (c.call)
            expected.push_back(c.call);
        EXPECT_EQ(server.calls(), expected) << (c.call ? c.call : "dropped");
    }
    EXPECT_EQ(err.text(), "");
}

TEST_F(TovServerTest, SiriusAlertIsAcceptedAtAnyLengthWithoutAnswerOrLog)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    test::StderrCapture err;
    // Two, three and seven bytes all pass. The empty log tells this request apart from an unknown
    // id, the empty call list from a handled one.
    server.dispatch({ 0x46, 0x00 });
    server.dispatch({ 0x46, 0x00, 0x01 });
    server.dispatch({ 0x46, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05 });
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(bus.sent().empty());
    EXPECT_EQ(err.text(), "");
}

TEST_F(TovServerTest, UnknownIdsAreLoggedWithTheirId)
{
    // The log shows the whole 16-bit id as four lower-case hex digits, so the bytes 34 12 print as
    // 1234. The high byte counts: 01 80 is 8001 and must not be taken for the version request
    // 0001.
    const std::vector<std::pair<Bytes, const char*>> cases = {
        { { 0x03, 0x00 }, "0003" }, // deprecated
        { { 0x00, 0x00 }, "0000" },
        { { 0x1B, 0x00, 0x01 }, "001b" },
        { { 0x25, 0x00, 0x01 }, "0025" }, // named but not handled
        { { 0x26, 0x00 }, "0026" },
        { { 0x33, 0x00 }, "0033" },
        { { 0x48, 0x00 }, "0048" },
        { { 0x4F, 0x00 }, "004f" },
        { { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C }, "8001" }, // a server message from a client
        { { 0x34, 0x12 }, "1234" },
    };
    FakeTransport bus;
    RecordingServer server(&bus);
    for (const auto& c : cases) {
        // A new capture for each row, so that exactly one line is compared and a second one would
        // fail.
        test::StderrCapture err;
        server.dispatch(c.first);
        EXPECT_EQ(err.text(), std::string("Server:: Unhandled message ") + c.second + "\n");
    }
    EXPECT_TRUE(server.calls().empty());
}

// ---------------------------------------------------------------------------
// Senders

struct SenderCase {
    const char* name;
    // Returns the sender's own result: true when the packet went out whole, false when it was
    // refused or cut short.
    std::function<bool(TovServer&)> send;
    Bytes bytes;
    bool in_kelvane_mode; // also sends while relay mode is on
};

// Data for the setting senders, which put a length byte in front and pass the bytes on as they
// are.
const uint8_t kByteOne[] = { 0x01 };
// The value 16 spelled out in wire order, so the expected packet does not depend on the byte order
// of the host.
const uint8_t kU32Sixteen[] = { 0x10, 0x00, 0x00, 0x00 };

// Every sender with sample arguments and its exact packet, for the tests that run all senders
// under one condition. The table is built on the first call and shared after that.
const std::vector<SenderCase>& sender_cases()
{
    // Packet ids have 0x80 as their high byte, which sets them apart from requests. Numbers are
    // little-endian: 98100 is 0x17F34 and goes out as 34 7F 01 00. A counted text has a count byte
    // that includes the final zero, so "AUX" counts 4. A null text goes out as an empty one, count
    // 1 and a zero. The update text has no count and ends at its zero byte.
    static const std::vector<SenderCase> cases = {
        { "SwVersion", [](TovServer& s) { return s.SendSwVersion(10, 3281); },
            { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C }, true },
        { "AmTuner", [](TovServer& s) { return s.SendAmTuner(1, 1530, 2); },
            { 0x04, 0x80, 0x01, 0xFA, 0x05, 0x00, 0x00, 0x02 }, false },
        { "PowerState", [](TovServer& s) { return s.SendPowerState(1); }, { 0x05, 0x80, 0x01 }, true },
        { "Source", [](TovServer& s) { return s.SendSource(3, 7); }, { 0x06, 0x80, 0x03, 0x07 }, false },
        { "SourceCount", [](TovServer& s) { return s.SendSourceCount(6); }, { 0x07, 0x80, 0x06 }, false },
        { "GetSource", [](TovServer& s) { return s.SendGetSource(2, 4, "AUX"); },
            { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', 'U', 'X', 0x00 }, false },
        { "Mute", [](TovServer& s) { return s.SendMute(1); }, { 0x09, 0x80, 0x01 }, true },
        { "Balance", [](TovServer& s) { return s.SendBalance(1, 10); }, { 0x0A, 0x80, 0x01, 0x0A }, true },
        { "Lowpass", [](TovServer& s) { return s.SendLowpass(0, 3); }, { 0x0B, 0x80, 0x00, 0x03 }, true },
        { "FmTuner", [](TovServer& s) { return s.SendFmTuner(1, 98100, 0, "BBC"); },
            { 0x0C, 0x80, 0x01, 0x34, 0x7F, 0x01, 0x00, 0x00, 0x04, 'B', 'B', 'C', 0x00 }, false },
        { "Ipod", [](TovServer& s) { return s.SendIpod(0x0102, 1, 2, 0x01020304, 0xFFFFFFFF); },
            { 0x0D, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
                0xFF, 0xFF, 0xFF, 0xFF },
            false },
        { "IpodTrack", [](TovServer& s) { return s.SendIpodTrack(5, "Song"); },
            { 0x0E, 0x80, 0x05, 0x00, 0x00, 0x00, 0x05, 'S', 'o', 'n', 'g', 0x00 }, false },
        { "IpodArtist", [](TovServer& s) { return s.SendIpodArtist(5, ""); },
            { 0x0F, 0x80, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00 }, false },
        { "IpodAlbum", [](TovServer& s) { return s.SendIpodAlbum(5, nullptr); },
            { 0x10, 0x80, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00 }, false },
        { "Menu", [](TovServer& s) { return s.SendMenu(0x01020304, 2, 7, 9); },
            { 0x11, 0x80, 0x04, 0x03, 0x02, 0x01, 0x02, 0x07, 0x00, 0x00, 0x00, 0x09 }, false },
        { "MenuItemCount", [](TovServer& s) { return s.SendMenuItemCount(12, 3); },
            { 0x12, 0x80, 0x0C, 0x00, 0x00, 0x00, 0x03 }, false },
        // The label's count byte sits at payload byte 7: 10 + count bytes in all.
        { "MenuItem", [](TovServer& s) { return s.SendMenuItem(1, 3, 5, 9, "On"); },
            { 0x13, 0x80, 0x01, 0x00, 0x00, 0x00, 0x03, 0x05, 0x09, 0x03, 'O', 'n', 0x00 }, false },
        { "ZoneCount", [](TovServer& s) { return s.SendZoneCount(2); }, { 0x14, 0x80, 0x02 }, false },
        { "SubLimit", [](TovServer& s) { return s.SendSubLimit(1, 12); }, { 0x15, 0x80, 0x01, 0x0C }, true },
        { "Eq", [](TovServer& s) { return s.SendEq(0, 7, 8); }, { 0x16, 0x80, 0x00, 0x07, 0x08 }, true },
        { "VolumeLimit", [](TovServer& s) { return s.SendVolumeLimit(1, 30); }, { 0x17, 0x80, 0x01, 0x1E },
            true },
        { "Volume", [](TovServer& s) { return s.SendVolume(1, 20); }, { 0x18, 0x80, 0x01, 0x14 }, true },
        { "UpdateFw", [](TovServer& s) { return s.SendUpdateFw(2, "ok"); },
            { 0x1E, 0x80, 0x02, 'o', 'k', 0x00 }, false },
        { "UpdateFw without text", [](TovServer& s) { return s.SendUpdateFw(2, nullptr); },
            { 0x1E, 0x80, 0x02, 0x00 }, false },
        { "MarineStatus without name", [](TovServer& s) { return s.SendMarineStatus(1, 16, 3, nullptr); },
            { 0x1F, 0x80, 0x01, 0x10, 0x03, 0x01, 0x00 }, false },
        { "MarineStatus", [](TovServer& s) { return s.SendMarineStatus(1, 16, 3, "WX1"); },
            { 0x1F, 0x80, 0x01, 0x10, 0x03, 0x04, 'W', 'X', '1', 0x00 }, false },
        { "Usb", [](TovServer& s) { return s.SendUsb(1, 2, 3, 4, 5); },
            { 0x20, 0x80, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                0x05, 0x00, 0x00, 0x00 },
            false },
        { "UsbTrack", [](TovServer& s) { return s.SendUsbTrack(3, "a"); },
            { 0x21, 0x80, 0x03, 0x00, 0x00, 0x00, 0x02, 'a', 0x00 }, false },
        { "UsbArtist", [](TovServer& s) { return s.SendUsbArtist(3, "b"); },
            { 0x22, 0x80, 0x03, 0x00, 0x00, 0x00, 0x02, 'b', 0x00 }, false },
        { "UsbAlbum", [](TovServer& s) { return s.SendUsbAlbum(3, "c"); },
            { 0x23, 0x80, 0x03, 0x00, 0x00, 0x00, 0x02, 'c', 0x00 }, false },
        { "MarineTunerSquelch", [](TovServer& s) { return s.SendMarineTunerSquelch(4); },
            { 0x24, 0x80, 0x04 }, false },
        { "MarineTunerScanOnOff", [](TovServer& s) { return s.SendMarineTunerScanOnOff(true); },
            { 0x27, 0x80, 0x01 }, false },
        { "MarineTunerSetFavMode", [](TovServer& s) { return s.SendMarineTunerSetFavMode(false); },
            { 0x29, 0x80, 0x00 }, false },
        { "IpodTrackPos", [](TovServer& s) { return s.SendIpodTrackPos(0x00012345); },
            { 0x30, 0x80, 0x45, 0x23, 0x01, 0x00 }, false },
        { "UsbTrackPos", [](TovServer& s) { return s.SendUsbTrackPos(7); },
            { 0x31, 0x80, 0x07, 0x00, 0x00, 0x00 }, false },
        { "UniqueId", [](TovServer& s) { return s.SendUniqueId(9, 1); }, { 0x32, 0x80, 0x09, 0x01 }, false },
        { "Sirius", [](TovServer& s) { return s.SendSirius(1, 2, 3, true); },
            { 0x40, 0x80, 0x01, 0x02, 0x03, 0x01 }, false },
        { "SiriusChannel", [](TovServer& s) { return s.SendSiriusChannel(4, "Jazz"); },
            { 0x41, 0x80, 0x04, 0x05, 'J', 'a', 'z', 'z', 0x00 }, false },
        { "SiriusTitle", [](TovServer& s) { return s.SendSiriusTitle(4, "T"); },
            { 0x42, 0x80, 0x04, 0x02, 'T', 0x00 }, false },
        { "SiriusArtist", [](TovServer& s) { return s.SendSiriusArtist(4, "A"); },
            { 0x43, 0x80, 0x04, 0x02, 'A', 0x00 }, false },
        { "SiriusComposer", [](TovServer& s) { return s.SendSiriusComposer(4, ""); },
            { 0x44, 0x80, 0x04, 0x01, 0x00 }, false },
        { "SiriusCategory", [](TovServer& s) { return s.SendSiriusCategory(4, "Pop"); },
            { 0x45, 0x80, 0x04, 0x04, 'P', 'o', 'p', 0x00 }, false },
        { "SiriusGci", [](TovServer& s) { return s.SendSiriusGci(50); }, { 0x46, 0x80, 0x32 }, false },
        { "SiriusSignal", [](TovServer& s) { return s.SendSiriusSignal(3); }, { 0x47, 0x80, 0x03 }, false },
        { "SiriusParentalReq", [](TovServer& s) { return s.SendSiriusParentalReq(1, 0x1234); },
            { 0x48, 0x80, 0x01, 0x34, 0x12 }, false },
        { "Setting", [](TovServer& s) { return s.SendSetting(200010, 2, kByteOne, 1); },
            { 0x4B, 0x80, 0x4A, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x01 }, true },
        { "NvSetting", [](TovServer& s) { return s.SendNvSetting(200022, 1, kU32Sixteen, 4); },
            { 0x4D, 0x80, 0x56, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x10, 0x00, 0x00, 0x00 }, true },
    };
    return cases;
}

TEST_F(TovServerTest, EverySenderWritesItsExactBytesAsOnePacketWithoutTimeLimit)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    for (const SenderCase& c : sender_cases()) {
        bus.clear_sent();
        EXPECT_TRUE(c.send(server)) << c.name;
        // One packet, so a text is never sent apart from its header. The check has to stop the
        // test here, because the next lines index the first entry.
        ASSERT_EQ(bus.sent().size(), 1u) << c.name;
        EXPECT_EQ(bus.sent()[0], c.bytes) << c.name;
        EXPECT_EQ(bus.send_timeouts()[0], TRANSPORT_WAIT_FOREVER) << c.name;
    }
}

TEST_F(TovServerTest, ShortWriteIsAFailedSend)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    // The transport now takes fewer bytes than it is given. A sender has to compare the count it
    // gets back, since the call itself does not fail. One sender of fixed size and one with text
    // are tried.
    bus.set_short_writes(true);
    EXPECT_FALSE(server.SendVolume(1, 2));
    EXPECT_FALSE(server.SendGetSource(1, 2, "x"));
}

TEST_F(TovServerTest, TextThatDoesNotFitSendsNothing)
{
    // SERVER_GET_SOURCE is 5 + characters + 1 bytes: 10 characters fill 16.
    FakeTransport bus(16);
    RecordingServer server(&bus);
    // Eleven characters need 5 + 11 + 1 = 17 bytes, one more than the bus takes. The text is not
    // shortened to fit: the sender fails before anything reaches the bus.
    EXPECT_FALSE(server.SendGetSource(1, 2, "ABCDEFGHIJK"));
    EXPECT_FALSE(server.SendUpdateFw(1, "ABCDEFGHIJKLMN")); // 3 + 14 + 1 = 18
    EXPECT_TRUE(bus.sent().empty());
    // The largest text that fits, so the refusals above are shown to start at the right length.
    EXPECT_TRUE(server.SendGetSource(1, 2, "ABCDEFGHIJ"));
    ASSERT_EQ(bus.sent().size(), 1u);
    EXPECT_EQ(bus.sent()[0].size(), 16u);
}

TEST_F(TovServerTest, CountedTextOver254CharactersIsRefusedNotWrapped)
{
    // Packets of up to 1024 bytes keep the bus limit out of the way, so that only the count byte
    // can cause a refusal.
    FakeTransport bus(1024);
    RecordingServer server(&bus);
    // The count includes the final zero: 254 characters count 255, the most a byte holds. With 255
    // characters the count would be 256 and wrap to 0.
    const std::string longest(254, 'x');
    const std::string too_long(255, 'x');
    EXPECT_FALSE(server.SendIpodTrack(1, too_long.c_str()));
    // Counting 301, this would wrap to 45 and announce a far shorter text than the packet holds.
    EXPECT_FALSE(server.SendMenuItem(1, 0, 0, 0, std::string(300, 'y').c_str()));
    EXPECT_TRUE(bus.sent().empty());
    ASSERT_TRUE(server.SendIpodTrack(1, longest.c_str()));
    ASSERT_EQ(bus.sent().size(), 1u);
    // Two id bytes, a four-byte number and the count make 7; the 254 characters and their zero
    // make 255.
    EXPECT_EQ(bus.sent()[0].size(), 7u + 255u);
    EXPECT_EQ(bus.sent()[0][6], 255);
}

TEST_F(TovServerTest, WithoutBusNothingIsSentAndNoThreadReads)
{
    // A packet size of 0 is how a transport shows that there is no bus.
    FakeTransport bus(0);
    {
        // The inner block destroys the server before the last check, which thus covers its
        // shutdown too.
        RecordingServer server(&bus);
        for (const SenderCase& c : sender_cases())
            EXPECT_FALSE(c.send(server)) << c.name;
        // Waits for something that must not happen: the wait has to run out after 200 ms with
        // neither a receive nor an attempt to synchronise.
        EXPECT_FALSE(
            test::wait_until([&] { return bus.receives() > 0 || !bus.synch_timeouts().empty(); }, 200));
    }
    EXPECT_TRUE(bus.sent().empty());
}

// ---------------------------------------------------------------------------
// Receive thread

TEST_F(TovServerTest, ReceiveThreadAnswersVersionAndIgnoresShortAndWrongLengthPackets)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    // Stands in for a real handler that answers. The thread is already running by now, so the hook
    // has to be set before the first packet is pushed.
    server.on_call([](RecordingServer& s, const std::string& name) {
        if (name == "OnGetSwVersion")
            s.SendSwVersion(10, 3281);
    });
    test::StderrCapture err;
    // The two bad packets go first. Packets are taken in order, so once the answer to the third is
    // out, the others have been dealt with and no extra waiting is needed to show they were
    // ignored.
    bus.push({ 0x01, 0x00, 0x00 });
    bus.push({ 0x01 });
    bus.push({ 0x01, 0x00 });
    ASSERT_TRUE(bus.wait_sent(1));
    EXPECT_EQ(bus.sent(), (std::vector<Bytes> { { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C } }));
    EXPECT_EQ(server.calls(), std::vector<std::string> { "OnGetSwVersion()" });
    EXPECT_EQ(err.text(), "");
    // Unlike the senders, which wait without limit, each receive gives up after a second when
    // nothing comes.
    for (uint32_t timeout : bus.receive_timeouts())
        EXPECT_EQ(timeout, 1000u);
}

TEST_F(TovServerTest, HandlersRunOnTheBusThreadUnderTheGlobalLock)
{
    FakeTransport bus;
    RecordingServer server(&bus);
    std::string thread_name;
    // Starts as true, so the test cannot pass unless the hook has really tried the lock.
    bool other_thread_got_lock = true;
    // The call is recorded before the hook runs: wait for the hook's end.
    std::atomic<bool> hook_done { false };
    server.on_call([&](RecordingServer&, const std::string&) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        // The attempt must come from another thread. The bus thread holds the lock itself, and
        // what its own try_lock() returned would say nothing about others being kept out.
        std::thread other([&] {
            other_thread_got_lock = _gMtx->try_lock();
            // Gives the lock back if it was free after all, so that a failure here does not block
            // the threads that need it later.
            if (other_thread_got_lock)
                _gMtx->unlock();
        });
        other.join();
        // Set last, after the join. The atomic store makes the plain name and flag written before
        // it visible to the test thread once that reads true.
        hook_done = true;
    });
    bus.push({ 0x18, 0x00, 0x01, 0x14 });
    ASSERT_TRUE(test::wait_until([&] { return hook_done.load(); }));
    EXPECT_EQ(thread_name, "TOVBUS_SERVER");
    EXPECT_FALSE(other_thread_got_lock);
}

TEST_F(TovServerTest, UnconnectedBusIsSynchronisedWithPausesNotSpinning)
{
    // The second argument makes the bus start unconnected, so the thread has to synchronise before
    // it can receive.
    FakeTransport bus(512, false);
    bus.set_synch_result(false);
    // Before the server exists: its thread may make its first attempt
    // before the constructor has returned.
    const unsigned int start = os::ticks();
    RecordingServer server(&bus);
    // Three attempts have two pauses between them, which gives the 200 ms expected below. A loop
    // without pauses would get here almost at once.
    ASSERT_TRUE(test::wait_until([&] { return bus.synch_timeouts().size() >= 3; }));
    const unsigned int elapsed = os::ticks() - start;
    // Each failed attempt is followed by 100 ms of sleep.
    EXPECT_GE(elapsed, 200u);
    for (uint32_t timeout : bus.synch_timeouts())
        EXPECT_EQ(timeout, 3000u);
    // As long as synchronising fails, the thread must not try to receive.
    EXPECT_EQ(bus.receives(), 0u);

    // The same thread has to recover by itself: after the next attempt succeeds it receives the
    // packet and dispatches it.
    bus.set_synch_result(true);
    bus.push({ 0x18, 0x00, 0x01, 0x14 });
    ASSERT_TRUE(test::wait_until([&] { return !server.calls().empty(); }));
}

// ---------------------------------------------------------------------------
// Relay (Kelvane) mode

class KelvaneTest : public TovServerTest {
protected:
    // A server with both transports and relay mode off; tests that need the mode switch it on
    // themselves.
    KelvaneTest()
        : server(&bus, &peer)
    {
        // The real handlers answer a volume change and a source change.
        server.on_call([](RecordingServer& s, const std::string& name) {
            if (name == "OnSetVolume")
                s.SendVolume(1, 20);
            if (name == "OnSetSource")
                s.SendSource(4, 2);
        });
    }
    // Runs before the members are destroyed, so the server is taken down with both transports
    // already closed.
    ~KelvaneTest() override
    {
        bus.close();
        peer.close();
    }

    // Both transports are declared ahead of the server, which uses them through pointers. It is
    // destroyed first, while they still exist.
    FakeTransport bus;
    FakeTransport peer;
    RecordingServer server;
};

TEST_F(KelvaneTest, SwitchingNeedsAPeerThatSynchronisesWithin2000Ms)
{
    // Without a peer the call fails in both directions, even for the mode the server is already
    // in.
    FakeTransport local;
    RecordingServer alone(&local);
    EXPECT_FALSE(alone.HasKelvaneTransport());
    EXPECT_FALSE(alone.SetKelvaneMode(true));
    EXPECT_FALSE(alone.SetKelvaneMode(false));

    // A failed switch must leave the mode off. It makes one attempt and does not retry, as the
    // single entry in the timeouts shows.
    peer.set_synch_result(false);
    EXPECT_TRUE(server.HasKelvaneTransport());
    EXPECT_FALSE(server.SetKelvaneMode(true));
    EXPECT_FALSE(server.IsKelvaneMode());
    EXPECT_EQ(peer.synch_timeouts(), std::vector<uint32_t> { 2000 });

    peer.set_synch_result(true);
    EXPECT_TRUE(server.SetKelvaneMode(true));
    EXPECT_TRUE(server.IsKelvaneMode());
    // Asking for the mode already in force counts as success, for on as well as for off.
    EXPECT_TRUE(server.SetKelvaneMode(true)); // already on
    EXPECT_TRUE(server.SetKelvaneMode(false));
    EXPECT_FALSE(server.IsKelvaneMode());
    EXPECT_TRUE(server.SetKelvaneMode(false));
}

TEST_F(KelvaneTest, RequestsAreHandledForwardedOrIgnoredByTheirRoute)
{
    ASSERT_TRUE(server.SetKelvaneMode(true));
    test::StderrCapture err;

    // Local: handled here, and the local answer still goes out.
    server.dispatch({ 0x18, 0x00, 0x01, 0x14 });
    EXPECT_EQ(server.calls(), std::vector<std::string> { "OnSetVolume(1,20)" });
    EXPECT_EQ(bus.sent(), (std::vector<Bytes> { { 0x18, 0x80, 0x01, 0x14 } }));
    EXPECT_TRUE(peer.sent().empty());

    // Forward: the peer gets the packet unchanged; nothing is handled or answered here.
    server.clear();
    bus.clear_sent();
    // The hook would answer a source change with SendSource(); a bus without packets thus confirms
    // that the handler did not run.
    server.dispatch({ 0x06, 0x00, 0x04 });
    server.dispatch({ 0x13, 0x00, 0x05, 0x00, 0x00, 0x80, 0x07, 0x02 });
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(bus.sent().empty());
    EXPECT_EQ(peer.sent(),
        (std::vector<Bytes> { { 0x06, 0x00, 0x04 }, { 0x13, 0x00, 0x05, 0x00, 0x00, 0x80, 0x07, 0x02 } }));
    // Forwarding is limited to a second for each packet, while the server's own answers wait
    // without limit.
    EXPECT_EQ(peer.send_timeouts(), (std::vector<uint32_t> { 1000, 1000 }));

    // A forwarded request of the wrong length goes nowhere.
    peer.clear_sent();
    // The length is checked before the route is followed, so a malformed request does not become
    // the peer's problem.
    server.dispatch({ 0x06, 0x00, 0x04, 0x00 });
    EXPECT_TRUE(peer.sent().empty());

    // Ignore: neither handled nor forwarded.
    server.dispatch({ 0x02, 0x00, 0x07 });
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(peer.sent().empty());

    // Local and forward: handled first, then forwarded.
    server.dispatch({ 0x1A, 0x00 });
    EXPECT_EQ(server.calls(), std::vector<std::string> { "OnGetStartupInfo()" });
    EXPECT_EQ(peer.sent(), (std::vector<Bytes> { { 0x1A, 0x00 } }));
    // Covers every route above: forwarded, ignored and dropped requests leave no log line either.
    EXPECT_EQ(err.text(), "");

    // Off again: every request is handled here.
    ASSERT_TRUE(server.SetKelvaneMode(false));
    server.clear();
    peer.clear_sent();
    // The same two requests that were forwarded and ignored above now both reach their handlers.
    server.dispatch({ 0x06, 0x00, 0x04 });
    server.dispatch({ 0x02, 0x00, 0x07 });
    EXPECT_EQ(server.calls(), (std::vector<std::string> { "OnSetSource(4)", "OnTunerAlign(7)" }));
    EXPECT_TRUE(peer.sent().empty());
}

TEST_F(KelvaneTest, OnlyTheListedSendersSendWhileRelaying)
{
    ASSERT_TRUE(server.SetKelvaneMode(true));
    for (const SenderCase& c : sender_cases()) {
        bus.clear_sent();
        // A refused sender must say so with false, so its caller does not take the packet for
        // sent.
        EXPECT_EQ(c.send(server), c.in_kelvane_mode) << c.name;
        // What stays open is this unit's own state, such as version, power, volume, tone and
        // settings. Source and tuner packets are refused, as in this mode they are relayed from
        // the peer.
        if (c.in_kelvane_mode)
            EXPECT_EQ(bus.sent(), std::vector<Bytes> { c.bytes }) << c.name;
        else
            EXPECT_TRUE(bus.sent().empty()) << c.name;
    }
}

// In relay mode SendSwVersion() has a second effect: it sends the start-up request 0x1A to the
// peer.
TEST_F(KelvaneTest, VersionAlsoAsksThePeerForItsStartUpState)
{
    // With the mode off the peer must hear nothing, though it is connected.
    EXPECT_TRUE(server.SendSwVersion(10, 3281));
    EXPECT_TRUE(peer.sent().empty());
    ASSERT_TRUE(server.SetKelvaneMode(true));
    EXPECT_TRUE(server.SendSwVersion(10, 3281));
    EXPECT_EQ(peer.sent(), (std::vector<Bytes> { { 0x1A, 0x00 } }));
    // This request waits without limit, unlike the forwarded ones with their 1000 ms.
    EXPECT_EQ(peer.send_timeouts(), std::vector<uint32_t> { TRANSPORT_WAIT_FOREVER });
}

TEST_F(KelvaneTest, PeerMessagesAreRelayedUnchangedDroppedOrLogged)
{
    struct Case {
        Bytes packet;
        bool relayed;
        // Tells the two kinds of dropped packet apart: a known id is dropped silently, an unknown
        // one is logged.
        const char* log; // expected log line, or ""
    };
    // A counted text must end exactly where the packet does, in a zero byte. Message 0x8008 has
    // its count at byte 4, so it needs 5 + count bytes: count 4 fits the nine bytes given, count 5
    // would need ten. The smallest valid packets carry a count of 1 and the zero alone. The 0x8030
    // row has three bytes where SendIpodTrackPos() writes six, and expects no log line, unlike the
    // rows around it.
    const Case cases[] = {
        { { 0x06, 0x80, 0x02, 0x05 }, true, "" },
        { { 0x06, 0x80, 0x02, 0x05, 0x00 }, false, "" },
        { { 0x06, 0x80, 0x02 }, false, "" },
        { { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', 'U', 'X', 0x00 }, true, "" },
        { { 0x08, 0x80, 0x02, 0x04, 0x01, 0x00 }, true, "" },
        // A counted text that runs past the end, or lacks its zero byte, is dropped.
        { { 0x08, 0x80, 0x02, 0x04, 0x05, 'A', 'U', 'X', 0x00 }, false, "" },
        { { 0x08, 0x80, 0x02, 0x04, 0x04, 'A', 'U', 'X', 'Y' }, false, "" },
        // One byte below the smallest marine status with a name field.
        { { 0x1F, 0x80, 0x01, 0x10, 0x03, 0x01 }, false, "" },
        { { 0x1F, 0x80, 0x01, 0x10, 0x03, 0x01, 0x00 }, true, "" },
        { { 0x41, 0x80, 0x04, 0x01 }, false, "" },
        { { 0x41, 0x80, 0x04, 0x01, 0x00 }, true, "" },
        { { 0x04, 0x80, 0x01, 0xFA, 0x05, 0x00, 0x00, 0x02 }, true, "" },
        { { 0x11, 0x80, 0x04, 0x03, 0x02, 0x01, 0x02, 0x07, 0x00, 0x00, 0x00, 0x09 }, true, "" },
        { { 0x48, 0x80, 0x01, 0x34, 0x12 }, true, "" },
        // This unit's own state wins: dropped at any length, silently.
        { { 0x18, 0x80, 0x01, 0x14 }, false, "" },
        { { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C }, false, "" },
        { { 0x4B, 0x80, 0x4A, 0x0D, 0x03, 0x00, 0x02, 0x01, 0x01 }, false, "" },
        { { 0x1E, 0x80, 0x02, 0x00 }, false, "" },
        { { 0x09, 0x80 }, false, "" },
        // Unknown to the relay.
        { { 0x03, 0x80 }, false, "Server:: Kelvane Unhandled message 8003\n" },
        { { 0x30, 0x80, 0x01 }, false, "" },
        { { 0x49, 0x80 }, false, "Server:: Kelvane Unhandled message 8049\n" },
        { { 0x4E, 0x80 }, false, "Server:: Kelvane Unhandled message 804e\n" },
        { { 0x18, 0x00, 0x01, 0x14 }, false, "Server:: Kelvane Unhandled message 0018\n" },
    };
    for (const Case& c : cases) {
        bus.clear_sent();
        test::StderrCapture err;
        // Called directly with relay mode off, so no peer thread is running that could add packets
        // or log lines of its own.
        server.kelvane_dispatch(c.packet);
        if (c.relayed) {
            EXPECT_EQ(bus.sent(), std::vector<Bytes> { c.packet }) << int(c.packet[0]);
            // Exactly one entry is expected, which relies on clear_sent() emptying the recorded
            // timeouts as well.
            EXPECT_EQ(bus.send_timeouts(), std::vector<uint32_t> { 1000 });
        } else {
            EXPECT_TRUE(bus.sent().empty()) << int(c.packet[0]);
        }
        EXPECT_EQ(err.text(), c.log) << int(c.packet[0]);
    }
}

TEST_F(KelvaneTest, PeerThreadRelaysWhileOnAndStopsWhenOff)
{
    ASSERT_TRUE(server.SetKelvaneMode(true));
    // The packet that is a byte too long goes first. When the valid one has come through, the
    // other has already been dropped.
    peer.push({ 0x06, 0x80, 0x02, 0x05, 0x00 });
    peer.push({ 0x06, 0x80, 0x02, 0x05 });
    ASSERT_TRUE(bus.wait_sent(1));
    EXPECT_EQ(bus.sent(), (std::vector<Bytes> { { 0x06, 0x80, 0x02, 0x05 } }));
    // The peer is polled in steps of 100 ms, a tenth of the limit used on the bus.
    for (uint32_t timeout : peer.receive_timeouts())
        EXPECT_EQ(timeout, 100u);

    ASSERT_TRUE(server.SetKelvaneMode(false));
    // Read after the switch has returned. From then on the thread must be finished, so the count
    // may not rise again.
    const size_t receives = peer.receives();
    // No one takes this packet while the mode is off; it stays queued in the fake transport for
    // the last part of the test.
    peer.push({ 0x06, 0x80, 0x03, 0x05 });
    // Three times the receive limit of 100 ms, so a thread still polling would have shown itself.
    EXPECT_FALSE(test::wait_until([&] { return peer.receives() > receives; }, 300));
    EXPECT_EQ(bus.sent().size(), 1u);

    // And on again, with a thread of its own.
    ASSERT_TRUE(server.SetKelvaneMode(true));
    // The second packet on the bus is the one left in the queue, which shows that a new thread is
    // reading.
    ASSERT_TRUE(bus.wait_sent(2));
    EXPECT_EQ(bus.sent()[1], (Bytes { 0x06, 0x80, 0x03, 0x05 }));
}

TEST_F(KelvaneTest, LeavingWhileThePeerThreadWaitsForTheLockNeitherHangsNorRelays)
{
    ASSERT_TRUE(server.SetKelvaneMode(true));
    {
        // A handler holds the global lock, as the one switching the mode off would.
        os::global_lock_guard lock;
        peer.push({ 0x06, 0x80, 0x02, 0x05 });
        // Makes sure the thread already holds the packet when the mode is switched off; otherwise
        // the case under test would not arise.
        ASSERT_TRUE(peer.wait_delivered(1));
        // If this waited for the thread with the lock held, while the thread waited for the lock,
        // neither would ever go on. The call has to return and the packet in hand has to be given
        // up.
        EXPECT_TRUE(server.SetKelvaneMode(false));
        EXPECT_FALSE(server.IsKelvaneMode());
    }
    EXPECT_TRUE(bus.sent().empty());
    // The lock is usable by other threads afterwards.
    std::thread other([] { os::global_lock_guard lock; });
    other.join();
}

TEST_F(KelvaneTest, DestroyingTheServerStopsThePeerThread)
{
    FakeTransport local;
    FakeTransport remote;
    {
        // The inner block ends the server with the mode still on, so its destructor has to stop
        // the peer thread without a call to SetKelvaneMode(false).
        RecordingServer relay(&local, &remote);
        ASSERT_TRUE(relay.SetKelvaneMode(true));
        // Waits until the peer thread is really receiving, so that there is something to stop.
        ASSERT_TRUE(test::wait_until([&] { return remote.receives() > 0; }));
    }
    // The transport outlives the server, so it can still be asked. A thread left behind would add
    // a receive within 100 ms, well inside the 300 ms allowed.
    const size_t receives = remote.receives();
    EXPECT_FALSE(test::wait_until([&] { return remote.receives() > receives; }, 300));
}

} // namespace
