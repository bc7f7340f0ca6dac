/*
 * Runs a serial port in raw mode through termios and reports its conditions through errno. The
 * setters only store codes; Open saves the port's current settings and then applies the stored
 * ones through InitialisePort, so a change takes effect at the next Open. Close puts the saved
 * settings back. Read never waits, so callers pair it with WaitReadable, while Write waits for
 * buffer space and either sends everything or fails. An _fd of -1 means closed throughout.
 */
#include "drivers/linux_hx700/hx700_serial_driver.h"

#include "os/except.h"
#include "os/log.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kExceptionContract = 6;

// The position is the speed index, so the order is part of the interface: index 13 must stay
// B9600, the default.
const speed_t kSpeeds[Hx700SerialDriver::kSpeedCount] = {
    B0,
    B50,
    B75,
    B110,
    B134,
    B150,
    B200,
    B300,
    B600,
    B1200,
    B1800,
    B2400,
    B4800,
    B9600,
    B19200,
    B38400,
    B57600,
    B115200,
};

} // namespace

// Opens nothing. The zero codes stand for 8 data bits, one stop bit and no parity.
Hx700SerialDriver::Hx700SerialDriver(const char* path)
    : _fd(-1)
    , _saved {}
    , _path(path)
    , _speed(kDefaultSpeedIndex)
    , _databits(0)
    , _stopbits(0)
    , _parity(0)
    , _write_stall_ms(kDefaultWriteStallMs)
{
}

Hx700SerialDriver::~Hx700SerialDriver()
{
    if (_fd != -1)
        close(_fd);
}

bool Hx700SerialDriver::speed_of(int index, speed_t* speed)
{
    if (index < 0 || index >= kSpeedCount)
        return false;
    *speed = kSpeeds[index];
    return true;
}

bool Hx700SerialDriver::Open()
{
    if (_fd != -1)
        Close();
    std::string path = os::fixed_path(_path);
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_CLOEXEC
    // keeps it out of programs started with exec.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        os::log("Server:: HX700_SERIAL_DRIVER: Open() errno = %s", strerror(errno));
        return false;
    }
    // The settings must be read before InitialisePort replaces them, or Close would have nothing
    // to restore. _fd is still -1 here, so a failure leaves the driver closed.
    if (tcgetattr(fd, &_saved) != 0) {
        os::log("Server:: HX700_SERIAL_DRIVER: Open() errno = %s", strerror(errno));
        close(fd);
        return false;
    }
    _fd = fd;
    InitialisePort();
    return true;
}

// Touches no port and leaves *out unchanged when it refuses the speed index.
bool Hx700SerialDriver::port_settings(
    int speed_index, int databits, int stopbits, int parity, struct termios* out)
{
    speed_t speed;
    if (!speed_of(speed_index, &speed))
        return false;
    struct termios& t = *out;
    memset(&t, 0, sizeof t);
    t.c_cflag = CREAD | CLOCAL;
    // Code 1 selects 7 data bits; every other code means 8. Stop bits and parity treat unknown
    // codes the same way, as one stop bit and no parity.
    t.c_cflag |= databits == 1 ? CS7 : CS8;
    if (stopbits == 1)
        t.c_cflag |= CSTOPB;
    // PARENB alone means even parity; PARODD turns it to odd, so code 1 is even and 2 is odd.
    if (parity == 1)
        t.c_cflag |= PARENB;
    else if (parity == 2)
        t.c_cflag |= PARENB | PARODD;
    // Set after the plain assignment to c_cflag, because Linux keeps the speed in bits of that
    // field and the assignment would erase it.
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // Raw: no input translation but ignoring parity errors, no output
    // processing, no echo or signals; reads never wait.
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VMIN] = 0;
    return true;
}

void Hx700SerialDriver::InitialisePort()
{
    struct termios t;
    // SetBaudRate stores its index unchecked, so a bad one is first noticed here, when the port is
    // already open.
    if (!port_settings(_speed, _databits, _stopbits, _parity, &t))
        global_except_handler(kExceptionContract, "void Hx700SerialDriver::InitialisePort()", 304);
    // Drops bytes that arrived under the previous settings.
    tcflush(_fd, TCIFLUSH);
    if (tcsetattr(_fd, TCSANOW, &t) != 0)
        os::log("Server:: HX700_SERIAL_DRIVER: tcsetattr errno = %s", strerror(errno));
}

void Hx700SerialDriver::Close()
{
    if (_fd == -1)
        return;
    tcflush(_fd, TCIFLUSH);
    tcsetattr(_fd, TCSANOW, &_saved);
    close(_fd);
    _fd = -1;
}

bool Hx700SerialDriver::WaitReadable(int timeout_ms)
{
    if (_fd == -1) {
        // Sleeping for the time-out keeps a caller that loops on this method from spinning while
        // the port is closed.
        os::sleep(static_cast<unsigned int>(timeout_ms));
        return false;
    }
    pollfd p {};
    p.fd = _fd;
    p.events = POLLIN;
    // Any event counts, including a hang-up, so true may also mean that the next Read will fail
    // with EIO.
    return poll(&p, 1, timeout_ms) > 0;
}

// Returns 0 only for a length of 0 or less. Otherwise it is a positive byte count or -1, with
// errno EAGAIN for nothing waiting, EIO for a hang-up and EBADF for a closed port.
int Hx700SerialDriver::Read(void* buffer, int length)
{
    if (length <= 0)
        return 0;
    if (_fd == -1) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = read(_fd, buffer, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // A raw port with VMIN 0 reports "nothing waiting" as 0, and so
            // does a port whose far end hung up (a pty whose master closed):
            // only the latter shows POLLHUP.
            struct pollfd pfd {
                _fd, POLLIN, 0
            };
            bool hung_up = poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
            errno = hung_up ? EIO : EAGAIN;
            return -1;
        }
        return static_cast<int>(n);
    }
}

// Returns the full length or -1; on failure some bytes may already have gone out, and their number
// is not reported.
int Hx700SerialDriver::Write(const void* data, unsigned int length)
{
    if (length == 0)
        return 0;
    if (_fd == -1) {
        os::log("Server:: HX700_SERIAL_DRIVER: errno = %s", strerror(EBADF));
        return -1;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned int done = 0;
    while (done < length) {
        ssize_t n = write(_fd, p + done, length - done);
        // Partial writes are normal on a non-blocking port: of 300 bytes, 200 may be taken at once
        // and the rest after a wait.
        if (n > 0) {
            done += static_cast<unsigned int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Saved because logging may change errno, which the caller reads after the -1.
            int error = errno;
            os::log("Server:: HX700_SERIAL_DRIVER: errno = %s", strerror(error));
            errno = error;
            return -1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The port's buffer is full: wait until it takes bytes again.
        struct pollfd pfd {
            _fd, POLLOUT, 0
        };
        // The bound applies to each wait, not to the whole call, so a slow port that keeps taking
        // bytes never counts as stalled.
        int r = poll(&pfd, 1, _write_stall_ms);
        if (r == 0) {
            // Stalled, not broken: the caller may try again later.
            os::log("Server:: HX700_SERIAL_DRIVER: errno = %s", strerror(ETIMEDOUT));
            errno = ETIMEDOUT;
            return -1;
        }
        // An interrupted poll is no failure; the loop simply tries the write again.
        if (r < 0 && errno != EINTR) {
            int error = errno;
            os::log("Server:: HX700_SERIAL_DRIVER: errno = %s", strerror(error));
            errno = error;
            return -1;
        }
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            os::log("Server:: HX700_SERIAL_DRIVER: errno = %s", strerror(EIO));
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(length);
}

// The caller owns the returned driver, and the string behind path must outlive it.
SerialDriver* CreateHx700SerialDriver(const char* path)
{
    return new Hx700SerialDriver(path);
}
