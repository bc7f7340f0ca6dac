// The simulated iPod's reading of the unit's reports: each fault of a
// written report is found, and its input reports are what the unit's
// reassembly takes back whole.
#include "drivers/linux_hx700/iap_reassembly.h"
#include "sim/ipod_sim/iap_codec.h"
#include "sim/ipod_sim/ipod_sim.h"

#include <gtest/gtest.h>

using ipod_sim_codec::bytes;

namespace {

const std::vector<uint32_t> kOutputs { 64, 1024 };

// A well-formed 64-count output report with the general lingo's 0x38.
bytes good_report()
{
    // The id takes two bytes and the 64 counted bytes follow, 66 in all. The link byte r[2] stays
    // 0, the packet begins at r[3], and the zeros after it are the padding.
    bytes r(66, 0);
    r[0] = r[1] = 0x10;
    const uint8_t packet[] = { 0x55, 0x04, 0x00, 0x38, 0x00, 0x01 };
    uint8_t sum = 0;
    for (size_t i = 0; i < sizeof packet; ++i) {
        r[3 + i] = packet[i];
        // The start byte is left out of the sum. The others add up to 0x04 + 0x38 + 0x01 = 0x3D,
        // so the checksum in r[9] is 0xC3, which brings the total to 0 modulo 256.
        if (i)
            sum = static_cast<uint8_t>(sum + packet[i]);
    }
    r[3 + sizeof packet] = static_cast<uint8_t>(-sum);
    return r;
}

// Callback for iap_reassembly::feed: out is the caller's vector, and each packet is copied into
// it.
void collect(void* out, const uint8_t* p, uint32_t n)
{
    static_cast<std::vector<bytes>*>(out)->emplace_back(p, p + n);
}

} // namespace

TEST(IpodSimCodec, EachFaultOfAWrittenReportIsFound)
{
    struct Case {
        const char* name;
        void (*spoil)(bytes&);
        const char* error; // "" for a good report
    };
    // Each row spoils one thing in a fresh good report. A length of 0x70 also upsets the checksum,
    // yet the length is the expected error, so the codec has to test it first. Byte 40 lies well
    // behind the packet, which ends at r[9].
    const Case cases[] = {
        { "good", [](bytes&) {}, "" },
        { "wrong length", [](bytes& r) { r.pop_back(); }, "report 0x10 of 65 bytes, not 66" },
        { "id not doubled", [](bytes& r) { r[1] = 0x11; }, "report id 0x10 not doubled (0x11)" },
        { "unknown id", [](bytes& r) { r[0] = r[1] = 0x20; }, "unknown report id 0x20" },
        { "link byte", [](bytes& r) { r[2] = 0x02; }, "link byte 0x02" },
        { "checksum", [](bytes& r) { r[9] ^= 1; }, "bad checksum" },
        { "padding", [](bytes& r) { r[40] = 1; }, "padding not zero" },
        { "no start byte", [](bytes& r) { r[3] = 0x54; }, "no start byte" },
        { "past its report", [](bytes& r) { r[4] = 0x70; }, "packet runs past its report" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes r = good_report();
        c.spoil(r);
        bytes packet;
        std::string error;
        const bool ok = ipod_sim_codec::check_output_report(r, kOutputs, 0x10, &packet, &error);
        EXPECT_EQ(ok, *c.error == 0);
        EXPECT_EQ(error, c.error);
        if (ok) {
            EXPECT_EQ(packet.size(), 7u);
        }
    }
}

TEST(IpodSimCodec, InputReportsGiveThePacketsBackWhole)
{
    ipod_sim_codec::packet small;
    small.lingo = 0x04;
    small.command = 0x0021;
    small.data = bytes(40, 'a');
    ipod_sim_codec::packet large = small;
    large.data = bytes(900, 'b');
    // 900 data bytes cannot fit a report of 64, so the large packet has to be split and joined
    // again, with a small one before and after it to show that the borders hold.
    const std::vector<bytes> packets { ipod_sim_codec::encode(small), ipod_sim_codec::encode(large),
        ipod_sim_codec::encode(small, true) };
    for (bool packed : { false, true }) {
        SCOPED_TRACE(packed);
        const std::vector<bytes> reports = ipod_sim_codec::input_reports(packets, { 12, 64 }, packed);
        iap_reassembly reassembly;
        std::vector<bytes> got;
        for (const bytes& r : reports) {
            // The counts 12 and 64 each grow by two bytes, giving 14 and 66.
            EXPECT_TRUE(r.size() == 14 || r.size() == 66) << r.size();
            reassembly.feed(r.data(), r.size(), collect, &got);
        }
        // Compares number, order and content of the packets at once.
        EXPECT_EQ(got, packets);
    }
}

TEST(IpodSim, TheDescriptorExchangeComesFirstAndStatusFollowsTheLink)
{
    // No device node is needed: the test hands the messages to the object directly.
    ipod_sim sim("/nonexistent/hidraw0", false);
    sim.connected();
    const std::vector<bytes> size = sim.message({ 1 });
    ASSERT_EQ(size.size(), 1u);
    ASSERT_EQ(size[0].size(), 4u);
    const std::vector<bytes> descriptor = sim.message({ 2 });
    ASSERT_EQ(descriptor.size(), 1u);
    // The first of the four size bytes must equal the length of the descriptor sent next.
    EXPECT_EQ(descriptor[0].size(), size[0][0]);
    // 0x38 accepted with the tokens profile.
    const std::vector<bytes> answer = sim.message(good_report());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0][6], 0x02); // after id, spare, link, start, length, lingo 0: the acknowledgement
    EXPECT_EQ(sim.command("received"), "ok 0.38");
    EXPECT_EQ(sim.command("profile nonsense"), "error unknown profile");
    // Compares just the first 30 characters, the length of the literal; what follows "ident" is
    // left open.
    EXPECT_EQ(sim.command("status").compare(0, 30, "ok plugged=0 connected=0 ident"), 0) << sim.command("status");
}
