// The NMEA 2000 stack on a fake CAN layer, with the 10 ms tick called by hand.
#include "lib/n2k/kvnmea2k.h"
#include "lib/n2k/kvnmea2k_reset.h"
#include "tests/lib/n2k/n2k_test_util.h"

#include <gtest/gtest.h>
#include <map>

using n2k_test::id;
using n2k_test::push_fast;
using n2k_test::with_pgn;
using n2k_test::written;

namespace {

// Bit 20 is set, so the number needs the full 21 bits of its field: 0x1004D2 gives NAME bytes D2
// 04 and the low bits 10 in byte 2.
constexpr uint32_t UNIQUE = 0x100000 + 1234;

kvNmea2KName make_name(uint32_t unique)
{
    kvNmea2KName n;
    // Bits that no kvNameSet call below touches must be zero, because tests compare the NAME byte
    // for byte with what was sent.
    memset(&n, 0, sizeof n);
    kvNameSet(&n, KV_NAME_ID_NUMBER, unique);
    kvNameSet(&n, KV_NAME_MAN_CODE, 1851);
    kvNameSet(&n, KV_NAME_ECU_INST, 2);
    kvNameSet(&n, KV_NAME_FUNC_INST, 9);
    kvNameSet(&n, KV_NAME_FUNCTION, 130);
    kvNameSet(&n, KV_NAME_DEV_CLASS, 125);
    kvNameSet(&n, KV_NAME_DC_INST, 3);
    kvNameSet(&n, KV_NAME_IND_GROUP, 4);
    kvNameSet(&n, KV_NAME_SCA, 1);
    return n;
}

// The claim delays the stack must draw, from the same generator seeded with the unique number.
struct Delays {
    uint32_t seed;
    // Steps the generator, then scales bits 16 to 23 to 0..14 ticks: 255 * 15 >> 8 = 14, or 140 ms
    // at most. Seeded with UNIQUE, the first step gives 0xF4B639A3, so 0xB6 = 182 and 182 * 15 >>
    // 8 = 10 ticks. The unsigned 32-bit wrap is part of the sequence.
    unsigned next()
    {
        seed = seed * 1103515245u + 12345u;
        return (((seed >> 16) & 0xFF) * 15) >> 8;
    }
};

// Fixture that drives one node on handle 0; stack time moves only when tick is called. Many tests
// start with claim, which leaves the node holding its address and the write record empty. Helpers
// with ASSERT_ macros must return void, as GoogleTest requires; helpers that return a value have
// to use EXPECT_ for their checks.
class Stack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stack and the fake both outlive a test, so both are put back before the stack is
        // initialised for the next one.
        kvResetNmea2K();
        fake_can::reset();
        kvInitNmea2K();
        name = make_name(UNIQUE);
    }

    void open(kvNad start = 5)
    {
        // Starts at 7 so that the check for 0 proves the call wrote the handle.
        kvN2KHandle h = 7;
        ASSERT_EQ(kvOpenNmea2K(1, start, &name, &h), KV_NMEA_OK);
        ASSERT_EQ(h, 0);
    }
    void process() { kvProcessNmea2KMessages(0); }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            kvUpdateNmea2KTimers();
    }
    // Ticks and processes until the claim frame is out (the node waits for objections).
    void until_claim_sent()
    {
        // The claim delay is at most 14 ticks, so 40 rounds are ample; the bound just keeps a
        // silent stack from hanging the test. process comes first because the delay is drawn
        // there, not in tick.
        for (int i = 0; i < 40 && fake_can::state().tx.empty(); ++i) {
            process();
            tick();
        }
        ASSERT_FALSE(fake_can::state().tx.empty());
    }
    void claim(kvNad start = 5)
    {
        open(start);
        until_claim_sent();
        // 254 means no address and 255 a claim still under way, so the loop runs until a real
        // address is held. That takes 26 ticks after the claim went out.
        for (int i = 0; i < 40 && kvCurrentNmea2KNad(0) >= 254; ++i) {
            tick();
            process();
        }
        ASSERT_EQ(kvCurrentNmea2KNad(0), start);
        // Drops the node's own claim so that a test sees just the frames it causes afterwards.
        fake_can::take_tx();
    }
    // Messages waiting in the receive queue, handed back to the stack at once.
    std::vector<n2k::Message> received()
    {
        std::vector<n2k::Message> out;
        kvNmea2KMsg* m = nullptr;
        while (kvGetNextNmea2KMessage(0, &m) == KV_NMEA_OK) {
            n2k::Message copy;
            copy.pgn = kvIdPgn(m->msgId);
            copy.destination = kvIdDestination(m->msgId);
            copy.source = m->sourceAddr;
            copy.priority = m->priority;
            // The bytes are copied before the free below, since the object and its buffer belong
            // to the stack again after that.
            copy.data.assign(m->data, m->data + m->lengthUsed);
            out.push_back(copy);
            EXPECT_EQ(kvFreeNmea2KRxMsgObject(0, &m), KV_NMEA_OK);
            EXPECT_EQ(m, nullptr);
        }
        return out;
    }
    // How many objects of a kind can be taken right now (all given back afterwards).
    int free_objects(kvByte kind)
    {
        // Serves as a leak check: it draws objects until the stack refuses, then returns them.
        // With nothing held or queued the pools give 16 single-frame and 64 fast-packet objects; a
        // lower count means one was not given back.
        std::vector<kvNmea2KMsg*> held;
        kvNmea2KMsg* m = nullptr;
        while (kvGetNmea2KTxMsgObject(0, kind, &m) == KV_NMEA_OK)
            held.push_back(m);
        for (kvNmea2KMsg* h : held)
            kvFreeNmea2KRxMsgObject(0, &h);
        return static_cast<int>(held.size());
    }
    // Fills a fast-packet object but does not send it. The caller must pass it to a send, which
    // takes the object over even when it refuses it and sets the caller's pointer to null.
    kvNmea2KMsg* fast_object(uint32_t msgid, int priority, const std::vector<uint8_t>& payload)
    {
        kvNmea2KMsg* m = nullptr;
        EXPECT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_FAST_PACKET, &m), KV_NMEA_OK);
        m->msgId.whole = msgid;
        m->priority = static_cast<kvByte>(priority);
        m->lengthUsed = static_cast<kvUnt16>(payload.size());
        // memcpy must not get the null pointer that an empty vector may return, even for a length
        // of 0.
        if (!payload.empty())
            memcpy(m->data, payload.data(), payload.size());
        return m;
    }
    // A contender's NAME: lower or higher than ours when compared from byte 7
    // down, with byte 0 moved the other way so that the order of comparison shows.
    std::vector<uint8_t> contender(int relation)
    {
        std::vector<uint8_t> c = n2k_test::bytes_of(name);
        // With our byte 7 at 0xC3 and byte 0 at 0xD2, relation -1 gives 0xC2 and 0xD3: lower by
        // the top byte, yet higher for a comparison that began at byte 0. Relation 0 leaves the
        // NAME identical.
        c[7] = static_cast<uint8_t>(c[7] + relation);
        c[0] = static_cast<uint8_t>(c[0] - relation);
        return c;
    }

    // Loses every address from the current one on; returns the addresses
    // claimed in order, and the ticks from the last loss to the cannot-claim.
    std::vector<int> lose_everything(unsigned* ticks_to_cannot_claim)
    {
        std::vector<uint8_t> winner = contender(-1);
        std::vector<int> claimed;
        unsigned ticks_since_loss = 0;
        // The bound ends the loop if the node never gives up. The tick count is written only when
        // a frame from 254 is seen.
        for (int round = 0; round < 5000; ++round) {
            process();
            for (const kvRawCanMsg& f : fake_can::take_tx()) {
                int sa = static_cast<int>(f.msgID & 0xFF);
                claimed.push_back(sa);
                if (sa == 254) {
                    *ticks_to_cannot_claim = ticks_since_loss;
                    return claimed;
                }
                // Objects to the claim from the same address with a lower NAME, so a following
                // process call loses that address. The count restarts here and so ends up holding
                // the ticks since the last objection.
                fake_can::push(id(6, 60928, 255, sa), winner);
                ticks_since_loss = 0;
            }
            // Unread claims would use up the 16 single-frame objects long before the 252 addresses
            // are lost.
            received(); // the user reads the other node's claims
            tick();
            ++ticks_since_loss;
        }
        return claimed;
    }

    kvNmea2KName name;
};

std::vector<uint8_t> payload_of(size_t n)
{
    // The factor 7 is odd, so the first 256 bytes all differ (1, 8, 15, ...): a lost, repeated or
    // swapped frame changes the payload and shows in a comparison.
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + 1);
    return p;
}

// ---- Opening and argument checks -------------------------------------------

TEST_F(Stack, StatusCodesOfTheCallsBeforeAndAroundOpening)
{
    // Undoes the kvInitNmea2K of SetUp. Until it runs again the calls report NOT_INITIALISED;
    // between it and an open, asking for an object reports BAD_HANDLE.
    kvResetNmea2K();
    kvN2KHandle h;
    EXPECT_EQ(kvOpenNmea2K(1, 5, &name, &h), KV_NMEA_NOT_INITIALISED);
    kvNmea2KMsg* m = nullptr;
    EXPECT_EQ(kvGetNmea2KTxMsgObject(0, 2, &m), KV_NMEA_NOT_INITIALISED);
    kvInitNmea2K();
    EXPECT_EQ(kvGetNmea2KTxMsgObject(0, 2, &m), KV_NMEA_BAD_HANDLE);
    EXPECT_EQ(kvCurrentNmea2KNad(0), 254);
    EXPECT_EQ(kvComplexReqAckCmdSequence(0), nullptr);
    // 251 is the highest start address, so 252 is refused. The check on opens below shows that bad
    // arguments are turned away before the CAN channel is touched.
    EXPECT_EQ(kvOpenNmea2K(1, 252, &name, &h), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(kvOpenNmea2K(1, 5, nullptr, &h), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(kvOpenNmea2K(1, 5, &name, nullptr), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(fake_can::state().opens, 0);

    open();
    EXPECT_EQ(kvOpenNmea2K(1, 5, &name, &h), KV_NMEA_ALREADY_OPEN);
    EXPECT_EQ(kvGetNmea2KTxMsgObject(1, 2, &m), KV_NMEA_BAD_HANDLE);
    EXPECT_EQ(kvGetNmea2KTxMsgObject(0, 3, &m), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(kvGetNextNmea2KMessage(0, &m), KV_NMEA_RX_EMPTY);
    // 255 marks a claim in progress; before the open the same call gave 254 for no address.
    EXPECT_EQ(kvCurrentNmea2KNad(0), 255);
    EXPECT_NE(kvComplexReqAckCmdSequence(0), nullptr);
    EXPECT_EQ(kvMessageType(nullptr), 0);
}

TEST_F(Stack, CanLayerFailuresArePassedThroughAndTheChannelClosedAgain)
{
    kvN2KHandle h;
    fake_can::state().open_status = KV_CAN_ERR_OPEN;
    EXPECT_EQ(kvOpenNmea2K(1, 5, &name, &h), KV_CAN_ERR_OPEN);
    // A channel that did not open must not be closed. When the timing call fails after a good
    // open, exactly one close is due.
    EXPECT_EQ(fake_can::state().closes, 0);

    fake_can::state().open_status = 0;
    fake_can::state().timing_status = KV_CAN_ERR_PARAM;
    // That this call gets as far as the timing error, and not to ALREADY_OPEN, shows that the
    // failed open above left the handle free.
    EXPECT_EQ(kvOpenNmea2K(1, 5, &name, &h), KV_CAN_ERR_PARAM);
    EXPECT_EQ(fake_can::state().closes, 1);
    EXPECT_EQ(kvCurrentNmea2KNad(0), 254);
    process();
    EXPECT_TRUE(fake_can::state().tx.empty());
}

TEST(NameLayout, FieldsSitWhereTheBusExpectsThem)
{
    kvNmea2KName n = make_name(0x1ABCDE);
    // Unique number: bytes 0, 1 and the low 5 bits of byte 2; manufacturer code above it.
    EXPECT_EQ(n.whole.bytes[0], 0xDE);
    EXPECT_EQ(n.whole.bytes[1], 0xBC);
    // 1851 & 7 = 3 goes into bits 5 to 7 and gives 0x7A; the remaining 1851 >> 3 = 231 fills byte
    // 3.
    EXPECT_EQ(n.whole.bytes[2], (0x1A | (1851 & 7) << 5));
    EXPECT_EQ(n.whole.bytes[3], 1851 >> 3);
    EXPECT_EQ(n.whole.bytes[4], 2 | 9 << 3);
    EXPECT_EQ(n.whole.bytes[5], 130);
    // The device class sits in the upper seven bits, 125 << 1 = 250, and bit 0 stays clear.
    EXPECT_EQ(n.whole.bytes[6], 125 << 1);
    EXPECT_EQ(n.whole.bytes[7], 3 | 4 << 4 | 0x80);
    EXPECT_EQ(kvNameGet(&n, KV_NAME_ID_NUMBER), 0x1ABCDEu);
    EXPECT_EQ(kvNameGet(&n, KV_NAME_MAN_CODE), 1851u);
    kvNameSet(&n, KV_NAME_ID_NUMBER, 0xFFFFFFFF); // cut to 21 bits
    EXPECT_EQ(kvNameGet(&n, KV_NAME_MAN_CODE), 1851u);
}

// ---- Address claim -----------------------------------------------------------

TEST_F(Stack, ClaimWaitsItsRandomDelayAndTheAddressIsUsableOnlyAfterTheObjectionWait)
{
    open();
    Delays delays { UNIQUE };
    unsigned delay = delays.next();
    process(); // draws the delay
    // Two process calls per tick show that the delay counts ticks and not calls. For UNIQUE it is
    // 10 ticks.
    for (unsigned t = 0; t < delay; ++t) {
        process();
        process();
        EXPECT_TRUE(fake_can::state().tx.empty()) << "claim before its delay, tick " << t;
        EXPECT_EQ(kvCurrentNmea2KNad(0), 255);
        tick();
    }
    process();
    process();
    auto claims = written();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].pgn, 60928u);
    EXPECT_EQ(claims[0].priority, 6);
    EXPECT_EQ(claims[0].destination, 255);
    EXPECT_EQ(claims[0].source, 5);
    EXPECT_EQ(claims[0].data, n2k_test::bytes_of(name));

    kvNmea2KMsg* m = nullptr;
    // 25 ticks, or 250 ms, after the claim the address is still not usable; the single tick
    // further down is the 26th and releases it.
    for (int t = 0; t < 25; ++t) {
        tick();
        process();
        ASSERT_EQ(kvCurrentNmea2KNad(0), 255) << "after " << t + 1 << " ticks";
    }
    ASSERT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_FAST_PACKET, &m), KV_NMEA_OK);
    kvByte seq = 0;
    // A send during the claim is refused but still takes the object, hence the null pointer.
    EXPECT_EQ(kvSendNmea2KFastPacket(0, &m, &seq), KV_NMEA_CLAIMING);
    EXPECT_EQ(m, nullptr);
    tick();
    process();
    EXPECT_EQ(kvCurrentNmea2KNad(0), 5);
}

struct Contention {
    const char* what;
    bool holding; // the node already holds its address
    int relation; // contender's NAME: -1 lower, 0 identical, +1 higher
    kvNad next_claim_sa; // source of the node's next claim
};

class StackContention : public Stack, public ::testing::WithParamInterface<Contention> { };

// The lower NAME wins. A holder that wins repeats its claim from 5 and keeps the address; a node
// still claiming repeats it too but stays at 255, as its wait is not over. A loser moves on to 6
// and must wait there, so it also reads 255. An identical NAME counts as a loss.
TEST_P(StackContention, ContendingClaimForTheOwnAddress)
{
    const Contention& c = GetParam();
    if (c.holding) {
        claim();
    } else {
        open();
        until_claim_sent();
        fake_can::take_tx();
    }
    fake_can::push(id(6, 60928, 255, 5), contender(c.relation));
    // There is no tick here: the answer to a contender must not depend on a delay.
    for (int i = 0; i < 4; ++i)
        process();
    auto claims = with_pgn(written(), 60928);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].source, c.next_claim_sa);
    EXPECT_EQ(claims[0].data, n2k_test::bytes_of(name));
    bool keeps = c.holding && c.next_claim_sa == 5;
    EXPECT_EQ(kvCurrentNmea2KNad(0), keeps ? 5 : 255);
    // The contender's claim still reaches the user.
    auto rx = with_pgn(received(), 60928);
    EXPECT_EQ(rx.size(), 1u);
}

// The last argument names each case after its what field, so these strings may hold only letters,
// digits and underscores and must differ within a suite.
INSTANTIATE_TEST_SUITE_P(Claims, StackContention,
    ::testing::Values(Contention { "claiming_lower_contender_wins", false, -1, 6 },
        Contention { "claiming_higher_contender_loses", false, +1, 5 },
        Contention { "claiming_identical_name_loses", false, 0, 6 },
        Contention { "holding_lower_contender_wins", true, -1, 6 },
        Contention { "holding_higher_contender_loses", true, +1, 5 },
        Contention { "holding_identical_name_loses", true, 0, 6 }),
    [](const ::testing::TestParamInfo<Contention>& info) { return std::string(info.param.what); });

TEST_F(Stack, LosingEveryAddressWrapsAfter251AndEndsInCannotClaim)
{
    open(251);
    unsigned delay = 0;
    auto claimed = lose_everything(&delay);
    // 252 claims for the addresses 0 to 251, then one frame from 254 to say that none is left.
    ASSERT_EQ(claimed.size(), 253u);
    EXPECT_EQ(claimed[0], 251);
    EXPECT_EQ(claimed[1], 0);
    EXPECT_EQ(claimed[251], 250);
    EXPECT_EQ(claimed[252], 254);
    // The objection is read one tick after it is queued and the delay is at most 14 ticks: 1 + 14
    // = 15.
    EXPECT_LE(delay, 15u) << "cannot-claim comes after a random delay of at most 140 ms";
    EXPECT_EQ(kvCurrentNmea2KNad(0), 254);

    kvNmea2KMsg* m = nullptr;
    ASSERT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_SINGLE_FRAME, &m), KV_NMEA_OK);
    m->lengthUsed = 8;
    // The refused send gives its object back, so the pool count below is full again.
    EXPECT_EQ(kvSendNmea2KSingleFrame(0, &m), KV_NMEA_NO_ADDRESS);
    EXPECT_EQ(free_objects(KV_MSG_SINGLE_FRAME), 16);
}

struct ClaimRequest {
    const char* what;
    bool cannot_claim;
    bool group_function;
};

class StackClaimRequest : public Stack, public ::testing::WithParamInterface<ClaimRequest> { };

TEST_P(StackClaimRequest, RequestForTheAddressClaimIsAnsweredWithAClaim)
{
    const ClaimRequest& c = GetParam();
    kvNad expected = 5;
    // lose_everything has already taken the cannot-claim frame off the record, so a frame from 254
    // found below is the answer to the request.
    if (c.cannot_claim) {
        open(5);
        unsigned delay;
        lose_everything(&delay);
        expected = 254;
    } else {
        claim();
    }
    if (c.group_function) {
        // Request for 60928, intervals "unchanged", one parameter: the manufacturer code.
        push_fast(id(3, 126208, 255, 40), 2,
            { 0x00, 0x00, 0xEE, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 1851 & 0xFF,
                1851 >> 8 });
    } else {
        fake_can::push(id(6, 59904, 255, 40), { 0x00, 0xEE, 0x00 });
    }
    // 20 rounds cover a random delay of up to 14 ticks and leave time for a surplus frame to show.
    for (int i = 0; i < 20; ++i) {
        process();
        tick();
    }
    auto out = written();
    ASSERT_EQ(out.size(), 1u) << "a claim and no acknowledgement";
    EXPECT_EQ(out[0].pgn, 60928u);
    EXPECT_EQ(out[0].source, expected);
    EXPECT_EQ(kvCurrentNmea2KNad(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Claims, StackClaimRequest,
    ::testing::Values(ClaimRequest { "holder_iso_request", false, false },
        ClaimRequest { "holder_group_function", false, true },
        ClaimRequest { "cannot_claim_iso_request", true, false },
        ClaimRequest { "cannot_claim_group_function", true, true }),
    [](const ::testing::TestParamInfo<ClaimRequest>& info) { return std::string(info.param.what); });

TEST_F(Stack, ShortClaimsAndRequestsDoNotDriveTheClaim)
{
    claim();
    // The bytes past the dlc would read as a lower NAME, or a request for 60928.
    struct {
        uint32_t pgn;
        int dlc;
        std::vector<uint8_t> data;
    } cases[] = {
        { 60928, 0, std::vector<uint8_t>(8, 0) },
        { 60928, 7, std::vector<uint8_t>(8, 0) },
        { 59904, 2, { 0x00, 0xEE, 0x00 } },
    };
    for (const auto& c : cases) {
        // Built by hand because push takes the dlc from the data size, and here the two must
        // differ.
        kvRawCanMsg f;
        memset(&f, 0, sizeof f);
        f.msgType = KV_CAN_MSG_EXT;
        f.msgID = id(6, c.pgn, 255, c.pgn == 60928 ? 5 : 40);
        f.dlc = static_cast<kvByte>(c.dlc);
        memcpy(f.data, c.data.data(), c.data.size());
        fake_can::push_frame(f);
        for (int i = 0; i < 20; ++i) {
            process();
            tick();
        }
        EXPECT_TRUE(fake_can::take_tx().empty()) << c.pgn << " dlc " << c.dlc;
        EXPECT_EQ(kvCurrentNmea2KNad(0), 5) << c.pgn << " dlc " << c.dlc;
        EXPECT_EQ(received().size(), 1u) << "still delivered";
    }
}

TEST_F(Stack, ChangedNameIsAnnouncedAtOnce)
{
    claim();
    kvNmea2KName other = make_name(UNIQUE + 1);
    EXPECT_EQ(kvChangeName(0, &other), KV_NMEA_OK);
    // One call without a tick: the new NAME goes out with no random delay, and the node keeps
    // address 5 instead of waiting through a fresh claim.
    process();
    auto out = written();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, n2k_test::bytes_of(other));
    EXPECT_EQ(kvCurrentNmea2KNad(0), 5);
}

struct GroupRequest {
    const char* what;
    bool addressed;
    std::vector<uint8_t> tail; // from byte 4 on: intervals, count, parameters
    bool claims;
    std::vector<uint8_t> ack; // empty: no acknowledgement
};

class StackGroupRequest : public Stack, public ::testing::WithParamInterface<GroupRequest> { };

// The request starts with function 0x00 and PGN 60928 as 00 EE 00. A claim goes out if the
// intervals are acceptable and the parameters equal the node's NAME fields; otherwise an addressed
// request gets an acknowledgement and a broadcast gets silence.
TEST_P(StackGroupRequest, GroupFunctionRequestForTheAddressClaim)
{
    const GroupRequest& c = GetParam();
    claim();
    std::vector<uint8_t> req = { 0x00, 0x00, 0xEE, 0x00 };
    req.insert(req.end(), c.tail.begin(), c.tail.end());
    push_fast(id(3, 126208, c.addressed ? 5 : 255, 40), 1, req);
    process();
    process();
    auto out = written();
    EXPECT_EQ(with_pgn(out, 60928).size(), c.claims ? 1u : 0u);
    auto acks = with_pgn(out, 126208);
    if (c.ack.empty()) {
        EXPECT_TRUE(acks.empty());
        return;
    }
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].destination, 40);
    EXPECT_EQ(acks[0].priority, 3);
    EXPECT_EQ(acks[0].data, c.ack);
}

// 1851 = 0x73B is sent low byte first, as 3B 07.
const uint8_t MAN_LO = 1851 & 0xFF, MAN_HI = 1851 >> 8;

// An acknowledgement starts with 02 and the PGN. The upper half of the next byte is the code for
// the intervals, 0x30 for 1000 ms (E8 03). Then come the parameter count and a half-byte code for
// each, lower half first, an unused half being F: 0x30 means the first matches and the second has
// code 3, 0xF1 that the only one has code 1. A count of 200 is cut to the 2 parameters present,
// and the second, one byte short, gets code 1.
INSTANTIATE_TEST_SUITE_P(Claims, StackGroupRequest,
    ::testing::Values(
        GroupRequest { "all_match_offset_0000", true,
            { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 2, 0x02, MAN_LO, MAN_HI, 0x05, 130 }, true, {} },
        GroupRequest { "all_match_offset_ffff_broadcast", false,
            { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0x03, 2, 0x04, 9, 0x09, 4 }, true, {} },
        GroupRequest { "one_mismatch_addressed", true,
            { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 2, 0x02, MAN_LO, MAN_HI, 0x05, 131 }, false,
            { 0x02, 0x00, 0xEE, 0x00, 0x00, 0x02, 0x30 } },
        GroupRequest { "one_mismatch_broadcast", false, { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 1, 0x05, 131 },
            false, {} },
        GroupRequest { "interval_1000ms", true, { 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 1, 0x05, 130 }, false,
            { 0x02, 0x00, 0xEE, 0x00, 0x30, 0x01, 0xF0 } },
        GroupRequest { "unique_number_is_not_compared", true,
            { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 1, 0x01, 0xD2, 0x04, 0x10 }, false,
            { 0x02, 0x00, 0xEE, 0x00, 0x00, 0x01, 0xF1 } },
        GroupRequest { "count_beyond_the_message_is_cut", true,
            { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 200, 0x05, 130, 0x02, MAN_LO }, false,
            { 0x02, 0x00, 0xEE, 0x00, 0x00, 0x02, 0x10 } }),
    [](const ::testing::TestParamInfo<GroupRequest>& info) { return std::string(info.param.what); });

// ---- Receive filter ------------------------------------------------------------

struct FilterCase {
    const char* what;
    bool claimed; // the node holds address 5
    uint32_t identifier;
    std::vector<uint8_t> data;
    bool queued;
};

class StackFilter : public Stack, public ::testing::WithParamInterface<FilterCase> { };

// A node that is still claiming has no address of its own, so a request to 5 is dropped then while
// one to 255 is delivered. Once the address is held, the PGN must be watched and the destination
// must be 5 or 255.
TEST_P(StackFilter, OnlyWatchedPgnsForThisNodeReachTheUser)
{
    const FilterCase& c = GetParam();
    if (c.claimed)
        claim();
    else
        open();
    fake_can::push(c.identifier, c.data);
    process();
    EXPECT_EQ(received().size(), c.queued ? 1u : 0u);
}

// 127250, 61184 and 59392 are not watched: even an ISO acknowledgement sent to this node stays
// away from the user, whereas transport data on 60160 gets through.
INSTANTIATE_TEST_SUITE_P(Filter, StackFilter,
    ::testing::Values(
        FilterCase { "unwatched_broadcast", true, id(2, 127250, 255, 9), { 1, 2, 3, 4, 5, 6, 7, 8 }, false },
        FilterCase { "unwatched_pdu1_to_us", true, id(3, 61184, 5, 9), { 1, 2, 3, 4, 5, 6, 7, 8 }, false },
        FilterCase {
            "iso_ack_to_us", true, id(6, 59392, 5, 9), { 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xEE, 0 }, false },
        FilterCase { "request_to_us", true, id(6, 59904, 5, 9), { 0x14, 0xF0, 0x01 }, true },
        FilterCase { "request_to_other", true, id(6, 59904, 6, 9), { 0x14, 0xF0, 0x01 }, false },
        FilterCase { "request_to_us_while_claiming", false, id(6, 59904, 5, 9), { 0x14, 0xF0, 0x01 }, false },
        FilterCase {
            "global_request_while_claiming", false, id(6, 59904, 255, 9), { 0x14, 0xF0, 0x01 }, true },
        FilterCase { "transport_data_to_us", true, id(7, 60160, 5, 9), { 1, 2, 3, 4, 5, 6, 7, 8 }, true },
        FilterCase { "claim_of_another_node", true, id(6, 60928, 255, 9), { 1, 2, 3, 4, 5, 6, 7, 8 }, true }),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.what); });

TEST_F(Stack, StandardAndRemoteFramesAreNotNmea2000)
{
    claim();
    kvRawCanMsg f;
    memset(&f, 0, sizeof f);
    // A global request in an ordinary extended frame would be queued, so only the frame type can
    // be the reason it is dropped here. The second frame sets the extended flag as well, so the
    // remote flag must be tested by itself.
    f.msgID = id(6, 59904, 255, 9);
    f.dlc = 3;
    f.msgType = KV_CAN_MSG_STD;
    fake_can::push_frame(f);
    f.msgType = KV_CAN_MSG_EXT | KV_CAN_MSG_REMOTE;
    fake_can::push_frame(f);
    process();
    EXPECT_TRUE(received().empty());
}

TEST_F(Stack, ReceivedMessageKeepsTheDestinationAndCutsAnOverlongDlc)
{
    claim();
    kvRawCanMsg f;
    memset(&f, 0, sizeof f);
    f.msgType = KV_CAN_MSG_EXT;
    // Bit 31 must not show up in the result: what remains is PGN 59904 = 0xEA00 with destination 5
    // in its low byte, 0xEA05, while source and priority are split off. A dlc of 15 becomes a
    // length of 8, all that a frame can hold.
    f.msgID = 0x80000000u | id(6, 59904, 5, 9);
    f.dlc = 15;
    fake_can::push_frame(f);
    process();
    kvNmea2KMsg* m = nullptr;
    ASSERT_EQ(kvGetNextNmea2KMessage(0, &m), KV_NMEA_OK);
    EXPECT_EQ(m->msgId.whole, 0xEA05u);
    EXPECT_EQ(m->sourceAddr, 9);
    EXPECT_EQ(m->priority, 6);
    EXPECT_EQ(m->lengthUsed, 8);
    EXPECT_EQ(kvMessageType(m), KV_MSG_SINGLE_FRAME);
    kvFreeNmea2KRxMsgObject(0, &m);
}

TEST_F(Stack, SeventeenthHeldSingleFrameIsLostUntilOneIsGivenBack)
{
    claim();
    for (int i = 0; i < 17; ++i)
        fake_can::push(id(6, 59904, 255, 10 + i), { 0x14, 0xF0, 0x01 });
    process();
    std::vector<kvNmea2KMsg*> held;
    kvNmea2KMsg* m = nullptr;
    while (kvGetNextNmea2KMessage(0, &m) == KV_NMEA_OK)
        held.push_back(m);
    // Sources 10 to 26 arrive but only 16 objects exist, so 26 is lost and 25 is the last one
    // held. After one object is given back, the frame from 99 finds room again.
    ASSERT_EQ(held.size(), 16u);
    EXPECT_EQ(held.back()->sourceAddr, 25);
    kvFreeNmea2KRxMsgObject(0, &held.back());
    fake_can::push(id(6, 59904, 255, 99), { 0x14, 0xF0, 0x01 });
    process();
    auto rx = received();
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].source, 99);
    // Stops before the last entry, which was already given back above.
    for (size_t i = 0; i + 1 < held.size(); ++i)
        kvFreeNmea2KRxMsgObject(0, &held[i]);
    EXPECT_EQ(free_objects(KV_MSG_SINGLE_FRAME), 16);
}

// ---- Fast-packet reception -------------------------------------------------------

class StackFastRx : public Stack, public ::testing::WithParamInterface<size_t> { };

TEST_P(StackFastRx, PayloadOfEverySizeIsReassembled)
{
    claim();
    std::vector<uint8_t> payload = payload_of(GetParam());
    auto frames = n2k_test::fast_frames(3, payload);
    for (size_t i = 0; i < frames.size(); ++i) {
        fake_can::push(id(7, 130816, 255, 33), frames[i]);
        // Processing after each frame shows that nothing is delivered before the last one.
        process();
        if (i + 1 < frames.size()) {
            EXPECT_TRUE(received().empty()) << "complete after frame " << i;
        }
    }
    auto rx = received();
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].data, payload);
    EXPECT_EQ(rx[0].source, 33);
    EXPECT_EQ(rx[0].pgn, 130816u);
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);
}

// The sizes lie at the edges of the framing: the first frame holds 6 bytes and each later one 7,
// so 7 starts a second frame and 14 a third. 223 = 6 + 31 * 7 is the longest packet, 32 frames.
INSTANTIATE_TEST_SUITE_P(Sizes, StackFastRx, ::testing::Values(0, 1, 6, 7, 13, 14, 20, 222, 223));

TEST_F(Stack, InterleavedSendersOfOnePgnAreReassembledApart)
{
    claim();
    auto a = payload_of(30);
    auto b = std::vector<uint8_t>(25, 0xAB);
    auto fa = n2k_test::fast_frames(1, a);
    auto fb = n2k_test::fast_frames(1, b);
    // Same PGN and sequence from sources 20 and 21, a third sender with a lower key in between.
    for (size_t i = 0; i < fa.size() || i < fb.size(); ++i) {
        if (i < fb.size())
            fake_can::push(id(7, 130816, 255, 21), fb[i]);
        if (i == 1)
            push_fast(id(3, 126464, 255, 19), 0, payload_of(10));
        if (i < fa.size())
            fake_can::push(id(7, 130816, 255, 20), fa[i]);
    }
    process();
    auto rx = received();
    ASSERT_EQ(rx.size(), 3u);
    // b needs 4 frames and a needs 5, so they do not complete in the order of their sources; the
    // results are looked up by source instead.
    std::map<int, std::vector<uint8_t>> by_source;
    for (const auto& m : rx)
        by_source[m.source] = m.data;
    EXPECT_EQ(by_source[20], a);
    EXPECT_EQ(by_source[21], b);
    EXPECT_EQ(by_source[19], payload_of(10));
}

struct FastFault {
    const char* what;
    std::vector<int> order; // frames of a 30-byte packet (5 frames), in the order they arrive;
    int foreign_sequence_at; // index in order whose frame carries another sequence id (-1: none)
    bool complete;
    int short_at = -1; // index in order whose frame is sent with only `dlc` bytes (-1: none)
    int dlc = 8;
};

class StackFastFault : public Stack, public ::testing::WithParamInterface<FastFault> { };

TEST_P(StackFastFault, MalformedFramesDiscardOrLeaveTheReassembly)
{
    const FastFault& c = GetParam();
    claim();
    auto payload = payload_of(30);
    auto frames = n2k_test::fast_frames(2, payload);
    for (size_t i = 0; i < c.order.size(); ++i) {
        auto f = frames[static_cast<size_t>(c.order[i])];
        // The upper three bits of byte 0 are the sequence and the lower five the frame number. The
        // sequence changes from 2 to 5 while the number stays, so the frame looks right except for
        // the packet it belongs to.
        if (static_cast<int>(i) == c.foreign_sequence_at)
            f[0] = static_cast<uint8_t>((f[0] & 0x1F) | 5 << 5);
        if (static_cast<int>(i) == c.short_at)
            f.resize(static_cast<size_t>(c.dlc)); // the bytes past the dlc are not the sender's
        fake_can::push(id(7, 130816, 255, 33), f);
    }
    process();
    auto rx = received();
    if (c.complete) {
        ASSERT_EQ(rx.size(), 1u);
        EXPECT_EQ(rx[0].data, payload);
    } else {
        EXPECT_TRUE(rx.empty());
    }
    // 80 ticks exceed the 76-tick time-out, so an unfinished reassembly gives its buffer back and
    // the count must be 64 whatever the case.
    for (int t = 0; t < 80; ++t)
        tick();
    process();
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);
}

// 30 bytes are 6 + 3 * 7 + 3, so the last frame needs its counter byte and 3 data bytes: dlc 4
// completes the packet, dlc 3 leaves it one byte short. A repeated first frame starts over and the
// packet still completes; a skipped frame number ends it, even if the rest arrives.
INSTANTIATE_TEST_SUITE_P(Faults, StackFastFault,
    ::testing::Values(FastFault { "in_order", { 0, 1, 2, 3, 4 }, -1, true },
        FastFault { "missing_frame", { 0, 1, 3, 4 }, -1, false },
        FastFault { "middle_frame_without_first", { 1, 2, 3, 4 }, -1, false },
        FastFault { "repeated_first_frame_restarts", { 0, 1, 2, 0, 1, 2, 3, 4 }, -1, true },
        FastFault { "foreign_sequence_is_ignored", { 0, 1, 2, 2, 3, 4 }, 3, true },
        FastFault { "foreign_sequence_does_not_count", { 0, 1, 2, 3 }, 3, false },
        // Only the bytes a frame carries count; a frame short of its share
        // that does not end the message leaves a gap.
        FastFault { "last_frame_holding_the_rest", { 0, 1, 2, 3, 4 }, -1, true, 4, 4 },
        FastFault { "last_frame_short_of_the_rest", { 0, 1, 2, 3, 4 }, -1, false, 4, 3 },
        FastFault { "first_frame_without_length", { 0, 1, 2, 3, 4 }, -1, false, 0, 1 },
        FastFault { "empty_first_frame", { 0, 1, 2, 3, 4 }, -1, false, 0, 0 },
        FastFault { "first_frame_short", { 0, 1, 2, 3, 4 }, -1, false, 0, 4 },
        FastFault { "middle_frame_short", { 0, 1, 2, 3, 4 }, -1, false, 1, 5 },
        FastFault { "middle_frame_counter_only", { 0, 1, 2, 3, 4 }, -1, false, 2, 1 }),
    [](const ::testing::TestParamInfo<FastFault>& info) { return std::string(info.param.what); });

TEST_F(Stack, StalledReassemblyExpiresAfter76TicksWithoutAFrame)
{
    claim();
    auto frames = n2k_test::fast_frames(0, payload_of(20));
    fake_can::push(id(7, 130816, 255, 33), frames[0]);
    process();
    tick(40);
    fake_can::push(id(7, 130816, 255, 33), frames[1]);
    process();
    // Now 40 + 75 = 115 ticks have passed since the first frame, more than the time-out, but just
    // 75 since the latest one.
    tick(75); // each frame restarts the time-out
    process();
    fake_can::push(id(7, 130816, 255, 33), frames[2]);
    process();
    ASSERT_EQ(received().size(), 1u);

    fake_can::push(id(7, 130816, 255, 33), frames[0]);
    process();
    // 76 ticks without a frame reach the limit. Frames 1 and 2, sent afterwards, find no
    // reassembly to join and are dropped.
    tick(76);
    process();
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);
    fake_can::push(id(7, 130816, 255, 33), frames[1]);
    fake_can::push(id(7, 130816, 255, 33), frames[2]);
    process();
    EXPECT_TRUE(received().empty());
}

TEST_F(Stack, FirstFrameAnnouncingMoreThanABufferHoldsIsDropped)
{
    claim();
    // 223 bytes is the limit, so 224 is the first length refused. The count right after each frame
    // shows that no buffer was kept for it.
    for (int announced : { 224, 255 }) {
        fake_can::push(id(7, 130816, 255, 33), n2k_test::fast_frames(0, payload_of(6), announced)[0]);
        process();
        EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64) << announced;
    }
    // Also when it restarts a reassembly in progress: that one is superseded.
    auto frames = n2k_test::fast_frames(0, payload_of(20));
    fake_can::push(id(7, 130816, 255, 33), frames[0]);
    // This frame ends the packet in progress even though it is itself refused, so frames 1 and 2
    // of that packet have nothing left to complete.
    fake_can::push(id(7, 130816, 255, 33), n2k_test::fast_frames(1, payload_of(6), 240)[0]);
    fake_can::push(id(7, 130816, 255, 33), frames[1]);
    fake_can::push(id(7, 130816, 255, 33), frames[2]);
    process();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);
}

// ---- Transmission ---------------------------------------------------------------

TEST_F(Stack, TenBytePacketIsFramedAsOnTheBus)
{
    claim();
    auto payload = payload_of(10);
    kvNmea2KMsg* m = fast_object(130816, 7, payload);
    // seq is the caller's counter: the packet carries 5 and the call leaves 6 for the next one.
    kvByte seq = 5;
    ASSERT_EQ(kvSendNmea2KFastPacket(0, &m, &seq), KV_NMEA_OK);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(seq, 6);
    EXPECT_TRUE(fake_can::state().tx.empty()) << "queued, sent by the next processing call";
    process();
    auto tx = fake_can::take_tx();
    ASSERT_EQ(tx.size(), 2u);
    std::vector<uint8_t> f0(tx[0].data, tx[0].data + 8), f1(tx[1].data, tx[1].data + 8);
    // Byte 0 is 5 << 5 = 0xA0 plus the frame number; the total length follows in the first frame
    // only. The last frame is filled up with 0xFF, so the dlc stays 8.
    EXPECT_EQ(f0,
        (std::vector<uint8_t> {
            5 << 5, 10, payload[0], payload[1], payload[2], payload[3], payload[4], payload[5] }));
    EXPECT_EQ(f1,
        (std::vector<uint8_t> {
            5 << 5 | 1, payload[6], payload[7], payload[8], payload[9], 0xFF, 0xFF, 0xFF }));
    for (const auto& f : tx) {
        // Priority 7 << 26 = 0x1C000000, PGN 0x1FF00 << 8 = 0x01FF0000 and source 5 add up to this
        // identifier.
        EXPECT_EQ(f.msgID, 0x1DFF0005u);
        EXPECT_EQ(f.msgType, KV_CAN_MSG_EXT);
        EXPECT_EQ(f.dlc, 8);
    }
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);
}

class StackFastTx : public Stack, public ::testing::WithParamInterface<size_t> { };

TEST_P(StackFastTx, EverySizeReadsBackThroughAnIndependentDecoder)
{
    claim();
    auto payload = payload_of(GetParam());
    // PGN 126208 = 0x1ED00 has a zero low byte, which takes the destination 40.
    kvNmea2KMsg* m = fast_object(126208 | 40, 3, payload);
    kvByte seq = 7;
    ASSERT_EQ(kvSendNmea2KFastPacket(0, &m, &seq), KV_NMEA_OK);
    // The sequence has three bits, so 7 is followed by 0.
    EXPECT_EQ(seq, 0);
    process();
    size_t frames = fake_can::state().tx.size();
    // The data beyond the first 6 bytes is divided by 7 and rounded up: 223 bytes give 1 + (217 +
    // 6) / 7 = 32 frames, the most that a five-bit frame number can count.
    EXPECT_EQ(frames, payload.size() <= 6 ? 1 : 1 + (payload.size() - 6 + 6) / 7);
    std::vector<std::string> problems;
    auto out = written(&problems);
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, payload);
    EXPECT_EQ(out[0].sequence, 7);
    EXPECT_EQ(out[0].destination, 40);
    EXPECT_EQ(out[0].priority, 3);
    EXPECT_EQ(out[0].pgn, 126208u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StackFastTx, ::testing::Values(0, 6, 7, 13, 14, 131, 223));

TEST_F(Stack, PduOneIdentifiersCarryTheDestination)
{
    claim();
    kvNmea2KMsg* m = nullptr;
    ASSERT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_SINGLE_FRAME, &m), KV_NMEA_OK);
    // A single frame is written by the send call itself, with no process call in between. Priority
    // 6 << 26 = 0x18000000, 0xE823 << 8 = 0x00E82300 and source 5 give 0x18E82305.
    m->msgId.whole = 59392 | 0x23;
    m->priority = 6;
    m->lengthUsed = 8;
    memset(m->data, 0xFF, 8);
    ASSERT_EQ(kvSendNmea2KSingleFrame(0, &m), KV_NMEA_OK);
    EXPECT_EQ(m, nullptr);
    auto tx = fake_can::take_tx();
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0].msgID, 0x18E82305u);
    EXPECT_EQ(tx[0].dlc, 8);
    // Priority and PGN beyond their widths never reach the flag bits.
    ASSERT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_SINGLE_FRAME, &m), KV_NMEA_OK);
    // 0xFFEA23 is cut to the 17 bits 0x1EA23 and priority 0xFF to 7: 0x1C000000 + 0x01EA2300 + 5 =
    // 0x1DEA2305.
    m->msgId.whole = 0xFFEA23;
    m->priority = 0xFF;
    m->lengthUsed = 3;
    ASSERT_EQ(kvSendNmea2KSingleFrame(0, &m), KV_NMEA_OK);
    tx = fake_can::take_tx();
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0].msgID, 0x1DEA2305u);
    EXPECT_EQ(tx[0].dlc, 3);
    EXPECT_EQ(free_objects(KV_MSG_SINGLE_FRAME), 16);
}

TEST_F(Stack, EachStreamStepsItsOwnSequenceCounter)
{
    claim();
    kvByte a = 6, b = 0;
    // a supplies 6, 7 and, after the wrap, 0, so it ends at 1; b supplies 0 in between and ends at
    // 1 too. The number comes from the counter passed in, not from the PGN, which is the same for
    // the four packets.
    for (kvByte* counter : { &a, &a, &b, &a }) {
        kvNmea2KMsg* m = fast_object(130816, 7, payload_of(8));
        ASSERT_EQ(kvSendNmea2KFastPacket(0, &m, counter), KV_NMEA_OK);
    }
    for (int i = 0; i < 4; ++i)
        process();
    auto out = written();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].sequence, 6);
    EXPECT_EQ(out[1].sequence, 7);
    EXPECT_EQ(out[2].sequence, 0);
    EXPECT_EQ(out[3].sequence, 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST_F(Stack, FailedWriteResumesAtTheSameFrameAndSequence)
{
    claim();
    auto payload = payload_of(20); // 3 frames
    kvNmea2KMsg* m = fast_object(130816, 7, payload);
    kvByte seq = 4;
    ASSERT_EQ(kvSendNmea2KFastPacket(0, &m, &seq), KV_NMEA_OK);
    kvNmea2KMsg* second = fast_object(130816, 7, payload_of(3));
    ASSERT_EQ(kvSendNmea2KFastPacket(0, &second, &seq), KV_NMEA_OK);
    // Two more writes succeed, so the third frame of the first packet fails. Failed attempts count
    // as well, so the bus goes on refusing until the limit is lifted.
    fake_can::state().fail_writes_after = fake_can::state().writes_attempted + 2;
    process();
    EXPECT_EQ(fake_can::state().tx.size(), 2u);
    process();
    EXPECT_EQ(fake_can::state().tx.size(), 2u) << "stays at the head while the bus refuses";
    fake_can::state().fail_writes_after = -1;
    process();
    process();
    std::vector<std::string> problems;
    auto out = written(&problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data, payload);
    EXPECT_EQ(out[0].sequence, 4);
    // 3 frames and not 5: the two already written are not sent again, and the second packet
    // follows only when the first is complete.
    EXPECT_EQ(out[0].frames, 3);
    EXPECT_EQ(out[1].sequence, 5);
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);
}

TEST_F(Stack, SendsOfTheWrongKindOrSizeAreRefusedAndTheObjectGoesBack)
{
    claim();
    kvByte seq = 0;
    kvNmea2KMsg* m = fast_object(130816, 7, payload_of(10));
    EXPECT_EQ(kvSendNmea2KSingleFrame(0, &m), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(m, nullptr);
    m = fast_object(130816, 7, payload_of(223));
    // The length is raised by hand because fast_object would otherwise copy 224 bytes into a
    // buffer that holds 223.
    m->lengthUsed = 224;
    EXPECT_EQ(kvSendNmea2KFastPacket(0, &m, &seq), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(m, nullptr);
    m = fast_object(130816, 7, payload_of(10));
    EXPECT_EQ(kvSendNmea2KFastPacket(0, &m, nullptr), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(free_objects(KV_MSG_FAST_PACKET), 64);

    ASSERT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_SINGLE_FRAME, &m), KV_NMEA_OK);
    // 9 is one more than a frame holds. The next object is refused for its kind instead: a
    // single-frame object does not fit the fast-packet call.
    m->lengthUsed = 9;
    EXPECT_EQ(kvSendNmea2KSingleFrame(0, &m), KV_NMEA_INVALID_ARG);
    ASSERT_EQ(kvGetNmea2KTxMsgObject(0, KV_MSG_SINGLE_FRAME, &m), KV_NMEA_OK);
    EXPECT_EQ(kvSendNmea2KFastPacket(0, &m, &seq), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(free_objects(KV_MSG_SINGLE_FRAME), 16);
    // Refused sends leave the counter alone, so no sequence number is skipped.
    EXPECT_EQ(seq, 0);

    // A pointer that is not one of the stack's objects is refused and left alone.
    kvByte row[8];
    // Length and buffer are in order, so only the object's origin can cause the refusal. It stays
    // with the caller: the pointer is not set to null, unlike after a refused send of one of the
    // stack's own objects.
    kvNmea2KMsg stranger { 6, { 59392 }, 0, 8, row };
    kvNmea2KMsg* p = &stranger;
    EXPECT_EQ(kvFreeNmea2KRxMsgObject(0, &p), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(kvSendNmea2KSingleFrame(0, &p), KV_NMEA_INVALID_ARG);
    EXPECT_EQ(p, &stranger);
    process();
    EXPECT_TRUE(fake_can::state().tx.empty());
}

} // namespace
