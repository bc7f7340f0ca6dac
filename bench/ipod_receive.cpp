// The receive path of a docked iPod in 64-byte reports, as artwork arrives:
// large packets split over many reports. In process (reassembly and the
// state machine's dispatch) and end to end through the transport's receive
// thread over a socket pair. At 1,000 reports a second the cost per report
// times 1,000 is the share of a core the path takes.
#include "drivers/linux_hx700/iap_frame.h"
#include "drivers/linux_hx700/iap_reassembly.h"
#include "drivers/linux_hx700/ipod_usb_linux.h"
#include "lib/base/byte_order.h"
#include "lib/base/ipod_interface_driver.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/ipod_state_machine.h"

#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <sys/socket.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

struct null_transport : IpodInterfaceDriver {
    uint32_t GetMaxReportSize() override { return 1024; }
    int Send_iAp(const uint8_t*, uint32_t n) override { return static_cast<int>(n + 3); }
    int StartRx(void*, IpodRxCallback) override { return 0; }
    void Close() override { }
    uint8_t IsConnected() override { return 1; }
};

// An artwork-sized extended-lingo packet (0x0011) in 64-byte input reports.
std::vector<bytes> artwork_reports()
{
    const size_t data = 1000;
    const size_t length = 3 + data;
    bytes p { IAP_START, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x04, 0x00, 0x11 };
    for (size_t i = 0; i < data; ++i)
        p.push_back(static_cast<uint8_t>(i));
    p.push_back(iap_checksum(p.data(), p.size()));
    std::vector<bytes> reports;
    const size_t room = 63;
    for (size_t at = 0; at < p.size(); at += room) {
        const size_t n = p.size() - at < room ? p.size() - at : room;
        bytes r(66, 0);
        r[0] = 1;
        r[2] = static_cast<uint8_t>((at ? 0x01 : 0x00) | (at + n < p.size() ? 0x02 : 0x00));
        std::copy(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + n), r.begin() + 3);
        reports.push_back(r);
    }
    return reports;
}

void deliver(void* machine, const uint8_t* packet, uint32_t length)
{
    IpodStateMachine::rx_iAp(machine, packet, length);
}

void BM_ReassembleAndDispatch(benchmark::State& state)
{
    const std::vector<bytes> reports = artwork_reports();
    os::global_lock_guard lock;
    IpodStateMachine machine("/dev/hidraw0", nullptr, new null_transport);
    machine.SetConnectState(IpodStateMachine::IPOD_CONNSTATE_READY);
    iap_reassembly reassembly;
    size_t i = 0;
    for (auto _ : state) {
        const bytes& r = reports[i];
        reassembly.feed(r.data(), r.size(), deliver, &machine);
        i = (i + 1) % reports.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReassembleAndDispatch);

std::atomic<uint32_t> g_packets { 0 };
void count(void*, const uint8_t*, uint32_t)
{
    g_packets.fetch_add(1, std::memory_order_relaxed);
}

// Whole packets through the receive thread; the time per report covers the
// sender's write, the thread's wake-up, read, lock and reassembly.
void BM_ReceiveThread(benchmark::State& state)
{
    os::start();
    const std::vector<bytes> reports = artwork_reports();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const uint8_t descriptor[] = { 0x85, 1, 0x95, 64, 0x81, 2, 0x85, 2, 0x95, 64, 0x91, 2 };
    uint8_t size[4];
    put_le32(size, sizeof descriptor);
    if (send(fds[1], size, 4, 0) != 4 || send(fds[1], descriptor, sizeof descriptor, 0) != sizeof descriptor) {
        state.SkipWithError("descriptor");
        return;
    }
    IpodUSBLinux link { os::unique_fd(fds[0]) };
    link.StartRx(nullptr, count);
    uint8_t scratch[16];
    while (recv(fds[1], scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    uint32_t sent_packets = 0;
    for (auto _ : state) {
        for (const bytes& r : reports)
            send(fds[1], r.data(), r.size(), 0);
        ++sent_packets;
        while (g_packets.load(std::memory_order_relaxed) < sent_packets)
            os::thread_yield();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(reports.size()));
    state.counters["reports_per_packet"] = static_cast<double>(reports.size());
    close(fds[1]);
}
BENCHMARK(BM_ReceiveThread)->UseRealTime();

// From the iPod's node appearing to the ready state: the machine opens the
// simulated iPod, identifies with tokens, enters the extended mode and sets
// up its notifications (what follows an "IPOD_ADD->" in the server).
void BM_AddToReady(benchmark::State& state)
{
    os::start();
    if (!getenv("HX700_BUILD_DIR"))
        setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 1);
    test::TempRoot root;
    test::Program sim(root, "sim/ipod_sim", { "--root", root.path() });
    struct stat st { };
    if (!test::wait_until([&] { return stat(root.at("dev/hidraw0").c_str(), &st) == 0; })) {
        state.SkipWithError("no ipod_sim");
        return;
    }
    for (auto _ : state) {
        IpodStateMachine* machine;
        {
            os::global_lock_guard lock;
            machine = new IpodStateMachine("/dev/hidraw0", nullptr);
            machine->start("Stereo");
        }
        test::wait_until([&] {
            os::global_lock_guard lock;
            return machine->GetConnectState() == IpodStateMachine::IPOD_CONNSTATE_READY;
        });
        os::global_lock_guard lock;
        delete machine;
    }
}
BENCHMARK(BM_AddToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
