// The server program under a mix of client requests through the bus:
// requests per second and the median and 99th-percentile round trip of
// volume, source, menu and setting requests, against the raw bus ping-pong
// (an echo server on the same bus stand-in); the server's resident memory
// in each edition; and the time from its start to its first answer.
//
//   server_requests [--rounds N]
//
// The server runs on a laid-out root with the bus, the media-mount daemon
// and the simulated audio processors, as in the tests.
#include "lib/linux/tovbus_linux_transport.h"
#include "lib/transport/tov_messages.h"
#include "tests/project/server/server_unit.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"

#include <algorithm>
#include <chrono>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using server_test::Bytes;
using steady = std::chrono::steady_clock;

double us_since(steady::time_point t)
{
    return std::chrono::duration<double, std::micro>(steady::now() - t).count();
}

struct Figures {
    double per_second;
    double median_us;
    double p99_us;
};

Figures figures(std::vector<double> us, double total_us)
{
    std::sort(us.begin(), us.end());
    return { us.size() / (total_us / 1e6), us[us.size() / 2], us[us.size() * 99 / 100] };
}

// Sends the request and waits for a packet with one of the answer ids.
bool round_trip(
    Transport& bus, std::vector<uint8_t>& in, const Bytes& request, uint16_t answer, uint16_t other)
{
    Bytes copy = request;
    bus.SendPacket(copy.data(), static_cast<uint32_t>(copy.size()), TRANSPORT_WAIT_FOREVER);
    for (;;) {
        uint32_t n = bus.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 2000);
        if (n == 0)
            return false;
        const uint16_t id = tov::get_u16(in.data());
        if (id == answer || id == other)
            return true;
    }
}

Figures raw_ping_pong(unsigned int rounds)
{
    test::TempRoot root;
    test::TovbusDaemon daemon(root);
    // The echo end outlives this function: its thread may still be inside a
    // receive when the bus goes.
    Transport* server = new TovbusTransport(true);
    TovbusTransport client(false);
    std::thread([server] {
        std::vector<uint8_t> in(server->GetMaxPacketSize());
        for (;;) {
            uint32_t n = server->ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 1000);
            if (n == 0 && !server->isConnected())
                return;
            if (n)
                server->SendPacket(in.data(), n, TRANSPORT_WAIT_FOREVER);
        }
    }).detach();
    std::vector<uint8_t> in(client.GetMaxPacketSize());
    Bytes request = { 0x18, 0x00, 0x00, 0x0C };
    std::vector<double> us;
    const steady::time_point start = steady::now();
    for (unsigned int i = 0; i < rounds; ++i) {
        const steady::time_point t = steady::now();
        client.SendPacket(request.data(), 4, TRANSPORT_WAIT_FOREVER);
        client.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 2000);
        us.push_back(us_since(t));
    }
    return figures(us, us_since(start));
}

long rss_kb(pid_t pid)
{
    std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

struct Request {
    const char* what;
    Bytes packet;
    uint16_t answer;
    uint16_t other;
};

} // namespace

int main(int argc, char** argv)
{
    unsigned int rounds = 4000;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = static_cast<unsigned int>(strtoul(argv[++i], nullptr, 10));
        } else {
            fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 100)
        rounds = 100;
    setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 0);
    setenv("HX700_SOURCE_DIR", HX700_DEFAULT_SOURCE_DIR, 0);
    signal(SIGPIPE, SIG_IGN);

    const Figures raw = raw_ping_pong(rounds);
    printf("raw bus ping-pong              %8.0f req/s   median %7.1f us   p99 %7.1f us\n", raw.per_second,
        raw.median_us, raw.p99_us);

    for (const char* edition : { "standard", "sxa" }) {
        test::TempRoot root;
        server_test::UnitOptions options;
        options.edition = edition;
        server_test::ServerUnit unit(root, options);
        const steady::time_point started = steady::now();
        if (!unit.Start()) {
            fprintf(stderr, "the server did not start:\n%s", unit.Output().c_str());
            return 1;
        }
        // Start to first answer: the power state, asked for every millisecond.
        TovbusTransport bus(false);
        std::vector<uint8_t> in(bus.GetMaxPacketSize());
        Bytes power = server_test::Request(tov::CLIENT_GET_POWER_STATE, {});
        while (!round_trip(bus, in, power, tov::SERVER_POWER_STATE, tov::SERVER_POWER_STATE)) { }
        const double first_answer_ms = us_since(started) / 1000;
        const long rss_idle = rss_kb(unit.Server().pid());

        const Request mix[] = {
            { "volume", server_test::Request(tov::CLIENT_SET_VOLUME, { 0, 10 }), tov::SERVER_VOLUME, 0 },
            { "source", server_test::Request(tov::CLIENT_SET_SOURCE, { 1 }), tov::SERVER_SOURCE, 0 },
            { "menu", server_test::Request(tov::CLIENT_GET_MENU_ITEM_COUNT, { 1 }),
                tov::SERVER_MENU_ITEM_COUNT, tov::SERVER_MENU },
            { "setting", server_test::Request(tov::CLIENT_GET_SETTING, { 200016 }), 0x804B, 0 },
        };
        std::vector<double> all;
        std::vector<double> each[4];
        const steady::time_point start = steady::now();
        for (unsigned int i = 0; i < rounds; ++i) {
            Request r = mix[i % 4];
            if (i % 4 == 0)
                r.packet[3] = static_cast<uint8_t>(8 + (i / 4) % 8); // a volume that changes
            if (i % 4 == 1)
                r.packet[2] = (i / 4) % 2 ? 1 : 5; // FM and aux in turn
            const steady::time_point t = steady::now();
            if (!round_trip(bus, in, r.packet, r.answer, r.other)) {
                fprintf(stderr, "no answer to %s\n", r.what);
                return 1;
            }
            all.push_back(us_since(t));
            each[i % 4].push_back(all.back());
        }
        const Figures f = figures(all, us_since(start));
        printf("%-8s server, mix of 4 kinds %8.0f req/s   median %7.1f us   p99 %7.1f us   (%.1fx the raw "
               "median)\n",
            edition, f.per_second, f.median_us, f.p99_us, f.median_us / raw.median_us);
        for (int k = 0; k < 4; ++k) {
            const Figures one = figures(each[k], 1);
            printf("         %-8s                               median %7.1f us   p99 %7.1f us\n",
                mix[k].what, one.median_us, one.p99_us);
        }
        printf("%-8s resident memory %ld kB idle, %ld kB after the mix; start to first answer %.1f ms\n",
            edition, rss_idle, rss_kb(unit.Server().pid()), first_answer_ms);
    }
    return 0;
}
