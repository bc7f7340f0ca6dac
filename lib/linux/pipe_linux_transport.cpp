#include "lib/linux/pipe_linux_transport.h"

#include "lib/linux/pipe_frame.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const FUNCTION = "PipeLinuxTransport::PipeLinuxTransport(bool, char*, char*)";
const int EXCEPTION_TRANSPORT = 3;
const int OPEN_ATTEMPTS = 5;
const unsigned int OPEN_RETRY_MS = 100;
// Writes in a row that move no byte before a send gives up.
const int WRITE_ATTEMPTS = 31;
// Pause of a receive that found the writer gone.
const unsigned int WRITER_GONE_BACKOFF_MS = 100;
const mode_t FIFO_MODE = 0700;

// The announcements each end of the link may receive: 7 bytes, the zero included.
const char CLIENT_ANNOUNCEMENT[] = "CLIENT";
const char SERVER_ANNOUNCEMENT[] = "SERVER";
static_assert(
    sizeof(CLIENT_ANNOUNCEMENT) == 7 && sizeof(SERVER_ANNOUNCEMENT) == 7, "announcements are 7 bytes");

} // namespace

PipeLinuxTransport::PipeLinuxTransport(bool isServer, char* path1, char* path2)
    : Transport(isServer)
    , _rx(-1)
    , _tx(-1)
    , _path1(path1)
    , _path2(path2)
    , _eof_reported(false)
{
    // Fixed paths: under a host root they lie below it.
    _fixed_path1 = os::fixed_path(_path1);
    _fixed_path2 = os::fixed_path(_path2);
    if (isServer)
        open_server_end();
    else
        open_client_end();
}

PipeLinuxTransport::~PipeLinuxTransport()
{
    if (_rx >= 0)
        close(_rx);
    if (_tx >= 0)
        close(_tx);
    unlink(_fixed_path1.c_str());
    unlink(_fixed_path2.c_str());
}

void PipeLinuxTransport::open_client_end()
{
    for (int attempt = 1;; ++attempt) {
        // Each open blocks until the daemon has the other end open.
        if (_rx < 0)
            _rx = open(_fixed_path1.c_str(), O_RDONLY | O_CLOEXEC);
        if (_tx < 0)
            _tx = open(_fixed_path2.c_str(), O_WRONLY | O_CLOEXEC);
        if (_rx >= 0 && _tx >= 0)
            return;
        if (attempt == OPEN_ATTEMPTS)
            global_except_handler(EXCEPTION_TRANSPORT, FUNCTION, __LINE__);
        os::log("Server:: Failed to create pipe retrying");
        os::sleep(OPEN_RETRY_MS);
    }
}

void PipeLinuxTransport::open_server_end()
{
    _tx = open(_fixed_path1.c_str(), O_WRONLY | O_CLOEXEC);
    if (_tx < 0) {
        if (mkfifo(_fixed_path1.c_str(), FIFO_MODE) != 0)
            global_except_handler(EXCEPTION_TRANSPORT, FUNCTION, __LINE__);
        _tx = open(_fixed_path1.c_str(), O_WRONLY | O_CLOEXEC);
    }
    _rx = open(_fixed_path2.c_str(), O_RDONLY | O_CLOEXEC);
    if (_rx < 0) {
        if (mkfifo(_fixed_path2.c_str(), FIFO_MODE) != 0)
            global_except_handler(EXCEPTION_TRANSPORT, FUNCTION, __LINE__);
        _rx = open(_fixed_path2.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (_rx < 0 || _tx < 0) {
        os::log("> pipe error rx:%s tx:%s", _fixed_path2.c_str(), _fixed_path1.c_str());
        global_except_handler(EXCEPTION_TRANSPORT, FUNCTION, __LINE__);
    }
}

bool PipeLinuxTransport::write_all(const uint8_t* data, size_t length)
{
    // A write to a pipe without a reader raises SIGPIPE on this thread; its
    // EPIPE says the same, so the signal is held back and taken here.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int idle = 0;
    bool ok = true;
    while (length > 0) {
        ssize_t n = write(_tx, data, length);
        if (n < 0 && errno == EPIPE) {
            const timespec now { 0, 0 };
            sigtimedwait(&pipe_signal, nullptr, &now);
            reader_gone();
            ok = false;
            break;
        }
        if (n <= 0) {
            if (++idle >= WRITE_ATTEMPTS) {
                ok = false;
                break;
            }
            continue;
        }
        idle = 0;
        data += n;
        length -= static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// The reader of the pipe this end writes has gone. The descriptor is closed
// (with it goes whatever part of a frame the pipe still held), and the next
// send opens the pipe again: by then a new reader may be there.
void PipeLinuxTransport::reader_gone()
{
    os::log("Server:: pipe %s has no reader", _isServer ? _fixed_path1.c_str() : _fixed_path2.c_str());
    close(_tx);
    _tx = -1;
}

// Opens the write end again after its reader went away. Does not block: with
// no reader there yet it fails, and the send with it.
bool PipeLinuxTransport::reopen_writer()
{
    const std::string& path = _isServer ? _fixed_path1 : _fixed_path2;
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    _tx = fd;
    os::log("Server:: pipe %s has a reader again", path.c_str());
    return true;
}

uint32_t PipeLinuxTransport::SendPacket(uint8_t* data, uint32_t length, uint32_t /*timeout*/)
{
    if (data == nullptr || length == 0 || length > PIPE_FRAME_MAX_PAYLOAD)
        return 0;
    if (_tx < 0 && !reopen_writer())
        return 0;
    uint8_t header[PIPE_FRAME_HEADER_SIZE];
    pipe_frame_header(length, header);
    const uint8_t checksum = pipe_frame_checksum(data, length);
    if (!write_all(header, sizeof header) || !write_all(data, length) || !write_all(&checksum, 1))
        return 0;
    return length;
}

// Every writer has closed its end: reads report end of file at once until
// one opens it again. Pause, then read through a fresh descriptor, which also
// finds a pipe the daemon has made anew. The fresh one is opened before the
// old one is closed, so the pipe never loses its last reader (and with it
// what a new writer has put in meanwhile).
void PipeLinuxTransport::writer_gone()
{
    if (!_eof_reported) {
        os::log(
            "Server:: pipe %s closed by its writer", _isServer ? _fixed_path2.c_str() : _fixed_path1.c_str());
        _eof_reported = true;
    }
    os::sleep(WRITER_GONE_BACKOFF_MS);
    const std::string& path = _isServer ? _fixed_path2 : _fixed_path1;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    close(_rx);
    _rx = fd;
}

uint32_t PipeLinuxTransport::ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t /*timeout*/)
{
    if (_rx < 0 || buffer == nullptr)
        return 0;
    pipe_frame_receiver frame(buffer, size);
    for (;;) {
        uint8_t byte;
        ssize_t n = read(_rx, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            writer_gone();
            return 0;
        }
        if (n != 1)
            continue;
        _eof_reported = false;
        switch (frame.push(byte)) {
        case pipe_frame_receiver::step::more:
            continue;
        case pipe_frame_receiver::step::rejected:
            return 0;
        case pipe_frame_receiver::step::frame:
            break;
        }
        const uint32_t length = frame.length();
        const char* peer = _isServer ? CLIENT_ANNOUNCEMENT : SERVER_ANNOUNCEMENT;
        if (length == sizeof(CLIENT_ANNOUNCEMENT) && memcmp(buffer, peer, length) == 0)
            _connected = false; // the peer has (re)started; the next Synch sets it again
        return length;
    }
}

uint32_t PipeLinuxTransport::GetMaxPacketSize()
{
    return PIPE_FRAME_MAX_PAYLOAD;
}

bool PipeLinuxTransport::Synch(uint32_t /*timeout*/)
{
    _connected = true;
    return true;
}
