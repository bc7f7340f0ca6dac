// The sharing relay's cost: the round trip of a source request on unit A
// while it shares unit B's source (A's bus -> A's server -> network -> B's
// sharing program -> B's bus -> B's server, and back), against the same
// request on B's own bus. Prints the median and the 99th percentile of each
// and what the relay adds to the median.
//
//   kelvane_relay_bench [--rounds N]
//
// It brings up the pair itself (./unit.sh --pair --headless --no-build) in a
// temporary folder, which needs root for the network namespaces.

#include "lib/linux/tovbus_linux_transport.h"
#include "lib/transport/tov_messages.h"
#include "os/os.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

struct Pair {
    pid_t pid = -1;
    int out = -1;
};

// Starts the launcher and waits for "unit ready" on its standard output.
bool start_pair(const std::string& root, Pair* pair)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    pair->pid = fork();
    if (pair->pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::string unit = std::string(HX700_DEFAULT_SOURCE_DIR) + "/unit.sh";
        execl(unit.c_str(), unit.c_str(), "--pair", "--headless", "--no-build", "--build-dir",
            HX700_DEFAULT_BUILD_DIR, "--root", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    pair->out = out[0];
    std::string said;
    auto deadline = steady::now() + std::chrono::seconds(60);
    while (said.find("unit ready\n") == std::string::npos) {
        if (steady::now() > deadline)
            return false;
        pollfd p = { pair->out, POLLIN, 0 };
        if (poll(&p, 1, 100) != 1)
            continue;
        char buffer[256];
        ssize_t n = read(pair->out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        said.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void stop_pair(Pair* pair)
{
    if (pair->pid <= 0)
        return;
    kill(pair->pid, SIGTERM);
    waitpid(pair->pid, nullptr, 0);
    close(pair->out);
}

// A bus client whose packets a thread of its own reads, so that waits for
// an answer have a deadline (the bus transport's receive blocks).
class Client {
public:
    explicit Client(Transport* bus)
        : _bus(bus)
        , _reader([this] { read(); })
    {
        _reader.detach(); // blocked in the bus; it ends with the program
    }

    bool send(const uint8_t* packet, uint32_t length)
    {
        uint8_t copy[64];
        memcpy(copy, packet, length);
        return _bus->SendPacket(copy, length, TRANSPORT_WAIT_FOREVER) == length;
    }

    // The next packet within timeout_ms; false at the time-out.
    bool receive(std::vector<uint8_t>* packet, unsigned timeout_ms)
    {
        std::unique_lock<std::mutex> lock(_m);
        if (!_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !_in.empty(); }))
            return false;
        *packet = std::move(_in.front());
        _in.pop_front();
        return true;
    }

private:
    void read()
    {
        std::vector<uint8_t> buffer(1500);
        for (;;) {
            uint32_t n = _bus->ReceivePacket(
                buffer.data(), static_cast<uint32_t>(buffer.size()), TRANSPORT_WAIT_FOREVER);
            if (n == 0)
                continue;
            std::lock_guard<std::mutex> lock(_m);
            _in.emplace_back(buffer.begin(), buffer.begin() + n);
            _cv.notify_all();
        }
    }

    Transport* _bus;
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<std::vector<uint8_t>> _in;
    std::thread _reader;
};

// Sends the request and waits for the answer id (and, when value >= 0, the
// answer's first byte); the round trip in µs, or -1.
double round_trip(Client& bus, const uint8_t* request, uint32_t length, uint16_t answer, int value = -1)
{
    auto start = steady::now();
    if (!bus.send(request, length))
        return -1;
    std::vector<uint8_t> in;
    while (bus.receive(&in, 2000)) {
        if (in.size() >= 2 && tov::get_u16(in.data()) == answer
            && (value < 0 || (in.size() >= 3 && in[2] == value)))
            return std::chrono::duration<double, std::micro>(steady::now() - start).count();
    }
    return -1;
}

// A client on the bus under root (the transport takes its path at construction).
Transport* client_of(const std::string& root)
{
    setenv("HX700_ROOT", root.c_str(), 1);
    Transport* bus = CreateTovbusTransport(false);
    unsetenv("HX700_ROOT");
    return bus->Synch(2000) ? bus : nullptr;
}

// Reads what is queued until the bus has been quiet for a while.
void drain(Client& bus)
{
    std::vector<uint8_t> in;
    while (bus.receive(&in, 300)) { }
}

struct Figures {
    double median;
    double p99;
};

bool measure(Client& bus, int rounds, Figures* f)
{
    drain(bus);
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        // Alternating sources, so that every request changes the source.
        uint8_t request[8];
        const uint8_t source = i % 2 ? 4 : 5;
        uint32_t length = tov::encode(tov::CLIENT_SET_SOURCE, { source }, request, sizeof request);
        double t = round_trip(bus, request, length, tov::SERVER_SOURCE, source);
        if (t < 0)
            return false;
        us.push_back(t);
    }
    std::sort(us.begin(), us.end());
    f->median = us[us.size() / 2];
    f->p99 = us[us.size() * 99 / 100];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 500;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: kelvane_relay_bench [--rounds N]\n");
            return 2;
        }
    }
    if (rounds < 10 || geteuid() != 0) {
        fprintf(stderr, "kelvane_relay_bench: needs root (network namespaces) and at least 10 rounds\n");
        return 2;
    }
    char folder[] = "/tmp/kelvane-bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string root = std::string(folder) + "/pair";
    Pair pair;
    int status = 1;
    if (start_pair(root, &pair)) {
        os::start();
        Transport* bus_a = client_of(root + "/a");
        Transport* bus_b = client_of(root + "/b");
        uint8_t on[16];
        const uint8_t one[4] = { 1, 0, 0, 0 };
        uint32_t length = tov::encode(tov::CLIENT_SET_SETTING,
            { uint32_t(200023), tov::Field::setting(tov::SETTING_TYPE_U32, one, sizeof one) }, on, sizeof on);
        Figures direct {}, relayed {};
        Client* a = bus_a ? new Client(bus_a) : nullptr;
        Client* b = bus_b ? new Client(bus_b) : nullptr;
        if (a && b && round_trip(*a, on, length, tov::SERVER_SW_VERSION) >= 0 && measure(*b, rounds, &direct)
            && measure(*a, rounds, &relayed)) {
            printf("source request on B's bus:      median %8.1f us, 99th percentile %8.1f us (%d rounds)\n",
                direct.median, direct.p99, rounds);
            printf("the same through A's relay:     median %8.1f us, 99th percentile %8.1f us\n",
                relayed.median, relayed.p99);
            printf("the relay adds to the median:   %8.1f us (target: under 5000 us)\n",
                relayed.median - direct.median);
            status = 0;
        } else {
            fprintf(stderr, "kelvane_relay_bench: the pair did not answer\n");
        }
    } else {
        fprintf(stderr, "kelvane_relay_bench: the pair did not come up\n");
    }
    stop_pair(&pair);
    std::string clean = std::string("rm -rf ") + folder;
    if (system(clean.c_str()) != 0)
        status = 1;
    return status;
}
