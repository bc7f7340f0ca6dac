#pragma once
// The server program on a laid-out root with the stand-ins it talks to (the
// bus, the media-mount daemon, the audio processors and, when asked for, the
// power manager), and bus clients that speak to it in messages.
//
//   test::TempRoot root;
//   ServerUnit unit(root);
//   ASSERT_TRUE(unit.Start()) << unit.Output();
//   UnitClient client;
//   auto answers = client.Call(Request(tov::CLIENT_GET_STARTUPINFO, {}));

#include "lib/transport/tov_messages.h"
#include "tests/support/mountd_fixture.h"
#include "tests/support/program.h"
#include "tests/support/tovbus_fixture.h"
#include "tests/support/unit_root.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

namespace server_test {

using Bytes = std::vector<uint8_t>;

struct UnitOptions {
    std::string edition = "standard";
    std::map<std::string, bool> switches = { { "UseWatchDog", false } };
    std::map<std::string, int> ints;
    // With the power manager the unit can be on (and beats its heart);
    // without it the power state stays 3.
    bool power_manager = false;
};

class ServerUnit {
public:
    explicit ServerUnit(const test::TempRoot& root, UnitOptions options = UnitOptions());
    ~ServerUnit();

    // Lays out the root (once), starts the stand-ins (once) and the server;
    // true once the server runs and is on the bus.
    bool Start(std::vector<std::string> args = {});
    // Ends the server (SIGTERM) and waits for it; the stand-ins stay.
    void StopServer();
    std::string Output() const;
    test::Program& Server() { return *_server; }
    test::MountdSim& Mountd() { return *_mountd; }
    // "pman_sim ctl" or "i2c_sim" control commands through their sockets.
    std::string PmanCtl(const std::string& command) const;
    std::string I2cCtl(const std::string& bus, const std::string& command) const;
    // The state file of the audio processors.
    std::string I2cState() const;

private:
    const test::TempRoot& _root;
    UnitOptions _options;
    bool _laid_out = false;
    size_t _servers = 0;
    std::unique_ptr<test::TovbusDaemon> _bus;
    std::unique_ptr<test::MountdSim> _mountd;
    std::unique_ptr<test::Program> _i2c;
    std::unique_ptr<test::Program> _pman;
    std::unique_ptr<test::Program> _server;
};

// A request packet of the catalogue; empty when the fields do not fit.
Bytes Request(uint16_t id, std::initializer_list<tov::Field> fields);
// A setting request (CLIENT_SET_SETTING, CLIENT_SET_NVSETTING) with a value.
Bytes SettingRequest(uint16_t id, uint32_t setting, uint8_t type, const Bytes& data);
Bytes U32(uint32_t value);
// The id of a packet.
uint16_t IdOf(const Bytes& packet);
// A decoded packet's fields as "8018 1 12" (id in hex, then each integer
// field; texts in quotes; setting values as type:hex).
std::string Describe(const Bytes& packet);

class UnitClient {
public:
    UnitClient();
    bool connected() const { return _peer.connected(); }
    bool Send(const Bytes& packet) { return _peer.send(packet); }
    // Sends the request, then a marker request, and returns every server
    // message up to the marker's answer: all that the request caused (the
    // server handles requests one after the other). Empty answer list when
    // the marker's answer does not come within timeout_ms.
    std::vector<Bytes> Call(const Bytes& request, unsigned int timeout_ms = 5000);
    // The same, described.
    std::vector<std::string> CallDescribed(const Bytes& request, unsigned int timeout_ms = 5000);
    // Waits for the next packet with this id (others are skipped).
    bool WaitFor(uint16_t id, Bytes* packet, unsigned int timeout_ms = 5000);
    // Everything up to the marker's answer, without sending a request first.
    std::vector<Bytes> Flush(unsigned int timeout_ms = 5000);
    test::TovbusPeer& Peer() { return _peer; }

private:
    test::TovbusPeer _peer;
    uint8_t _marker;
};

} // namespace server_test
