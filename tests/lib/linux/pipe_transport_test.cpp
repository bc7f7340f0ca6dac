// PipeLinuxTransport over real named pipes in a test root. The test plays the
// media-mount daemon on the other ends. It opens them read-write, which never
// blocks, so each end of the transport opens at once on one thread.
#include "lib/linux/pipe_frame.h"
#include "lib/linux/pipe_linux_transport.h"
#include "tests/support/test_util.h"

#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

char g_path1[] = "/var/run/TovMounterTX.fifo";
char g_path2[] = "/var/run/TovMounterRX.fifo";

bytes frame(const bytes& payload)
{
    bytes out(payload.size() + PIPE_FRAME_OVERHEAD);
    out.resize(
        pipe_frame_encode(payload.data(), static_cast<uint32_t>(payload.size()), out.data(), out.size()));
    return out;
}

bytes text(const char* s, size_t length)
{
    return bytes(s, s + length);
}

bytes pattern(size_t length, uint8_t seed)
{
    bytes out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 3); // the test streams below need no 0xAA here
    return out;
}

// One end of the link under test, and the daemon's two pipe ends.
class PipeLink {
public:
    explicit PipeLink(bool isServer)
    {
        root.mkdir("var/run");
        EXPECT_EQ(0, mkfifo(root.at("var/run/TovMounterTX.fifo").c_str(), 0700));
        EXPECT_EQ(0, mkfifo(root.at("var/run/TovMounterRX.fifo").c_str(), 0700));
        // The client end reads path1 and writes path2; the server end the reverse.
        const std::string to_transport
            = root.at(isServer ? "var/run/TovMounterRX.fifo" : "var/run/TovMounterTX.fifo");
        const std::string from_transport
            = root.at(isServer ? "var/run/TovMounterTX.fifo" : "var/run/TovMounterRX.fifo");
        to_fd = open(to_transport.c_str(), O_RDWR);
        from_fd = open(from_transport.c_str(), O_RDWR | O_NONBLOCK);
        transport = std::make_unique<PipeLinuxTransport>(isServer, g_path1, g_path2);
    }
    ~PipeLink()
    {
        transport.reset();
        if (to_fd >= 0)
            close(to_fd);
        close(from_fd);
    }

    void put(const bytes& data)
    {
        ASSERT_EQ(static_cast<ssize_t>(data.size()), write(to_fd, data.data(), data.size()));
    }
    // Everything the transport has written so far.
    bytes taken()
    {
        bytes out;
        uint8_t chunk[512];
        ssize_t n;
        while ((n = read(from_fd, chunk, sizeof chunk)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        return out;
    }
    uint32_t send(bytes packet)
    {
        return transport->SendPacket(packet.data(), static_cast<uint32_t>(packet.size()), 1000);
    }
    // One ReceivePacket; the payload, or nothing for a result of 0.
    bytes receive(uint32_t size = 128)
    {
        bytes buffer(size + 16, 0xEE);
        uint32_t n = transport->ReceivePacket(buffer.data(), size, 0);
        EXPECT_LE(n, size);
        EXPECT_EQ(bytes(16, 0xEE), bytes(buffer.begin() + size, buffer.end())) << "wrote past the buffer";
        buffer.resize(n);
        return buffer;
    }

    test::TempRoot root;
    int to_fd = -1; // the daemon's writing end: what the transport reads
    int from_fd = -1; // the daemon's reading end: what the transport writes
    std::unique_ptr<PipeLinuxTransport> transport;
};

TEST(PipeTransport, SendsWholeFramesOfOneTo128Bytes)
{
    PipeLink link(false);
    EXPECT_EQ(128u, link.transport->GetMaxPacketSize());
    for (size_t length : { 1, 2, 127, 128 }) {
        const bytes payload = pattern(length, 0x30);
        EXPECT_EQ(length, link.send(payload));
        bytes expected { 0xAA, static_cast<uint8_t>(length) };
        expected.insert(expected.end(), payload.begin(), payload.end());
        uint32_t sum = 0xAA + static_cast<uint32_t>(length);
        for (uint8_t b : payload)
            sum += b;
        expected.push_back(static_cast<uint8_t>(sum));
        EXPECT_EQ(expected, link.taken()) << "length " << length;
    }
}

TEST(PipeTransport, RefusesEmptyAndOverlongPacketsWritingNothing)
{
    PipeLink link(false);
    EXPECT_EQ(0u, link.send(bytes(129, 0x01)));
    EXPECT_EQ(0u, link.send(bytes()));
    EXPECT_EQ(bytes(), link.taken());
}

TEST(PipeTransport, ReceivesWhatTheOtherEndSends)
{
    for (bool isServer : { false, true }) {
        PipeLink link(isServer);
        for (size_t length : { 1, 64, 128 }) {
            const bytes payload = pattern(length, 0x01);
            link.put(frame(payload));
            EXPECT_EQ(payload, link.receive(128)) << "length " << length;
        }
    }
}

// A stream from the daemon and what successive receives return (empty: 0).
struct StreamCase {
    const char* name;
    bytes stream;
    uint32_t buffer_size;
    std::vector<bytes> results;
};

std::vector<StreamCase> stream_cases()
{
    const bytes hello = text("hello", 5);
    std::vector<StreamCase> cases;
    auto then = [](bytes a, const bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    cases.push_back(
        { "GarbageBeforeTheStartIsSkipped", then({ 0x00, 0x55, 0xAB, 0xFF }, frame(hello)), 128, { hello } });
    bytes bad_sum = frame(text("bad", 3));
    bad_sum.back() ^= 0x01;
    cases.push_back({ "BadChecksumThenAGoodFrame", then(bad_sum, frame(hello)), 128, { {}, hello } });
    cases.push_back(
        { "LengthOver128ThenAGoodFrame", then({ 0xAA, 129, 0x01, 0x02 }, frame(hello)), 128, { {}, hello } });
    cases.push_back({ "FrameLongerThanTheBufferThenOneThatFits",
        then(frame(pattern(8, 0x10)), frame(pattern(4, 0x20))), 4, { {}, pattern(4, 0x20) } });
    cases.push_back({ "FullBufferFits", frame(pattern(16, 0x40)), 16, { pattern(16, 0x40) } });
    // An empty frame's checksum byte is 0xAA: it must be consumed, not taken
    // for the start of the next frame.
    cases.push_back({ "EmptyFrameIsConsumedAndReturnsNothing", then({ 0xAA, 0x00, 0xAA }, frame(hello)), 128,
        { {}, hello } });
    cases.push_back({ "StartByteInsidePayload", frame({ 0xAA, 0xAA, 0x01 }), 128, { { 0xAA, 0xAA, 0x01 } } });
    return cases;
}

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipeTransportStream : public ::testing::TestWithParam<StreamCase> { };

TEST_P(PipeTransportStream, Receives)
{
    PipeLink link(false);
    link.put(GetParam().stream);
    for (const bytes& expected : GetParam().results)
        EXPECT_EQ(expected, link.receive(GetParam().buffer_size));
}

INSTANTIATE_TEST_SUITE_P(Streams, PipeTransportStream, ::testing::ValuesIn(stream_cases()),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

struct AnnouncementCase {
    bool isServer;
    bytes payload;
    bool still_connected;
};

TEST(PipeTransport, APeerAnnouncementClearsConnectedAndIsStillReturned)
{
    const std::vector<AnnouncementCase> cases {
        { false, text("SERVER", 7), false }, { false, text("CLIENT", 7), true },
        { true, text("CLIENT", 7), false }, { true, text("SERVER", 7), true },
        { false, text("SERVER", 6), true }, // without its zero
        { false, text("SERVERS", 7), true }, // 7 bytes, but not the announcement
    };
    for (const AnnouncementCase& c : cases) {
        PipeLink link(c.isServer);
        EXPECT_FALSE(link.transport->isConnected());
        EXPECT_TRUE(link.transport->Synch(100));
        EXPECT_TRUE(link.transport->isConnected());
        link.put(frame(c.payload));
        EXPECT_EQ(c.payload, link.receive());
        EXPECT_EQ(c.still_connected, link.transport->isConnected())
            << (c.isServer ? "server" : "client") << " end, "
            << std::string(c.payload.begin(), c.payload.end());
        link.transport->Synch(100);
        EXPECT_TRUE(link.transport->isConnected());
    }
}

TEST(PipeTransport, WhenTheWriterClosesReceivesPauseAndReturnNothing)
{
    PipeLink link(false);
    test::StderrCapture err;
    link.put({ 0xAA, 0x05, 'p', 'a' }); // cut off by the writer's end
    close(link.to_fd);
    link.to_fd = -1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytes(), link.receive());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250))
        << "the receive loop spins";
    const std::string log = err.text();
    const std::string line
        = "Server:: pipe " + link.root.at("var/run/TovMounterTX.fifo") + " closed by its writer";
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "reported more than once";

    // The daemon comes back on the same pipe.
    link.to_fd = open(link.root.at("var/run/TovMounterTX.fifo").c_str(), O_RDWR);
    link.put(frame(text("back", 4)));
    EXPECT_EQ(text("back", 4), link.receive());
}

TEST(PipeTransport, FindsAPipeTheDaemonHasMadeAnew)
{
    PipeLink link(false);
    const std::string path = link.root.at("var/run/TovMounterTX.fifo");
    close(link.to_fd);
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, mkfifo(path.c_str(), 0700));
    link.to_fd = open(path.c_str(), O_RDWR);
    link.put(frame(text("new", 3)));
    EXPECT_EQ(bytes(), link.receive()); // the old pipe's end of file
    EXPECT_EQ(text("new", 3), link.receive());
}

// The daemon ends and a new one starts: sends fail while nobody reads, and
// the next send after the new daemon opened the pipe reaches it.
TEST(PipeTransport, TheWriteEndIsOpenedAgainForANewReader)
{
    PipeLink link(true);
    test::StderrCapture err;
    ASSERT_EQ(2u, link.send({ 'u', 'p' }));
    EXPECT_EQ(frame({ 'u', 'p' }), link.taken());
    close(link.from_fd); // the daemon's reading end goes: no reader is left
    link.from_fd = -1;
    EXPECT_EQ(0u, link.send({ 'l', 'o', 's', 't' })); // and the program lives on: no SIGPIPE
    EXPECT_EQ(0u, link.send({ 'l', 'o', 's', 't' })); // no reader yet: fails at once
    const std::string path = link.root.at("var/run/TovMounterTX.fifo");
    EXPECT_EQ(1u, test::count_of(err.text(), "Server:: pipe " + path + " has no reader")) << err.text();

    link.from_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(link.from_fd, 0);
    ASSERT_EQ(4u, link.send({ 'b', 'a', 'c', 'k' }));
    EXPECT_EQ(frame({ 'b', 'a', 'c', 'k' }), link.taken()) << "the new reader got a part of an old frame";
}

TEST(PipeTransport, DestructionRemovesBothPipes)
{
    PipeLink link(false);
    link.transport.reset();
    struct stat st { };
    EXPECT_NE(0, stat(link.root.at("var/run/TovMounterTX.fifo").c_str(), &st));
    EXPECT_NE(0, stat(link.root.at("var/run/TovMounterRX.fifo").c_str(), &st));
}

} // namespace
