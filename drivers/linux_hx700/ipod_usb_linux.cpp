/*
 * Exchanges reports with an iPod through a hidraw device node or a socket that answers in its
 * place. The constructors obtain the descriptor and parse the report layout, from which Send_iAp
 * later picks an output report. StartRx launches a thread that sleeps in poll, reads reports and
 * feeds them to the callback under the global lock. StopRx clears _running and wakes that thread
 * through a pipe; Close goes on to drop the callback and, once the thread is gone, the
 * descriptors. A failed open or layout query leaves _fd invalid, which Send_iAp and StartRx check
 * first.
 */
#include "drivers/linux_hx700/ipod_usb_linux.h"

#include "lib/base/byte_order.h"
#include "lib/linux/hidraw_socket.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const int kNoDevice = -19;
const int kBusy = -14;

// The transport whose receive thread is the calling thread, if any.
thread_local const IpodUSBLinux* t_receiving = nullptr;

int connect_socket(const std::string& path)
{
    sockaddr_un addr {};
    // The terminating zero has to fit too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int r;
    do
        r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

IpodUSBLinux::IpodUSBLinux(const char* path)
    : _callback(nullptr)
    , _context(nullptr)
    , _usable(0)
    , _reports()
    , _max_output(0)
    , _thread(nullptr)
    , _running(false)
    , _stopped(1)
{
    const std::string fixed = os::fixed_path(path);
    struct stat st { };
    // A path that cannot be examined counts as a device node, so the open below fails and reports
    // it.
    const bool socket = stat(fixed.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    int fd;
    if (socket) {
        fd = connect_socket(fixed);
    } else {
        do
            fd = open(fixed.c_str(), O_RDWR | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        os::log("Server:: failed to open:%s", path);
        return;
    }
    _fd.reset(fd);
    if (ReadDescriptor(socket))
        _usable = 1;
}

IpodUSBLinux::IpodUSBLinux(os::unique_fd socket)
    : _fd(std::move(socket))
    , _callback(nullptr)
    , _context(nullptr)
    , _usable(0)
    , _reports()
    , _max_output(0)
    , _thread(nullptr)
    , _running(false)
    , _stopped(1)
{
    if (_fd.valid() && ReadDescriptor(true))
        _usable = 1;
}

IpodUSBLinux::~IpodUSBLinux()
{
    StopRx();
    delete _thread;
    _thread = nullptr;
}

bool IpodUSBLinux::SocketExchange(uint8_t request, uint8_t* answer, size_t room, size_t* length)
{
    ssize_t n;
    do
        n = send(_fd.get(), &request, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        return false;
    do
        n = recv(_fd.get(), answer, room, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    *length = static_cast<size_t>(n);
    return true;
}

bool IpodUSBLinux::ReadDescriptor(bool socket)
{
    // One byte more than the largest descriptor, so an overlong socket answer gives a length that
    // differs from size instead of being cut to one that matches.
    std::vector<uint8_t> descriptor(HIDRAW_SOCKET_MAX_DESC + 1);
    uint32_t size = 0;
    if (socket) {
        uint8_t answer[8];
        size_t n = 0;
        if (!SocketExchange(HIDRAW_SOCKET_DESC_SIZE, answer, sizeof answer, &n) || n != 4
            || get_le32(answer) > HIDRAW_SOCKET_MAX_DESC) {
            os::log("Server:: Error getting report descriptor size!");
            _fd.reset();
            return false;
        }
        size = get_le32(answer);
        if (!SocketExchange(HIDRAW_SOCKET_DESC, descriptor.data(), descriptor.size(), &n) || n != size) {
            os::log("Server:: Error getting report descriptor!");
            _fd.reset();
            return false;
        }
    } else {
        int desc_size = 0;
        if (ioctl(_fd.get(), HIDIOCGRDESCSIZE, &desc_size) < 0 || desc_size < 0
            || static_cast<uint32_t>(desc_size) > HID_MAX_DESCRIPTOR_SIZE) {
            os::log("Server:: Error getting report descriptor size!");
            _fd.reset();
            return false;
        }
        hidraw_report_descriptor rd {};
        // HIDIOCGRDESC takes the number of bytes to fetch from this field, so it must be set
        // before the call.
        rd.size = static_cast<uint32_t>(desc_size);
        if (ioctl(_fd.get(), HIDIOCGRDESC, &rd) < 0) {
            os::log("Server:: Error getting report descriptor!");
            _fd.reset();
            return false;
        }
        size = rd.size;
        memcpy(descriptor.data(), rd.value, size);
    }
    parse_report_descriptor(descriptor.data(), size, &_reports);
    for (uint32_t i = 0; i < _reports.output_count; ++i) {
        const uint32_t count = _reports.output[i].count;
        // Send_iAp passes over reports above kMaxOutputCount as well, so the maximum given out
        // belongs to a report it can use.
        if (count <= kMaxOutputCount && count > _max_output)
            _max_output = count;
    }
    return true;
}

uint32_t IpodUSBLinux::GetMaxReportSize()
{
    return _fd.valid() ? _max_output : 0;
}

int IpodUSBLinux::Send_iAp(const uint8_t* packet, uint32_t length)
{
    if (!_fd.valid()) {
        os::log("Server:: Send_iAp Error no hidraw device");
        return kNoDevice;
    }
    const hid_report* report = nullptr;
    for (uint32_t i = 0; i < _reports.output_count && !report; ++i) {
        const uint32_t count = _reports.output[i].count;
        // The third header byte and the checksum take two bytes of the report's count, leaving
        // count - 2 for the payload. The first fit in descriptor order wins, even if a later
        // report is smaller. For a count below 2 the unsigned subtraction wraps, and the last test
        // rejects it.
        if (count <= kMaxOutputCount && length <= count - 2 && count >= 2)
            report = &_reports.output[i];
    }
    if (!report) {
        os::log("Server:: payload too large to send, len:%d, packet sixe:%d reportsize:%d",
            static_cast<int>(length), 0, static_cast<int>(length + 2));
        for (uint32_t i = 0; i < _reports.output_count; ++i)
            os::log("Server:: report:%d size:%d", static_cast<int>(i), static_cast<int>(_reports.output[i].count));
        return -1;
    }
    uint8_t buffer[kTxBuffer];
    memset(buffer, 0, sizeof buffer);
    buffer[0] = report->id;
    buffer[1] = report->id;
    buffer[2] = 0x00;
    if (length) {
        memcpy(buffer + 3, packet, length);
        // With a count of 63 and a length of 61, the checksum lands at index 64, the last of the
        // 65 bytes written. A shorter payload leaves zeros after it.
        buffer[3 + length] = iap_checksum(packet, length);
    }
    ssize_t n;
    do
        n = write(_fd.get(), buffer, report->count + 2);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int IpodUSBLinux::StartRx(void* context, IpodRxCallback callback)
{
    if (!_fd.valid()) {
        os::log("Server:: Error no hidraw device");
        return kNoDevice;
    }
    // StopRx leaves the callback set, so a second StartRx is refused even after the thread has
    // ended.
    if (_callback) {
        os::log("Server:: Error rx callback already installed");
        return kBusy;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        os::log("Server:: iPod receive pipe: %s", strerror(errno));
        return kNoDevice;
    }
    _wake_read.reset(pipe_fds[0]);
    _wake_write.reset(pipe_fds[1]);
    _callback = callback;
    _context = context;
    _reassembly.reset();
    // The pipe, the callback and this flag must be in place before the task exists, because
    // Receive tests the flag at once and leaves if it is false.
    _running = true;
    _stopped = 0;
    _thread = new os::task(rx_thread, this, 15, 8192, "IPODUSB");
    return 0;
}

void IpodUSBLinux::StopRx()
{
    // Cleared before the wake byte is written, so the thread finds it false whichever descriptor
    // wakes it.
    _running = false;
    if (!_thread)
        return;
    if (t_receiving == this)
        return; // from the callback: the loop ends when it returns
    if (_wake_write.valid()) {
        const uint8_t wake = 1;
        ssize_t n = write(_wake_write.get(), &wake, 1);
        (void)n;
    }
    {
        // The thread may be waiting for the global lock that the caller holds.
        os::global_lock_release release;
        // The task object and the descriptors are still in use until the thread has ended, so
        // nothing is freed before that.
        while (!_thread->ended())
            os::sleep(1);
    }
    delete _thread;
    _thread = nullptr;
}

void IpodUSBLinux::Close()
{
    StopRx();
    _callback = nullptr;
    _context = nullptr;
    _usable = 0;
    // When Close is called from the callback, StopRx returns with _thread still set. The
    // descriptors then stay open, since Receive is still running further up the same stack.
    if (!_thread) {
        _fd.reset();
        _wake_read.reset();
        _wake_write.reset();
    }
}

uint8_t IpodUSBLinux::IsConnected()
{
    return _usable;
}

void IpodUSBLinux::rx_thread(void* self)
{
    IpodUSBLinux* link = static_cast<IpodUSBLinux*>(self);
    t_receiving = link;
    link->Receive();
    link->_stopped = 1;
}

void IpodUSBLinux::Receive()
{
    uint8_t buffer[kRxBuffer];
    while (_running) {
        pollfd fds[2] = { { _fd.get(), POLLIN, 0 }, { _wake_read.get(), POLLIN, 0 } };
        // There is no timeout, so an idle thread depends on the pipe to notice a stop.
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // The pipe is looked at before the device, so a report that is already waiting does not
        // delay a stop.
        if (r < 0 || (fds[1].revents & POLLIN) || !_running)
            break;
        ssize_t n = read(_fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            // A read error, or the simulated iPod went away: unplugged.
            os::log("Server:: Error: reading HIDRAW");
            _usable = 0;
            break;
        }
        os::global_lock_guard lock;
        // StopRx may have cleared the flag while this thread waited for the lock. The report just
        // read is then dropped, so the callback does not run after the stop.
        if (!_running || !_fd.valid()) {
            os::log("Server:: rx_thread class destroyed");
            _usable = 0;
            break;
        }
        _reassembly.feed(buffer, static_cast<size_t>(n), _callback, _context);
    }
}
