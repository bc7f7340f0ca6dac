// Request round trip client -> bus -> server -> bus -> client over tovbusd
// and TovbusTransport, against a raw Unix-socket ping-pong with the same hops
// (client -> relay process -> server -> relay -> client), same sizes, same
// machine. Prints microseconds per round trip (median of alternating
// batches) and the ratio.
//
//   tovbus_roundtrip [--rounds N] [--server PROGRAM]
//
// First the server end is an echo loop on a TovbusTransport(true) in this
// process, for requests of 2, 64 and 512 bytes. Then the server program
// (--server, default build/project/server/hx700_server when it is built) is
// started in the test root, with that root as its working directory, and the
// round trip is the 2-byte request 01 00 answered by 01 80 0A 00 D1 0C; the
// raw ping-pong then carries 2 bytes out and 6 back.
//
// Figures vary with where the scheduler puts the processes; pinned to one
// CPU (taskset -c N) they are steady.
#include "lib/linux/tovbus_linux_transport.h"
#include "tests/support/mountd_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"
#include "tests/support/unit_root.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using steady = std::chrono::steady_clock;

const bytes SERVER_REQUEST { 0x01, 0x00 };
const bytes SERVER_REPLY { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C };

// Runs one round trip rounds / 10 times to warm up, then rounds times;
// returns microseconds per round trip.
template <class RoundTrip> double time_rounds(RoundTrip one, unsigned int rounds)
{
    for (unsigned int i = 0; i < rounds / 10; ++i)
        one();
    const auto start = steady::now();
    for (unsigned int i = 0; i < rounds; ++i)
        one();
    return std::chrono::duration<double, std::micro>(steady::now() - start).count() / rounds;
}

// Forwards packets between a and b until either side closes, one blocking
// thread per direction: the least a relay can do per packet (one recv, one
// send). Runs in a process of its own, as tovbusd does.
void relay(int a, int b)
{
    auto forward = [](int from, int to) {
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                _exit(0);
            send(to, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    };
    std::thread back(forward, b, a);
    forward(a, b);
}

// Raw ping-pong: request of out_size bytes, reply of back_size bytes.
double raw_round_trip(size_t out_size, size_t back_size, unsigned int rounds)
{
    int client_side[2];
    int server_side[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, client_side);
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, server_side);
    pid_t relay_pid = fork();
    if (relay_pid == 0) {
        close(client_side[0]);
        close(server_side[0]);
        // A fresh program, as tovbusd is, not a copy of this one.
        const std::string a = std::to_string(client_side[1]);
        const std::string b = std::to_string(server_side[1]);
        execl("/proc/self/exe", "tovbus_roundtrip", "--relay", a.c_str(), b.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    close(client_side[1]);
    close(server_side[1]);
    const int client = client_side[0];
    const int server = server_side[0];
    std::thread echo([&] {
        std::vector<uint8_t> in(65536);
        bytes reply(back_size, 0x5A);
        for (;;) {
            ssize_t n = recv(server, in.data(), in.size(), 0);
            if (n <= 0)
                return;
            send(server, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    });
    bytes request(out_size, 0xA5);
    std::vector<uint8_t> in(65536);
    auto one = [&] {
        send(client, request.data(), request.size(), MSG_NOSIGNAL);
        recv(client, in.data(), in.size(), 0);
    };
    const double micros = time_rounds(one, rounds);
    close(client);
    waitpid(relay_pid, nullptr, 0);
    close(server);
    echo.join();
    return micros;
}

// Over the bus with an echo server on a TovbusTransport in this process.
double bus_round_trip_echo(size_t size, unsigned int rounds)
{
    TovbusTransport server(true);
    TovbusTransport client(false);
    if (!server.isConnected() || !client.isConnected()) {
        fprintf(stderr, "bus not usable\n");
        exit(1);
    }
    std::thread echo([&] {
        std::vector<uint8_t> in(server.GetMaxPacketSize());
        for (;;) {
            uint32_t n = server.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 1000);
            if (n == 0 || (n == 1 && in[0] == 0xFF))
                return; // the bus ended, or the stop packet
            server.SendPacket(in.data(), n, TRANSPORT_WAIT_FOREVER);
        }
    });
    bytes request(size, 0xA5);
    std::vector<uint8_t> in(client.GetMaxPacketSize());
    auto one = [&] {
        client.SendPacket(request.data(), static_cast<uint32_t>(request.size()), TRANSPORT_WAIT_FOREVER);
        client.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 1000);
    };
    const double micros = time_rounds(one, rounds);
    uint8_t stop = 0xFF;
    client.SendPacket(&stop, 1, TRANSPORT_WAIT_FOREVER);
    echo.join();
    return micros;
}

// Over the bus against a server program that answers SERVER_REQUEST.
double bus_round_trip_program(unsigned int rounds)
{
    TovbusTransport client(false);
    std::vector<uint8_t> in(client.GetMaxPacketSize());
    bytes request = SERVER_REQUEST;
    auto one = [&] {
        client.SendPacket(request.data(), static_cast<uint32_t>(request.size()), TRANSPORT_WAIT_FOREVER);
        // Other server messages may go out meanwhile; wait for the answer.
        for (;;) {
            uint32_t n = client.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 1000);
            if (n == SERVER_REPLY.size() && memcmp(in.data(), SERVER_REPLY.data(), n) == 0)
                return;
            if (n == 0 && !client.isConnected()) {
                fprintf(stderr, "the bus ended\n");
                exit(1);
            }
        }
    };
    return time_rounds(one, rounds);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Other work on the machine comes and goes: measure in alternating batches
// and keep the median of each side.
const int BATCHES = 5;

void report(const char* what, double bus, double raw)
{
    printf("%-32s tovbus %7.2f us   raw relay %7.2f us   ratio %.2f\n", what, bus, raw, bus / raw);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !strcmp(argv[1], "--relay")) {
        relay(atoi(argv[2]), atoi(argv[3]));
        return 0;
    }
    unsigned int rounds = 20000;
    const char* server_program = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = static_cast<unsigned int>(strtoul(argv[++i], nullptr, 10));
        else if (!strcmp(argv[i], "--server") && i + 1 < argc)
            server_program = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--rounds N] [--server PROGRAM]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 50)
        rounds = 50;
    setenv("HX700_BUILD_DIR", getenv("HX700_BUILD_DIR") ? getenv("HX700_BUILD_DIR") : HX700_DEFAULT_BUILD_DIR,
        0);
    setenv("HX700_SOURCE_DIR", HX700_DEFAULT_SOURCE_DIR, 0);
    signal(SIGPIPE, SIG_IGN);

    test::TempRoot root;
    test::TovbusDaemon bus(root);
    if (!bus.ok()) {
        fprintf(stderr, "tovbusd did not start:\n%s", bus.log().c_str());
        return 1;
    }
    printf("round trip client -> bus -> server -> bus -> client, %u rounds each\n", rounds);
    for (size_t size : { 2, 64, 512 }) {
        std::vector<double> raw, over_bus;
        for (int b = 0; b < BATCHES; ++b) {
            raw.push_back(raw_round_trip(size, size, rounds / BATCHES));
            over_bus.push_back(bus_round_trip_echo(size, rounds / BATCHES));
        }
        report(("echo, " + std::to_string(size) + " bytes").c_str(), median(over_bus), median(raw));
    }

    const std::string program
        = server_program ? server_program : test::build_path("project/server/hx700_server");
    if (access(program.c_str(), X_OK) != 0) {
        printf("(no server program at %s)\n", program.c_str());
        return 0;
    }
    // The server's root: its configuration and models, and the media-mount
    // daemon it waits for.
    test::lay_out_unit(root, "standard", { { "UseWatchDog", false } });
    test::MountdSim mountd(root);
    const std::string server_log = root.at("hx700_server.log");
    pid_t server = fork();
    if (server == 0) {
        int fd = open(server_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if (chdir(root.path().c_str()) != 0)
            _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!bus.wait_for_server(1, 10000)) {
        fprintf(stderr, "%s did not take the server role:\n%s", program.c_str(),
            test::read_file(server_log).c_str());
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }
    std::vector<double> raw, over_bus;
    for (int b = 0; b < BATCHES; ++b) {
        raw.push_back(raw_round_trip(SERVER_REQUEST.size(), SERVER_REPLY.size(), rounds / BATCHES));
        over_bus.push_back(bus_round_trip_program(rounds / BATCHES));
    }
    report("hx700_server, 01 00 -> 6 bytes", median(over_bus), median(raw));
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
