// The kvCan* layer over Hx700CanDriver, on the CAN hub: status codes, flag
// translation, non-blocking reads and the bounded write wait.
#include "lib/n2k/kvcan.h"
#include "tests/sim/canhub_fixture.h"

#include <gtest/gtest.h>

namespace {

// Runs the calls against a temporary root. A test that needs a working bus starts a CanHub on that
// root before it calls open().
class KvCan : public ::testing::Test {
protected:
    void SetUp() override { kvInitCan(); }
    // Also runs after tests that never opened the channel, so the status is not checked.
    void TearDown() override { kvCanCloseChannel(KV_CAN_HANDLE); }
    // Opens channel 1 with flags 0x10. The checks do not abort, so a failed open still hands its
    // handle back to the test.
    kvCanHndl open()
    {
        kvCanHndl h = 0;
        EXPECT_EQ(kvCanOpenChannel(1, 0x10, &h), KV_CAN_OK);
        EXPECT_EQ(h, KV_CAN_HANDLE);
        return h;
    }
    test::TempRoot root;
};

TEST_F(KvCan, ArgumentsAndHandlesAreChecked)
{
    kvCanHndl h = 0;
    EXPECT_EQ(kvCanOpenChannel(3, 0x10, &h), KV_CAN_ERR_PARAM);
    EXPECT_EQ(h, KV_CAN_NO_HANDLE);
    EXPECT_EQ(kvCanOpenChannel(0, 0x10, &h), KV_CAN_ERR_PARAM);

    kvRawCanMsg f {};
    // The calls run while this table is being initialised, in list order, and the loop below only
    // compares the stored results. No channel is open here: the accepted settings calls need just
    // the right handle value, and a bad argument is reported as such even on a closed channel.
    struct {
        const char* call;
        kvCanStatus got;
        kvCanStatus want;
    } cases[] = {
        { "timing 250k", kvCanSetBusTiming(KV_CAN_HANDLE, -3, 0, 0, 0, 0, 0), KV_CAN_OK },
        { "timing 500k", kvCanSetBusTiming(KV_CAN_HANDLE, -2, 0, 0, 0, 0, 0), KV_CAN_ERR_PARAM },
        { "timing bad handle", kvCanSetBusTiming(1, -3, 0, 0, 0, 0, 0), KV_CAN_ERR_PARAM },
        { "driver normal", kvCanSetBusOutputControl(KV_CAN_HANDLE, 4), KV_CAN_OK },
        { "driver silent", kvCanSetBusOutputControl(KV_CAN_HANDLE, 1), KV_CAN_ERR_OPEN },
        { "driver bad handle", kvCanSetBusOutputControl(0, 4), KV_CAN_ERR_PARAM },
        { "filter", kvCanAcceptFilter(KV_CAN_HANDLE, 0, 6), KV_CAN_OK },
        { "filter bad handle", kvCanAcceptFilter(255, 0, 6), KV_CAN_ERR_PARAM },
        { "read bad handle", kvCanRead(0, &f), KV_CAN_ERR_PARAM },
        { "write bad handle", kvCanWrite(0, &f), KV_CAN_ERR_PARAM },
        { "write null frame", kvCanWrite(KV_CAN_HANDLE, nullptr), KV_CAN_ERR_PARAM },
        { "close bad handle", kvCanCloseChannel(1), KV_CAN_ERR_PARAM },
        { "write priority", kvCanWritePriority(KV_CAN_HANDLE, &f), KV_CAN_ERR_PARAM },
        { "suspend", kvSuspendCanTxQue(KV_CAN_HANDLE), KV_CAN_ERR_PARAM },
        { "resume", kvResumeCanTxQue(KV_CAN_HANDLE), KV_CAN_ERR_PARAM },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.call;
}

// No hub is started on the root, so a valid channel number gets past the argument check and fails
// at the open itself, with a different status from a bad number.
TEST_F(KvCan, WithoutCan0OrHubTheOpenFails)
{
    test::StderrCapture err;
    kvCanHndl h = 0;
    EXPECT_EQ(kvCanOpenChannel(1, 0x10, &h), KV_CAN_ERR_OPEN);
    EXPECT_EQ(h, KV_CAN_NO_HANDLE);
    EXPECT_TRUE(err.contains("Error:: ")) << err.text();
}

// wire_id is the raw identifier as SocketCAN carries it: 0x80000000 marks an extended frame and
// 0x40000000 a remote one. 0x98EEFF05 is therefore the extended identifier 0x18EEFF05.
struct RxCase {
    canid_t wire_id;
    kvByte msgType;
};

TEST_F(KvCan, FlagBitsAreTranslatedBothWays)
{
    test::CanHub hub(root);
    ASSERT_TRUE(hub.ok());
    test::CanPeer peer;
    kvCanHndl h = open();
    kvRawCanMsg m {};
    EXPECT_EQ(kvCanRead(h, &m), KV_CAN_ERR_NOMSG) << "no frame waiting: at once";

    const RxCase rx[] = {
        { 0x98EEFF05, KV_CAN_MSG_EXT },
        { 0x98EEFF05 | CAN_RTR_FLAG, KV_CAN_MSG_EXT | KV_CAN_MSG_REMOTE },
        { 0x123, KV_CAN_MSG_STD },
        { 0x123 | CAN_RTR_FLAG, KV_CAN_MSG_STD | KV_CAN_MSG_REMOTE },
    };
    for (const RxCase& c : rx) {
        can_frame f = test::ext_frame(0, { 1, 2, 3 });
        // Replaces the identifier the helper made, so one three-byte frame serves for standard,
        // extended and remote cases.
        f.can_id = c.wire_id;
        ASSERT_TRUE(peer.send(f));
        // A read does not wait, so it is repeated until the frame has crossed the hub. The
        // successful call is the one that leaves the frame in m.
        ASSERT_TRUE(test::wait_until([&] { return kvCanRead(h, &m) == KV_CAN_OK; }));
        EXPECT_EQ(m.msgID, c.wire_id) << "the raw identifier keeps its flag bits";
        EXPECT_EQ(m.msgType, c.msgType);
        EXPECT_EQ(m.dlc, 3);
        EXPECT_EQ(m.data[2], 3);
    }

    // Sending takes the bare identifier and adds the flags from msgType: 0x18EEFF05 with EXT and
    // REMOTE becomes 0x18EEFF05 | 0x80000000 | 0x40000000 = 0xD8EEFF05.
    struct {
        kvByte msgType;
        kvUnt32 msgID;
        canid_t wire;
    } tx[] = {
        { KV_CAN_MSG_EXT, 0x18EEFF05, 0x98EEFF05 },
        { KV_CAN_MSG_EXT | KV_CAN_MSG_REMOTE, 0x18EEFF05, 0xD8EEFF05 },
        { KV_CAN_MSG_STD, 0x123, 0x123 },
    };
    for (const auto& c : tx) {
        kvRawCanMsg out {};
        out.msgType = c.msgType;
        out.msgID = c.msgID;
        out.dlc = 8;
        for (int i = 0; i < 8; ++i)
            out.data[i] = static_cast<kvByte>(0xA0 + i);
        ASSERT_EQ(kvCanWrite(h, &out), KV_CAN_OK);
        can_frame f;
        ASSERT_TRUE(peer.receive(&f));
        EXPECT_EQ(f.can_id, c.wire);
        EXPECT_EQ(f.can_dlc, 8);
        EXPECT_EQ(f.data[7], 0xA7);
    }
    EXPECT_EQ(kvCanRead(h, &m), KV_CAN_ERR_NOMSG) << "own frames are not read back";
    // Four frames from the peer and three written here make seven lines. Index 4 is thus the first
    // write, and its identifier is logged without the extended flag.
    ASSERT_TRUE(test::wait_until([&] { return hub.log_lines().size() == 7; }));
    EXPECT_NE(hub.log_lines()[4].find(" can0 18EEFF05#A0A1A2A3A4A5A6A7"), std::string::npos);
}

TEST_F(KvCan, WritesGiveUpInBoundedTimeWhileTheBusDoesNotDrain)
{
    test::CanHub hub(root);
    ASSERT_TRUE(hub.ok());
    test::CanPeer peer;
    kvCanHndl h = open();
    ASSERT_EQ(hub.control("pause"), "ok paused");
    kvRawCanMsg out {};
    out.msgType = KV_CAN_MSG_EXT;
    out.msgID = 0x18EEFF05;
    out.dlc = 8;
    test::StderrCapture err;
    int failures = 0;
    unsigned long long longest = 0;
    // The first writes may succeed while there is still room for them. The loop stops at the fifth
    // refusal, and the cap of 40 keeps it finite if writes are never refused.
    for (int i = 0; i < 40 && failures < 5; ++i) {
        unsigned long long start = test::now_ms();
        if (kvCanWrite(h, &out) == KV_CAN_ERR_TRANSMIT)
            ++failures;
        longest = std::max(longest, test::now_ms() - start);
    }
    EXPECT_EQ(failures, 5);
    EXPECT_LT(longest, 1000u) << "a write waited " << longest << " ms";
    EXPECT_EQ(test::count_of(err.text(), "Server:: Waiting for poll events"), 1u)
        << "the waiting line is rate-limited:\n"
        << err.text();

    // The refused writes must not leave the channel unusable: once the hub drains again a write on
    // the same handle gets through, after as many tries as it takes for room to appear.
    ASSERT_EQ(hub.control("resume"), "ok draining");
    EXPECT_TRUE(test::wait_until([&] { return kvCanWrite(h, &out) == KV_CAN_OK; }));
    can_frame f;
    EXPECT_TRUE(peer.receive(&f));
}

} // namespace
