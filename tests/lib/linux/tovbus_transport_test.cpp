// TovbusTransport against a real bus stand-in (tovbusd) in a test root.
#include "lib/linux/tovbus_linux_transport.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Time-out in ms handed to receive_within for packet waits and to Synch while the transports join
// a bus.
const unsigned int WAIT_MS = 3000;

// Each test gets its own root and running bus. Transports are built in the test bodies with
// nothing but their role, so they are gone before the fixture takes down the bus.
class TovbusTransportTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can take a running bus for
    // granted.
    void SetUp() override { ASSERT_TRUE(bus.ok()); }

    bytes receive(Transport& transport, uint32_t size = 512)
    {
        bytes packet;
        // Stopping the bus in the last argument frees a receive that is still blocked:
        // ReceivePacket returns 0 once the bus has ended. EXPECT rather than ASSERT, because
        // ASSERT's bare return does not compile in a function that returns a value.
        EXPECT_TRUE(test::receive_within(transport, size, &packet, WAIT_MS, [this] { bus.stop(); }))
            << "nothing arrived; bus log:\n"
            << bus.log();
        // Empty also when a packet was dropped for want of room, which the small-buffer test below
        // relies on.
        return packet;
    }

    // Returns what SendPacket reports: the packet's length, or 0 when it was refused. Taking the
    // packet by value lets callers pass a braced list and gives a non-const data() even for a
    // const vector.
    static uint32_t send(Transport& transport, bytes packet)
    {
        return transport.SendPacket(
            packet.data(), static_cast<uint32_t>(packet.size()), TRANSPORT_WAIT_FOREVER);
    }

    // Must stay declared ahead of bus, which is constructed from it; members are destroyed in
    // reverse, so the root outlives the daemon.
    test::TempRoot root;
    test::TovbusDaemon bus { root };
};

TEST_F(TovbusTransportTest, BothEndsConnectAndReportTheBusPacketSize)
{
    std::unique_ptr<Transport> server(CreateTovbusTransport(true));
    std::unique_ptr<Transport> client(CreateTovbusTransport(false));
    for (Transport* t : { server.get(), client.get() }) {
        EXPECT_TRUE(t->isConnected());
        // A zero time-out is enough, since the constructor has already made the connection.
        EXPECT_TRUE(t->Synch(0));
        EXPECT_EQ(512u, t->GetMaxPacketSize());
    }
}

TEST(TovbusTransportSize, ReportsTheSizeTheBusWasStartedWith)
{
    test::TempRoot root;
    test::TovbusOptions options;
    // Differs from the 512 that a transport reports without a bus, so a result of 64 can only come
    // from the bus.
    options.max_packet = 64;
    test::TovbusDaemon bus(root, options);
    ASSERT_TRUE(bus.ok());
    TovbusTransport client(false);
    EXPECT_EQ(64u, client.GetMaxPacketSize());
}

TEST_F(TovbusTransportTest, ServerPacketsReachEveryClientAndClientPacketsOnlyTheServer)
{
    TovbusTransport server(true);
    std::vector<std::unique_ptr<TovbusTransport>> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back(new TovbusTransport(false));

    // Each client writes; the server gets all three, in order per client.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(2u, send(*clients[i], { 0x10, static_cast<uint8_t>(i) }));
    // Packets of different clients may interleave in any order, so they are collected first and
    // then looked up by value: { 0x10, 0 }, { 0x10, 1 } and { 0x10, 2 }.
    std::vector<bytes> at_server;
    for (int i = 0; i < 3; ++i)
        at_server.push_back(receive(server));
    EXPECT_EQ(3u, at_server.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(at_server.end(),
            std::find(at_server.begin(), at_server.end(), bytes { 0x10, static_cast<uint8_t>(i) }));

    // A server packet goes to every client; the client packets above went to
    // none of them, or they would arrive first.
    const bytes notice { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C };
    ASSERT_EQ(notice.size(), send(server, notice));
    for (auto& client : clients)
        EXPECT_EQ(notice, receive(*client));
}

TEST_F(TovbusTransportTest, PacketBoundariesAreKeptUpToTheLargestSize)
{
    TovbusTransport server(true);
    TovbusTransport client(false);
    // The two smallest sizes, one below the limit of 512, and the limit itself.
    for (size_t length : { size_t(1), size_t(2), size_t(511), size_t(512) }) {
        bytes packet(length);
        // The content depends on position and length, modulo 256: length 2 gives 2, 9, while
        // length 512 starts at 0, 7. A shifted, cut or merged packet would not compare equal.
        for (size_t i = 0; i < length; ++i)
            packet[i] = static_cast<uint8_t>(i * 7 + length);
        ASSERT_EQ(length, send(client, packet));
        EXPECT_EQ(packet, receive(server)) << "length " << length;
    }
}

TEST_F(TovbusTransportTest, OversizeAndEmptyPacketsAreRefusedAndTheBusGoesOn)
{
    TovbusTransport server(true);
    TovbusTransport client(false);
    // One byte over the bus's 512.
    bytes oversize(513, 0x55);
    EXPECT_EQ(0u, send(client, oversize));
    EXPECT_EQ(0u, send(client, {}));

    // A peer that writes past the transport's check: the bus drops the
    // packets, and what follows still arrives.
    test::TovbusPeer raw;
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(oversize));
    ASSERT_TRUE(raw.send({}));
    ASSERT_TRUE(raw.send({ 0x42 }));
    // This is the server's first receive, so getting 0x42 shows that neither bad packet was passed
    // on ahead of it.
    EXPECT_EQ(bytes { 0x42 }, receive(server));
    EXPECT_TRUE(bus.wait_for_log("dropped a 513-byte packet"));
    EXPECT_TRUE(bus.wait_for_log("dropped an empty packet"));
}

TEST_F(TovbusTransportTest, APacketLargerThanTheBufferIsDroppedNotCut)
{
    TovbusTransport server(true);
    TovbusTransport client(false);
    test::StderrCapture err;
    // Both packets are queued before the server reads. The 8-byte one does not fit the 4-byte
    // buffer and gives an empty result; the next receive must yield the whole second packet, not
    // the rest of the first.
    ASSERT_EQ(8u, send(client, bytes(8, 0x11)));
    ASSERT_EQ(2u, send(client, { 0x22, 0x22 }));
    bytes first = receive(server, 4);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ((bytes { 0x22, 0x22 }), receive(server, 4));
    EXPECT_TRUE(err.contains("Error:: tovbus: dropped a 8-byte packet"));
}

TEST_F(TovbusTransportTest, ASecondServerIsRefused)
{
    TovbusTransport server(true);
    // Capturing has to start before the second transport is built, because its constructor logs
    // the refusal.
    test::StderrCapture err;
    TovbusTransport second(true);
    EXPECT_FALSE(second.isConnected());
    EXPECT_FALSE(second.Synch(0));
    // Unlike a transport that finds no bus and reports 512, a refused server reports 0.
    EXPECT_EQ(0u, second.GetMaxPacketSize());
    EXPECT_TRUE(err.contains("Error:: tovbus: server role refused"));

    // The first server still holds the bus.
    TovbusTransport client(false);
    ASSERT_EQ(1u, send(client, { 0x07 }));
    EXPECT_EQ(bytes { 0x07 }, receive(server));
}

TEST_F(TovbusTransportTest, TheServerRoleIsFreeAgainOnceItsHolderLeaves)
{
    {
        TovbusTransport first(true);
        ASSERT_TRUE(first.isConnected());
    }
    // The bus notices the closed connection in its own time. Without this wait the next server
    // could still be refused.
    ASSERT_TRUE(bus.wait_for_log("server 1 disconnected"));
    TovbusTransport again(true);
    EXPECT_TRUE(again.isConnected());
}

TEST_F(TovbusTransportTest, AClientThatGoesAwayIsForgottenWithoutDisturbingOthers)
{
    TovbusTransport server(true);
    TovbusTransport stays(false);
    auto leaves = std::make_unique<TovbusTransport>(false);
    // A peer that leaves with packets still queued for it.
    auto raw = std::make_unique<test::TovbusPeer>();
    // Reaches all three clients. Only one of them reads it here; the raw peer leaves with it
    // unread, and the staying client finds it in its queue further down.
    ASSERT_EQ(1u, send(server, { 0x01 }));
    EXPECT_EQ(bytes { 0x01 }, receive(*leaves));
    leaves.reset();
    raw.reset();
    // Both departures must be in the log before the next packet is sent.
    ASSERT_TRUE(bus.wait_for_log(" disconnected", 2));

    ASSERT_EQ(1u, send(server, { 0x02 }));
    EXPECT_EQ(bytes { 0x01 }, receive(stays));
    EXPECT_EQ(bytes { 0x02 }, receive(stays));
    EXPECT_TRUE(bus.running());
}

TEST_F(TovbusTransportTest, WhenTheBusEndsReceivesReturnNothingAndBackOff)
{
    TovbusTransport client(false);
    ASSERT_TRUE(client.isConnected());
    test::StderrCapture err;
    ASSERT_EQ(0, bus.stop());
    uint8_t buffer[16];
    // The first receive after the end notices the closed connection, so isConnected is checked
    // after it.
    EXPECT_EQ(0u, client.ReceivePacket(buffer, sizeof buffer, 1000));
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.Synch(0));
    EXPECT_EQ(0u, send(client, { 0x01 })); // fails, and raises no SIGPIPE

    // A receive loop on the dead bus must not spin.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u, client.ReceivePacket(buffer, sizeof buffer, 1000));
    // Three receives together must take at least 250 ms, or about 83 ms each; a loop that returned
    // at once would finish far sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    const std::string text = err.text();
    const std::string line = "Error:: tovbus: the bus closed the connection";
    EXPECT_NE(std::string::npos, text.find(line));
    // First and last match coincide when the line occurs once, but also when it is missing, hence
    // the check before this one.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged more than once";
}

// A program started before the bus joins it once it is there, and joins the
// next bus after the stand-in is restarted.
TEST(TovbusTransportReconnect, JoinsABusStartedLaterAndAfterARestart)
{
    // Uses no fixture, because that would start the bus before the transports exist.
    test::TempRoot root;
    test::StderrCapture err;
    TovbusTransport server(true);
    TovbusTransport client(false);
    EXPECT_FALSE(server.isConnected());
    EXPECT_FALSE(client.isConnected());
    // Buffers sized before the bus is there must hold its packets.
    EXPECT_EQ(512u, server.GetMaxPacketSize());

    // Joins both ends to the given bus and passes one packet across. The mark differs per bus, so
    // a packet left over from the first cannot pass for one of the second.
    auto exchange = [&](test::TovbusDaemon& bus, uint8_t mark) {
        ASSERT_TRUE(server.Synch(WAIT_MS)) << bus.log();
        ASSERT_TRUE(client.Synch(WAIT_MS)) << bus.log();
        ASSERT_TRUE(bus.wait_for_server());
        bytes request { 0x01, mark };
        ASSERT_EQ(2u, client.SendPacket(request.data(), 2, TRANSPORT_WAIT_FOREVER));
        bytes got;
        ASSERT_TRUE(test::receive_within(server, 512, &got, WAIT_MS, [&] { bus.stop(); }));
        EXPECT_EQ(request, got);
    };
    {
        test::TovbusDaemon bus(root);
        ASSERT_TRUE(bus.ok());
        exchange(bus, 0x01);
        ASSERT_EQ(0, bus.stop());
    }
    // The receiving side notices the end; the next bus is joined again.
    bytes nothing;
    // A receive that returns nothing still counts as returned, so this is true with an empty
    // packet. The bus is already stopped, so the last argument has nothing to do.
    ASSERT_TRUE(test::receive_within(server, 512, &nothing, WAIT_MS, [] {}));
    EXPECT_TRUE(nothing.empty());
    EXPECT_FALSE(server.isConnected());
    test::TovbusDaemon again(root);
    ASSERT_TRUE(again.ok());
    exchange(again, 0x02);

    const std::string text = err.text();
    // Two transports, one line each, however many attempts they made while waiting.
    EXPECT_EQ(2u, test::count_of(text, "Error:: tovbus: no bus at")) << text; // once per transport
    EXPECT_EQ(2u, test::count_of(text, "tovbus: trying again every 100 ms")) << text;
    // Demands at least three joins; two transports logging on both buses would give four.
    EXPECT_LE(3u, test::count_of(text, "tovbus: connected to the bus at")) << text;
}

} // namespace
