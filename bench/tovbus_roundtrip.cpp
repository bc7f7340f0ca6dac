// Request round trip client -> bus -> server -> bus -> client over tovbusd
// and TovbusTransport, against a raw Unix-socket anchor with the same hops:
// a client (this process), a relay process and a server process, each hop a
// SEQPACKET socket, same sizes, same machine. Every trip is timed on its own;
// prints the median and the 99th percentile per trip of each, and their
// ratios (bus / anchor).
//
//   tovbus_roundtrip [--rounds N] [--server PROGRAM]
//
// First the server end is an echo program on a TovbusTransport(true) (this
// program, run again as a process of its own), for requests of 2, 64 and 512
// bytes. Then the server program (--server, default
// build/project/server/hx700_server when it is built) is started in the test
// root, with that root as its working directory, and the round trip is the
// 2-byte request 01 00 answered by 01 80 0A 00 D1 0C; the anchor then carries
// 2 bytes out and 6 back.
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

// Runs one round trip rounds / 10 times to warm up, then rounds times, and
// appends each trip's time (microseconds) to trips.
template <class RoundTrip> void time_rounds(RoundTrip one, unsigned int rounds, std::vector<double>& trips)
{
    for (unsigned int i = 0; i < rounds / 10; ++i)
        one();
    for (unsigned int i = 0; i < rounds; ++i) {
        const auto start = steady::now();
        one();
        trips.push_back(std::chrono::duration<double, std::micro>(steady::now() - start).count());
    }
}

// This program again, as a process of its own (a fresh program, as tovbusd
// and the server are, not a copy of this one).
pid_t run_self(std::vector<std::string> args)
{
    pid_t pid = fork();
    if (pid == 0) {
        args.insert(args.begin(), "tovbus_roundtrip");
        std::vector<char*> argv = test::exec_argv(args);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    return pid;
}

// Forwards packets between a and b until either side closes, one blocking
// thread per direction: the least a relay can do per packet (one recv, one
// send).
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

// The anchor's server: a reply of back_size bytes to every packet.
void raw_echo(int fd, size_t back_size)
{
    std::vector<uint8_t> in(65536);
    bytes reply(back_size, 0x5A);
    for (;;) {
        ssize_t n = recv(fd, in.data(), in.size(), 0);
        if (n <= 0)
            _exit(0);
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

// The bus's echo server: every packet back, until the bus ends or the stop packet.
void bus_echo()
{
    TovbusTransport server(true);
    if (!server.isConnected())
        _exit(1);
    std::vector<uint8_t> in(server.GetMaxPacketSize());
    for (;;) {
        uint32_t n = server.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 1000);
        if (n == 0 || (n == 1 && in[0] == 0xFF))
            _exit(0);
        server.SendPacket(in.data(), n, TRANSPORT_WAIT_FOREVER);
    }
}

// Anchor: client -> relay process -> server process and back.
void raw_round_trip(size_t out_size, size_t back_size, unsigned int rounds, std::vector<double>& trips)
{
    int client_side[2];
    int server_side[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, client_side);
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, server_side);
    // Each child keeps only its own ends: the relay client_side[1] and
    // server_side[1], the server server_side[0].
    fcntl(client_side[0], F_SETFD, FD_CLOEXEC);
    fcntl(server_side[0], F_SETFD, FD_CLOEXEC);
    const pid_t relay_pid = run_self({ "--relay", std::to_string(client_side[1]), std::to_string(server_side[1]) });
    close(client_side[1]);
    close(server_side[1]);
    fcntl(server_side[0], F_SETFD, 0);
    const pid_t echo_pid = run_self({ "--echo", std::to_string(server_side[0]), std::to_string(back_size) });
    close(server_side[0]);
    const int client = client_side[0];
    bytes request(out_size, 0xA5);
    std::vector<uint8_t> in(65536);
    auto one = [&] {
        send(client, request.data(), request.size(), MSG_NOSIGNAL);
        recv(client, in.data(), in.size(), 0);
    };
    time_rounds(one, rounds, trips);
    close(client);
    waitpid(relay_pid, nullptr, 0);
    waitpid(echo_pid, nullptr, 0);
}

// Over the bus with the echo server in a process of its own.
void bus_round_trip_echo(test::TovbusDaemon& bus, size_t size, unsigned int rounds, std::vector<double>& trips)
{
    const size_t servers = bus.log_count("server ");
    const pid_t echo_pid = run_self({ "--bus-echo" });
    TovbusTransport client(false);
    if (!client.isConnected() || !bus.wait_for_log("server ", servers + 1, 10000)) {
        fprintf(stderr, "bus not usable:\n%s", bus.log().c_str());
        exit(1);
    }
    bytes request(size, 0xA5);
    std::vector<uint8_t> in(client.GetMaxPacketSize());
    auto one = [&] {
        client.SendPacket(request.data(), static_cast<uint32_t>(request.size()), TRANSPORT_WAIT_FOREVER);
        client.ReceivePacket(in.data(), static_cast<uint32_t>(in.size()), 1000);
    };
    time_rounds(one, rounds, trips);
    uint8_t stop = 0xFF;
    client.SendPacket(&stop, 1, TRANSPORT_WAIT_FOREVER);
    waitpid(echo_pid, nullptr, 0);
}

// Over the bus against a server program that answers SERVER_REQUEST.
void bus_round_trip_program(unsigned int rounds, std::vector<double>& trips)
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
    time_rounds(one, rounds, trips);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// Other work on the machine comes and goes: bus and anchor run in
// alternating batches, and each side's trips of all batches are pooled.
const int BATCHES = 5;

void report(const char* what, const std::vector<double>& bus, const std::vector<double>& raw)
{
    const double bus_median = percentile(bus, 0.5), raw_median = percentile(raw, 0.5);
    const double bus_p99 = percentile(bus, 0.99), raw_p99 = percentile(raw, 0.99);
    printf("%-30s median: tovbus %7.2f us, anchor %7.2f us, ratio %.2f   p99: tovbus %7.2f us, anchor "
           "%7.2f us, ratio %.2f\n",
        what, bus_median, raw_median, bus_median / raw_median, bus_p99, raw_p99, bus_p99 / raw_p99);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !strcmp(argv[1], "--relay")) {
        relay(atoi(argv[2]), atoi(argv[3]));
        return 0;
    }
    if (argc == 4 && !strcmp(argv[1], "--echo")) {
        raw_echo(atoi(argv[2]), strtoul(argv[3], nullptr, 10));
        return 0;
    }
    if (argc == 2 && !strcmp(argv[1], "--bus-echo")) {
        bus_echo();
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
    printf("round trip client -> relay -> server -> relay -> client, each a process; %u trips each, timed one by "
           "one\n",
        rounds);
    for (size_t size : { 2, 64, 512 }) {
        std::vector<double> raw, over_bus;
        for (int b = 0; b < BATCHES; ++b) {
            raw_round_trip(size, size, rounds / BATCHES, raw);
            bus_round_trip_echo(bus, size, rounds / BATCHES, over_bus);
        }
        report(("echo, " + std::to_string(size) + " bytes").c_str(), over_bus, raw);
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
    const size_t servers = bus.log_count("server ");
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
    if (!bus.wait_for_log("server ", servers + 1, 10000)) {
        fprintf(stderr, "%s did not take the server role:\n%s", program.c_str(),
            test::read_file(server_log).c_str());
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }
    std::vector<double> raw, over_bus;
    for (int b = 0; b < BATCHES; ++b) {
        raw_round_trip(SERVER_REQUEST.size(), SERVER_REPLY.size(), rounds / BATCHES, raw);
        bus_round_trip_program(rounds / BATCHES, over_bus);
    }
    report("hx700_server, 01 00 -> 6 bytes", over_bus, raw);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
