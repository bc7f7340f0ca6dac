// The bus stand-in tovbusd as a process: its start and end, its options, and
// how it treats slow readers and bad peers.
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bool is_socket(const std::string& path)
{
    struct stat st { };
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Runs tovbusd with args to its end (it must end by itself).
test::ChildResult run_tovbusd(const std::vector<std::string>& args)
{
    return test::run_in_child(
        [&] {
            std::vector<std::string> all { test::build_path("sim/tovbusd") };
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv = test::exec_argv(all);
            execv(argv[0], argv.data());
            _exit(127);
        },
        5000);
}

bytes numbered(unsigned int i, size_t length)
{
    bytes packet(length, 0x5A);
    packet[0] = static_cast<uint8_t>(i);
    packet[1] = static_cast<uint8_t>(i >> 8);
    return packet;
}

unsigned int number_of(const bytes& packet)
{
    return packet[0] | (packet[1] << 8);
}

TEST(Tovbusd, EndsCleanlyOnSigintAndSigterm)
{
    for (int sig : { SIGINT, SIGTERM }) {
        test::TempRoot root;
        test::TovbusDaemon bus(root);
        ASSERT_TRUE(bus.ok());
        test::TovbusPeer client;
        ASSERT_TRUE(client.connected());
        kill(bus.pid(), sig);
        ASSERT_TRUE(test::wait_until([&] { return !bus.running(); }));
        EXPECT_EQ(0, bus.stop()) << strsignal(sig);
        EXPECT_FALSE(is_socket(bus.socket_path())) << "socket left behind";
        EXPECT_NE(std::string::npos, bus.log().find("tovbusd: stopped;")) << bus.log();
        bytes packet;
        EXPECT_FALSE(client.receive(&packet, 1000)); // its connection ended with the bus
    }
}

TEST(Tovbusd, ReplacesAStaleSocketButNotARunningBus)
{
    test::TempRoot root;
    root.mkdir("dev");
    // What a bus that was killed leaves behind.
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, root.at("dev/tovbus").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    close(stale);

    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok());
    test::ChildResult second = run_tovbusd({ "--root", root.path() });
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(1, second.status);
    EXPECT_NE(std::string::npos, second.output.find("a bus is already running")) << second.output;
    test::TovbusPeer client;
    EXPECT_TRUE(client.connected()) << "the running bus was disturbed";
}

TEST(Tovbusd, RefusesBadOptionsAndAPathThatIsNoSocket)
{
    test::TempRoot root;
    root.mkdir("dev/tovbus"); // a folder where the socket belongs
    test::write_file(root.at("a_file"), "not a folder");
    const std::vector<std::pair<std::vector<std::string>, int>> cases {
        { { "--max-packet", "0" }, 2 },
        { { "--max-packet", "65537" }, 2 },
        { { "--max-packet", "12x" }, 2 },
        { { "--queue", "-1" }, 2 },
        { { "--root" }, 2 },
        { { "--bogus" }, 2 },
        { { "--root", root.path() }, 1 },
        { { "--root", root.at("missing") }, 2 },
        { { "--root", root.at("a_file") }, 2 },
    };
    for (const auto& c : cases) {
        test::ChildResult result = run_tovbusd(c.first);
        EXPECT_TRUE(result.exited) << c.first[0];
        EXPECT_EQ(c.second, result.status) << c.first[0] << ": " << result.output;
    }
    struct stat st { };
    EXPECT_NE(0, stat(root.at("missing").c_str(), &st)) << "a missing root was made";
}

TEST(Tovbusd, ASlowReaderLosesItsOwnPacketsOnlyAndRecovers)
{
    test::TempRoot root;
    test::TovbusOptions options;
    options.queue = 4;
    test::TovbusDaemon bus(root, options);
    ASSERT_TRUE(bus.ok());
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    test::TovbusPeer fast;
    test::TovbusPeer slow; // reads nothing until the end
    ASSERT_TRUE(server.connected() && fast.connected() && slow.connected());

    // Far more than the slow reader's socket and queue hold.
    const unsigned int count = 2000;
    for (unsigned int i = 0; i < count; ++i) {
        ASSERT_TRUE(server.send(numbered(i, 512)));
        bytes packet;
        ASSERT_TRUE(fast.receive(&packet, 2000)) << "packet " << i << " held up";
        ASSERT_EQ(i, number_of(packet));
    }
    ASSERT_TRUE(bus.wait_for_log("client 3 is not reading"));

    // The slow reader gets the oldest packets in order, then a gap.
    std::vector<unsigned int> got;
    bytes packet;
    while (slow.receive(&packet, 200))
        got.push_back(number_of(packet));
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), count);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(i, got[i]);
    ASSERT_TRUE(bus.wait_for_log("client 3 reads again;"));

    // Once it reads again it gets new packets.
    ASSERT_TRUE(server.send({ 0x7E, 0x7E }));
    EXPECT_TRUE(slow.receive_until({ 0x7E, 0x7E }, 2000));
    EXPECT_TRUE(fast.receive_until({ 0x7E, 0x7E }, 2000));
}

// 50 clients each write 1,000 requests back to back while the server has not
// begun to read: far more than the server's queue and socket hold. Nothing is
// dropped on the way to the server: the bus stops reading the writers until
// the server takes packets, and every request arrives, in order per client.
TEST(Tovbusd, EveryClientRequestReachesABusyServer)
{
    test::TempRoot root;
    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok());
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    ASSERT_TRUE(server.connected());

    const unsigned int clients = 50;
    const unsigned int requests = 1000;
    std::vector<std::unique_ptr<test::TovbusPeer>> peers;
    for (unsigned int c = 0; c < clients; ++c) {
        peers.push_back(std::make_unique<test::TovbusPeer>());
        ASSERT_TRUE(peers.back()->connected());
    }
    std::vector<std::atomic<long>> tids(clients);
    std::vector<std::atomic<bool>> done(clients);
    std::atomic<unsigned int> failed_sends { 0 };
    std::vector<std::thread> writers;
    for (unsigned int c = 0; c < clients; ++c) {
        writers.emplace_back([&, c] {
            tids[c] = syscall(SYS_gettid);
            for (unsigned int i = 0; i < requests; ++i) {
                if (!peers[c]->send({ static_cast<uint8_t>(c), static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8) }))
                    ++failed_sends;
            }
            done[c] = true;
        });
    }
    // Let the writers run into the full server queue before the server reads:
    // each is then blocked in its write (or, had the bus dropped, finished).
    EXPECT_TRUE(test::wait_until([&] {
        for (unsigned int c = 0; c < clients; ++c) {
            if (!done[c] && (tids[c] == 0 || !test::thread_sleeping(tids[c])))
                return false;
        }
        return true;
    }));

    std::vector<unsigned int> next(clients, 0);
    unsigned int received = 0;
    bytes packet;
    while (received < clients * requests && server.receive(&packet, 5000)) {
        ASSERT_EQ(3u, packet.size());
        ASSERT_LT(packet[0], clients);
        ASSERT_EQ(next[packet[0]], static_cast<unsigned int>(packet[1] | (packet[2] << 8)))
            << "client " << int(packet[0]) << " lost or reordered a request";
        ++next[packet[0]];
        ++received;
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(0u, failed_sends);
    EXPECT_EQ(clients * requests, received);
    EXPECT_EQ(0, bus.stop());
    EXPECT_NE(std::string::npos, bus.log().find("queue full 0,")) << bus.log();
}

TEST(Tovbusd, BadPeersAreShutOutAndTheBusGoesOn)
{
    test::TempRoot root;
    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok());
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    ASSERT_TRUE(server.connected());

    // Connections whose first packet is no hello are closed.
    for (const bytes& first : { bytes { 'x' }, bytes { 'C', 'S' }, bytes(600, 0xFF) }) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, bus.socket_path().c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ASSERT_EQ(static_cast<ssize_t>(first.size()), send(fd, first.data(), first.size(), MSG_NOSIGNAL));
        uint8_t reply[8];
        EXPECT_EQ(0, recv(fd, reply, sizeof reply, 0)) << "connection left open";
        close(fd);
    }
    // One that leaves in the middle of nothing.
    {
        test::TovbusPeer leaves;
    }

    test::TovbusPeer client;
    ASSERT_TRUE(client.send({ 0x01, 0x00 }));
    bytes packet;
    ASSERT_TRUE(server.receive(&packet));
    EXPECT_EQ((bytes { 0x01, 0x00 }), packet);
    EXPECT_EQ(3u, bus.log_count("sent no hello"));
}

TEST(Tovbusd, ClientPacketsWithoutAServerAreDropped)
{
    test::TempRoot root;
    test::TovbusOptions options;
    options.log_traffic = true;
    test::TovbusDaemon bus(root, options);
    ASSERT_TRUE(bus.ok());
    test::TovbusPeer client;
    ASSERT_TRUE(client.send({ 0x01 }));
    ASSERT_TRUE(bus.wait_for_log("client 1 -> (no server): 1 bytes 01"));
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    ASSERT_TRUE(client.send({ 0x02 }));
    bytes packet;
    ASSERT_TRUE(server.receive(&packet));
    EXPECT_EQ(bytes { 0x02 }, packet);
    EXPECT_TRUE(bus.wait_for_server());
    EXPECT_TRUE(bus.wait_for_log("client 1 -> server: 1 bytes 02"));
}

} // namespace
