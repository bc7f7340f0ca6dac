// The general lingo's packets against a recording transport.
#include "drivers/linux_hx700/iap_frame.h"
#include "lib/base/ipod_interface_driver.h"
#include "project/server/ipod_state_machine.h"
#include "project/server/lingo_general.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

// Copies every outgoing packet into sent, in sending order, so a test can compare the bytes after
// the sender's buffer is gone. The remaining overrides only report a connected device and do
// nothing.
struct recording_transport : IpodInterfaceDriver {
    std::vector<bytes> sent;
    uint32_t GetMaxReportSize() override { return 1024; }
    int Send_iAp(const uint8_t* p, uint32_t n) override
    {
        sent.emplace_back(p, p + n);
        return static_cast<int>(n + 3);
    }
    int StartRx(void*, IpodRxCallback) override { return 0; }
    void Close() override { }
    uint8_t IsConnected() override { return 1; }
};

// Builds a packet as the device would send it: start byte, length, a lingo byte left at 0,
// command, data, checksum. For command 0x3C with three data bytes that gives 8 bytes, length 5 and
// the checksum at offset 7.
bytes packet(uint8_t command, const bytes& data)
{
    bytes p(5 + data.size(), 0);
    p[0] = IAP_START;
    // The length counts the lingo byte, the command and the data, but not the checksum. It is one
    // byte wide, so data must stay at or below 253 bytes.
    p[1] = static_cast<uint8_t>(2 + data.size());
    p[3] = command;
    for (size_t i = 0; i < data.size(); ++i)
        p[4 + i] = data[i];
    p.back() = iap_checksum(p.data(), p.size() - 1);
    return p;
}

class LingoGeneralTest : public ::testing::Test {
protected:
    LingoGeneralTest()
        : _transport(new recording_transport)
        , _machine("/dev/hidraw0", nullptr, _transport)
    {
        _machine.general()->SetProductName("Stereo");
    }
    void Receive(const bytes& p) { _machine.general()->Receive(p.data(), static_cast<uint32_t>(p.size())); }

    // Must stay declared before _machine: members are initialised in this order, and the machine's
    // constructor takes this pointer.
    recording_transport* _transport; // owned by the machine
    IpodStateMachine _machine;
};

} // namespace

TEST_F(LingoGeneralTest, TheTokenSetForStereo)
{
    uint8_t out[LingoGeneral::kBuffer];
    // The ID 0x0102 has two different bytes, so a swapped byte order would show at offsets 4 and
    // 5. The total is 100 bytes: start byte and length byte, then the 98 bytes the length
    // announces, with no checksum.
    const uint32_t n = _machine.general()->BuildTokenSet(0x0102, out);
    const bytes golden { 0x55, 98, 0x00, 0x39, 0x01, 0x02, 12,
        14, 0x00, 0x00, 3, 0x00, 0x04, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, // identification
        10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x14, // capabilities
        10, 0x00, 0x02, 0x01, 'S', 't', 'e', 'r', 'e', 'o', 0, // name
        6, 0x00, 0x02, 0x04, 1, 0, 0, 6, 0x00, 0x02, 0x05, 1, 0, 0, // firmware, hardware
        4, 0x00, 0x02, 0x06, 0, 4, 0x00, 0x02, 0x07, 0, // manufacturer, model: empty
        5, 0x00, 0x02, 0x09, 0x04, 0x00, 7, 0x00, 0x02, 0x0C, 0, 0, 0, 0, // payload, info 12
        5, 0x00, 0x03, 0x00, 0x01, 0x01, 5, 0x00, 0x03, 0x01, 0x01, 0x01, 5, 0x00, 0x03, 0x08, 0x01, 0x01 };
    ASSERT_EQ(n, golden.size());
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(out[i], golden[i]) << "offset " << i;
    // Every token begins with a length that does not count itself. Header (7), identification
    // (15), capabilities (11) and an 11-byte name token put the firmware token at 44, which is 38
    // plus the six letters of "Stereo".
    EXPECT_EQ(out[44], 6); // token 4 at 38 + n
    EXPECT_EQ(out[58], 4); // token 6
}

TEST_F(LingoGeneralTest, LongTextsAreCutSoTheLengthByteCannotWrap)
{
    _machine.general()->SetProductName(std::string(300, 'x').c_str());
    uint8_t out[LingoGeneral::kBuffer];
    const uint32_t n = _machine.general()->BuildTokenSet(0, out);
    // Compares the one-byte length with the full count, so a wrapped length fails here. The
    // largest length, 255, plus the two bytes before it gives the limit of 257 below.
    EXPECT_EQ(out[1], n - 2);
    EXPECT_LE(n, 257u);
}

TEST_F(LingoGeneralTest, AccessoryInfoAnswers)
{
    struct Case {
        bytes request;
        bytes answer; // data of 0x28, empty: no answer
        int step_after;
    };
    // Answers to types 0x02 and 0x03 repeat the request's parameters before their own bytes, and
    // the 0x02 request lacking its full parameters gets no answer. Only type 0x09 moves the
    // identification step.
    const Case cases[] = {
        { { 0x00 }, { 0x00, 0, 0, 0x03, 0xFF }, LingoGeneral::IDENT_TOKENS },
        { { 0x01 }, { 0x01, 'S', 't', 'e', 'r', 'e', 'o', 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x02, 0x00, 0x11, 0x22, 0x33 }, { 0x02, 0x00, 0x11, 0x22, 0x33, 2, 1, 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x02, 0x00, 0x20, 0x00, 0x00 }, { 0x02, 0x00, 0x20, 0x00, 0x00, 0xFF, 0xFF, 0xFF },
            LingoGeneral::IDENT_TOKENS },
        { { 0x02, 0x00 }, {}, LingoGeneral::IDENT_TOKENS }, // model number cut short
        { { 0x03, 0x04 }, { 0x03, 0x04, 1, 12 }, LingoGeneral::IDENT_TOKENS },
        { { 0x03, 0x0F }, { 0x03, 0x0F, 0, 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x03, 0x10 }, { 0x03, 0x10, 0xFF, 0xFF }, LingoGeneral::IDENT_TOKENS },
        { { 0x04 }, { 0x04, 1, 0, 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x05 }, { 0x05, 1, 0, 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x06 }, { 0x06, 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x08 }, { 0x08, 0 }, LingoGeneral::IDENT_TOKENS },
        { { 0x09 }, { 0x09, 0x04, 0x00 }, LingoGeneral::IDENT_ACCEPTED },
        { { 0x0A }, {}, LingoGeneral::IDENT_TOKENS },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request[0]));
        // Set again for each row, because the 0x09 row leaves IDENT_ACCEPTED behind and the 0x0A
        // row after it expects IDENT_TOKENS.
        _machine.general()->SetIdentStep(LingoGeneral::IDENT_TOKENS);
        // Transaction IDs are on: the request and its answer carry none all the same.
        _machine.SetUseTransactionIds(true);
        _transport->sent.clear();
        test::StderrCapture err;
        Receive(packet(0x27, c.request));
        if (c.answer.empty()) {
            EXPECT_TRUE(_transport->sent.empty());
            if (c.request[0] == 0x0A) {
                EXPECT_TRUE(err.contains("Server:: Error invalid Accessory Info request:0x0A"));
            }
        } else {
            ASSERT_FALSE(_transport->sent.empty());
            bytes expected = packet(0x28, c.answer);
            // Dropping the last byte leaves the length correct, since packet() does not count the
            // checksum in it.
            expected.pop_back(); // sent without checksum
            EXPECT_EQ(_transport->sent[0], expected);
        }
        EXPECT_EQ(_machine.general()->GetIdentStep(), c.step_after);
    }
}

TEST_F(LingoGeneralTest, TheEndOfTokenIdentificationCountsOnlyAfterItsOwnEnd)
{
    struct Case {
        int step;
        bool end_sent;
        int after;
    };
    const Case cases[] = {
        { LingoGeneral::IDENT_TOKENS, true, LingoGeneral::IDENT_ACCEPTED },
        { LingoGeneral::IDENT_TOKENS, false, LingoGeneral::IDENT_TOKENS },
        { LingoGeneral::IDENT_REJECTED, false, LingoGeneral::IDENT_REJECTED },
    };
    for (const Case& c : cases) {
        // Passing through IDENT_START separates the rows: the end sent in the first row must not
        // count for the second, which expects to stay in IDENT_TOKENS.
        _machine.general()->SetIdentStep(LingoGeneral::IDENT_START);
        _machine.general()->SetIdentStep(c.step);
        if (c.end_sent) // all tokens accepted: 0x3B 0 goes out
            Receive(packet(0x3A, { 0x00, 0x01, 0x01, 3, 0x00, 0x00, 0x00 }));
        // The same final packet goes in for all rows, so only the step and the end sent before it
        // decide the result.
        Receive(packet(0x3C, { 0x00, 0x02, 0x00 }));
        EXPECT_EQ(_machine.general()->GetIdentStep(), c.after);
    }
}

TEST_F(LingoGeneralTest, FieldsAreReadOnlyInsideThePacket)
{
    // A name packet whose length byte claims more than arrived.
    bytes p = packet(0x08, { 'a', 'b', 'c' });
    // The packet really holds 8 bytes, and Receive passes that size on. The name has to end before
    // the checksum at offset 7, whatever the length byte says.
    p[1] = 200;
    Receive(p);
    EXPECT_STREQ(_machine.general()->GetName(), "abc");
    // The supported-events mask with bits 5 and 9.
    _transport->sent.clear();
    Receive(packet(0x51, { 0, 0, 0, 0, 0, 0, 0x02, 0x20 }));
    ASSERT_EQ(_transport->sent.size(), 1u);
    // The answer keeps bits 5 and 9 and adds bit 2: 0x20 becomes 0x24 in the last byte, while 0x02
    // stays in the one before.
    EXPECT_EQ(_transport->sent[0], (bytes { 0x55, 10, 0x00, 0x49, 0, 0, 0, 0, 0, 0, 0x02, 0x24 }));
}

TEST_F(LingoGeneralTest, APendingAcknowledgementWaitsForTheFinalOne)
{
    struct Case {
        uint8_t command;
        int step_before; // the step the request went out in
        uint8_t final_status;
        int step_after;
        uint8_t sent_after; // the command sent on the final answer, 0 for none
    };
    const Case cases[] = {
        { 0x38, LingoGeneral::IDENT_START, 0x00, LingoGeneral::IDENT_TOKENS, 0x4B },
        { 0x38, LingoGeneral::IDENT_START, 0x04, LingoGeneral::IDENT_BASIC, 0x13 },
        { 0x37, LingoGeneral::IDENT_ACCEPTED, 0x00, LingoGeneral::IDENT_ACCEPTED, 0x03 },
        { 0x37, LingoGeneral::IDENT_ACCEPTED, 0x04, LingoGeneral::IDENT_ACCEPTED, 0x05 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        _machine.general()->SetIdentStep(c.step_before);
        // With IDs on, the first two data bytes are the ID, and the status is read from the third.
        // Status 0x06 there means pending.
        _machine.SetUseTransactionIds(true);
        _transport->sent.clear();
        // With a transaction ID: status, command.
        Receive(packet(0x02, { 0x00, 0x05, 0x06, c.command }));
        EXPECT_TRUE(_transport->sent.empty()) << "a pending answer decides nothing";
        EXPECT_EQ(_machine.general()->GetIdentStep(), c.step_before);
        // This answer carries ID 6 where the pending one carried 5, and it still settles the
        // request named by c.command.
        Receive(packet(0x02, { 0x00, 0x06, c.final_status, c.command }));
        EXPECT_EQ(_machine.general()->GetIdentStep(), c.step_after);
        ASSERT_FALSE(_transport->sent.empty());
        // Offset 3 is the command byte. Only the first packet sent is checked, so others may
        // follow it.
        EXPECT_EQ(_transport->sent[0][3], c.sent_after);
    }
}
