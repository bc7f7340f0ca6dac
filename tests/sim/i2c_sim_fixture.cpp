/*
 * Runs the simulated chips on a thread inside the test process and reads back what they did. The
 * constructor applies the setup, opens the sockets and only then starts the thread, which serves
 * until the destructor writes to the eventfd in _stop. Commands travel as one line over a bus's
 * control socket. Registers and writes come from the JSON state file, which a small reader walks
 * with a moving position, giving up at the first text that does not fit.
 */
#include "tests/sim/i2c_sim_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {

namespace {

// Skips spaces, then expects the literal text at pos.
bool expect(const std::string& s, size_t* pos, const char* text)
{
    while (*pos < s.size() && s[*pos] == ' ')
        ++*pos;
    size_t n = strlen(text);
    // On a mismatch pos has passed the spaces only, so the caller can try another form at the same
    // place, as with null or a number.
    if (s.compare(*pos, n, text) != 0)
        return false;
    *pos += n;
    return true;
}

bool number(const std::string& s, size_t* pos, long* value)
{
    while (*pos < s.size() && s[*pos] == ' ')
        ++*pos;
    const char* start = s.c_str() + *pos;
    char* end = nullptr;
    *value = strtol(start, &end, 10);
    // strtol leaves end at start when there are no digits to read.
    if (end == start)
        return false;
    *pos += static_cast<size_t>(end - start);
    return true;
}

} // namespace

// out is cleared first; when the result is false it holds whatever was read before the fault.
bool parse_i2c_state(const std::string& json, const std::string& bus, I2cBusState* out)
{
    *out = I2cBusState();
    const std::string key = "\"" + bus + "\": {";
    size_t pos = json.find(key);
    if (pos == std::string::npos)
        return false;
    pos += key.size();
    if (!expect(json, &pos, "\"registers\": ["))
        return false;
    for (int i = 0; i < 21; ++i) {
        if (i && !expect(json, &pos, ","))
            return false;
        // Stays -1 when the entry is null, which marks a register never written.
        long v = -1;
        if (!expect(json, &pos, "null") && !number(json, &pos, &v))
            return false;
        out->registers.push_back(static_cast<int>(v));
    }
    if (!expect(json, &pos, "],") || !expect(json, &pos, "\"writes\": ["))
        return false;
    // An empty list ends here, so the loop below can demand an entry on each pass, also after a
    // comma.
    if (expect(json, &pos, "]"))
        return true;
    do {
        I2cWrite w;
        long addr = 0;
        if (!expect(json, &pos, "{\"addr\":") || !number(json, &pos, &addr) || !expect(json, &pos, ",")
            || !expect(json, &pos, "\"data\": \""))
            return false;
        size_t end = json.find('"', pos);
        if (end == std::string::npos)
            return false;
        w.addr = static_cast<unsigned>(addr);
        w.data = json.substr(pos, end - pos);
        pos = end + 1;
        if (!expect(json, &pos, ",") || !expect(json, &pos, "\"ok\":"))
            return false;
        if (expect(json, &pos, "true"))
            w.ok = true;
        else if (!expect(json, &pos, "false"))
            return false;
        if (!expect(json, &pos, "}"))
            return false;
        out->writes.push_back(w);
    } while (expect(json, &pos, ","));
    return expect(json, &pos, "]");
}

I2cSim::I2cSim(const TempRoot& root, const std::function<void(i2c_sim&)>& setup)
    : _root(root.path())
    , _stop(eventfd(0, EFD_CLOEXEC))
    , _ready(false)
{
    if (setup)
        setup(_sim);
    // Without the eventfd the chips are not opened, and without open sockets no thread starts;
    // ok() is then false.
    _ready = _stop >= 0 && _sim.open(_root);
    if (_ready)
        _thread = std::thread([this] { _sim.run(_stop); });
}

I2cSim::~I2cSim()
{
    if (_thread.joinable()) {
        uint64_t one = 1;
        if (write(_stop, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
            ADD_FAILURE() << "cannot stop the simulated chips";
        // The thread must be out of run() before the chips are closed and _stop is given back.
        _thread.join();
    }
    _sim.close_all();
    if (_stop >= 0)
        close(_stop);
}

std::string I2cSim::control(int bus, const std::string& line) const
{
    std::string path = _root + "/dev/i2c-" + std::to_string(bus) + ".ctl";
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero as well, which the memcpy copies along.
    if (path.size() >= sizeof addr.sun_path)
        return "";
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    std::string answer;
    std::string text = line + "\n";
    // With MSG_NOSIGNAL a closed peer makes send fail instead of ending the test program by
    // SIGPIPE.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        char c;
        pollfd p { fd, POLLIN, 0 };
        // Waits up to 2 seconds for each byte; on a timeout or a closed socket the part read so
        // far is returned.
        while (poll(&p, 1, 2000) == 1 && recv(fd, &c, 1, 0) == 1 && c != '\n')
            answer += c;
    }
    close(fd);
    return answer;
}

I2cBusState I2cSim::state(int bus) const
{
    I2cBusState s;
    std::string json = read_file(_root + "/var/run/i2c_sim.json");
    EXPECT_TRUE(parse_i2c_state(json, "i2c-" + std::to_string(bus), &s)) << json;
    return s;
}

std::vector<std::string> I2cSim::writes(int bus) const
{
    std::vector<std::string> out;
    // The loop keeps the temporary state alive through its member. Failed writes are listed too.
    for (const I2cWrite& w : state(bus).writes)
        out.push_back(w.data);
    return out;
}

void I2cSim::reset() const
{
    EXPECT_EQ(control(0, "reset"), "ok");
    EXPECT_EQ(control(1, "reset"), "ok");
}

} // namespace test
