/*
 * Runs the bus daemon as a child process, talks to its socket directly, and puts a deadline on a
 * Transport receive that blocks. The daemon's output is appended to a log file in the test root,
 * and both its start and the arrival of servers are noticed by polling that file. running() and
 * stop() reap the child and keep its exit status, so a process id is not waited for again once it
 * is reaped. A peer makes its hello exchange in the constructor through its own send() and
 * receive(), and counts as connected only after a reply of the right size.
 */
#include "tests/support/tovbus_fixture.h"

#include "lib/linux/tovbus_socket.h"
#include "lib/transport/transport.h"
#include "os/paths.h"

#include <condition_variable>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

const char* const READY_LINE = "tovbusd: listening at";
const unsigned int START_TIMEOUT_MS = 5000;
const unsigned int HELLO_TIMEOUT_MS = 2000;
// Large enough for any packet the daemon accepts (--max-packet is at most 65536).
const size_t PEER_BUFFER = 65536 + 1;

} // namespace

TovbusDaemon::TovbusDaemon(const TempRoot& root, const TovbusOptions& options)
    : _log(root.at("tovbusd.log"))
    , _socket(root.at("dev/tovbus"))
    , _pid(-1)
    , _ready(false)
    , _reaped(false)
    , _status(-1)
{
    std::vector<std::string> args { build_path("sim/tovbusd"), "--root", root.path() };
    if (options.max_packet) {
        args.push_back("--max-packet");
        args.push_back(std::to_string(options.max_packet));
    }
    if (options.queue) {
        args.push_back("--queue");
        args.push_back(std::to_string(options.queue));
    }
    if (options.log_traffic)
        args.push_back("--log");
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    // Built before fork(), so that the child has only to redirect its output and call execv().
    std::vector<char*> argv = exec_argv(args);

    // A daemon started earlier in the same root has written its line already.
    const size_t earlier = log_count(READY_LINE);
    // O_APPEND keeps what an earlier daemon wrote, which the count in earlier relies on. O_CLOEXEC
    // closes this descriptor in the daemon; the copies made by dup2() do not inherit the flag and
    // stay open.
    int log_fd = open(_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        ADD_FAILURE() << "cannot create " << _log << ": " << strerror(errno);
        return;
    }
    _pid = fork();
    if (_pid == 0) {
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv() failed. The message lands in the log, and _exit() leaves
        // without running the test program's exit handlers or flushing its copied stdio buffers.
        dprintf(STDERR_FILENO, "cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    ::close(log_fd);
    if (_pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return;
    }
    // A child that dies ends the wait at once, so a failed start does not take the whole time-out.
    wait_until([&] { return log_count(READY_LINE) > earlier || !running(); }, START_TIMEOUT_MS);
    struct stat st { };
    _ready = running() && log_count(READY_LINE) > earlier && stat(_socket.c_str(), &st) == 0
        && S_ISSOCK(st.st_mode);
    if (!_ready)
        ADD_FAILURE() << "tovbusd did not start; its log:\n" << log();
}

TovbusDaemon::~TovbusDaemon()
{
    stop();
}

// Polls with WNOHANG and reaps the child when it has ended. _reaped then stops further waitpid()
// and kill() calls, since the system may give the id to another process.
bool TovbusDaemon::running()
{
    if (_pid <= 0 || _reaped)
        return false;
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) != _pid)
        return true;
    _reaped = true;
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

std::string TovbusDaemon::log() const
{
    return read_file(_log);
}

size_t TovbusDaemon::log_count(const std::string& text) const
{
    return count_of(log(), text);
}

bool TovbusDaemon::wait_for_log(const std::string& text, size_t count, unsigned int timeout_ms) const
{
    return wait_until([&] { return log_count(text) >= count; }, timeout_ms);
}

// Counts over the whole log at every poll, so servers of an earlier daemon in the same root are
// included.
bool TovbusDaemon::wait_for_server(size_t count, unsigned int timeout_ms) const
{
    // The daemon logs "tovbusd: server <id> connected" when a server claims the bus.
    auto servers = [&] {
        std::string text = log();
        size_t found = 0;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            const std::string tail = " connected";
            // 16 is the length of "tovbusd: server ". The space that begins tail matters: a line
            // ending in " disconnected" does not match.
            if (line.compare(0, 16, "tovbusd: server ") == 0 && line.size() > tail.size()
                && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                ++found;
            start = end + 1;
        }
        return found;
    };
    return wait_until([&] { return servers() >= count; }, timeout_ms);
}

int TovbusDaemon::stop(unsigned int timeout_ms)
{
    if (_pid <= 0)
        return -1;
    if (running()) {
        kill(_pid, SIGTERM);
        // The running() call that sees the end also stores the exit status returned below.
        if (!wait_until([&] { return !running(); }, timeout_ms)) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
            _reaped = true;
            _status = -1;
        }
    }
    return _status;
}

// Every early return leaves _max_packet at 0, so connected() is false. After a hello without a
// proper reply the descriptor stays open until close().
TovbusPeer::TovbusPeer(Role role)
    : _fd(-1)
    , _max_packet(0)
{
    const std::string path = os::fixed_path("/dev/tovbus");
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the array size is already
    // too long.
    if (path.size() >= sizeof addr.sun_path)
        return;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps packet boundaries: one send() is one packet at the other end.
    _fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (_fd < 0)
        return;
    if (connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return;
    }
    const uint8_t hello = role == Role::server ? TOVBUS_HELLO_SERVER : TOVBUS_HELLO_CLIENT;
    std::vector<uint8_t> reply;
    if (!send({ hello }) || !receive(&reply, HELLO_TIMEOUT_MS) || reply.size() != TOVBUS_HELLO_REPLY_SIZE)
        return;
    _max_packet = tovbus_decode_hello_reply(reply.data());
}

TovbusPeer::~TovbusPeer()
{
    close();
}

// May be called repeatedly; the destructor calls it again. Clearing _max_packet makes connected()
// false.
void TovbusPeer::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _max_packet = 0;
}

bool TovbusPeer::send(const std::vector<uint8_t>& packet)
{
    if (_fd < 0)
        return false;
    // Without MSG_NOSIGNAL, sending after the daemon has gone would raise SIGPIPE and end the test
    // program instead of returning false.
    ssize_t n = ::send(_fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(packet.size());
}

bool TovbusPeer::receive(std::vector<uint8_t>* packet, unsigned int timeout_ms)
{
    if (_fd < 0)
        return false;
    pollfd pfd { _fd, POLLIN, 0 };
    if (poll(&pfd, 1, static_cast<int>(timeout_ms)) != 1)
        return false;
    // One byte more than the largest packet, so that an oversize one shows as 65537 bytes instead
    // of being cut to a valid length.
    std::vector<uint8_t> buffer(PEER_BUFFER);
    ssize_t n = recv(_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0)
        return false; // the bus sends no empty packets: 0 is its end
    buffer.resize(static_cast<size_t>(n));
    *packet = std::move(buffer);
    return true;
}

bool TovbusPeer::receive_until(
    const std::vector<uint8_t>& expected, unsigned int timeout_ms, std::vector<std::vector<uint8_t>>* skipped)
{
    // One deadline covers all packets, so a stream of others cannot prolong the wait: with 5000 ms
    // given and 1200 used, the next receive() gets 3800. A time-out of 0 fails without reading.
    const unsigned long long deadline = now_ms() + timeout_ms;
    std::vector<uint8_t> packet;
    for (;;) {
        const unsigned long long now = now_ms();
        if (now >= deadline || !receive(&packet, static_cast<unsigned int>(deadline - now)))
            return false;
        if (packet == expected)
            return true;
        if (skipped)
            skipped->push_back(packet);
    }
}

bool receive_within(Transport& transport, uint32_t size, std::vector<uint8_t>* packet,
    unsigned int timeout_ms, const std::function<void()>& unblock)
{
    // Lives on this stack frame and is used by the receiver thread, so the function must not
    // return before the join.
    struct shared {
        std::mutex lock;
        std::condition_variable done_cv;
        bool done = false;
        std::vector<uint8_t> buffer;
        uint32_t length = 0;
    } state;
    state.buffer.resize(size);
    std::thread receiver([&] {
        uint32_t n = transport.ReceivePacket(state.buffer.data(), size, 1000);
        std::lock_guard<std::mutex> guard(state.lock);
        state.length = n;
        state.done = true;
        state.done_cv.notify_all();
    });
    bool in_time;
    {
        std::unique_lock<std::mutex> guard(state.lock);
        in_time = state.done_cv.wait_for(
            guard, std::chrono::milliseconds(timeout_ms), [&] { return state.done; });
    }
    // Called after the lock is released, because the receiver needs it to finish. Without an
    // unblock function, the join lasts until ReceivePacket returns by itself.
    if (!in_time && unblock)
        unblock();
    receiver.join();
    if (!in_time)
        return false;
    // The result is limited to size, so a larger returned length cannot grow the packet beyond the
    // buffer that was offered.
    state.buffer.resize(state.length <= size ? state.length : size);
    *packet = state.buffer;
    return true;
}

} // namespace test
