// The gateway on a saturated 250 kbit/s NMEA 2000 bus: about 1,900 frames a
// second injected through the CAN hub for a fixed time, mostly traffic of
// other devices that the receive filter drops, plus a share of requests and
// carried packets for the gateway. Prints the gateway's CPU time per second
// of bus traffic and how many of the messages for it were answered or
// forwarded.
//
//   n2k_bus_bench [seconds]      (default 10)

#include "lib/transport/nmea2000_codes.h"
#include "lib/can/candump.h"
#include "tests/lib/n2k/n2k_frames.h"
#include "tests/project/client/talvik_interface/gateway_fixture.h"
#include "tests/support/tovbus_fixture.h"

#include <random>
#include <stdio.h>
#include <stdlib.h>

namespace {

using gateway_test::Bytes;
using gateway_test::GATEWAY;

constexpr int FRAMES_PER_SECOND = 1900;
// Per second, for the gateway:
constexpr int PRODUCT_INFO_REQUESTS = 4; // ISO requests, broadcast: one answer each
constexpr int LIST_REQUESTS = 4; // ISO requests, addressed: two lists each
constexpr int GROUP_REQUESTS = 4; // group functions with a wrong product code: one acknowledgement each
constexpr int CARRIED_PACKETS = 20; // control requests from displays: forwarded to the server

struct Traffic {
    std::string file;
    int frames = 0;
    int product_requests = 0, list_requests = 0, group_requests = 0, carried = 0;
};

void add(std::vector<candump::Entry>& out, uint32_t id, const Bytes& data)
{
    candump::Entry e;
    e.frame = test::ext_frame(id, data);
    out.push_back(e);
}

void add_fast(std::vector<candump::Entry>& out, uint32_t id, int seq, const Bytes& payload)
{
    for (const auto& f : n2k_test::fast_frames(seq, payload))
        add(out, id, f);
}

// One second of bus traffic, frame by frame.
std::vector<candump::Entry> one_second(std::mt19937& rng, Traffic& t, int& seq, uint16_t header)
{
    std::vector<candump::Entry> special;
    const int display = 40;
    for (int i = 0; i < PRODUCT_INFO_REQUESTS; ++i, ++t.product_requests)
        add(special, n2k_test::id(6, 59904, 255, display), { 0x14, 0xF0, 0x01 });
    for (int i = 0; i < LIST_REQUESTS; ++i, ++t.list_requests)
        add(special, n2k_test::id(6, 59904, GATEWAY, display), { 0x00, 0xEE, 0x01 });
    for (int i = 0; i < GROUP_REQUESTS; ++i, ++t.group_requests)
        add_fast(special, n2k_test::id(3, 126208, GATEWAY, display), seq++ & 7,
            { 0x00, 0x14, 0xF0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 1, 0x02, 0x00, 0x00 });
    for (int i = 0; i < CARRIED_PACKETS; ++i, ++t.carried) {
        // The gateway's proprietary header, then a client request (message id with bit 15 clear).
        Bytes payload { static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8), 0xFF, 0x03, 0x00,
            static_cast<uint8_t>(i), 1, 2, 3 };
        add_fast(special, n2k_test::id(7, 130816, 255, 41 + i % 8), seq++ & 7, payload);
    }
    std::vector<candump::Entry> out;
    std::uniform_int_distribution<int> source(60, 120);
    // Other devices: position, heading, wind, engine and other PGNs nobody here watches.
    const uint32_t others[] = { 129025, 127250, 130306, 127488, 128259, 127245, 129026, 127257 };
    std::uniform_int_distribution<int> pick(0, 7);
    size_t next_special = 0;
    int gap = FRAMES_PER_SECOND / static_cast<int>(special.size() + 1);
    for (int n = 0; n < FRAMES_PER_SECOND; ++n) {
        if (n % gap == gap - 1 && next_special < special.size()) {
            out.push_back(special[next_special++]);
            continue;
        }
        Bytes data(8);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        add(out, n2k_test::id(2 + n % 4, others[pick(rng)], 255, source(rng)), data);
    }
    while (next_special < special.size())
        out.push_back(special[next_special++]);
    return out;
}

Traffic write_traffic(const test::TempRoot& root, int seconds, uint16_t header)
{
    Traffic t;
    t.file = root.at("traffic.log");
    std::mt19937 rng(7);
    int seq = 0;
    std::string text;
    long long us = 0;
    for (int s = 0; s < seconds; ++s) {
        std::vector<candump::Entry> frames = one_second(rng, t, seq, header);
        long long step = 1000000 / static_cast<long long>(frames.size());
        for (const candump::Entry& e : frames) {
            text += candump::format_line(e.frame, us / 1000000, static_cast<long>(us % 1000000)) + "\n";
            us += step;
            ++t.frames;
        }
    }
    test::write_file(t.file, text);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    if (seconds <= 0)
        seconds = 10;
    if (!getenv("HX700_BUILD_DIR"))
        setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 1);

    test::TempRoot root;
    gateway_test::prepare_root(root,
        { { "TalvikSerial", { "int", "1234" } }, { "SystemVorsk", { "bool", "false" } },
            { "DeviceInstanceLower", { "int", "0" } }, { "DeviceInstanceUpper", { "int", "0" } },
            { "SystemInstance", { "int", "0" } } });
    test::CanHub hub(root);
    test::TovbusDaemon bus(root);
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    gateway_test::Display display;
    gateway_test::Program gateway(root, "project/client/talvik_interface/talvik_interface");
    if (!hub.ok() || !bus.ok() || !server.connected() || !display.wait_gateway_ready()) {
        fprintf(stderr, "n2k_bus_bench: the gateway did not come up:\n%s\n", gateway.output().c_str());
        return 1;
    }
    // Answers to the probes may still be on their way; then an idle baseline.
    long idle_before = gateway.cpu_ms();
    display.wait([](const std::vector<n2k::Message>&) { return false; }, 2000);
    long idle_ms = gateway.cpu_ms() - idle_before;
    display.messages.clear();

    const uint16_t header = N2K_PROPRIETARY_MANUFACTURER | 0x1800 | 4 << 13;
    Traffic t = write_traffic(root, seconds, header);

    long cpu_before = gateway.cpu_ms();
    if (hub.control("inject " + t.file) != "ok replaying") {
        fprintf(stderr, "n2k_bus_bench: the hub refused the traffic\n");
        return 1;
    }
    int forwarded = 0;
    Bytes packet;
    // Collect the answers while the traffic runs, and a moment after it.
    display.wait(
        [&](const std::vector<n2k::Message>&) {
            while (server.receive(&packet, 0))
                ++forwarded;
            return false;
        },
        static_cast<unsigned>(seconds) * 1000 + 200);
    long cpu_used = gateway.cpu_ms() - cpu_before;
    display.wait(
        [&](const std::vector<n2k::Message>&) {
            while (server.receive(&packet, 0))
                ++forwarded;
            return false;
        },
        800);

    int infos = 0, lists = 0, acks = 0;
    for (const auto& m : display.messages) {
        if (m.source != GATEWAY)
            continue;
        infos += m.pgn == 126996;
        lists += m.pgn == 126464;
        acks += m.pgn == 126208;
    }
    double per_second = static_cast<double>(cpu_used) / seconds;
    printf("n2k bus: %d frames in %d s (%d per second) through the hub\n", t.frames, seconds,
        t.frames / seconds);
    printf("gateway CPU: %ld ms in %d s = %.1f ms per second of bus traffic = %.2f %% of one core (target < "
           "5 %%)\n",
        cpu_used, seconds, per_second, per_second / 10.0);
    printf("gateway CPU on an idle bus: %.1f ms per second\n", idle_ms / 2.0);
    printf("product information requests answered: %d of %d\n", infos, t.product_requests);
    printf("PGN list requests answered: %d of %d (two lists each)\n", lists / 2, t.list_requests);
    printf("group-function requests acknowledged: %d of %d\n", acks, t.group_requests);
    printf("carried packets forwarded to the server: %d of %d\n", forwarded, t.carried);
    printf("framing faults seen by the display: %zu\n", display.problems().size());
    return per_second / 10.0 < 5.0 ? 0 : 2;
}
