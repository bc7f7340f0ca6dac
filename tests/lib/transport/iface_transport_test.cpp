// The gateway's bridge between two transports, on fake transports.
#include "lib/transport/iface_transport.h"
#include "os/os.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using test::Bytes;
using test::FakeTransport;

// The bridge's threads are cancelled wherever they are when it is destroyed,
// possibly inside a fake's lock: bridges and their transports live on to the
// end of the test program, as in the gateway.
struct Bridge {
    FakeTransport* first;
    FakeTransport* second;
    iface_transport* bridge;
};

// An unconnected transport's Synch fails until the test lets it succeed.
Bridge make_bridge(
    uint32_t first_size, uint32_t second_size, bool first_connected = true, bool second_connected = true)
{
    Bridge b;
    b.first = new FakeTransport(first_size, first_connected);
    b.second = new FakeTransport(second_size, second_connected);
    b.first->set_synch_result(first_connected);
    b.second->set_synch_result(second_connected);
    b.bridge = new iface_transport(b.first, b.second);
    os::start();
    static std::vector<Bridge>* alive = new std::vector<Bridge>; // reachable to the very end
    alive->push_back(b);
    return b;
}

TEST(IfaceTransport, PacketsCrossUnchangedInBothDirections)
{
    Bridge b = make_bridge(128, 512);
    Bytes largest(128);
    for (size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<uint8_t>(i);
    b.second->push(largest);
    b.first->push({ 0x01, 0x00 });
    ASSERT_TRUE(b.first->wait_sent(1));
    ASSERT_TRUE(b.second->wait_sent(1));
    EXPECT_EQ(b.first->sent()[0], largest);
    EXPECT_EQ(b.second->sent()[0], (Bytes { 0x01, 0x00 }));
    EXPECT_EQ(b.first->send_timeouts()[0], 500u);
    EXPECT_EQ(b.second->receive_timeouts()[0], 1000u);
}

TEST(IfaceTransport, BufferIsTheSmallerOfTheTwoSizes)
{
    Bridge b = make_bridge(128, 64);
    b.first->push(Bytes(65, 0xAA)); // does not fit the 64-byte buffer
    b.first->push(Bytes(64, 0xBB));
    ASSERT_TRUE(b.second->wait_sent(1));
    ASSERT_TRUE(b.first->wait_delivered(2));
    EXPECT_EQ(b.second->sent().size(), 1u);
    EXPECT_EQ(b.second->sent()[0], Bytes(64, 0xBB));
}

TEST(IfaceTransport, NothingIsSentToATransportThatIsNotConnected)
{
    Bridge b = make_bridge(128, 128, true, false);
    b.first->push({ 0x05, 0x00 });
    ASSERT_TRUE(b.first->wait_delivered(1));
    b.first->push({ 0x06, 0x00 });
    ASSERT_TRUE(b.first->wait_delivered(2));
    EXPECT_TRUE(b.second->sent().empty());
}

TEST(IfaceTransport, UnconnectedSourceIsRetriedWithPausesNotSpun)
{
    Bridge b = make_bridge(128, 128, false, true);
    ASSERT_TRUE(test::wait_until([&] { return !b.first->synch_timeouts().empty(); }));
    unsigned long long start = test::now_ms();
    ASSERT_TRUE(test::wait_until([&] { return b.first->synch_timeouts().size() >= 3; }, 5000));
    EXPECT_GE(test::now_ms() - start, 2 * iface_transport::SYNCH_RETRY_MS - 50);
    EXPECT_EQ(b.first->synch_timeouts()[0], 4000u);
    EXPECT_EQ(b.first->receives(), 0u);

    b.first->set_synch_result(true);
    b.first->push({ 0x07, 0x00 });
    ASSERT_TRUE(b.second->wait_sent(1));
}

TEST(IfaceTransport, DestroyingTheBridgeReleasesTheWaiter)
{
    Bridge b = make_bridge(128, 128, false, false);
    // Both threads are running (a thread must have started before its task is destroyed).
    ASSERT_TRUE(test::wait_until(
        [&] { return !b.first->synch_timeouts().empty() && !b.second->synch_timeouts().empty(); }));
    // The waiter must be inside the wait before the bridge goes: a call on a
    // destroyed bridge is the caller's fault, not what this test is about.
    // Two waiters: each is released, and the bridge is freed only after both
    // have left the wait (ThreadSanitizer sees a free under a waiter).
    std::atomic<long> waiter_tid[2] {};
    std::atomic<int> released { 0 };
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] {
            waiter_tid[i] = syscall(SYS_gettid);
            b.bridge->wait_until_closed();
            ++released;
        });
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(test::wait_until([&] { return waiter_tid[i] != 0 && test::thread_sleeping(waiter_tid[i]); }));
    EXPECT_EQ(released, 0);
    delete b.bridge;
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(released, 2);
}

} // namespace
