// The serial driver on a pseudo-terminal: the driver holds the slave at the
// port's path, the test plays the far end on the master.
#include "drivers/linux_hx700/hx700_serial_driver.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Hx700SerialDriver runs here against a pseudo-terminal. SetUp opens the master and links
// dev/ttyAMA2 under a temporary root to the slave, so the driver opens its usual path while the
// test reads and writes the other end. The tests cover unchanged bytes, reads that return at once,
// writes with a bounded stall, and settings applied by Open and put back by Close. Where a write
// needs a far end that keeps reading, read_master or drain_master runs on a second thread, which
// is joined before its results are used. SerialSettings needs no terminal and calls port_settings
// directly.
class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(_master, 0);
        // The slave can't be opened until access is granted and the lock is off, so both come
        // before anything uses its path.
        ASSERT_EQ(grantpt(_master), 0);
        ASSERT_EQ(unlockpt(_master), 0);
        // ptsname returns a static buffer that a later call may overwrite, hence the copy.
        _slave = ptsname(_master);
        _root.mkdir("dev");
        ASSERT_EQ(symlink(_slave.c_str(), _root.at("dev/ttyAMA2").c_str()), 0);
    }
    void TearDown() override
    {
        // A test that closes the master itself sets it to -1, which keeps the descriptor from
        // being closed twice.
        if (_master >= 0)
            close(_master);
    }

    // The slave's settings as another user of the terminal sees them.
    termios slave_settings()
    {
        int fd = open(_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t {};
        // EXPECT and not ASSERT, which can't be used in a function that returns a value. On
        // failure the zeroed settings are returned.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        return t;
    }

    // Collects until at least want bytes are in or wait_until gives up. It returns what came
    // either way, so the caller's comparison shows a shortfall or a surplus.
    std::string read_master(size_t want)
    {
        std::string got;
        char buf[4096];
        test::wait_until([&] {
            pollfd p { _master, POLLIN, 0 };
            while (poll(&p, 1, 0) > 0) {
                ssize_t n = read(_master, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
            return got.size() >= want;
        });
        return got;
    }

    // Reads the master until stop_draining is set.
    void drain_master()
    {
        char buf[4096];
        while (!stop_draining) {
            pollfd p { _master, POLLIN, 0 };
            // The 1 ms wait in poll avoids a busy loop and still lets stop_draining be noticed
            // soon.
            if (poll(&p, 1, 1) > 0 && read(_master, buf, sizeof buf) <= 0)
                break;
        }
    }

    std::atomic<bool> stop_draining { false };
    test::TempRoot _root;
    int _master = -1;
    std::string _slave;
};

// Includes NUL, CR, LF, XON, XOFF and the signal characters, which a terminal not in raw mode
// would change or swallow.
std::string all_bytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

TEST_F(SerialPort, EveryByteValuePassesUnchangedBothWays)
{
    Hx700SerialDriver port("/dev/ttyAMA2");
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.IsOpen());
    std::string bytes = all_bytes();

    ASSERT_EQ(port.Write(bytes.data(), static_cast<unsigned int>(bytes.size())), 256);
    EXPECT_EQ(read_master(256), bytes);

    ASSERT_EQ(write(_master, bytes.data(), bytes.size()), 256);
    std::string got;
    char buf[512];
    ASSERT_TRUE(test::wait_until([&] {
        int n = port.Read(buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.size() >= 256;
    }));
    EXPECT_EQ(got, bytes);
    // Nothing was echoed back to the far end.
    pollfd p { _master, POLLIN, 0 };
    // With ECHO left on, the 256 bytes written to the master would be waiting here.
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(SerialPort, ReadNeverWaitsAndTellsEmptyFromHangUp)
{
    Hx700SerialDriver port("/dev/ttyAMA2");
    char buf[16];
    EXPECT_EQ(port.Read(buf, 0), 0); // even while closed
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Read(buf, 0), 0);
    // Cleared so that an errno left from an earlier call can't satisfy the check.
    errno = 0;
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Closing the master hangs up the slave. Read returns -1 as it does on an idle line, so errno
    // alone tells EIO from EAGAIN.
    close(_master);
    _master = -1;
    errno = 0;
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(SerialPort, StalledWriteEndsAfterTheBoundAsATimeOutAndLaterWritesPass)
{
    Hx700SerialDriver port("/dev/ttyAMA2");
    port.set_write_stall_ms(50);
    ASSERT_TRUE(port.Open());
    // Nobody reads the master: the pty fills up and the write stalls.
    std::string data(1 << 20, 'x');
    test::StderrCapture err;
    unsigned long long start = test::now_ms();
    errno = 0;
    // The result is -1 even though part of the data has already gone into the pty.
    EXPECT_EQ(port.Write(data.data(), static_cast<unsigned int>(data.size())), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Just a lower bound: a loaded machine may take longer.
    EXPECT_GE(test::now_ms() - start, 50u);
    EXPECT_TRUE(err.contains("HX700_SERIAL_DRIVER: errno = " + std::string(strerror(ETIMEDOUT))));
    // Once the far end reads again, the port takes bytes.
    std::thread reader([&] { drain_master(); });
    // The buffer is still full of x, so this write gets room through the reader thread, which must
    // already be running.
    EXPECT_EQ(port.Write("abc", 3), 3);
    // Must come before the join, or the reader would go on polling and the join would hang.
    stop_draining = true;
    reader.join();
}

TEST_F(SerialPort, WriteWaitsForRoomInsteadOfFailing)
{
    Hx700SerialDriver port("/dev/ttyAMA2");
    ASSERT_TRUE(port.Open());
    // Far more than a pty buffers: the writer meets a full port many times.
    std::string data;
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats, and lost or swapped
    // stretches show up.
    for (int i = 0; i < 300000; ++i)
        data += static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] { got = read_master(data.size()); });
    EXPECT_EQ(port.Write(data.data(), static_cast<unsigned int>(data.size())), static_cast<int>(data.size()));
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 300000 bytes.
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

TEST_F(SerialPort, CloseRestoresTheSettingsFoundAtOpen)
{
    termios before = slave_settings();
    // These settings differ from what the driver applies, so a Close that restores nothing would
    // be noticed.
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL;
    cfsetispeed(&before, B4800);
    cfsetospeed(&before, B4800);
    {
        int fd = open(_slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
        close(fd);
    }
    // Read back because the terminal may not keep every flag it was given; the comparison needs
    // what it really holds.
    before = slave_settings();

    Hx700SerialDriver port("/dev/ttyAMA2");
    ASSERT_TRUE(port.Open());
    termios during = slave_settings();
    EXPECT_EQ(during.c_lflag, 0u);
    EXPECT_EQ(during.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600));
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    termios after = slave_settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
        std::string(reinterpret_cast<char*>(before.c_cc), NCCS));
}

TEST_F(SerialPort, SpeedIndexesAreTheTermiosSpeeds)
{
    // The position is the index: 12 is B4800, 13 is B9600 and 17, the last, is B115200.
    const speed_t expected[] = { B0, B50, B75, B110, B134, B150, B200, B300, B600, B1200, B1800, B2400, B4800,
        B9600, B19200, B38400, B57600, B115200 };
    Hx700SerialDriver port("/dev/ttyAMA2");
    for (int index = 0; index < 18; ++index) {
        port.SetBaudRate(index);
        ASSERT_TRUE(port.Open());
        // The cast binds the returned temporary to a reference so that its address can be taken;
        // it lives until the statement ends.
        EXPECT_EQ(cfgetospeed(&(const termios&)slave_settings()), expected[index]) << "index " << index;
        port.Close();
    }
}

// A pty forces 8 data bits without parity, so the framing is checked on the
// settings the driver applies; the speed and stop bits also on the pty.
TEST(SerialSettings, FramingCodesSetTheControlFlags)
{
    // Code 0 means 8 data bits, one stop bit and no parity. Each later row changes one code: data
    // 1 is 7 bits, stop 1 is two stop bits, parity 1 is even and 2 is odd.
    struct Case {
        int databits, stopbits, parity;
        tcflag_t size;
        bool two_stop, parity_on, odd;
    } cases[] = {
        { 0, 0, 0, CS8, false, false, false },
        { 1, 0, 0, CS7, false, false, false },
        { 0, 1, 0, CS8, true, false, false },
        { 0, 0, 1, CS8, false, true, false },
        { 0, 0, 2, CS8, false, true, true },
    };
    for (const Case& c : cases) {
        termios t;
        ASSERT_TRUE(Hx700SerialDriver::port_settings(13, c.databits, c.stopbits, c.parity, &t));
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity_on);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        // With VMIN and VTIME both 0 a non-canonical read returns at once with whatever is there.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
    termios t;
    // One past the last speed. Here the index is refused with false, whereas Open ends the process
    // over it.
    EXPECT_FALSE(Hx700SerialDriver::port_settings(18, 0, 0, 0, &t));
}

TEST_F(SerialPort, TwoStopBitsReachThePort)
{
    Hx700SerialDriver port("/dev/ttyAMA2");
    port.SetStopBits(1);
    ASSERT_TRUE(port.Open());
    EXPECT_NE(slave_settings().c_cflag & CSTOPB, 0u);
}

TEST_F(SerialPort, SpeedIndexEighteenIsFatal)
{
    // Open exits with status 3 on this index, which would end the whole test run if it weren't
    // done in a child.
    test::ChildResult r = test::run_in_child([] {
        Hx700SerialDriver port("/dev/ttyAMA2");
        port.SetBaudRate(18);
        port.Open();
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 3);
    // The function name and the number 304 are part of the expected text, so changing either in
    // the driver fails this test.
    EXPECT_NE(r.output.find("EXCEPTION: 06 occurred at:\n\nvoid Hx700SerialDriver::InitialisePort():304"),
        std::string::npos)
        << r.output;
}

TEST_F(SerialPort, MissingPortIsReported)
{
    test::StderrCapture err;
    // SetUp links just ttyAMA2, so this path doesn't exist under the root.
    Hx700SerialDriver port("/dev/ttyAMA9");
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(err.contains("Server:: HX700_SERIAL_DRIVER: Open() errno = No such file or directory\n"))
        << err.text();
    EXPECT_EQ(port.Write("x", 1), -1);
}

} // namespace
