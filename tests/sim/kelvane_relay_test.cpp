// The sharing stand-in's relay carries every packet unchanged, in both
// directions, and stops promptly.

#include "sim/kelvane_sim/kelvane_relay.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(KelvaneRelay, CarriesPacketsUnchangedBothWays)
{
    test::FakeTransport network(1500);
    test::FakeTransport bus(512);
    KelvaneRelay relay(&network, &bus);
    relay.start();

    // A client unit's request reaches the bus; a server message the network.
    const test::Bytes request = { 0x05, 0x00, 0x00, 0x0C };
    const test::Bytes message = { 0x05, 0x80, 0x00, 0x0C };
    network.push(request);
    bus.push(message);
    ASSERT_TRUE(bus.wait_sent(1));
    ASSERT_TRUE(network.wait_sent(1));
    EXPECT_EQ(bus.sent()[0], request);
    EXPECT_EQ(network.sent()[0], message);

    // A full datagram is offered whole: the bus takes it or refuses it, the
    // relay never cuts it.
    const test::Bytes large(1500, 0x55);
    network.push(large);
    ASSERT_TRUE(bus.wait_sent(2));
    EXPECT_EQ(bus.sent()[1], large);

    unsigned long long start = test::now_ms();
    relay.stop();
    EXPECT_LT(test::now_ms() - start, 1000u);
    EXPECT_EQ(relay.to_network(), 1u);
}

} // namespace
