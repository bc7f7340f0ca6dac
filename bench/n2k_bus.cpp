// The gateway on a saturated 250 kbit/s NMEA 2000 bus: about 1,900 frames a
// second injected through the CAN hub for a fixed time, mostly traffic of
// other devices (single frames, and fast packets of PGNs the gateway receives
// too: other makers' proprietary messages, group functions to other
// devices), plus a share of requests and carried packets for the gateway.
// Prints the gateway's CPU on the saturated bus and on an idle one, taken
// from the kernel's run time of each of its threads (nanoseconds, not 10 ms
// ticks), against the targets, and how many of the messages for it were
// answered or forwarded. Exit status 2 when a target is missed.
//
//   n2k_bus_bench [seconds]      (default 10)

#include "lib/transport/nmea2000_codes.h"
#include "lib/can/candump.h"
#include "tests/lib/n2k/n2k_frames.h"
#include "tests/project/client/talvik_interface/gateway_fixture.h"
#include "tests/support/tovbus_fixture.h"

#include <dirent.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>

namespace {

using gateway_test::Bytes;
using gateway_test::GATEWAY;

constexpr int FRAMES_PER_SECOND = 1900;
// Per second, for the gateway:
constexpr int PRODUCT_INFO_REQUESTS = 4; // ISO requests, broadcast: one answer each
constexpr int LIST_REQUESTS = 4; // ISO requests, addressed: two lists each
constexpr int GROUP_REQUESTS = 4; // group functions with a wrong product code: one acknowledgement each
constexpr int CARRIED_PACKETS = 20; // control requests from displays: forwarded to the server
// Per second, fast packets of other devices that the gateway's filter lets
// in and the stack reassembles: other makers' proprietary messages, and group
// functions addressed to other devices.
constexpr int OTHER_PROPRIETARY = 40;
constexpr int OTHER_GROUP_FUNCTIONS = 10;

// Targets, in percent of one core.
constexpr double SATURATED_TARGET = 1.5;
constexpr double IDLE_TARGET = 0.4;

// The kernel's run time of every thread of process pid so far, in ns
// (/proc/<pid>/task/<tid>/schedstat, first field).
long long run_ns(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        long long ns = 0;
        if (sscanf(test::read_file(tasks + "/" + e->d_name + "/schedstat").c_str(), "%lld", &ns) == 1)
            total += ns;
    }
    closedir(dir);
    return total;
}

// The same per thread: name and run time.
std::vector<std::pair<std::string, long long>> thread_run_ns(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::pair<std::string, long long>> out;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        long long ns = 0;
        sscanf(test::read_file(tasks + "/" + e->d_name + "/schedstat").c_str(), "%lld", &ns);
        std::string name = test::read_file(tasks + "/" + e->d_name + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        out.emplace_back(name, ns);
    }
    closedir(dir);
    return out;
}

// Prints each thread's share of one core between two samples.
void print_threads(const char* what, const std::vector<std::pair<std::string, long long>>& before,
    const std::vector<std::pair<std::string, long long>>& after, long long wall_ns)
{
    printf("  %s, per thread:", what);
    for (const auto& a : after) {
        long long start = 0;
        for (const auto& b : before) {
            if (b.first == a.first)
                start = b.second;
        }
        printf(" %s %.2f %%", a.first.c_str(), 100.0 * static_cast<double>(a.second - start) / static_cast<double>(wall_ns));
    }
    printf("\n");
}

long long monotonic_ns()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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
    std::uniform_int_distribution<int> source(60, 120);
    // Fast packets of other devices: reassembled by the stack, then dropped.
    for (int i = 0; i < OTHER_PROPRIETARY; ++i) {
        Bytes payload(20, static_cast<uint8_t>(i));
        payload[0] = 0x3F; // another maker's proprietary header (code 1855)
        payload[1] = 0x9F;
        add_fast(special, n2k_test::id(7, 130816, 255, source(rng)), seq++ & 7, payload);
    }
    for (int i = 0; i < OTHER_GROUP_FUNCTIONS; ++i)
        add_fast(special, n2k_test::id(3, 126208, 200, display), seq++ & 7,
            { 0x00, 0x14, 0xF0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 1, 0x02, 0x00, 0x00 });
    std::vector<candump::Entry> out;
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
    display.wait([](const std::vector<n2k::Message>&) { return false; }, 500);
    long long idle_run = run_ns(gateway.pid());
    const auto idle_threads = thread_run_ns(gateway.pid());
    long long idle_start = monotonic_ns();
    display.wait([](const std::vector<n2k::Message>&) { return false; }, 3000);
    const long long idle_wall = monotonic_ns() - idle_start;
    const double idle_percent
        = 100.0 * static_cast<double>(run_ns(gateway.pid()) - idle_run) / static_cast<double>(idle_wall);
    const auto idle_threads_after = thread_run_ns(gateway.pid());
    display.messages.clear();

    const uint16_t header = N2K_PROPRIETARY_MANUFACTURER | 0x1800 | 4 << 13;
    Traffic t = write_traffic(root, seconds, header);

    long long run_before = run_ns(gateway.pid());
    const auto busy_threads = thread_run_ns(gateway.pid());
    long long wall_before = monotonic_ns();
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
    const long long run_used = run_ns(gateway.pid()) - run_before;
    const long long wall_used = monotonic_ns() - wall_before;
    const auto busy_threads_after = thread_run_ns(gateway.pid());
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
    const double saturated_percent = 100.0 * static_cast<double>(run_used) / static_cast<double>(wall_used);
    printf("n2k bus: %d frames in %d s (%d per second) through the hub\n", t.frames, seconds,
        t.frames / seconds);
    printf("gateway CPU, saturated bus: %.1f ms run time in %.1f s = %.2f %% of one core (target <= %.1f %%)\n",
        static_cast<double>(run_used) / 1e6, static_cast<double>(wall_used) / 1e9, saturated_percent,
        SATURATED_TARGET);
    print_threads("saturated", busy_threads, busy_threads_after, wall_used);
    printf("gateway CPU, idle bus: %.2f %% of one core (target <= %.1f %%)\n", idle_percent, IDLE_TARGET);
    print_threads("idle", idle_threads, idle_threads_after, idle_wall);
    printf("product information requests answered: %d of %d\n", infos, t.product_requests);
    printf("PGN list requests answered: %d of %d (two lists each)\n", lists / 2, t.list_requests);
    printf("group-function requests acknowledged: %d of %d\n", acks, t.group_requests);
    printf("carried packets forwarded to the server: %d of %d\n", forwarded, t.carried);
    printf("framing faults seen by the display: %zu\n", display.problems().size());
    return saturated_percent <= SATURATED_TARGET && idle_percent <= IDLE_TARGET ? 0 : 2;
}
