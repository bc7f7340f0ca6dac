// The sharing transport between two units, each in a network namespace of its
// own (A at .1, B at .2, a stranger at .3 on B's link): discovery, the group
// and the direct path, and what a stranger or a malformed datagram can do.

#include "lib/linux/udp_linux_transport.h"
#include "os/os.h"
#include "tests/support/netns.h"
#include "tests/support/test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using test::NetnsChild;
using test::NetnsPair;

// Whether a UDP socket of this namespace is bound to port.
bool udp_port_bound(uint16_t port)
{
    // The table lists the sockets of the reading process's own network namespace, so the answer
    // holds for the unit that asks.
    std::string table = test::read_file("/proc/net/udp");
    // Starting at the first newline skips the header line. After the last newline sscanf meets an
    // empty string and matches nothing, and the next find ends the loop.
    for (size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
        // Filled from the hexadecimal port of the local address. In the sample line below, the
        // slot number and the address are read but not stored, and 26CB becomes 9931, so one
        // stored value is a match.
        unsigned local_port = 0;
        // "   0: 00000000:26CB 00000000:0000 07 ..."
        if (sscanf(table.c_str() + at + 1, " %*d: %*[0-9A-Fa-f]:%x", &local_port) == 1 && local_port == port)
            return true;
    }
    return false;
}

// The transports run in child processes, one body per unit, where a gtest failure would not reach
// the test program. Bodies therefore report by printing and by their exit code, and the test
// compares the collected output.
class UdpTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests can use _pair
        // without checking it for null.
        if (!NetnsPair::privileged())
            GTEST_SKIP() << "network namespaces need root";
        _pair.reset(new NetnsPair());
        ASSERT_EQ(_pair->error(), "");
    }

    // B's serving end: every datagram it receives is printed and sent back
    // to the group, twice.
    std::unique_ptr<NetnsChild> serve_in_b()
    {
        // The child has no end of its own once it serves; it runs until the returned object is
        // released, so a test must hold on to it for as long as it needs B.
        return std::unique_ptr<NetnsChild>(new NetnsChild(_pair->b(), [] {
            os::start();
            UdpLinuxTransport server(true);
            // Discovery is answered on a port that is bound some time after construction. A probe
            // sent earlier would be lost, so "serving" is printed once the port shows up in the
            // table.
            if (!server.Synch(0)
                || !test::wait_until([] { return udp_port_bound(UdpLinuxTransport::PROBE_PORT); }))
                return;
            printf("serving\n");
            // Output that does not go to a terminal is buffered, and this body never returns to
            // have it flushed. Without this the waiting test would not see the line.
            fflush(stdout);
            uint8_t buffer[UdpLinuxTransport::MAX_PACKET];
            for (;;) {
                uint32_t n = server.ReceivePacket(buffer, sizeof buffer, 100);
                if (n == 0)
                    continue;
                // The size goes to B's output, where a test can tell that the packet arrived at
                // all.
                printf("got %u\n", n);
                fflush(stdout);
                // Two copies let a test read one and check that the other stays queued, and make
                // the expected count for one ping exactly 2.
                server.SendPacket(buffer, n, 0);
                server.SendPacket(buffer, n, 0);
            }
        }));
    }

    // Runs body in A and returns its output; fails the test on a non-zero end.
    std::string in_a(const std::function<void()>& body, unsigned timeout_ms = 8000)
    {
        // Blocks until the body ends or the time-out passes. The bodies use different exit codes
        // for their steps, so a failed run can be traced to the step that gave up.
        NetnsChild a(_pair->a(), body);
        int status = a.wait_exit(timeout_ms);
        EXPECT_EQ(status, 0) << a.output();
        return a.output();
    }

    // Outlives the children, which are locals of the test bodies, so the namespaces are still
    // there while they run.
    std::unique_ptr<NetnsPair> _pair;
};

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// Takes the port in host order and stores it in network order, as the socket calls expect.
sockaddr_in address(const char* ip, uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A plain socket bound to ip:port (ip may be null for any).
int bound_socket(const char* ip, uint16_t port)
{
    // Meant for child bodies: on failure it ends the whole process with code 5. Port 0 lets the
    // kernel choose a free one, which suits sockets that just send.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(ip ? ip : "0.0.0.0", port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        _exit(5);
    return fd;
}

// Waits up to ms for one datagram; its length or -1.
ssize_t receive(int fd, void* buffer, size_t size, int ms, sockaddr_in* from = nullptr)
{
    // A time-out and a poll error both give -1. A result of 0 is an empty datagram, so callers
    // test for a negative value instead of for zero.
    pollfd p = { fd, POLLIN, 0 };
    if (poll(&p, 1, ms) <= 0)
        return -1;
    socklen_t length = sizeof(sockaddr_in);
    // Without from, both address arguments are null, which recvfrom accepts. A datagram longer
    // than size is cut to it, so buffers must exceed the length a test wants to tell apart.
    return recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from), from ? &length : nullptr);
}

std::string ip_text(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

TEST_F(UdpTransport, ClientFindsTheServingEndAndBothPathsCarryPackets)
{
    auto b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    // The body prints each step's result on a line of its own, and the checks after it look for
    // these lines among the transport's own log output.
    std::string out = in_a([] {
        os::start();
        UdpLinuxTransport client(false);
        if (!client.Synch(2000))
            _exit(3);
        printf("found %s\n", ip_text(client.serving_end()).c_str());
        uint8_t ping[] = { 0x01, 0x00, 0x42 };
        if (client.SendPacket(ping, sizeof ping, 0) != sizeof ping)
            _exit(4);
        uint8_t buffer[64];
        uint32_t n = client.ReceivePacket(buffer, sizeof buffer, 2000);
        // The length is tested first, so memcmp looks at the buffer only when three bytes were
        // received.
        printf("echo %u %s\n", n, n == 3 && memcmp(buffer, ping, 3) == 0 ? "same" : "different");
        // The second copy waits: a zero time-out neither reads nor drops it.
        printf("zero %u\n", client.ReceivePacket(buffer, sizeof buffer, 0));
        // Gets the second of the two copies B sent, which proves that the call with a zero
        // time-out left it in the queue.
        printf("again %u\n", client.ReceivePacket(buffer, sizeof buffer, 2000));
    });
    EXPECT_TRUE(contains(out, "found 192.168.0.2")) << out;
    // B's answer names its last address (the stranger's .3); its sender counts.
    EXPECT_TRUE(contains(out, "Server addr: 192.168.0.3")) << out;
    EXPECT_TRUE(contains(out, "echo 3 same")) << out;
    EXPECT_TRUE(contains(out, "zero 0")) << out;
    EXPECT_TRUE(contains(out, "again 3")) << out;
    EXPECT_TRUE(contains(b->output(), "Received packet from 192.168.0.1:")) << b->output();
    // The newline in the expected text makes sure that nothing follows the word in the log.
    EXPECT_TRUE(contains(b->output(), "Data: Gidday\n")) << b->output();
    EXPECT_TRUE(contains(b->output(), "got 3")) << b->output();
}

TEST_F(UdpTransport, TheAnswersSenderIsTakenWhateverItsPayloadSays)
{
    // A fake sharing unit whose answer names another address.
    NetnsChild b(_pair->b(), [] {
        // Stands in for the transport on B's probe port, so the test decides what the answer
        // contains.
        int fd = bound_socket(nullptr, UdpLinuxTransport::PROBE_PORT);
        printf("listening\n");
        fflush(stdout);
        char probe[16];
        sockaddr_in from;
        if (receive(fd, probe, sizeof probe, 5000, &from) < 0)
            _exit(3);
        // The answer goes to the prober's address but to the fixed answer port, not to the port
        // the probe was sent from.
        sockaddr_in back = address(ip_text(from).c_str(), UdpLinuxTransport::ANSWER_PORT);
        // The payload is an IPv4 address in network order, here one that belongs to neither unit.
        // The client logs it, yet must settle on the sender, 192.168.0.2.
        in_addr_t other = inet_addr("10.9.9.9");
        sendto(fd, &other, sizeof other, 0, reinterpret_cast<sockaddr*>(&back), sizeof back);
    });
    ASSERT_TRUE(test::wait_until([&] { return contains(b.output(), "listening"); }));
    std::string out = in_a([] {
        UdpLinuxTransport client(false);
        if (!client.Synch(2000))
            _exit(3);
        printf("found %s\n", ip_text(client.serving_end()).c_str());
    });
    EXPECT_TRUE(contains(out, "Server addr: 10.9.9.9")) << out;
    EXPECT_TRUE(contains(out, "found 192.168.0.2")) << out;
}

TEST_F(UdpTransport, WithoutAServingEndSynchFailsAtItsTimeOutAfterOneProbe)
{
    NetnsChild b(_pair->b(), [] {
        int fd = bound_socket(nullptr, UdpLinuxTransport::PROBE_PORT);
        printf("listening\n");
        fflush(stdout);
        char probe[16];
        int probes = 0;
        // Counts probes until 1500 ms pass without one. That span also has to cover the start of
        // A's body, and being longer than Synch's 300 ms it would catch a repeated probe.
        while (receive(fd, probe, sizeof probe, 1500) == sizeof UdpLinuxTransport::PROBE)
            ++probes;
        printf("probes %d\n", probes);
    });
    ASSERT_TRUE(test::wait_until([&] { return contains(b.output(), "listening"); }));
    std::string out = in_a([] {
        UdpLinuxTransport client(false);
        unsigned long long start = test::now_ms();
        bool found = client.Synch(300);
        printf("found %d after %llu\n", found, test::now_ms() - start);
    });
    unsigned long long elapsed = 0;
    int found = -1;
    // Reads from the word "found" on, past anything the transport may have logged before it.
    ASSERT_EQ(sscanf(out.substr(out.find("found ")).c_str(), "found %d after %llu", &found, &elapsed), 2);
    EXPECT_EQ(found, 0);
    // Synch must use up its whole time-out before it gives up, as an answer could still arrive
    // late.
    EXPECT_GE(elapsed, 300u);
    // The count is printed after the last quiet period, so B has to end before its output is
    // checked.
    ASSERT_EQ(b.wait_exit(5000), 0);
    EXPECT_TRUE(contains(b.output(), "probes 1")) << b.output();
}

TEST_F(UdpTransport, AUnitRunningBothEndsFindsTheOtherUnitNeverItself)
{
    // Alone on the network it hears only its own answer, which does not count.
    std::string alone = in_a([] {
        os::start();
        UdpLinuxTransport server(true);
        // The unit's own serving end must be able to answer first; otherwise the client would fail
        // for lack of any answer and nothing would be shown about its own.
        if (!test::wait_until([] { return udp_port_bound(UdpLinuxTransport::PROBE_PORT); }))
            _exit(3);
        UdpLinuxTransport client(false);
        printf("alone %d\n", client.Synch(600));
    });
    EXPECT_TRUE(contains(alone, "alone 0")) << alone;
    // Proves that the unit's own answer did arrive and was passed over, so "alone 0" is not mere
    // silence.
    EXPECT_TRUE(contains(alone, "Client Received packet from 192.168.0.1")) << alone;

    auto b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    std::string both = in_a([] {
        os::start();
        UdpLinuxTransport server(true);
        UdpLinuxTransport client(false);
        // Now two ends can answer, its own and B's, and only B's may be taken, whichever comes
        // first.
        if (!client.Synch(2000))
            _exit(3);
        printf("found %s\n", ip_text(client.serving_end()).c_str());
    });
    EXPECT_TRUE(contains(both, "found 192.168.0.2")) << both;
}

TEST_F(UdpTransport, DatagramsFromAnyoneButTheServingEndAreDropped)
{
    auto b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    // The stranger sends to A's group port, directly and to the group.
    NetnsChild stranger(_pair->b(), [] {
        // Bound to the third address on B's link, so its datagrams come from a host that the
        // client can reach but has not chosen.
        int fd = bound_socket(NetnsPair::ADDRESS_STRANGER, 0);
        sockaddr_in direct = address(NetnsPair::ADDRESS_A, UdpLinuxTransport::GROUP_PORT);
        sockaddr_in group = address(UdpLinuxTransport::GROUP_ADDRESS, UdpLinuxTransport::GROUP_PORT);
        // Four bytes are sent, without the terminator. The length alone tells them from the
        // two-byte ping when the client counts.
        const char evil[] = "evil";
        for (;;) {
            sendto(fd, evil, 4, 0, reinterpret_cast<sockaddr*>(&direct), sizeof direct);
            sendto(fd, evil, 4, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
            usleep(5000); // the stranger's own pace, nothing waits on it
        }
    });
    std::string out = in_a([] {
        os::start();
        UdpLinuxTransport client(false);
        if (!client.Synch(2000))
            _exit(3);
        uint8_t ping[] = { 0x01, 0x00 };
        client.SendPacket(ping, sizeof ping, 0);
        uint8_t buffer[64];
        int pings = 0, strangers = 0;
        // Receives for 500 ms. With a round of two datagrams about every 5 ms, the stranger gets
        // in up to some 200 in that time.
        unsigned long long end = test::now_ms() + 500;
        while (test::now_ms() < end) {
            uint32_t n = client.ReceivePacket(buffer, sizeof buffer, 100);
            if (n == 2 && buffer[0] == 0x01)
                ++pings;
            else if (n > 0)
                ++strangers;
        }
        printf("pings %d strangers %d\n", pings, strangers);
    });
    // One ping comes back twice, and none of the stranger's datagrams may reach the caller.
    EXPECT_TRUE(contains(out, "pings 2 strangers 0")) << out;
    EXPECT_TRUE(contains(out, "Server:: Dropped a datagram from 192.168.0.3:")) << out;
    // At most one line a second.
    EXPECT_LE(test::count_of(out, "Dropped a datagram"), 2u) << out;
}

TEST_F(UdpTransport, OnlyTheExactProbeIsAnswered)
{
    auto b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    std::string out = in_a([] {
        // Takes the port on which a client would hear answers, so the body sees directly what B
        // sends back. Datagrams go out through the second socket.
        int answers = bound_socket(nullptr, UdpLinuxTransport::ANSWER_PORT);
        int fd = bound_socket(nullptr, 0);
        sockaddr_in to = address(NetnsPair::ADDRESS_B, UdpLinuxTransport::PROBE_PORT);
        // 512 letters with no terminator, for a receiver that would treat the datagram as a
        // string.
        std::string unterminated(512, 'G');
        // Sent with its terminator as 8 bytes, and the shorter one as 6, so each is a complete
        // string that differs from the probe in length and text.
        const char longer[] = "Giddayy";
        const char shorter[] = "Gidda";
        for (const std::string& bad :
            { unterminated, std::string(longer, sizeof longer), std::string(shorter, sizeof shorter) })
            sendto(fd, bad.data(), bad.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        uint8_t answer[8];
        // Even an empty datagram would count as an answer, because receive returns -1 just for
        // silence or an error.
        printf("bad answered %d\n", receive(answers, answer, sizeof answer, 400) >= 0);
        // The exact probe follows from the same socket. Its answer shows that B was still serving,
        // so the silence before was a refusal.
        sendto(fd, UdpLinuxTransport::PROBE, sizeof UdpLinuxTransport::PROBE, 0,
            reinterpret_cast<sockaddr*>(&to), sizeof to);
        ssize_t n = receive(answers, answer, sizeof answer, 2000);
        printf("probe answered %zd\n", n);
    });
    EXPECT_TRUE(contains(out, "bad answered 0")) << out;
    // Four bytes: the answer is one IPv4 address.
    EXPECT_TRUE(contains(out, "probe answered 4")) << out;
    EXPECT_TRUE(contains(b->output(), "Server:: Ignored a datagram of 512 bytes from 192.168.0.1:"))
        << b->output();
}

TEST_F(UdpTransport, AFailedAnswerDoesNotEndDiscovery)
{
    // A probe from an address B has no route back to.
    ASSERT_TRUE(_pair->ip(_pair->a(), "addr add 10.1.1.1/32 dev " + _pair->link_a()));
    // Reverse path filtering would drop a probe whose source has no route back before the serving
    // end saw it. Linux applies the higher of the "all" and the per-interface value, so both have
    // to be 0.
    ASSERT_EQ(system(("ip netns exec " + _pair->b()
                  + " sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                    "net.ipv4.conf."
                  + _pair->link_b() + ".rp_filter=0 >/dev/null 2>&1")
                         .c_str()),
        0);
    auto b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    // Sends a single probe from the address without a return route; the outcome is read from B's
    // log, so this output is not needed.
    in_a([] {
        int fd = bound_socket("10.1.1.1", 0);
        sockaddr_in to = address(NetnsPair::ADDRESS_B, UdpLinuxTransport::PROBE_PORT);
        sendto(fd, UdpLinuxTransport::PROBE, sizeof UdpLinuxTransport::PROBE, 0,
            reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
    // Waiting for the logged failure makes sure that the next probe arrives after it, which is the
    // case under test.
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "sendto() failed"); })) << b->output();
    std::string out = in_a([] {
        UdpLinuxTransport client(false);
        printf("found %d\n", client.Synch(2000));
    });
    EXPECT_TRUE(contains(out, "found 1")) << out;
}

TEST_F(UdpTransport, EachSynchDiscoversAgain)
{
    auto b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    // A file signals A's running child, since network namespaces leave the file system shared. The
    // process id keeps simultaneous runs apart.
    std::string flag = "/tmp/udp-moved-" + std::to_string(getpid());
    // A file left by an earlier run with the same id would send A on before B has moved.
    unlink(flag.c_str());
    NetnsChild a(_pair->a(), [flag] {
        UdpLinuxTransport client(false);
        if (!client.Synch(2000))
            _exit(3);
        printf("first %s\n", ip_text(client.serving_end()).c_str());
        // The test waits for this line while the body is still running, so it cannot stay in the
        // buffer.
        fflush(stdout);
        if (!test::wait_until([&] { return access(flag.c_str(), F_OK) == 0; }, 8000))
            _exit(4);
        // The same client object searches again; if it kept its first result it would report .2
        // here.
        if (!client.Synch(2000))
            _exit(5);
        printf("second %s\n", ip_text(client.serving_end()).c_str());
    });
    ASSERT_TRUE(test::wait_until([&] { return contains(a.output(), "first"); }));
    // B moves to .4 and serves again there.
    b.reset();
    // Removes all of B's addresses on the link, the stranger's included, so nothing answers at .2
    // any more.
    ASSERT_TRUE(_pair->ip(_pair->b(), "addr flush dev " + _pair->link_b()));
    ASSERT_TRUE(
        _pair->ip(_pair->b(), "addr add 192.168.0.4/24 broadcast 192.168.0.255 dev " + _pair->link_b()));
    b = serve_in_b();
    ASSERT_TRUE(test::wait_until([&] { return contains(b->output(), "serving"); }));
    // Written after B serves at its new address, so A's second search has something to find.
    test::write_file(flag, "");
    EXPECT_EQ(a.wait_exit(8000), 0) << a.output();
    unlink(flag.c_str());
    EXPECT_TRUE(contains(a.output(), "first 192.168.0.2")) << a.output();
    EXPECT_TRUE(contains(a.output(), "second 192.168.0.4")) << a.output();
}

TEST_F(UdpTransport, TheServingEndEndsPromptlyAlsoWhenItsProbePortIsTaken)
{
    std::string out = in_a([] {
        os::start();
        for (bool taken : { false, true }) {
            // Holding the port makes the transport's own bind fail, so the second round times the
            // end of a serving end that never got its probe port.
            int holder = taken ? bound_socket(nullptr, UdpLinuxTransport::PROBE_PORT) : -1;
            unsigned long long start = test::now_ms();
            {
                // The inner block ends the transport before the clock is read, so the measured
                // time includes its destructor.
                UdpLinuxTransport server(true);
                server.Synch(0);
            }
            printf("taken %d ended after %llu\n", taken, test::now_ms() - start);
            if (holder >= 0)
                close(holder);
        }
    });
    for (const char* taken : { "taken 0", "taken 1" }) {
        size_t at = out.find(taken);
        ASSERT_NE(at, std::string::npos) << out;
        unsigned long long elapsed = 0;
        // The 0 or 1 after "taken" is matched but not stored, so one conversion is the full
        // result.
        ASSERT_EQ(sscanf(out.c_str() + at, "taken %*d ended after %llu", &elapsed), 1);
        // The destructor waits in 100 ms steps, the thread in 200 ms polls.
        EXPECT_LT(elapsed, 1500u) << out;
    }
    // Confirms that the port really was taken in the second round.
    EXPECT_TRUE(contains(out, "Bind Failed:")) << out;
}

TEST_F(UdpTransport, SendsAtMostOneFullDatagram)
{
    NetnsChild b(_pair->b(), [] {
        int fd = bound_socket(nullptr, UdpLinuxTransport::SERVER_PORT);
        printf("listening\n");
        fflush(stdout);
        // Larger than the 1500 bytes expected, so a longer datagram would show its true length
        // instead of being cut to fit.
        uint8_t buffer[4000];
        ssize_t n;
        // Ends after one second without a datagram. The first wait starts at "listening", so the
        // answerer's start and A's discovery have to fit into it.
        while ((n = receive(fd, buffer, sizeof buffer, 1000)) >= 0)
            printf("datagram %zd\n", n);
    });
    ASSERT_TRUE(test::wait_until([&] { return contains(b.output(), "listening"); }));
    // A fake answer makes B the serving end without a transport there.
    NetnsChild answerer(_pair->b(), [] {
        int fd = bound_socket(nullptr, UdpLinuxTransport::PROBE_PORT);
        printf("answering\n");
        fflush(stdout);
        char probe[16];
        sockaddr_in from;
        if (receive(fd, probe, sizeof probe, 5000, &from) < 0)
            _exit(3);
        sockaddr_in back = address(ip_text(from).c_str(), UdpLinuxTransport::ANSWER_PORT);
        // Names B's own address, so payload and sender agree here and the client sends its packets
        // to the plain socket above.
        in_addr_t self = inet_addr(NetnsPair::ADDRESS_B);
        sendto(fd, &self, sizeof self, 0, reinterpret_cast<sockaddr*>(&back), sizeof back);
    });
    ASSERT_TRUE(test::wait_until([&] { return contains(answerer.output(), "answering"); }));
    std::string out = in_a([] {
        UdpLinuxTransport client(false);
        if (!client.Synch(2000))
            _exit(3);
        // One byte more than a packet may have, 1501 in all; the same array serves for the
        // full-sized packet by passing a smaller length.
        static uint8_t big[UdpLinuxTransport::MAX_PACKET + 1];
        printf("over %u\n", client.SendPacket(big, sizeof big, 0));
        printf("full %u\n", client.SendPacket(big, UdpLinuxTransport::MAX_PACKET, 0));
    });
    EXPECT_TRUE(contains(out, "over 0")) << out;
    EXPECT_TRUE(contains(out, "full 1500")) << out;
    // B prints its last line before it ends, so the datagrams are counted once it has exited.
    ASSERT_EQ(b.wait_exit(5000), 0);
    // Exactly one: the oversize packet must not go out even in part, and the full one must not be
    // split.
    EXPECT_EQ(test::count_of(b.output(), "datagram "), 1u) << b.output();
    EXPECT_TRUE(contains(b.output(), "datagram 1500")) << b.output();
}

} // namespace
