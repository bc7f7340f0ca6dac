/*
 * Runs the real server as a process over a laid-out root and talks to it as a client on the bus.
 * The first start of a unit lays out the root and brings up the bus, the mount daemon and the
 * simulators, waiting for those the server depends on; later starts renew only the server over the
 * same root. Requests are built as raw packets and answers are turned back into short text lines
 * that tests can compare. Since a request may bring no answer or several, the client sends a
 * marker request behind it and takes what arrives before the marker's answer.
 */
#include "tests/project/server/server_unit.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace server_test {

namespace {

// True for a file of any kind, sockets included, which is how Start sees that a simulator is
// ready.
bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Runs the command through the shell and returns its standard output without the newlines at the
// end. The exit status is not reported, and a shell that cannot be started gives an empty string.
std::string run(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The marker request: a unique id whose answer no other request gives.
constexpr uint8_t kMarkerSeed = 0xA5;

} // namespace

// Stores the options only; nothing is laid out or started before Start.
ServerUnit::ServerUnit(const test::TempRoot& root, UnitOptions options)
    : _root(root)
    , _options(std::move(options))
{
}

ServerUnit::~ServerUnit()
{
    // The server goes first, while the bus and the daemons it is connected to are still running.
    _server.reset();
}

bool ServerUnit::Start(std::vector<std::string> args)
{
    // Done once per unit, so a server started again finds what the one before it left in the root.
    if (!_laid_out) {
        test::lay_out_unit(_root, _options.edition, _options.switches);
        // Single settings are put in after the layout, on top of the configuration it made.
        for (const auto& i : _options.ints)
            test::set_config_int(_root.at("sys_config"), i.first, i.second);
        // The programs the configuration may start stand in by waiting.
        for (const char* name :
            { "talvik_interface", "hx700_client_zoruvidu", "kelvane", "hx700_remote_client" })
            test::write_program(_root, name, "#!/bin/sh\nexec sleep 100000\n");
        _laid_out = true;
        _bus.reset(new test::TovbusDaemon(_root));
        _mountd.reset(new test::MountdSim(_root));
        _i2c.reset(new test::Program(_root, "sim/i2c_sim", { "--root", _root.path() }));
        if (!_bus->ok() || !_mountd->ok())
            return false;
        // A started process is not yet a ready one; the control socket appears when the simulator
        // can be reached.
        if (!test::wait_until([&] { return exists(_root.at("dev/i2c-1.ctl")); }))
            return false;
        if (_options.power_manager) {
            _pman.reset(new test::Program(_root, "sim/pman_sim", { "--root", _root.path() }));
            if (!test::wait_until([&] { return exists(_root.at("dev/pman")); }))
                return false;
        }
    }
    // The new process is created before reset drops the old one, so call StopServer first when
    // restarting.
    _server.reset(new test::Program(_root, "project/server/hx700_server", args));
    // The bus is asked for the server by its count: after a second Start it has to have seen two,
    // so the first one's registration cannot pass for the new one.
    ++_servers;
    return _bus->wait_for_server(_servers)
        && test::wait_until([&] { return Output().find("> running platform...") != std::string::npos; });
}

void ServerUnit::StopServer()
{
    // The stopped program is kept, so its output can still be read.
    if (_server)
        _server->stop();
}

std::string ServerUnit::Output() const
{
    return _server ? _server->output() : "";
}

std::string ServerUnit::PmanCtl(const std::string& command) const
{
    // The paths are quoted for the shell, but the command is not, so "a b" arrives as two
    // arguments.
    return run("'" + test::build_path("sim/pman_sim") + "' ctl --root '" + _root.path() + "' " + command);
}

std::string ServerUnit::I2cCtl(const std::string& bus, const std::string& command) const
{
    const std::string path = _root.at("dev/" + bus + ".ctl");
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path has to fit with its terminating zero, hence refusal already at equal size; the copy
    // below takes that zero along.
    if (path.size() >= sizeof addr.sun_path)
        return "";
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    std::string answer;
    const std::string line = command + "\n";
    // One line out, one line back. The answer is read byte by byte up to its newline, which is
    // left off; a failed connection or write gives an empty string.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n')
            answer += c;
    }
    close(fd);
    return answer;
}

std::string ServerUnit::I2cState() const
{
    const std::string path = _root.at("var/run/i2c_sim.json");
    return exists(path) ? test::read_file(path) : "";
}

Bytes Request(uint16_t id, std::initializer_list<tov::Field> fields)
{
    uint8_t buffer[512];
    uint32_t n = tov::encode(id, fields, buffer, sizeof buffer);
    return Bytes(buffer, buffer + n);
}

Bytes SettingRequest(uint16_t id, uint32_t setting, uint8_t type, const Bytes& data)
{
    // The head takes 8 bytes: id 2, setting 4, type 1, length 1. A 32-bit value thus makes a
    // packet of 12 bytes. The length is a single byte, so data may hold at most 255.
    Bytes p(8 + data.size());
    tov::put_u16(p.data(), id);
    tov::put_u32(p.data() + 2, setting);
    p[6] = type;
    p[7] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), p.begin() + 8);
    return p;
}

Bytes U32(uint32_t value)
{
    Bytes b(4);
    tov::put_u32(b.data(), value);
    return b;
}

uint16_t IdOf(const Bytes& packet)
{
    // A packet too short to hold an id counts as id 0.
    return packet.size() >= 2 ? tov::get_u16(packet.data()) : 0;
}

// Gives the id as four hex digits and then the fields, such as 800c 2 98100000 55 "" with a string
// as the last field.
std::string Describe(const Bytes& packet)
{
    char head[8];
    snprintf(head, sizeof head, "%04x", IdOf(packet));
    std::string out = head;
    tov::Message m;
    if (tov::decode(packet.data(), static_cast<uint32_t>(packet.size()), m) != tov::DecodeResult::Ok) {
        out += " undecoded";
        return out;
    }
    for (unsigned int i = 0; i < m.field_count; ++i) {
        const tov::Field& f = m.fields[i];
        const tov::FieldType type = m.info->fields[i].type;
        // Tested before the plain byte fields, because a setting value carries bytes as well.
        // Value 1 with the bytes 01 00 00 00 becomes "1:01000000".
        if (type == tov::FieldType::SettingValue) {
            out += " " + std::to_string(f.value) + ":";
            for (uint32_t b = 0; b < f.size; ++b) {
                char hex[4];
                snprintf(hex, sizeof hex, "%02x", f.bytes[b]);
                out += hex;
            }
        } else if (f.bytes) {
            out += " \"" + std::string(f.str() ? f.str() : "") + "\"";
        } else {
            out += " " + std::to_string(f.value);
        }
    }
    return out;
}

UnitClient::UnitClient()
    : _marker(kMarkerSeed)
{
}

// Collects what the server sent up to the answer to the marker. This relies on answers coming in
// the order of the requests. If the marker's answer stays out, the packets gathered so far are
// dropped and the list is empty.
std::vector<Bytes> UnitClient::Flush(unsigned int timeout_ms)
{
    std::vector<Bytes> got;
    if (!_peer.send(Request(tov::CLIENT_GET_UNIQUE_ID, { _marker })))
        return got;
    const unsigned long long deadline = test::now_ms() + timeout_ms;
    for (;;) {
        const unsigned long long now = test::now_ms();
        Bytes p;
        // Waits only for the time left, so a steady flow of packets cannot stretch the limit.
        if (now >= deadline || !_peer.receive(&p, static_cast<unsigned int>(deadline - now)))
            return {};
        // The byte behind the two id bytes has to be the marker; a unique id answer with another
        // value is kept as an ordinary packet.
        if (IdOf(p) == tov::SERVER_UNIQUE_ID && p.size() >= 3 && p[2] == _marker)
            return got;
        got.push_back(p);
    }
}

std::vector<Bytes> UnitClient::Call(const Bytes& request, unsigned int timeout_ms)
{
    if (!_peer.send(request))
        return {};
    return Flush(timeout_ms);
}

std::vector<std::string> UnitClient::CallDescribed(const Bytes& request, unsigned int timeout_ms)
{
    std::vector<std::string> out;
    for (const Bytes& p : Call(request, timeout_ms))
        out.push_back(Describe(p));
    return out;
}

// Packets with other ids that arrive on the way are thrown away, so a later Flush will not return
// them. The packet pointer may be null when only the arrival matters.
bool UnitClient::WaitFor(uint16_t id, Bytes* packet, unsigned int timeout_ms)
{
    const unsigned long long deadline = test::now_ms() + timeout_ms;
    for (;;) {
        const unsigned long long now = test::now_ms();
        Bytes p;
        if (now >= deadline || !_peer.receive(&p, static_cast<unsigned int>(deadline - now)))
            return false;
        if (IdOf(p) == id) {
            if (packet)
                *packet = p;
            return true;
        }
    }
}

} // namespace server_test
