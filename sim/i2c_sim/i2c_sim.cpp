/*
 * Serves the simulated buses over Unix sockets from a single poll loop, so no locking is needed.
 * open() creates the folders, the first state file and the listening sockets; run() then accepts
 * peers and hands each ready one to on_request or on_control, which apply one packet or the
 * complete lines received to the peer's bus. Both rewrite the state file before they answer, so a
 * peer that has its answer can read the result there. A handler that returns false has its
 * descriptor closed and its entry erased by run(), not by itself. close_all() undoes open() and
 * may follow a partial one.
 */
#include "sim/i2c_sim/i2c_sim.h"

#include "drivers/linux_hx700/i2c_dev.h"
#include "lib/base/byte_order.h"
#include "os/log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const BUS_NAMES[i2c_sim::kBusCount] = { "i2c-0", "i2c-1" };
constexpr size_t MAX_CONTROL_LINE = 256;

// Creates path and its missing parents, one prefix at a time: "/a/b/dev" gives "/a", "/a/b",
// "/a/b/dev". The search starts at 1 to pass over a leading slash. mkdir results are not looked
// at, since an existing folder is the usual case; a folder that is really missing shows up when
// the socket is bound or the state file opened.
void make_folder(const std::string& path)
{
    std::string::size_type pos = 1;
    while ((pos = path.find('/', pos)) != std::string::npos) {
        mkdir(path.substr(0, pos).c_str(), 0755);
        ++pos;
    }
    mkdir(path.c_str(), 0755);
}

// A listening socket at path, bound aside and renamed into place once it
// listens, so that the path appears only when it takes connections.
int listen_at(const std::string& path, int type)
{
    sockaddr_un addr {};
    const std::string temp = path + "." + std::to_string(getpid());
    // The comparison is >= because the terminating zero must fit in sun_path too.
    if (temp.size() >= sizeof addr.sun_path) {
        os::log("i2c_sim: socket path too long: %s", path.c_str());
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
    // A leftover of an earlier process with the same pid would make bind fail with EADDRINUSE.
    unlink(temp.c_str());
    int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        os::log("i2c_sim: socket: %s", strerror(errno));
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0
        || rename(temp.c_str(), path.c_str()) != 0) {
        // Logged before the cleanup, as unlink and close may change errno.
        os::log("i2c_sim: cannot listen at %s: %s", path.c_str(), strerror(errno));
        unlink(temp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a result as four little-endian bytes, negative ones in two's complement: -5 goes out as FB
// FF FF FF. With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE.
void send_answer(int fd, int32_t result)
{
    uint8_t answer[I2C_SIM_ANSWER_SIZE];
    put_le32(answer, static_cast<uint32_t>(result));
    send(fd, answer, sizeof answer, MSG_NOSIGNAL);
}

} // namespace

i2c_sim::i2c_sim()
{
    for (const char* name : BUS_NAMES)
        _buses.emplace_back(name);
}

i2c_sim::~i2c_sim()
{
    close_all();
}

// The pointer stays good for the life of this object, because _buses is filled in the constructor
// and not resized later.
i2c_sim_bus* i2c_sim::find_bus(const std::string& name)
{
    for (int i = 0; i < kBusCount; ++i) {
        if (name == BUS_NAMES[i] || name == std::to_string(i))
            return &_buses[i];
    }
    return nullptr;
}

bool i2c_sim::open(const std::string& root)
{
    make_folder(root + "/dev");
    make_folder(root + "/var/run");
    _statePath = root + "/var/run/i2c_sim.json";
    save_state();
    for (int i = 0; i < kBusCount; ++i) {
        _paths[i] = root + "/dev/" + BUS_NAMES[i];
        _listen[i] = listen_at(_paths[i], SOCK_SEQPACKET);
        // Sockets opened before the failure stay open here; close_all(), at the latest from the
        // destructor, removes them.
        if (_listen[i] < 0)
            return false;
    }
    for (int i = 0; i < kBusCount; ++i) {
        _controlPaths[i] = _paths[i] + ".ctl";
        _controlListen[i] = listen_at(_controlPaths[i], SOCK_STREAM);
        if (_controlListen[i] < 0)
            return false;
    }
    return true;
}

// Can be called repeatedly: the lists are emptied and each closed listener is set to -1. Only
// paths whose listener was opened are unlinked, so a socket of another process is left alone when
// open() did not get that far.
void i2c_sim::close_all()
{
    for (connection& c : _connections)
        close(c.fd);
    _connections.clear();
    for (control& c : _controls)
        close(c.fd);
    _controls.clear();
    for (int i = 0; i < kBusCount; ++i) {
        if (_listen[i] >= 0) {
            close(_listen[i]);
            unlink(_paths[i].c_str());
            _listen[i] = -1;
        }
        if (_controlListen[i] >= 0) {
            close(_controlListen[i]);
            unlink(_controlPaths[i].c_str());
            _controlListen[i] = -1;
        }
    }
}

std::string i2c_sim::json() const
{
    std::string out = "{";
    for (int i = 0; i < kBusCount; ++i) {
        if (i)
            out += ", ";
        out += "\"" + _buses[i].name() + "\": " + _buses[i].json();
    }
    return out + "}\n";
}

// Replaces the state file in one step, so a reader sees the old text or the new, not a part. A
// failure is logged and serving goes on with the old file in place.
void i2c_sim::save_state()
{
    const std::string temp = _statePath + ".new";
    FILE* f = fopen(temp.c_str(), "w");
    if (!f) {
        os::log("i2c_sim: cannot write %s: %s", temp.c_str(), strerror(errno));
        return;
    }
    std::string text = json();
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out buffered data and can fail by itself, for instance on a full disk. It
    // stands before && so that the file is closed even after a short write.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temp.c_str(), _statePath.c_str()) != 0)
        os::log("i2c_sim: cannot replace %s: %s", _statePath.c_str(), strerror(errno));
}

bool i2c_sim::run(int stop_fd)
{
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt on each pass, because peers come and go. Layout: 0 is stop_fd, 1 and 2 are the
        // device and control listeners of bus 0, 3 and 4 those of bus 1, then the connections from
        // 5 on, then the controls.
        fds.clear();
        fds.push_back({ stop_fd, POLLIN, 0 });
        for (int i = 0; i < kBusCount; ++i) {
            fds.push_back({ _listen[i], POLLIN, 0 });
            fds.push_back({ _controlListen[i], POLLIN, 0 });
        }
        const size_t first_connection = fds.size();
        for (const connection& c : _connections)
            fds.push_back({ c.fd, POLLIN, 0 });
        const size_t first_control = fds.size();
        for (const control& c : _controls)
            fds.push_back({ c.fd, POLLIN, 0 });

        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            os::log("i2c_sim: poll: %s", strerror(errno));
            return false;
        }
        if (fds[0].revents)
            return true;
        // Served back to front, so that removing an entry keeps the indexes
        // of those still to serve.
        for (size_t k = _controls.size(); k-- > 0;) {
            if (fds[first_control + k].revents && !on_control(_controls[k])) {
                close(_controls[k].fd);
                _controls.erase(_controls.begin() + static_cast<long>(k));
            }
        }
        for (size_t k = _connections.size(); k-- > 0;) {
            if (fds[first_connection + k].revents && !on_request(_connections[k])) {
                close(_connections[k].fd);
                _connections.erase(_connections.begin() + static_cast<long>(k));
            }
        }
        // Accepting comes last: new peers are appended to the lists and have no entry in this
        // pass's fds, so the index sums above would run past their section.
        for (int i = 0; i < kBusCount; ++i) {
            if (fds[1 + 2 * i].revents)
                accept_device(i);
            if (fds[2 + 2 * i].revents)
                accept_control(i);
        }
    }
}

void i2c_sim::accept_device(int bus)
{
    int fd;
    // The listener is non-blocking, so the loop ends once no peer is waiting. Accepted sockets do
    // not inherit that flag on Linux, hence MSG_DONTWAIT in the handlers.
    while ((fd = accept4(_listen[bus], nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
        _connections.push_back({ fd, bus });
}

void i2c_sim::accept_control(int bus)
{
    int fd;
    while ((fd = accept4(_controlListen[bus], nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
        _controls.push_back({ fd, bus, std::string() });
}

bool i2c_sim::on_request(connection& c)
{
    // One byte larger than the longest valid packet. A sequenced packet is cut to the buffer, so
    // an overlong write arrives with length I2C_SIM_MAX_WRITE + 1 and is answered -EMSGSIZE
    // instead of passing as a full one.
    uint8_t packet[1 + I2C_SIM_MAX_WRITE + 1];
    ssize_t n = recv(c.fd, packet, sizeof packet, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false; // the descriptor was closed
    i2c_sim_bus& bus = _buses[c.bus];
    const size_t length = static_cast<size_t>(n) - 1;
    int32_t result;
    // A connection counts as an open descriptor only after a successful open request; until then
    // other requests get -EBADF and the connection stays.
    if (!c.opened && packet[0] != I2C_SIM_OPEN) {
        result = -EBADF;
    } else if (packet[0] == I2C_SIM_OPEN) {
        result = length == 0 ? bus.open() : -EINVAL;
        c.opened = result == 0;
    } else if (packet[0] == I2C_SIM_ADDRESS) {
        result = length == 4 ? bus.set_address(get_le32(packet + 1), &c.address) : -EINVAL;
    } else if (packet[0] == I2C_SIM_WRITE) {
        result = length <= I2C_SIM_MAX_WRITE ? bus.write(c.address, packet + 1, length) : -EMSGSIZE;
    } else {
        result = -EINVAL;
    }
    // The state file is complete before the caller hears the answer.
    save_state();
    send_answer(c.fd, result);
    // A refused open ends the descriptor, as a failed open(2) gives none.
    return packet[0] != I2C_SIM_OPEN || c.opened;
}

bool i2c_sim::on_control(control& c)
{
    char buf[512];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    // A stream may split or join lines: "cle" and then "ar\nreset\n" must give two commands. The
    // unfinished rest waits in c.input for the next call.
    c.input.append(buf, static_cast<size_t>(n));
    std::string::size_type end;
    while ((end = c.input.find('\n')) != std::string::npos) {
        std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer = _buses[c.bus].command(line) + "\n";
        save_state();
        send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // Checked after the complete lines are taken out, so it limits the unfinished rest: 256 bytes
    // may wait for their newline, 257 end the connection.
    if (c.input.size() > MAX_CONTROL_LINE) {
        const char* answer = "error line too long\n";
        send(c.fd, answer, strlen(answer), MSG_NOSIGNAL);
        return false;
    }
    return true;
}
