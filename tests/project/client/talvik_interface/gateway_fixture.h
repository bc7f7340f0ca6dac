#pragma once
// Test support for the gateway as a program: its root (configuration and the
// folders of the settings stores), the program itself as a child, and a
// display on the CAN hub that speaks NMEA 2000 to it.

#include "tests/sim/canhub_fixture.h"
#include "tests/support/program.h"
#include "tools/n2kdump/n2k_decode.h"

#include <functional>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace gateway_test {

using Bytes = std::vector<uint8_t>;

constexpr int GATEWAY = 5; // the gateway's preferred address
constexpr int DISPLAY = 40; // the simulated display's address

// Lays out the folders the gateway's settings store needs and writes
// "/sys_config_sxa" with the given parameters (name, type, value); an
// empty list writes the unit's own file from the source tree.
void prepare_root(const test::TempRoot& root,
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& params);

// A program of the build run as a child in the root (working directory the root).
using Program = test::Program;

// A display on the bus: sends as address 40 and decodes everything it receives.
class Display {
public:
    Display();
    bool connected() const { return _peer.connected(); }
    void send_single(int priority, uint32_t pgn, int destination, const Bytes& data);
    void send_fast(int priority, uint32_t pgn, int destination, const Bytes& payload);
    // A control packet inside PGN 130816 with the gateway's proprietary header.
    void send_packet(const Bytes& packet);
    // Reads frames until pred holds for the messages decoded so far, or timeout_ms.
    bool wait(
        const std::function<bool(const std::vector<n2k::Message>&)>& pred, unsigned int timeout_ms = 5000);
    // Waits until a message matching pred was received; returns it (pgn 0 when none came).
    n2k::Message wait_for(
        const std::function<bool(const n2k::Message&)>& pred, unsigned int timeout_ms = 5000);
    // Sends ISO requests for the product information until the gateway answers:
    // it then holds its address and its network thread runs.
    bool wait_gateway_ready(unsigned int timeout_ms = 10000);
    std::vector<n2k::Message> messages;
    // The control packets the gateway carried to the network.
    std::vector<Bytes> packets() const;
    const std::vector<std::string>& problems() const { return _decoder.problems; }

private:
    void pump(unsigned int timeout_ms);
    test::CanPeer _peer;
    n2k::Decoder _decoder;
    int _sequence = 0;
};

// The carried packet of a message from the gateway, empty for anything else.
Bytes carried_packet(const n2k::Message& m);

} // namespace gateway_test
