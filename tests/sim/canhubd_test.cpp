// The CAN hub stand-in as a real process: relaying, the candump log, injection
// and the pause of draining.
#include "lib/can/candump.h"
#include "tests/sim/canhub_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// googletest builds a new fixture for each test, so no two tests share a root. The hub and the
// peers are locals of the test bodies and are gone before the root is destroyed.
class CanHubTest : public ::testing::Test {
protected:
    test::TempRoot root;
};

TEST_F(CanHubTest, FrameGoesToEveryOtherEndpointNeverBackAndIntoTheLog)
{
    test::CanHub hub(root);
    ASSERT_TRUE(hub.ok());
    test::CanPeer a, b, c;
    ASSERT_TRUE(a.connected() && b.connected() && c.connected());
    ASSERT_TRUE(a.send(0x18EEFF05, { 1, 2, 3, 4, 5, 6, 7, 8 }));
    for (test::CanPeer* p : { &b, &c }) {
        can_frame f;
        ASSERT_TRUE(p->receive(&f));
        // SocketCAN marks a 29-bit id with the top bit, CAN_EFF_FLAG: 0x18EEFF05 | 0x80000000 =
        // 0x98EEFF05.
        EXPECT_EQ(f.can_id, 0x98EEFF05u);
        EXPECT_EQ(f.can_dlc, 8);
        EXPECT_EQ(f.data[7], 8);
    }
    can_frame f;
    EXPECT_FALSE(a.receive(&f, 100)) << "echoed to the sender";
    // The hub is another process and may write its log after relaying, so the line is waited for.
    ASSERT_TRUE(test::wait_until([&] { return hub.log_lines().size() == 1; }));
    candump::Entry e;
    ASSERT_TRUE(candump::parse_line(hub.log_lines()[0], e));
    EXPECT_TRUE(e.has_time);
    // The time stamp differs from run to run, so the comparison starts at its closing bracket.
    EXPECT_EQ(hub.log_lines()[0].substr(hub.log_lines()[0].find(')')), ") can0 18EEFF05#0102030405060708");
}

TEST_F(CanHubTest, BadDatagramsAndFramesAControllerRefusesAreDropped)
{
    test::CanHub hub(root);
    test::CanPeer a, b;
    ASSERT_TRUE(a.connected() && b.connected());
    uint8_t junk[5] = { 1, 2, 3, 4, 5 };
    // A can_frame takes 16 bytes, so 5 bytes cannot be one.
    ASSERT_EQ(write(a.fd(), junk, sizeof junk), 5);
    can_frame bad = test::ext_frame(0x123, { 1 });
    // A classic CAN frame carries at most 8 data bytes.
    bad.can_dlc = 12;
    ASSERT_TRUE(a.send(bad));
    // Sent last on the same socket: when b's first frame holds 9, the two bad ones were dropped
    // and are not merely late.
    ASSERT_TRUE(a.send(0x18EEFF05, { 9 }));
    can_frame f;
    ASSERT_TRUE(b.receive(&f));
    EXPECT_EQ(f.data[0], 9) << "only the good frame is relayed";
    EXPECT_NE(hub.output().find("dropped a datagram of 5 bytes"), std::string::npos);
    EXPECT_NE(hub.output().find("dropped a frame"), std::string::npos);
    EXPECT_EQ(hub.log_lines().size(), 1u);
}

TEST_F(CanHubTest, InjectedLinesAndFilesReachEveryEndpoint)
{
    // The file holds two frames besides its comment. Played at start and again by command, with
    // the single line between, it makes the 5 frames of the last check: 2 + 1 + 2.
    test::write_file(
        root.at("replay.log"), "(100.000000) can0 18EAFF20#00EE00\n# a comment\n(100.020000) can0 123#R\n");
    test::CanHub hub(root, { "--inject", root.at("replay.log"), "--paused" });
    test::CanPeer a;
    ASSERT_TRUE(a.connected());
    EXPECT_EQ(hub.control("resume"), "ok draining");
    EXPECT_EQ(hub.control("(5.000000) can0 19F01420#AABB"), "ok");
    EXPECT_EQ(hub.control("inject " + root.at("replay.log")), "ok replaying");
    EXPECT_EQ(hub.control("nonsense"), "error not a command or a candump line");
    EXPECT_EQ(hub.control("inject " + root.at("missing.log")).substr(0, 5), "error");
    std::vector<canid_t> ids;
    can_frame f;
    // A receive that fails ends the loop too, so a lost frame shows up in the size check before
    // ids is indexed.
    while (ids.size() < 3 && a.receive(&f))
        ids.push_back(f.can_id);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], 0x99F01420u);
    EXPECT_EQ(ids[1], 0x98EAFF20u);
    // An id of three digits is a standard one, without CAN_EFF_FLAG; the R makes it a remote
    // frame.
    EXPECT_EQ(ids[2], 0x123u | CAN_RTR_FLAG);
    // The replay at start ran too, before any endpoint was there.
    EXPECT_TRUE(test::wait_until([&] { return hub.control("stats").substr(0, 9) == "frames 5 "; }));
}

TEST_F(CanHubTest, PausedHubMakesWritersWaitUntilItDrainsAgain)
{
    test::CanHub hub(root);
    test::CanPeer a, b;
    ASSERT_TRUE(a.connected() && b.connected());
    ASSERT_EQ(hub.control("pause"), "ok paused");
    int sent = 0;
    // The bound of 1000 only ends the loop if the hub keeps taking frames; the data byte wraps
    // after 255, but just the number sent matters.
    while (sent < 1000 && a.send(0x18EEFF05, { static_cast<uint8_t>(sent) }))
        ++sent;
    EXPECT_LT(sent, 1000) << "a hub that does not drain takes frames without end";
    pollfd p { a.fd(), POLLOUT, 0 };
    EXPECT_EQ(poll(&p, 1, 50), 0) << "the writer's poll must wait";
    ASSERT_EQ(hub.control("resume"), "ok draining");
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    int got = 0;
    can_frame f;
    while (got < sent && b.receive(&f, 2000))
        ++got;
    EXPECT_EQ(got, sent) << "queued frames are relayed once the hub drains";
}

TEST_F(CanHubTest, EndpointThatLeavesIsForgotten)
{
    test::CanHub hub(root);
    test::CanPeer a;
    {
        // The inner scope ends this peer before a sends, so one endpoint is left to count.
        test::CanPeer gone;
        ASSERT_TRUE(gone.connected());
    }
    ASSERT_TRUE(a.send(0x18EEFF05, { 1 }));
    ASSERT_TRUE(
        test::wait_until([&] { return hub.control("stats").find("endpoints 1") != std::string::npos; }));
}

} // namespace
