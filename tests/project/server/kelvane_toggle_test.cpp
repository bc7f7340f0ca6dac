// Relay mode switched on and off many times while the sharing unit floods
// this unit with its messages: each switch returns in bounded time, nothing
// from the peer reaches the local bus once the switch-off has returned, and
// the peer's link is read again after every switch-on.

#include "os/os.h"
#include "tests/support/fake_transport.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using test::Bytes;
using test::FakeTransport;
using test::RecordingServer;

TEST(KelvaneToggle, ManySwitchesWhileThePeerFloods)
{
    os::start();
    FakeTransport bus;
    FakeTransport peer(1500);
    RecordingServer server(&bus, &peer);
    const Bytes source = { 0x06, 0x80, 0x02, 0x05 };

    // The flood: a new message whenever the relay took the last ones.
    std::atomic<bool> flooding(true);
    std::thread flood([&] {
        while (flooding) {
            if (peer.pending() < 8)
                peer.push(source);
            else
                std::this_thread::yield();
        }
    });

    unsigned long long slowest = 0;
    for (int round = 0; round < 20; ++round) {
        const size_t before = bus.sent().size();
        unsigned long long start = test::now_ms();
        ASSERT_TRUE(server.SetKelvaneMode(true)) << round;
        slowest = std::max(slowest, test::now_ms() - start);
        // The peer's messages reach the bus again.
        ASSERT_TRUE(bus.wait_sent(before + 1)) << round;

        start = test::now_ms();
        ASSERT_TRUE(server.SetKelvaneMode(false)) << round;
        slowest = std::max(slowest, test::now_ms() - start);
        const size_t after = bus.sent().size();
        EXPECT_FALSE(test::wait_until([&] { return bus.sent().size() > after; }, 30)) << round;
    }
    flooding = false;
    flood.join();
    // Leaving waits at most the peer thread's settle time, entering the
    // peer's synchronisation: both far below a second.
    EXPECT_LT(slowest, 1000u);
    for (const Bytes& p : bus.sent())
        EXPECT_EQ(p, source);
}

// Whatever the peer sends, the relay drops what is malformed and this unit
// keeps serving its own clients.
TEST(KelvaneToggle, BadDatagramsFromThePeerAreDroppedAndTheUnitServesOn)
{
    os::start();
    FakeTransport bus(512);
    FakeTransport peer(1500);
    RecordingServer server(&bus, &peer);
    ASSERT_TRUE(server.SetKelvaneMode(true));
    const Bytes bad[] = {
        { 0x06 }, // shorter than an id
        Bytes(1500, 0x06), // a source message of 1500 bytes
        Bytes(1500, 0xFF), // unknown id
        { 0x18, 0x80, 0x01, 0x14 }, // this unit's own state: dropped
        { 0x06, 0x80, 0x02 }, // one byte short
    };
    for (const Bytes& p : bad)
        peer.push(p);
    // A good one behind them gets through, alone.
    const Bytes good = { 0x06, 0x80, 0x02, 0x05 };
    peer.push(good);
    ASSERT_TRUE(bus.wait_sent(1));
    EXPECT_EQ(bus.sent(), std::vector<Bytes> { good });
    // The local bus still reaches the server's handlers.
    server.dispatch({ 0x01, 0x00 });
    EXPECT_FALSE(server.calls().empty());
    ASSERT_TRUE(server.SetKelvaneMode(false));
}

} // namespace
