// The satellite link layer as a pure state machine: bytes in, bytes out,
// ticks for the acknowledgement timer.
#include "drivers/linux_hx700/sirius_link.h"
#include "tests/drivers/linux_hx700/sirius_frames.h"

#include <gtest/gtest.h>

namespace {

using sirius::SiriusLink;
using test::Bytes;
using test::cat;
using test::wire;

// Calls take_output until it returns 0, so output longer than the 64-byte buffer is gathered in
// pieces. It empties the output side: a second call returns just the bytes produced since the
// first.
Bytes drain(SiriusLink& link)
{
    Bytes out;
    uint8_t buf[64];
    size_t n;
    while ((n = link.take_output(buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

// peek leaves the message in place, so the pop in the loop is what moves on to the next one;
// without it the loop would not end. The data buffer holds 255 bytes, the largest length a uint8_t
// can report.
std::vector<Bytes> delivered(SiriusLink& link)
{
    std::vector<Bytes> out;
    uint8_t module, length, data[255];
    while (link.peek(&module, &length, data)) {
        out.emplace_back(data, data + length);
        link.pop();
    }
    return out;
}

// n must not exceed b.size(). The table uses 7 to keep the six header bytes and the first of three
// data bytes, which stops the frame in the middle of its data.
Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Serves both as the output expected from the link and as input that plays the module's
// acknowledgement.
Bytes ack(uint8_t module, uint8_t seq) { return wire(module, seq, sirius::OP_ACK, {}); }

// in goes byte by byte into a fresh link. messages lists the payloads it must then hand over, in
// order, and out is the exact stuffed byte stream it must answer with.
struct ReceiveCase {
    const char* name;
    Bytes in;
    std::vector<Bytes> messages;
    Bytes out;
};

// A message with both special bytes in it; its frame's length byte is 0x1B
// (27) and needs stuffing too.
const Bytes kSpecial = { 0x80, 0x01, 0xA4, 0x1B, 0xA4, 0x00, 0x1B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14 };
// A4 03 00 01 00 02 80 32 sums to 0x15C: the checksum is 0xA4 itself.
const Bytes kChecksumIsSync = { 0x80, 0x32 };

// Cases that damage a frame, or send one not to be delivered, put a good frame after it, so the
// expected lists also show that the receiver has recovered. The frame numbered 0 comes first on a
// fresh link because a remembered sequence starting at 0 would make it look like a repeat.
TEST(SiriusLinkReceive, Table)
{
    const Bytes m1 = { 0x80, 0x00, 0x01 };
    const Bytes m2 = { 0x80, 0x00, 0x02 };
    const ReceiveCase cases[] = {
        { "first frame after initialisation taken, even numbered 0", wire(0, 0, 0, m1), { m1 }, ack(0, 0) },
        { "stuffed data, length and checksum read back unchanged", wire(1, 7, 0, kSpecial), { kSpecial }, ack(1, 7) },
        { "checksum byte equal to the sync is stuffed", wire(0, 1, 0, kChecksumIsSync), { kChecksumIsSync },
            ack(0, 1) },
        { "a repeat is acknowledged, delivered once", cat({ wire(0, 5, 0, m1), wire(0, 5, 0, m1) }), { m1 },
            cat({ ack(0, 5), ack(0, 5) }) },
        { "module 2 acknowledged, not delivered", cat({ wire(2, 1, 0, m1), wire(0, 2, 0, m2) }), { m2 },
            cat({ ack(2, 1), ack(0, 2) }) },
        { "bad checksum NACKed and dropped", [&] {
              Bytes f = wire(0, 3, 0, m1);
              // The frame's bytes before the checksum sum to 0x12E, so the checksum is 0xD2 and
              // becomes 0xD3 here. Neither value needs stuffing, so the flip damages the checksum
              // and nothing else.
              f.back() ^= 0x01;
              return cat({ f, wire(0, 4, 0, m2) });
          }(),
            { m2 }, cat({ wire(0, 3, sirius::OP_NACKCHECKSUM, {}), ack(0, 4) }) },
        { "resync mid-frame drops the partial frame",
            cat({ prefix(wire(0, 1, 0, m1), 7), wire(0, 2, 0, m2) }), { m2 },
            ack(0, 2) },
        { "a bad escape drops the partial frame", cat({ { 0xA4, 0x03, 0x00, 0x01, 0x00, 0x03, 0x80, 0x1B, 0x00 },
                                                        { 0x01, 0x55 }, wire(0, 2, 0, m2) }),
            { m2 }, ack(0, 2) },
        { "wrong frame type ignored", cat({ { 0xA4, 0x04, 0x00, 0x01, 0x00, 0x01, 0x80 }, wire(0, 2, 0, m2) }),
            { m2 }, ack(0, 2) },
        { "unknown op dropped without an answer", cat({ wire(0, 1, 0x42, m1), wire(0, 2, 0, m2) }), { m2 },
            ack(0, 2) },
        { "acknowledgement frames are not delivered", cat({ ack(0, 9), wire(0, 1, 0, m1) }), { m1 }, ack(0, 1) },
        { "noise before the sync ignored", cat({ { 0x00, 0x1B, 0x53, 0x03 }, wire(0, 1, 0, m1) }), { m1 },
            ack(0, 1) },
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        SiriusLink link;
        for (uint8_t b : c.in)
            link.receive(b);
        EXPECT_EQ(delivered(link), c.messages);
        EXPECT_EQ(drain(link), c.out);
        // Must come after delivered(), which pops the messages. Anything still counted here would
        // be bytes left behind by a dropped or partial frame.
        EXPECT_EQ(link.ring_used(), 0u);
    }
}

TEST(SiriusLinkReceive, AckSlotsFullDropsFurtherAcks)
{
    SiriusLink link;
    // No drain inside the loop: the acknowledgements have to pile up. Two are held and the third
    // is lost, yet all three messages stay in the ring.
    for (uint8_t seq = 1; seq <= 3; ++seq) {
        for (uint8_t b : wire(0, seq, 0, { 0x80, 0x00, seq }))
            link.receive(b);
    }
    EXPECT_EQ(link.frames_waiting(), 3u);
    EXPECT_EQ(drain(link), cat({ ack(0, 1), ack(0, 2) }));
}

// A message takes its length plus 2 bytes in the ring. Two of 100 use 204, and a third would need
// 306 of 257. The 3-byte one brings it to 209, the pop takes it down to 107, and the next big one
// makes it 209 again.
TEST(SiriusLinkReceive, FullRingNacksBusyAndRecoversOnceRead)
{
    SiriusLink link;
    const Bytes big(100, 0x55);
    uint8_t seq = 1;
    auto feed = [&](const Bytes& data) {
        for (uint8_t b : wire(0, seq, 0, data))
            link.receive(b);
        // The number moves on even after a refusal, so no later frame can be taken for a repeat.
        // Draining on each call keeps the acknowledgement slots free and returns the answer to
        // this frame alone.
        ++seq;
        return drain(link);
    };
    EXPECT_EQ(feed(big), ack(0, 1));
    EXPECT_EQ(feed(big), ack(0, 2));
    // 204 of 257 bytes used: the third does not fit.
    EXPECT_EQ(feed(big), wire(0, 3, sirius::OP_NACKBUSY, {}));
    EXPECT_FALSE(link.overflow());
    EXPECT_EQ(link.frames_waiting(), 2u);
    EXPECT_EQ(link.ring_used(), 204u);
    // A small one still fits beside them.
    EXPECT_EQ(feed({ 0x80, 0x00, 0x07 }), ack(0, 4));
    link.pop();
    // Once one is read, a big one fits again and the next frame is not
    // refused for an old overflow.
    EXPECT_EQ(feed(big), ack(0, 5));
    EXPECT_EQ(feed({ 0x80, 0x00, 0x08 }), ack(0, 6));
    std::vector<Bytes> got = delivered(link);
    // The first big message was popped and the third was refused, so four of the six remain, in
    // order of arrival.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(got[1], (Bytes { 0x80, 0x00, 0x07 }));
    EXPECT_EQ(got[2], big);
    EXPECT_EQ(got[3], (Bytes { 0x80, 0x00, 0x08 }));
}

TEST(SiriusLinkReceive, RingWrapsAt257)
{
    SiriusLink link;
    // Messages of 7 + 2 ring bytes: 257 is not a multiple, so the frames
    // straddle the wrap at every position in turn.
    for (unsigned i = 0; i < 300; ++i) {
        // The counter's low and high bytes keep all 300 messages distinct, so a stale one read
        // back would show. 257 is 28 times 9 plus 5 and shares no factor with 9, so 257 messages
        // are enough to start at each offset once. The sequence passes from 255 to 0 on the way.
        Bytes m = { 0x80, 0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xA4, 0x1B, 0x33 };
        for (uint8_t b : wire(0, static_cast<uint8_t>(i + 1), 0, m))
            link.receive(b);
        drain(link);
        std::vector<Bytes> got = delivered(link);
        ASSERT_EQ(got.size(), 1u) << i;
        ASSERT_EQ(got[0], m) << i;
    }
}

TEST(SiriusLinkSend, FrameOnTheLine)
{
    SiriusLink link;
    const Bytes message = { 0x00, 0x08, 0xA4, 0x1B };
    ASSERT_TRUE(link.send(0, message.data(), message.size()));
    const Bytes out = drain(link);
    // Sequence 1, the checksum over the sync too.
    EXPECT_EQ(out, wire(0, 1, 0, message));
    // Worked through: the bytes before the checksum sum to 0x173, the checksum is 0x8D, and the
    // total is 0x200, whose low byte is 0.
    const Bytes raw = test::raw_frame(0, 1, 0, message);
    unsigned sum = 0;
    for (uint8_t b : raw)
        sum += b;
    EXPECT_EQ(sum & 0xFF, 0u);
    EXPECT_EQ(link.slot_state(), SiriusLink::SLOT_WAITING);
    // The slot is busy until the acknowledgement.
    EXPECT_FALSE(link.send(0, message.data(), message.size()));
    for (uint8_t b : ack(0, 2))
        link.receive(b); // not ours
    EXPECT_EQ(link.slot_state(), SiriusLink::SLOT_WAITING);
    for (uint8_t b : ack(0, 1))
        link.receive(b);
    EXPECT_EQ(link.slot_state(), SiriusLink::SLOT_FREE);
    EXPECT_EQ(link.timer(), 0u);
    EXPECT_TRUE(link.send(0, message.data(), message.size()));
    // Sequence 2 shows that the send refused while the slot was busy did not use up a number.
    EXPECT_EQ(drain(link), wire(0, 2, 0, message));
}

// The accepted range is checked at its edges: 41 bytes and 1 byte are refused, 40 are taken. The
// last send also shows that a refusal leaves the slot free.
TEST(SiriusLinkSend, RefusesEmptyAndOverlongMessages)
{
    SiriusLink link;
    const Bytes big(41, 0x01);
    EXPECT_FALSE(link.send(0, big.data(), big.size()));
    EXPECT_FALSE(link.send(0, big.data(), 1));
    EXPECT_TRUE(link.send(0, big.data(), 40));
}

TEST(SiriusLinkSend, AcksGoBeforeQueuedData)
{
    SiriusLink link;
    const Bytes message = { 0x40, 0x18 };
    // The data is queued first and nothing is drained before the frame arrives, so both wait
    // together and the order on the line is the link's choice.
    ASSERT_TRUE(link.send(0, message.data(), message.size()));
    for (uint8_t b : wire(0, 9, 0, { 0x80, 0x00, 0x01 }))
        link.receive(b);
    EXPECT_EQ(drain(link), cat({ ack(0, 9), wire(0, 1, 0, message) }));
}

// What happens to the one data frame on each event, as the number of times
// it went out and the slot's state afterwards.
struct ResendCase {
    const char* name;
    const char* events; // t: 10 ticks, c: NACKCHECKSUM, b: NACKBUSY, a: ACK
    // Includes the first transmission, so it is one more than retries in each case.
    int sent;
    uint8_t state;
    // Read after the last event. A slot that has been released still shows the count it reached.
    uint8_t retries;
};

TEST(SiriusLinkSend, ResendsCountOnce)
{
    const ResendCase cases[] = {
        { "no acknowledgement: four times in all, then released", "tttt", 4, SiriusLink::SLOT_FREE, 3 },
        { "three time-outs leave the last one waiting", "ttt", 4, SiriusLink::SLOT_WAITING, 3 },
        { "NACKCHECKSUM resends at once", "c", 2, SiriusLink::SLOT_WAITING, 1 },
        { "checksum NACKs and time-outs share the three resends", "ctct", 4, SiriusLink::SLOT_FREE, 3 },
        { "three checksum NACKs, then the fourth releases", "cccc", 4, SiriusLink::SLOT_FREE, 3 },
        { "NACKBUSY restarts the wait without a resend", "bbbt", 2, SiriusLink::SLOT_WAITING, 1 },
        { "acknowledged after a resend", "ta", 2, SiriusLink::SLOT_FREE, 1 },
    };
    for (const ResendCase& c : cases) {
        SCOPED_TRACE(c.name);
        SiriusLink link;
        const Bytes message = { 0x00, 0x02, 0x00 };
        ASSERT_TRUE(link.send(0, message.data(), message.size()));
        const Bytes frame = wire(0, 1, 0, message);
        int sent = 0;
        // Cuts the output into whole frames and counts them. Each must equal the first one, so a
        // resend keeps sequence 1 instead of taking a new number.
        auto flush = [&] {
            Bytes out = drain(link);
            for (size_t i = 0; i + frame.size() <= out.size(); i += frame.size()) {
                EXPECT_EQ(Bytes(out.begin() + i, out.begin() + i + frame.size()), frame);
                ++sent;
            }
        };
        flush();
        for (const char* e = c.events; *e; ++e) {
            switch (*e) {
            case 't':
                // The timer counts down. After nine ticks it must read 1, which also shows that an
                // earlier resend or NACKBUSY set it back to the full ten.
                for (int i = 0; i < 9; ++i)
                    link.tick();
                flush();
                EXPECT_EQ(link.timer(), 1u); // nothing before the tenth tick
                link.tick();
                break;
            case 'c':
                for (uint8_t b : wire(0, 1, sirius::OP_NACKCHECKSUM, {}))
                    link.receive(b);
                break;
            case 'b':
                // Five ticks run the timer down first, otherwise the restart could not be seen.
                // Three of these events make 15 ticks, more than one full wait, and still cause no
                // resend.
                for (int i = 0; i < 5; ++i)
                    link.tick();
                for (uint8_t b : wire(0, 1, sirius::OP_NACKBUSY, {}))
                    link.receive(b);
                EXPECT_EQ(link.timer(), SiriusLink::kAckTicks);
                break;
            case 'a':
                for (uint8_t b : ack(0, 1))
                    link.receive(b);
                break;
            }
            flush();
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(link.slot_state(), c.state);
        EXPECT_EQ(link.retry_count(), c.retries);
    }
}

TEST(SiriusLinkSend, InitialiseForgetsEverything)
{
    SiriusLink link;
    const Bytes message = { 0x00, 0x02, 0x00 };
    ASSERT_TRUE(link.send(0, message.data(), message.size()));
    for (uint8_t b : wire(0, 4, 0, { 0x80, 0x00, 0x01 }))
        link.receive(b);
    // At this point a data frame and an acknowledgement are waiting to go out and one message
    // waits to be read. All of them must be gone afterwards.
    link.initialise();
    EXPECT_FALSE(link.has_output());
    EXPECT_EQ(link.frames_waiting(), 0u);
    EXPECT_EQ(link.slot_state(), SiriusLink::SLOT_FREE);
    // The same sequence as before is new after initialisation.
    for (uint8_t b : wire(0, 4, 0, { 0x80, 0x00, 0x01 }))
        link.receive(b);
    EXPECT_EQ(link.frames_waiting(), 1u);
}

} // namespace
