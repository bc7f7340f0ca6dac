/*
 * Exercises an iPod USB link from single bytes up to a running receiver. Hand-built packets are
 * cut into link reports and fed to the reassembly, HID descriptors put together from single items
 * are parsed into a report table, and the transport itself runs over a socket pair whose far end
 * the test plays. The packet and report builders at the top serve both the reassembly and the
 * transport tests, so changing them shifts the sizes both rely on. The transport's descriptor
 * answers are queued before it is constructed, because its constructor asks for them on the test's
 * own thread.
 */
#include "drivers/linux_hx700/hid_report_table.h"
#include "drivers/linux_hx700/iap_reassembly.h"
#include "drivers/linux_hx700/ipod_usb_linux.h"
#include "lib/base/byte_order.h"
#include "lib/linux/hidraw_socket.h"
#include "os/except.h"
#include "os/os.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

// Appends from to to (a loop: GCC's bounds check misreads insert on short
// vectors at -O3).
void append(bytes& to, const bytes& from)
{
    for (uint8_t b : from)
        to.push_back(b);
}

// A small-form packet of lingo, command and data, checksum included.
bytes small_packet(uint8_t lingo, uint8_t command, const bytes& data)
{
    // The length byte counts lingo, command and data, but not the start byte, itself or the
    // checksum: two data bytes give a length of 4 and a packet of 7 bytes.
    bytes p { IAP_START, static_cast<uint8_t>(2 + data.size()), lingo, command };
    append(p, data);
    p.push_back(iap_checksum(p.data(), p.size()));
    return p;
}

// A large-form packet with data_size bytes of data (a counting pattern).
bytes large_packet(uint8_t lingo, size_t data_size)
{
    // The command takes two bytes here, hence 3 rather than 2. For 1500 data bytes the length is
    // 1503, stored high byte first as 0x05 0xDF behind a zero where the small form has its length.
    // The whole packet is 7 + 1500 + 1 = 1508 bytes.
    const size_t length = 3 + data_size;
    bytes p { IAP_START, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), lingo, 0x00, 0x11 };
    for (size_t i = 0; i < data_size; ++i)
        p.push_back(static_cast<uint8_t>(i * 7));
    p.push_back(iap_checksum(p.data(), p.size()));
    return p;
}

// Puts three bytes, the last of them the link byte, before data. Zeros are added only up to
// pad_to, so a smaller pad_to changes nothing: A and B joined make 21 bytes, which 64 pads and 14
// leaves alone.
bytes report(uint8_t link, const bytes& data, size_t pad_to = 0)
{
    bytes r { 0x0D, 0x00, link };
    append(r, data);
    if (r.size() < pad_to)
        r.resize(pad_to, 0);
    return r;
}

// The half-open range [from, to) of b. An end past the last byte is cut back, which lets callers
// step in fixed strides, but from must not exceed b.size().
bytes slice(const bytes& b, size_t from, size_t to)
{
    return bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to < b.size() ? to : b.size()));
}

bytes join(const bytes& a, const bytes& b)
{
    bytes r = a;
    append(r, b);
    return r;
}

// Collects delivered packets. In the transport tests the sink runs on the receiving thread while
// the test polls size(), so both take the lock; a test that feeds the reassembly itself may read
// packets directly.
struct recorder {
    std::mutex lock;
    std::vector<bytes> packets;
    static void sink(void* self, const uint8_t* p, uint32_t n)
    {
        recorder* r = static_cast<recorder*>(self);
        std::lock_guard<std::mutex> guard(r->lock);
        r->packets.emplace_back(p, p + n);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }
};

// The sizes matter to the cuts below: A is 7 bytes, B 11, C 45 and L 1508.
const bytes A = small_packet(0x00, 0x02, { 0x00, 0x38 });
const bytes B = small_packet(0x04, 0x00, { 0x27, 0x04, 0, 0, 0x12, 0x34 });
const bytes C = small_packet(0x04, 0x00, bytes(40, 0xAB));
const bytes L = large_packet(0x04, 1500);

} // namespace

// In the link byte, 0x01 marks a report that continues a packet and 0x02 one that has more to
// follow, so 0x02, 0x03 and 0x01 carry a packet's start, middle and end. Each row gets a fresh
// reassembly, so a packet left half gathered cannot reach the next row.
TEST(IapReassembly, ReportStreamsGiveTheirWholePacketsOnly)
{
    struct Case {
        const char* name;
        std::vector<bytes> reports;
        std::vector<bytes> packets;
        const char* logged; // part of a log line, or nullptr for none
    };
    // 7 + 11 + 20 = 38 bytes: two packets that can be delivered at once and the first 20 bytes of
    // C, whose other 25 come in the next report.
    const bytes two_and_half = join(join(A, B), slice(C, 0, 20));
    const Case cases[] = {
        { "two whole packets under 0x00", { report(0x00, join(A, B), 64) }, { A, B }, nullptr },
        { "two and a half under 0x02, then 0x01", { report(0x02, two_and_half), report(0x01, slice(C, 20, C.size()), 64) },
            { A, B, C }, nullptr },
        { "large form over 0x02, 0x03, 0x03, 0x01",
            { report(0x02, slice(L, 0, 500)), report(0x03, slice(L, 500, 1000)), report(0x03, slice(L, 1000, 1400)),
                report(0x01, slice(L, 1400, L.size()), 200) },
            { L }, nullptr },
        { "continuation padding beyond the packet is not taken",
            { report(0x02, slice(C, 0, 10)), report(0x01, join(slice(C, 10, C.size()), bytes(30, 0x55))) }, { C },
            nullptr },
        { "last report ends before the packet", { report(0x02, slice(C, 0, 10)), report(0x01, slice(C, 10, 30)) }, {},
            "its last report ended early" },
        { "stray continuation", { report(0x01, slice(C, 10, C.size())), report(0x00, A) }, { A },
            "continuation report without a packet begun" },
        { "report under three bytes", { bytes { 0x0D, 0x00 }, report(0x00, B) }, { B }, "report of 2 bytes dropped" },
        { "a new start abandons the packet begun", { report(0x02, slice(C, 0, 10)), report(0x00, A) }, { A },
            "a new packet began" },
        { "a whole-packet report cut inside its second packet", { report(0x00, join(A, slice(B, 0, 5))) }, { A },
            "cut short in its report" },
        { "0x02 with no packet begun drops its continuations", { report(0x02, A), report(0x01, B), report(0x00, C) },
            { A, C }, "begins no packet" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StderrCapture err;
        iap_reassembly reassembly;
        recorder got;
        for (const bytes& r : c.reports)
            reassembly.feed(r.data(), r.size(), recorder::sink, &got);
        EXPECT_EQ(got.packets, c.packets);
        // A row without an expected log line demands empty stderr, so a needless warning on a good
        // stream fails as well.
        if (c.logged)
            EXPECT_TRUE(err.contains(c.logged)) << err.text();
        else
            EXPECT_EQ(err.text(), "");
    }
}

// L's 1508 bytes do not fit in 1000. The three reports that carry it must cause one log line
// between them, and the A that follows must still get through, which shows that the drop ends with
// the packet.
TEST(IapReassembly, APacketLongerThanTheCapacityIsDroppedWithItsContinuations)
{
    test::StderrCapture err;
    iap_reassembly reassembly(1000);
    recorder got;
    const bytes parts[] = { report(0x02, slice(L, 0, 500)), report(0x03, slice(L, 500, 1000)),
        report(0x01, slice(L, 1000, L.size())), report(0x00, A) };
    for (const bytes& r : parts)
        reassembly.feed(r.data(), r.size(), recorder::sink, &got);
    EXPECT_EQ(got.packets, std::vector<bytes> { A });
    EXPECT_EQ(test::count_of(err.text(), "exceeds 1000"), 1u) << err.text();
    EXPECT_FALSE(reassembly.gathering());
}

TEST(IapReassembly, TheLargestLargeFormPacketFits)
{
    // 65532 data bytes make the 16-bit length field 0xFFFF, its highest value, and the packet 7 +
    // 65532 + 1 = 65540 bytes.
    const bytes biggest = large_packet(0x04, 0xFFFF - 3);
    ASSERT_EQ(biggest.size(), static_cast<size_t>(IAP_MAX_PACKET));
    iap_reassembly reassembly;
    recorder got;
    for (size_t at = 0; at < biggest.size(); at += 1000) {
        // The first report has nothing to continue and the last has nothing to follow it: 0x02 at
        // 0, 0x03 from 1000 to 64000, and 0x01 at 65000 with the remaining 540 bytes.
        const uint8_t link = (at ? 0x01 : 0x00) | (at + 1000 < biggest.size() ? 0x02 : 0x00);
        const bytes r = report(link, slice(biggest, at, at + 1000));
        reassembly.feed(r.data(), r.size(), recorder::sink, &got);
    }
    ASSERT_EQ(got.packets.size(), 1u);
    EXPECT_EQ(got.packets[0], biggest);
}

namespace {

// Descriptor items.
bytes report_id(uint8_t id) { return { 0x85, id }; }
bytes count1(uint8_t n) { return { 0x95, n }; }
bytes count2(uint16_t n) { return { 0x96, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8) }; }
// The low two bits of an item's first byte give its data size, where 3 stands for four bytes, not
// three. The data is little-endian.
bytes count4(uint32_t n)
{
    return { 0x97, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
        static_cast<uint8_t>(n >> 24) };
}
const bytes kInput { 0x81, 0x02 };
const bytes kOutput { 0x91, 0x02 };
const bytes kUsagePage { 0x06, 0x00, 0xFF };
const bytes kCollection { 0xA1, 0x01 };

bytes items(std::initializer_list<bytes> parts)
{
    bytes d;
    for (const bytes& p : parts)
        append(d, p);
    return d;
}

} // namespace

TEST(HidReportTable, DescriptorItemsBuildTheReportTable)
{
    struct Case {
        const char* name;
        bytes descriptor;
        std::vector<std::pair<uint8_t, uint32_t>> inputs, outputs;
        uint32_t max_output;
        const char* logged;
    };
    // Id and count stay in force until replaced, so one pair can serve an output and an input;
    // without an id the report gets 0. The long item's data looks like a report id item, so a
    // parser that stepped into it would record id 7 instead of 0.
    const Case cases[] = {
        { "an iPod's reports", items({ kUsagePage, kCollection, report_id(1), count1(12), kInput, report_id(2),
                                   count1(14), kInput, report_id(5), count1(64), kOutput, report_id(6), count2(1024),
                                   kOutput, { 0xC0 } }),
            { { 1, 12 }, { 2, 14 } }, { { 5, 64 }, { 6, 1024 } }, 1024, nullptr },
        { "id and count carry over, 4-byte count", items({ report_id(9), count4(70000), kOutput, kInput }),
            { { 9, 70000 } }, { { 9, 70000 } }, 70000, nullptr },
        { "a long item is skipped whole", items({ { 0xFE, 3, 0x10, 0x85, 0x07, 0x91 }, count1(8), kOutput }), {},
            { { 0, 8 } }, 8, nullptr },
        { "an item running past the end ends the walk", items({ count1(8), kOutput, { 0x97, 1, 2 } }), {},
            { { 0, 8 } }, 8, nullptr },
        { "a reserved item type is logged and skipped", items({ { 0x0D, 0x33 }, count1(4), kInput }), { { 0, 4 } }, {},
            0, "Server:: HID type: Error" },
        { "a long item cut short", { 0xFE, 40, 1 }, {}, {}, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StderrCapture err;
        hid_report_table table;
        parse_report_descriptor(c.descriptor.data(), c.descriptor.size(), &table);
        std::vector<std::pair<uint8_t, uint32_t>> inputs, outputs;
        for (uint32_t i = 0; i < table.input_count; ++i)
            inputs.emplace_back(table.input[i].id, table.input[i].count);
        for (uint32_t i = 0; i < table.output_count; ++i)
            outputs.emplace_back(table.output[i].id, table.output[i].count);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(table.max_output, c.max_output);
        if (c.logged) {
            EXPECT_TRUE(err.contains(c.logged));
        }
    }
}

TEST(HidReportTable, ReportsBeyondTwentyOfAKindAreLeftOut)
{
    bytes d;
    // 25 inputs and 25 outputs leave five of each over the limit, hence the return value of 10.
    // The count grows with the id, so a max_output of 20 proves that the outputs left out do not
    // raise it.
    for (int i = 1; i <= 25; ++i)
        d = items({ d, report_id(static_cast<uint8_t>(i)), count1(static_cast<uint8_t>(i)), kInput, kOutput });
    test::StderrCapture err;
    hid_report_table table;
    EXPECT_EQ(parse_report_descriptor(d.data(), d.size(), &table), 10u);
    EXPECT_EQ(table.input_count, 20u);
    EXPECT_EQ(table.output_count, 20u);
    EXPECT_EQ(table.output[19].id, 20);
    EXPECT_EQ(table.max_output, 20u);
    EXPECT_EQ(test::count_of(err.text(), "ignored"), 1u);
}

namespace {

// The transport on one end of a socket pair; the test plays the simulated
// iPod on the other.
class IpodLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }

    // Builds a connected link that has read descriptor. It returns void because the ASSERT macros
    // need that, and a failure in them leaves only this helper, not the test that called it.
    void Open(const bytes& descriptor)
    {
        // SOCK_SEQPACKET keeps message boundaries, so one send on either side is one receive on
        // the other, as with reports.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        _peer.reset(fds[1]);
        // The answers wait in the socket for the driver's two requests.
        uint8_t size[4];
        put_le32(size, static_cast<uint32_t>(descriptor.size()));
        ASSERT_EQ(send(_peer.get(), size, 4, 0), 4);
        ASSERT_EQ(send(_peer.get(), descriptor.data(), descriptor.size(), 0), static_cast<ssize_t>(descriptor.size()));
        _link.reset(new IpodUSBLinux(os::unique_fd(fds[0])));
        EXPECT_EQ(Next(), bytes { HIDRAW_SOCKET_DESC_SIZE });
        EXPECT_EQ(Next(), bytes { HIDRAW_SOCKET_DESC });
    }

    // The next message the driver sent.
    bytes Next()
    {
        bytes buffer(2048);
        // Does not wait: an empty result means that nothing has been sent, which the tests use to
        // prove silence. The buffer must exceed the largest message expected, 1026 bytes, since
        // the rest of a longer one would be lost.
        ssize_t n = recv(_peer.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

    void Send(const bytes& r) { ASSERT_EQ(send(_peer.get(), r.data(), r.size(), 0), static_cast<ssize_t>(r.size())); }

    // Members are destroyed in reverse order, so the link goes first, while its peer is still
    // open.
    os::unique_fd _peer;
    std::unique_ptr<IpodUSBLinux> _link;
};

// Has to stay below kInput and kOutput: objects in one file are initialised in order of
// definition, and items() copies those two at start-up.
const bytes kTwoOutputs = items({ report_id(1), count1(12), kInput, report_id(4), count1(64), kOutput, report_id(7),
    count2(1024), kOutput, report_id(8), count2(2000), kOutput });

} // namespace

TEST_F(IpodLink, EachPacketGoesInTheFirstOutputReportLargeEnough)
{
    Open(kTwoOutputs);
    ASSERT_TRUE(_link->IsConnected());
    // The 2000-byte report would overrun the transmit buffer: never used.
    EXPECT_EQ(_link->GetMaxReportSize(), 1024u);
    // A report must hold the link byte, the packet and its checksum. Thus 62 bytes fill the
    // 64-byte report exactly (1 + 62 + 1) and 63 move on to the 1024-byte one, which in turn is
    // full at 1022. The result is the report size plus two id bytes.
    struct Case {
        size_t length; // packet without checksum
        int result;
        uint8_t id;
        const char* logged;
    };
    const Case cases[] = {
        { 40, 66, 4, nullptr },
        { 62, 66, 4, nullptr },
        { 63, 1026, 7, nullptr },
        { 1022, 1026, 7, nullptr },
        { 1023, -1, 0, "Server:: payload too large to send, len:1023, packet sixe:0 reportsize:1025" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Above 257 the cast cuts the length byte down, for 1022 to 0xFC. That does no harm here,
        // as the expected results follow the length passed to Send_iAp.
        bytes packet { IAP_START, static_cast<uint8_t>(c.length - 2) };
        for (size_t i = 2; i < c.length; ++i)
            packet.push_back(static_cast<uint8_t>(i));
        test::StderrCapture err;
        EXPECT_EQ(_link->Send_iAp(packet.data(), static_cast<uint32_t>(packet.size())), c.result);
        const bytes written = Next();
        if (c.result < 0) {
            EXPECT_TRUE(written.empty());
            EXPECT_TRUE(err.contains(c.logged)) << err.text();
            // The numbers logged are positions in the output table, not report ids: 1 and 2 stand
            // for ids 7 and 8.
            EXPECT_TRUE(err.contains("Server:: report:1 size:1024"));
            EXPECT_TRUE(err.contains("Server:: report:2 size:2000"));
            continue;
        }
        ASSERT_EQ(written.size(), static_cast<size_t>(c.result));
        EXPECT_EQ(written[0], c.id);
        EXPECT_EQ(written[1], c.id);
        EXPECT_EQ(written[2], 0x00);
        EXPECT_EQ(slice(written, 3, 3 + c.length), packet);
        uint8_t sum = 0;
        // Starts at 4 to leave out the packet's start byte at 3, and ends on the checksum, which
        // brings the sum to zero modulo 256.
        for (size_t i = 4; i <= 3 + c.length; ++i)
            sum = static_cast<uint8_t>(sum + written[i]);
        EXPECT_EQ(sum, 0) << "checksum";
        // Whatever follows the checksum must be zeros; at 62 and 1022 bytes there is nothing left
        // and both sides are empty.
        EXPECT_EQ(slice(written, 4 + c.length, written.size()), bytes(written.size() - 4 - c.length, 0));
    }
}

TEST_F(IpodLink, WithoutADeviceNothingIsSent)
{
    test::TempRoot root;
    test::StderrCapture err;
    IpodUSBLinux link("/dev/hidraw0");
    const uint8_t packet[] = { IAP_START, 2, 0, 0 };
    EXPECT_EQ(link.Send_iAp(packet, sizeof packet), -19);
    EXPECT_EQ(link.GetMaxReportSize(), 0u);
    EXPECT_EQ(link.StartRx(this, recorder::sink), -19);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(err.contains("Server:: failed to open:/dev/hidraw0"));
    EXPECT_TRUE(err.contains("Server:: Send_iAp Error no hidraw device"));
    EXPECT_TRUE(err.contains("Server:: Error no hidraw device"));
}

// The size answer announces 10 bytes but only 3 follow. The link is built by hand because Open()
// sends matching answers.
TEST_F(IpodLink, AWrongDescriptorAnswerClosesTheDevice)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    os::unique_fd peer(fds[1]);
    const uint8_t size[4] = { 10, 0, 0, 0 };
    ASSERT_EQ(send(peer.get(), size, 4, 0), 4);
    ASSERT_EQ(send(peer.get(), "abc", 3, 0), 3); // shorter than announced
    test::StderrCapture err;
    IpodUSBLinux link { os::unique_fd(fds[0]) };
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.GetMaxReportSize(), 0u);
    EXPECT_TRUE(err.contains("Server:: Error getting report descriptor!"));
}

TEST_F(IpodLink, ReceivedReportsReachTheCallbackAndThePeerClosingIsAnUnplug)
{
    Open(kTwoOutputs);
    recorder got;
    ASSERT_EQ(_link->StartRx(&got, recorder::sink), 0);
    EXPECT_EQ(_link->StartRx(&got, recorder::sink), -14);
    Send(report(0x00, join(A, B), 14));
    // One report can end one packet and begin another: all 45 bytes of C travel with the first 900
    // of L.
    Send(report(0x02, join(C, slice(L, 0, 900))));
    Send(report(0x01, slice(L, 900, L.size())));
    ASSERT_TRUE(test::wait_until([&] { return got.size() == 4; }));
    {
        std::lock_guard<std::mutex> guard(got.lock);
        EXPECT_EQ(got.packets, (std::vector<bytes> { A, B, C, L }));
    }
    test::StderrCapture err;
    _peer.reset();
    EXPECT_TRUE(test::wait_until([&] { return !_link->IsConnected(); }));
    // Waited for separately, since the flag and the log line come from the receiving thread and
    // may be seen at different moments.
    EXPECT_TRUE(test::wait_until([&] { return err.contains("Server:: Error: reading HIDRAW"); }));
}

// Destroying the link has to end its thread even when the caller holds the lock that thread wants;
// otherwise reset() would hang. Several rounds are run because it is up to timing which of the two
// states the thread is in.
TEST_F(IpodLink, DestroyingUnderTheGlobalLockEndsAThreadWaitingForIt)
{
    for (int round = 0; round < 3; ++round) {
        Open(kTwoOutputs);
        recorder got;
        ASSERT_EQ(_link->StartRx(&got, recorder::sink), 0);
        os::global_lock_guard lock;
        // The thread reads this report and then waits for the lock held
        // here, or is still in its read: either way it must end.
        Send(report(0x00, A));
        test::StderrCapture err;
        _link.reset();
        // The lock was held from before the report was sent, so the callback cannot have run, and
        // with the link gone it no longer can.
        EXPECT_EQ(got.size(), 0u);
    }
}
