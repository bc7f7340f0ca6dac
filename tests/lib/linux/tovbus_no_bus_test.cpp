// TovbusTransport where no usable bus is at the device path: it must stay
// unconnected and never block; on a host root it keeps trying to reach the
// user-space bus, logging the failure once.
#include "lib/linux/tovbus_linux_transport.h"
#include "tests/support/test_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Binds a Unix socket at path; listens when asked. Returns the descriptor.
int bind_socket(const std::string& path, bool listening)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    if (listening) {
        EXPECT_EQ(0, listen(fd, 4));
    }
    return fd;
}

struct NoBusCase {
    const char* name;
    // Lays out <root>/dev/tovbus; returns a descriptor to close afterwards, or -1.
    std::function<int(const test::TempRoot&)> layout;
    const char* logged; // expected in the log, once
    // A host root without the bus's device: the transport keeps trying to
    // reach the user-space bus and reports its default largest packet.
    bool retries;
    int synch_ms; // Synch's time-out; -1: not called (each attempt waits for an answer)
};

void PrintTo(const NoBusCase& c, std::ostream* os)
{
    *os << c.name;
}

class TovbusNoBusTest : public ::testing::TestWithParam<NoBusCase> { };

TEST_P(TovbusNoBusTest, StaysUnconnectedAndNeverBlocks)
{
    test::TempRoot root;
    root.mkdir("dev");
    const int keep = GetParam().layout(root);
    for (bool isServer : { false, true }) {
        test::StderrCapture err;
        TovbusTransport transport(isServer);
        EXPECT_FALSE(transport.isConnected());
        // Retrying: a few attempts, each failing fast, within the time-out.
        if (GetParam().synch_ms >= 0) {
            EXPECT_FALSE(transport.Synch(static_cast<uint32_t>(GetParam().synch_ms)));
        }
        EXPECT_EQ(GetParam().retries ? 512u : 0u, transport.GetMaxPacketSize());
        uint8_t packet[2] = { 0x01, 0x00 };
        EXPECT_EQ(0u, transport.SendPacket(packet, sizeof packet, TRANSPORT_WAIT_FOREVER));
        // Called on this thread: a receive that blocked would hang the
        // program until its time-out, which fails it.
        uint8_t buffer[64];
        EXPECT_EQ(0u, transport.ReceivePacket(buffer, sizeof buffer, 1000));
        EXPECT_EQ(1u, test::count_of(err.text(), GetParam().logged)) << err.text();
        EXPECT_EQ(GetParam().retries ? 1u : 0u, test::count_of(err.text(), "trying again every 100 ms"))
            << err.text();
    }
    if (keep >= 0)
        close(keep);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TovbusNoBusTest,
    ::testing::Values(
        NoBusCase { "Missing", [](const test::TempRoot&) { return -1; }, "Error:: tovbus: no bus at", true, 350 },
        // A character device that is not the bus: its ioctls fail.
        NoBusCase { "OtherDevice",
            [](const test::TempRoot& root) {
                EXPECT_EQ(0, symlink("/dev/null", root.at("dev/tovbus").c_str()));
                return -1;
            },
            "Error:: tovbus:", false, 3000 },
        // The socket of a bus that has ended.
        NoBusCase { "StaleSocket",
            [](const test::TempRoot& root) {
                close(bind_socket(root.at("dev/tovbus"), false));
                return -1;
            },
            "Error:: tovbus: no bus at", true, 350 },
        // Something listens but never answers the connect exchange.
        NoBusCase { "SilentListener",
            [](const test::TempRoot& root) { return bind_socket(root.at("dev/tovbus"), true); },
            "Error:: tovbus: no answer from the bus", true, -1 }),
    [](const ::testing::TestParamInfo<NoBusCase>& info) { return std::string(info.param.name); });

} // namespace
