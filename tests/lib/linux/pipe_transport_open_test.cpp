// Opening the named-pipe link: retries, pipes created by the server end, and
// the fatal exits. Fatal paths run in child processes.
#include "lib/linux/pipe_linux_transport.h"
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Writable arrays, because the constructor takes char* and not const char*. The paths are
// absolute, and the transport finds them under the test root.
char g_path1[] = "/var/run/TovMounterTX.fifo";
char g_path2[] = "/var/run/TovMounterRX.fifo";

const std::string RETRY_LINE = "Server:: Failed to create pipe retrying\n";
const std::string EXCEPTION_TEXT
    = "\nEXCEPTION: 03 occurred at:\n\nPipeLinuxTransport::PipeLinuxTransport(bool, char*, char*):";

// False also when nothing exists at the path, so it can be polled until the pipe appears.
bool is_fifo(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST(PipeTransportOpen, ClientEndGivesUpAfterFiveAttempts)
{
    test::TempRoot root;
    root.mkdir("var/run");
    // The constructor ends the whole process when it gives up, so it runs in a child and the test
    // reads the exit status and output.
    test::ChildResult child = test::run_in_child([] { PipeLinuxTransport link(false, g_path1, g_path2); });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(3, child.status);
    // Five attempts give four lines: the last failure is followed by the exception and not by
    // another retry.
    EXPECT_EQ(4u, test::count_of(child.output, RETRY_LINE)) << child.output;
    EXPECT_NE(std::string::npos, child.output.find(EXCEPTION_TEXT)) << child.output;
}

TEST(PipeTransportOpen, ClientEndWaitsForADaemonThatComesLate)
{
    test::TempRoot root;
    root.mkdir("var/run");
    test::StderrCapture err;
    int daemon_tx = -1;
    int daemon_rx = -1;
    std::thread daemon([&] {
        // The daemon makes its pipes once the transport has tried once.
        ASSERT_TRUE(test::wait_until([&] { return err.contains(RETRY_LINE); }));
        ASSERT_EQ(0, mkfifo(root.at("var/run/TovMounterTX.fifo").c_str(), 0700));
        ASSERT_EQ(0, mkfifo(root.at("var/run/TovMounterRX.fifo").c_str(), 0700));
        // Opening a FIFO read-write does not block on Linux, even with nobody at the other end.
        daemon_tx = open(root.at("var/run/TovMounterTX.fifo").c_str(), O_RDWR);
        daemon_rx = open(root.at("var/run/TovMounterRX.fifo").c_str(), O_RDWR);
    });
    {
        PipeLinuxTransport link(false, g_path1, g_path2);
        // The join also makes daemon_rx, set by the other thread, ready to use below.
        daemon.join();
        uint8_t payload[3] = { 'a', 'b', 'c' };
        EXPECT_EQ(3u, link.SendPacket(payload, 3, 1000));
        uint8_t got[6] = {};
        // Three payload bytes travel as six: the start byte 0xAA, the length, the payload and a
        // checksum.
        EXPECT_EQ(6, read(daemon_rx, got, sizeof got));
        EXPECT_EQ(0xAA, got[0]);
        EXPECT_EQ(3, got[1]);
    }
    close(daemon_tx);
    close(daemon_rx);
}

TEST(PipeTransportOpen, ServerEndMakesThePipesItDoesNotFind)
{
    test::TempRoot root;
    root.mkdir("var/run");
    const std::string path1 = root.at("var/run/TovMounterTX.fifo");
    const std::string path2 = root.at("var/run/TovMounterRX.fifo");
    int peer1 = -1;
    int peer2 = -1;
    // The client end opens each pipe once it is there; the server end's opens
    // wait for it.
    std::thread client([&] {
        ASSERT_TRUE(test::wait_until([&] { return is_fifo(path1); }));
        // Opened before waiting for path2, so that a server end blocked in its open of path1 can
        // go on.
        peer1 = open(path1.c_str(), O_RDWR);
        ASSERT_TRUE(test::wait_until([&] { return is_fifo(path2); }));
        peer2 = open(path2.c_str(), O_RDWR);
    });
    // The mask can only be read by setting it, so it is set to 0 and put back at once. mkfifo
    // applies it to the requested 0700, which the mode check below takes into account.
    const mode_t mask = umask(0);
    umask(mask);
    {
        PipeLinuxTransport link(true, g_path1, g_path2);
        client.join();
        for (const std::string& path : { path1, path2 }) {
            struct stat st { };
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(0700 & ~mask, st.st_mode & 0777) << path;
        }
        // The server end writes path1.
        uint8_t payload[1] = { 0x42 };
        EXPECT_EQ(1u, link.SendPacket(payload, 1, 1000));
        uint8_t got[4] = {};
        EXPECT_EQ(4, read(peer1, got, sizeof got));
        // The payload starts at index 2, after the start byte and the length.
        EXPECT_EQ(0x42, got[2]);
    }
    close(peer1);
    close(peer2);
}

TEST(PipeTransportOpen, ServerEndThatCannotMakeAPipeEndsTheProgram)
{
    test::TempRoot root; // no var/run folder: mkfifo fails
    // The server end has no one to wait for when mkfifo itself fails, so it takes the same fatal
    // exit, again in a child.
    test::ChildResult child = test::run_in_child([] { PipeLinuxTransport link(true, g_path1, g_path2); });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(3, child.status);
    EXPECT_NE(std::string::npos, child.output.find(EXCEPTION_TEXT)) << child.output;
}

} // namespace
