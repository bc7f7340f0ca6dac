// The NMEA 2000 transport on a fake CAN layer: carried packets both ways, the
// answers to ISO requests and group functions, and the device's identity.
// No os::start(): the timer thread never runs, the tests tick the stack.
#include "lib/n2k/kvnmea2k_reset.h"
#include "lib/transport/nmea2000_codes.h"
#include "lib/transport/nmea2000_transport.h"
#include "os/os.h"
#include "tests/lib/n2k/n2k_test_util.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

// The identity test expects this text in bytes 36 to 67 of the product information, padded with
// spaces to 32 characters, so a change here must be made there too.
const char* get_version_str()
{
    return "10.3281";
}

namespace {

using n2k_test::id;
using n2k_test::push_fast;
using n2k_test::with_pgn;
using Bytes = std::vector<uint8_t>;

constexpr int REQUESTER = 40;
// The shift binds tighter than the ORs, so this is the manufacturer code in the low 11 bits, both
// reserved bits set (0x1800) and industry group 4 in the top three (0x8000). It travels low byte
// first.
constexpr uint16_t HEADER = N2K_PROPRIETARY_MANUFACTURER | 0x1800 | 4 << 13;
// Must stay exactly 32 characters: the identity test compares the 32-byte serial field with it
// directly, without padding either side.
const char SERIAL[] = "DOVAZU0001234                   ";

// Backing store of get_config. It outlives each test, so SetUp assigns the whole map anew and a
// test that clears it does not affect the next one.
std::map<std::string, int>& config()
{
    static std::map<std::string, int> values;
    return values;
}

// A missing name returns false and leaves the output untouched. A found value is written as an
// int, so the caller's pointer must refer to one.
bool get_config(const char* name, void* out)
{
    auto it = config().find(name);
    if (it == config().end())
        return false;
    *static_cast<int*>(out) = it->second;
    return true;
}

// Registration takes a setter as well as a getter; this one refuses each write, so the map changes
// only through config().
bool set_config(const char*, void*)
{
    return false;
}

// Each test starts from a reset stack and an empty fake bus. A test then calls make() for a
// transport without an address, or ready() for one that holds address 5, pushes frames as another
// device, and reads the results with receive_all(), answers() or written().
class N2kTransport : public ::testing::Test {
protected:
    // The configuration has to be registered before make(), because the instance parameters are
    // looked up while the transport is being built. NameAndProductInformationOfBothIdentities also
    // calls this by hand to start over within one test.
    void SetUp() override
    {
        kvResetNmea2K();
        fake_can::reset();
        config() = { { "DeviceInstanceLower", 9 }, { "DeviceInstanceUpper", 33 }, { "SystemInstance", 18 } };
        os::RegisterConfigGetSet(set_config, get_config);
    }
    // The last argument ends up in the low 21 bits of the NAME as 0x100000 + 1234; the identity
    // test checks that sum.
    void make(bool vorsk = false) { t.reset(new NMEA2000Transport(true, vorsk, SERIAL, 1234)); }
    // Ticks and processes the stack by hand until the address is held.
    void claim()
    {
        // The limit of 60 rounds turns a claim that does not succeed into a failed assertion
        // instead of an endless loop. If the address is already held, no round runs.
        for (int i = 0; i < 60 && kvCurrentNmea2KNad(0) != 5; ++i) {
            kvUpdateNmea2KTimers();
            kvProcessNmea2KMessages(0);
        }
        // A failed ASSERT in a helper returns from the helper alone, so the calling test still
        // runs on and may report follow-up failures.
        ASSERT_EQ(kvCurrentNmea2KNad(0), 5);
        ASSERT_EQ(t->GetUniqueID(), 5);
        // Throws away the frames written while claiming, so that a later written() or answers()
        // sees just what the test itself caused.
        fake_can::take_tx();
    }
    void ready(bool vorsk = false)
    {
        make(vorsk);
        claim();
    }
    // Lets the transport handle everything that arrived; the packets it returned.
    std::vector<Bytes> receive_all(uint32_t size = 128)
    {
        std::vector<Bytes> packets;
        // A return of 0 does not end the loop: dropped messages must not hide the packets that
        // arrived behind them. Twelve rounds therefore bound how much traffic a test can push, and
        // size must not exceed the 256 bytes of buf.
        for (int i = 0; i < 12; ++i) {
            uint8_t buf[256];
            uint32_t n = t->ReceivePacket(buf, size, 1000);
            if (n)
                packets.emplace_back(buf, buf + n);
        }
        return packets;
    }
    // Requests are answered while ReceivePacket runs, so receiving comes first and the returned
    // packets are discarded. The framing of the answers is checked here for each caller;
    // problems.front() is evaluated only when the list is not empty.
    std::vector<n2k::Message> answers()
    {
        receive_all();
        std::vector<std::string> problems;
        auto out = n2k_test::written(&problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        return out;
    }
    // Builds the carried form: header low byte first, one 0xFF byte, then the packet. PGN 130816
    // is 0x1FF00, whose format byte 0xFF is not below 240, so id() ignores the 255 passed as
    // destination; from source 40 the identifier is 0x1DFF0028.
    void push_carried(int source, uint16_t header, const Bytes& packet)
    {
        Bytes payload { static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8), 0xFF };
        payload.insert(payload.end(), packet.begin(), packet.end());
        push_fast(id(7, 130816, 255, source), 1, payload);
    }

    std::unique_ptr<NMEA2000Transport> t;
};

// PGNs travel as three bytes, low byte first: 126464 is 0x1EE00 and becomes 00 EE 01.
Bytes le3(uint32_t pgn)
{
    return { static_cast<uint8_t>(pgn), static_cast<uint8_t>(pgn >> 8), static_cast<uint8_t>(pgn >> 16) };
}

// The leading byte tells the lists apart, 0 for transmitted and 1 for received PGNs. Three bytes
// per PGN follow, so the six entries of TX_LIST make 19 bytes.
Bytes list_of(uint8_t which, std::initializer_list<uint32_t> pgns)
{
    Bytes b { which };
    for (uint32_t p : pgns) {
        Bytes x = le3(p);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

// Answers are compared byte for byte with these lists, so the order of the PGNs counts as well as
// their presence.
const Bytes TX_LIST = list_of(0, { 59392, 60928, 126208, 126464, 126996, 130816 });
const Bytes RX_LIST = list_of(1, { 59392, 59904, 60928, 126208, 130816 });

// ---- Carried packets -----------------------------------------------------------

TEST_F(N2kTransport, DisplayRequestsComeOutWithoutTheHeaderOthersAreDropped)
{
    ready();
    test::StderrCapture err;
    push_carried(REQUESTER, HEADER, { 0x01, 0x00 }); // CLIENT_GET_SW_VERSION
    push_carried(REQUESTER, HEADER ^ 0x0001, { 0x01, 0x00 }); // another maker's message
    // Read low byte first, this id is 0x8001: the id of the first request with its top bit set,
    // which marks the other direction.
    push_carried(REQUESTER, HEADER, { 0x01, 0x80, 0x0A, 0x00 }); // a server message: wrong direction
    push_carried(REQUESTER, HEADER, { 0x07 }); // no complete message id
    push_carried(REQUESTER, HEADER, { 0x22, 0x00, 1, 2, 3, 4, 5, 6 }); // cut to the buffer
    // A buffer of 5 bytes is smaller than the last packet's 8. The packet is delivered with its
    // first 5 bytes rather than dropped.
    auto packets = receive_all(5);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], (Bytes { 0x01, 0x00 }));
    EXPECT_EQ(packets[1], (Bytes { 0x22, 0x00, 1, 2, 3 }));
    EXPECT_TRUE(err.contains("Error:: Dropped a carried packet of 4 bytes from 40")) << err.text();
    EXPECT_TRUE(n2k_test::written().empty());
}

TEST_F(N2kTransport, SentPacketsTravelInProprietaryFastPackets)
{
    make();
    uint8_t reply[] = { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C };
    EXPECT_EQ(t->SendPacket(reply, sizeof reply, 500), 0u) << "no address yet";
    claim();
    EXPECT_EQ(t->SendPacket(reply, sizeof reply, 500), sizeof reply);
    Bytes big(128, 0x5A);
    big[0] = 0x10;
    big[1] = 0x80;
    EXPECT_EQ(t->SendPacket(big.data(), 128, 500), 128u);
    // The limit is 128 bytes of packet. One byte more is refused with 0, the same result as having
    // no address or an incomplete message id.
    Bytes too_big(129, 0);
    EXPECT_EQ(t->SendPacket(too_big.data(), 129, 500), 0u);
    EXPECT_EQ(t->SendPacket(reply, 1, 500), 0u) << "no complete message id";
    kvProcessNmea2KMessages(0);
    kvProcessNmea2KMessages(0);
    std::vector<std::string> problems;
    auto out = n2k_test::written(&problems);
    EXPECT_TRUE(problems.empty());
    // Two messages for five calls: the three refused packets put nothing on the bus.
    ASSERT_EQ(out.size(), 2u);
    for (const auto& m : out) {
        EXPECT_EQ(m.pgn, 130816u);
        EXPECT_EQ(m.priority, 7);
        EXPECT_EQ(m.destination, 255);
        EXPECT_EQ(n2k::le(m.data, 0, 2), HEADER);
        EXPECT_EQ(m.data[2], 0xFF);
    }
    EXPECT_EQ(Bytes(out[0].data.begin() + 3, out[0].data.end()), Bytes(reply, reply + sizeof reply));
    EXPECT_EQ(out[1].data.size(), 131u);
    // The 128 bytes and the 3 header bytes make 131. The first frame holds 6 and each later one 7,
    // so 18 more frames are needed for the other 125, 19 in all.
    EXPECT_EQ(out[1].frames, 19);
    // The sequence has three bits, so 7 is followed by 0.
    EXPECT_EQ(out[1].sequence, (out[0].sequence + 1) & 7);
}

TEST_F(N2kTransport, NoFreeObjectForFiftyTwoRetriesGivesUp)
{
    ready();
    std::vector<kvNmea2KMsg*> held;
    kvNmea2KMsg* m = nullptr;
    // Takes transmit objects until the stack has none left, which makes the following SendPacket
    // run through its retries.
    while (kvGetNmea2KTxMsgObject(0, KV_MSG_FAST_PACKET, &m) == KV_NMEA_OK)
        held.push_back(m);
    test::StderrCapture err;
    uint8_t p[] = { 0x01, 0x80 };
    // Running out of objects gives 0xFFFFFFFF, distinct from the 0 of a refused packet, so a
    // caller must not take any nonzero result for a length.
    EXPECT_EQ(t->SendPacket(p, 2, 500), 0xFFFFFFFFu);
    EXPECT_TRUE(err.contains("Error:: Error no buffer for can"));
    // h is a copy of the stored pointer. The entries of held still name the freed objects
    // afterwards and must not be used again.
    for (kvNmea2KMsg* h : held)
        kvFreeNmea2KRxMsgObject(0, &h);
    EXPECT_EQ(t->SendPacket(p, 2, 500), 2u);
}

// ---- Identity --------------------------------------------------------------------

TEST_F(N2kTransport, NameAndProductInformationOfBothIdentities)
{
    for (bool vorsk : { false, true }) {
        SCOPED_TRACE(vorsk ? "vorsk" : "standard");
        // The framework runs SetUp once per test, not per round, so the second identity needs this
        // call to get a fresh stack and bus.
        SetUp();
        make(vorsk);
        kvProcessNmea2KMessages(0);
        for (int i = 0; i < 20; ++i) {
            kvUpdateNmea2KTimers();
            kvProcessNmea2KMessages(0);
        }
        auto claims = with_pgn(n2k_test::written(), 60928);
        ASSERT_FALSE(claims.empty());
        // The 8-byte NAME is read as two little-endian 32-bit words, and the checks below take
        // their fields out by shift and mask.
        uint32_t w1 = n2k::le(claims[0].data, 0, 4), w2 = n2k::le(claims[0].data, 4, 4);
        EXPECT_EQ(w1 & 0x1FFFFF, 0x100000u + 1234);
        EXPECT_EQ(w1 >> 21, vorsk ? N2K_MANUFACTURER_VORSK : N2K_MANUFACTURER_STANDARD);
        // The configured values are deliberately too large for their fields and must be cut to
        // them: 9 in three bits gives 1, 33 in five bits gives 1, and 18 in four bits gives 2.
        EXPECT_EQ(w2 & 7, 9u & 7); // DeviceInstanceLower
        EXPECT_EQ((w2 >> 3) & 0x1F, 33u & 0x1F); // DeviceInstanceUpper
        EXPECT_EQ((w2 >> 8) & 0xFF, 130u);
        EXPECT_EQ((w2 >> 16) & 1, 0u);
        EXPECT_EQ((w2 >> 17) & 0x7F, 125u);
        EXPECT_EQ((w2 >> 24) & 0xF, 18u & 0xF); // SystemInstance
        EXPECT_EQ((w2 >> 28) & 7, 4u);
        EXPECT_EQ(w2 >> 31, 1u);

        claim();
        fake_can::push(id(6, 59904, 5, REQUESTER), le3(126996));
        auto info = with_pgn(answers(), 126996);
        ASSERT_EQ(info.size(), 1u);
        const Bytes& d = info[0].data;
        // Two 2-byte numbers, four texts of 32 characters and two single bytes: 4 + 128 + 2 = 134.
        ASSERT_EQ(d.size(), 134u);
        // The request was addressed, yet the answer is global: 126996 is 0x1F014, and with a
        // format byte of 0xF0 (240) the identifier has no room for a destination.
        EXPECT_EQ(info[0].destination, 255);
        EXPECT_EQ(info[0].priority, 6);
        EXPECT_EQ(n2k::le(d, 0, 2), 1210u);
        EXPECT_EQ(n2k::le(d, 2, 2), vorsk ? N2K_PRODUCT_CODE_VORSK : N2K_PRODUCT_CODE_STANDARD);
        EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 36), "Quorlane                        ");
        EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 68), "10.3281                         ");
        EXPECT_EQ(std::string(d.begin() + 68, d.begin() + 100), "1.0                             ");
        EXPECT_EQ(std::string(d.begin() + 100, d.begin() + 132), SERIAL);
        EXPECT_EQ(d[132], 1);
        EXPECT_EQ(d[133], 1);
        // The transport goes before the next SetUp resets the stack. Left to make(), the old one
        // would be destroyed only after the new one had been built.
        t.reset();
    }
}

TEST_F(N2kTransport, MissingInstanceParametersAreLoggedAndZero)
{
    // Must come before make(), which does the lookups and writes the log lines checked below.
    config().clear();
    test::StderrCapture err;
    make();
    for (const char* key :
        { "Error:: DeviceInstanceLower", "Error:: DeviceInstanceUpper", "Error:: SystemInstance" })
        EXPECT_TRUE(err.contains(key)) << key;
    for (int i = 0; i < 20; ++i) {
        kvUpdateNmea2KTimers();
        kvProcessNmea2KMessages(0);
    }
    auto claims = with_pgn(n2k_test::written(), 60928);
    ASSERT_FALSE(claims.empty());
    // Byte 4 of the NAME holds both device instances and the low half of byte 7 the system
    // instance; a missing parameter leaves its bits zero.
    EXPECT_EQ(claims[0].data[4], 0);
    EXPECT_EQ(claims[0].data[7] & 0x0F, 0);
}

// ---- ISO requests ------------------------------------------------------------------

struct Expected {
    uint32_t pgn;
    int destination;
    Bytes data; // empty: not compared
};

struct IsoCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and consist of
    // letters, digits and underscores.
    const char* what;
    int destination;
    uint32_t requested;
    // In the order in which they must be written. An empty list demands silence.
    std::vector<Expected> answers;
};

class N2kIsoRequest : public N2kTransport, public ::testing::WithParamInterface<IsoCase> { };

// The size is asserted first so that the loop cannot index past the end of out. Order matters: a
// transmit list expected before a receive list fails if they come swapped.
void expect_answers(const std::vector<n2k::Message>& out, const std::vector<Expected>& want)
{
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(out[i].pgn, want[i].pgn) << i;
        EXPECT_EQ(out[i].destination, want[i].destination) << i;
        if (!want[i].data.empty()) {
            EXPECT_EQ(out[i].data, want[i].data) << i;
        }
    }
}

TEST_P(N2kIsoRequest, AnsweredAsTheRequestAsks)
{
    const IsoCase& c = GetParam();
    ready();
    // PGN 59904 is 0xEA00 with a format byte below 240, so here the destination does enter the
    // identifier: 0x18EA0528 for address 5.
    fake_can::push(id(6, 59904, c.destination, REQUESTER), le3(c.requested));
    expect_answers(answers(), c.answers);
}

// The refusal of 60160 ends in 00 EB 00, the requested PGN low byte first. An unknown PGN is
// refused only when the request was addressed; the same request to 255 stays unanswered.
INSTANTIATE_TEST_SUITE_P(Iso, N2kIsoRequest,
    ::testing::Values(IsoCase { "pgn_list_addressed", 5, 126464,
                          { { 126464, REQUESTER, TX_LIST }, { 126464, REQUESTER, RX_LIST } } },
        IsoCase { "pgn_list_broadcast", 255, 126464, { { 126464, 255, TX_LIST }, { 126464, 255, RX_LIST } } },
        IsoCase { "product_info_addressed_is_broadcast", 5, 126996, { { 126996, 255, {} } } },
        IsoCase { "unknown_addressed_nack", 5, 60160,
            { { 59392, REQUESTER, { 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xEB, 0x00 } } } },
        IsoCase { "unknown_broadcast_nothing", 255, 60160, {} },
        IsoCase { "address_claim_is_the_stacks", 255, 60928, { { 60928, 255, {} } } },
        IsoCase { "other_node_nothing", 7, 126464, {} }),
    [](const ::testing::TestParamInfo<IsoCase>& info) { return std::string(info.param.what); });

TEST_F(N2kTransport, ShortIsoRequestIsIgnored)
{
    ready();
    // These are the first two bytes of the request for 60160 that is refused when complete.
    // Without the third byte there is not even a refusal.
    fake_can::push(id(6, 59904, 5, REQUESTER), { 0x00, 0xEB });
    EXPECT_TRUE(answers().empty());
}

// ---- Group functions --------------------------------------------------------------

struct GroupCase {
    const char* what;
    int destination;
    Bytes message; // the whole 126208 payload
    std::vector<Expected> answers;
};

class N2kGroupFunction : public N2kTransport, public ::testing::WithParamInterface<GroupCase> { };

TEST_P(N2kGroupFunction, AnsweredOrAcknowledged)
{
    const GroupCase& c = GetParam();
    ready();
    push_fast(id(3, 126208, c.destination, REQUESTER), 2, c.message);
    auto out = answers();
    expect_answers(out, c.answers);
    // Acknowledgements go out with priority 3; the lists and product information that some cases
    // return are not checked for it here.
    for (const auto& m : with_pgn(out, 126208))
        EXPECT_EQ(m.priority, 3);
}

// Function code 0, the PGN, then six bytes of interval and offset. The rest starts with the
// parameter count, which lands at byte 10, followed by pairs of field number and value.
Bytes req(uint32_t pgn, Bytes interval, std::initializer_list<uint8_t> rest)
{
    Bytes b { 0x00 };
    Bytes p = le3(pgn);
    b.insert(b.end(), p.begin(), p.end());
    b.insert(b.end(), interval.begin(), interval.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Function code 1. The rest starts with the priority byte, where 0xF8 asks for no change, then the
// parameter count and the pairs.
Bytes cmd(uint32_t pgn, std::initializer_list<uint8_t> rest)
{
    Bytes b { 0x01 };
    Bytes p = le3(pgn);
    b.insert(b.end(), p.begin(), p.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Function code 2. The rest starts with a byte of two codes, the PGN's in the low half and the
// interval's or priority's in the high half. Then come the parameter count and one 4-bit code per
// parameter, low half first, with F filling an odd last half: 0xF3 is a single code 3, while 0x10
// is 0 followed by 1.
Bytes ack(uint32_t pgn, const Bytes& rest)
{
    Bytes b { 0x02 };
    Bytes p = le3(pgn);
    b.insert(b.end(), p.begin(), p.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Four bytes of interval and two of offset. A list request accepts an offset of 0 as well as FF
// FF, but for an unknown PGN an offset of 0 adds an interval error, 0x31 instead of 0x01.
// EVERY_SECOND is 0x3E8, 1000 milliseconds.
const Bytes KEEP = { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00 };
const Bytes KEEP_FF = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
const Bytes EVERY_SECOND = { 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00 };
const uint8_t PC_LO = N2K_PRODUCT_CODE_STANDARD & 0xFF, PC_HI = N2K_PRODUCT_CODE_STANDARD >> 8;

// The field code and a 32-character text. Built at its full size: growing a
// one-byte vector by insert trips GCC 12's -Warray-bounds at -O3.
Bytes text_param(uint8_t field)
{
    // Parentheses are needed: braces would make a vector of the two elements 33 and 'x'.
    Bytes b(33, 'x');
    b[0] = field;
    return b;
}

// The first operand is taken by value and extended, so the shared constants passed in stay
// unchanged.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parameters of known PGNs are walked in order. With count 3 and unknown field 9 first, the
// walk ends there and one code 1 is reported. With count 200 and one good pair, the codes are 0
// for the pair and 1 for the place where the message ran out, so the count shrinks to 2. An
// unsupported text does not end the walk: it is stepped over with code 5 and the product code
// behind it still gets 0.
INSTANTIATE_TEST_SUITE_P(Requests, N2kGroupFunction,
    ::testing::Values(GroupCase { "list_selector_1_only_rx_list", 5, req(126464, KEEP, { 1, 0x01, 1 }),
                          { { 126464, REQUESTER, RX_LIST } } },
        GroupCase { "list_selector_0_only_tx_list_broadcast", 255, req(126464, KEEP_FF, { 1, 0x01, 0 }),
            { { 126464, 255, TX_LIST } } },
        GroupCase { "list_no_parameter_both", 5, req(126464, KEEP, { 0 }),
            { { 126464, REQUESTER, TX_LIST }, { 126464, REQUESTER, RX_LIST } } },
        GroupCase { "list_selector_2_acknowledged", 5, req(126464, KEEP, { 1, 0x01, 2 }),
            { { 126208, REQUESTER, ack(126464, { 0x00, 0x01, 0xF3 }) } } },
        GroupCase { "list_selector_2_broadcast_silent", 255, req(126464, KEEP, { 1, 0x01, 2 }), {} },
        GroupCase { "list_interval_every_second", 5, req(126464, EVERY_SECOND, { 0 }),
            { { 126208, REQUESTER, ack(126464, { 0x30, 0x00 }) } } },
        GroupCase { "list_unknown_field_stops_the_walk", 5,
            req(126464, KEEP, { 3, 0x09, 1, 0x01, 1, 0x01, 0 }),
            { { 126208, REQUESTER, ack(126464, { 0x00, 0x01, 0xF1 }) } } },
        GroupCase { "list_count_beyond_the_message_is_cut", 5, req(126464, KEEP, { 200, 0x01, 1 }),
            { { 126208, REQUESTER, ack(126464, { 0x00, 0x02, 0x10 }) } } },
        GroupCase {
            "product_code_right", 5, req(126996, KEEP, { 1, 0x02, PC_LO, PC_HI }), { { 126996, 255, {} } } },
        GroupCase { "product_code_wrong", 5,
            req(126996, KEEP, { 1, 0x02, PC_LO, static_cast<uint8_t>(PC_HI + 1) }),
            { { 126208, REQUESTER, ack(126996, { 0x00, 0x01, 0xF3 }) } } },
        GroupCase { "product_version_not_supported", 5, req(126996, KEEP, { 1, 0x01, 0xBA, 0x04 }),
            { { 126208, REQUESTER, ack(126996, { 0x00, 0x01, 0xF5 }) } } },
        GroupCase { "product_text_skipped", 5,
            concat(req(126996, KEEP, { 2 }), concat(text_param(3), { 0x02, PC_LO, PC_HI })),
            { { 126208, REQUESTER, ack(126996, { 0x00, 0x02, 0x05 }) } } },
        GroupCase { "product_code_cut_short", 5, req(126996, KEEP, { 3, 0x02, PC_LO }),
            { { 126208, REQUESTER, ack(126996, { 0x00, 0x01, 0xF1 }) } } },
        GroupCase { "unknown_pgn_request", 5, req(127250, KEEP_FF, { 2, 0x01, 7, 0x02, 8 }),
            { { 126208, REQUESTER, ack(127250, { 0x01, 0x02, 0x55 }) } } },
        GroupCase { "unknown_pgn_offset_must_be_ff", 5, req(127250, KEEP, { 1, 0x01, 7 }),
            { { 126208, REQUESTER, ack(127250, { 0x31, 0x01, 0xF5 }) } } },
        GroupCase { "unknown_pgn_broadcast_silent", 255, req(127250, KEEP_FF, { 1, 0x01, 7 }), {} },
        // No parameter of an unknown PGN is read: the count is the request's, every code 5.
        GroupCase { "unknown_pgn_count_beyond_the_message", 5,
            req(127250, KEEP_FF, { 100, 0x01, 7, 0x02, 8 }),
            { { 126208, REQUESTER, ack(127250, concat(Bytes { 0x01, 100 }, Bytes(50, 0x55))) } } },
        GroupCase { "short_request_ignored", 5, Bytes { 0x00, 0xEE, 0x01, 0xFF, 0xFF }, {} }),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.what); });

// A known PGN is refused with 3 in the low half of the error byte and an unknown one with 1; the
// high half is 3 for both. Four announced parameters give four codes, two bytes of 0x55, even
// though just one was sent.
INSTANTIATE_TEST_SUITE_P(Commands, N2kGroupFunction,
    ::testing::Values(
        GroupCase { "product_info_two_parameters", 5, cmd(126996, { 0xF8, 2, 0x02, 1, 0x03, 2 }),
            { { 126208, REQUESTER, ack(126996, { 0x33, 0x02, 0x55 }) } } },
        GroupCase { "address_claim_known", 5, cmd(60928, { 0xF8, 1, 0x05, 9 }),
            { { 126208, REQUESTER, ack(60928, { 0x33, 0x01, 0xF5 }) } } },
        GroupCase { "unknown_pgn", 5, cmd(127250, { 0xF8, 1, 0x01, 7 }),
            { { 126208, REQUESTER, ack(127250, { 0x31, 0x01, 0xF5 }) } } },
        // Commands are not carried out and their parameters not read: the
        // count is the command's, every code 5 (255 codes: 6 + 128 bytes).
        GroupCase { "count_beyond_the_message", 5, cmd(126464, { 0xF8, 255, 0x01, 2 }),
            { { 126208, REQUESTER, ack(126464, concat(concat(Bytes { 0x33, 255 }, Bytes(127, 0x55)), Bytes { 0xF5 })) } } },
        GroupCase { "product_info_count_four_one_parameter", 5, cmd(126996, { 0xF8, 4, 0x02, 1 }),
            { { 126208, REQUESTER, ack(126996, { 0x33, 0x04, 0x55, 0x55 }) } } },
        GroupCase { "broadcast_silent", 255, cmd(126996, { 0xF8, 1, 0x02, 1 }), {} },
        GroupCase { "other_function_codes_ignored", 5, Bytes { 0x03, 0x14, 0xF0, 0x01, 0xF8, 0x00 }, {} }),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.what); });

TEST_F(N2kTransport, AcknowledgementsStepTheStacksCounter)
{
    ready();
    kvByte* seq = kvComplexReqAckCmdSequence(0);
    ASSERT_NE(seq, nullptr);
    // Copied before any traffic, because the pointer leads to the live counter, which the
    // acknowledgements advance.
    kvByte before = *seq;
    push_fast(id(3, 126208, 5, REQUESTER), 0, cmd(126996, { 0xF8, 0 }));
    push_fast(id(3, 126208, 5, REQUESTER + 1), 0, cmd(126996, { 0xF8, 0 }));
    auto acks = with_pgn(answers(), 126208);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].sequence, before);
    EXPECT_EQ(acks[1].sequence, (before + 1) & 7);
    EXPECT_EQ(acks[1].destination, REQUESTER + 1);
}

TEST(N2kTransportCodes, PushBytesIsLittleEndian)
{
    // The fourth byte is a guard: it must keep 0xEE, which shows that a length of 3 writes three
    // bytes and no more.
    kvByte out[4] = { 0, 0, 0, 0xEE };
    NMEA2000Transport::PushBytes(0x01F014, out, 3);
    EXPECT_EQ(out[0], 0x14);
    EXPECT_EQ(out[1], 0xF0);
    EXPECT_EQ(out[2], 0x01);
    EXPECT_EQ(out[3], 0xEE);
}

} // namespace
