// The server's request path without the bus: decode, dispatch to the
// handler under the global lock, and encode and send the answer, per
// message. Heap allocations on that path are counted with a replaced
// operator new and reported per request (they must be 0).

#include "lib/transport/transport.h"
#include "os/except.h"
#include "project/server/tov_server.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <new>
#include <stdlib.h>
#include <vector>

namespace {

// Measures what one client request costs inside the server and whether it touches the heap. main()
// registers one benchmark for each entry of requests(). BM_Request feeds that entry's packet
// straight to AnsweringServer, whose handlers answer with fixed or echoed values, and the answers
// end in NullBus, which only counts them. The allocation count belongs to the whole process, so a
// result is the difference between two readings and not the count itself.
std::atomic<unsigned long> g_allocations { 0 };

} // namespace

// Stands in for the global operator new, so allocations made inside libraries that use it are
// counted too. Relaxed order is enough, since the counter guards no other data. malloc may return
// null for size 0, which would look like a failure here, so one byte is asked for instead.
void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Goes through the single-object form, so an array counts as one allocation.
void* operator new[](size_t size)
{
    return operator new(size);
}
// Memory from the operator new above comes from malloc, so each form of delete has to give it back
// with free. Replacing only one side would mix two allocators.
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete[](void* p) noexcept
{
    free(p);
}
// The sized forms are the ones a compiler may call when it knows the size. free does not need it,
// so it is ignored.
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    free(p);
}

namespace {

// A bus that takes every packet and keeps nothing.
class NullBus : public Transport {
public:
    NullBus()
        : Transport(true)
    {
        // Marked as connected from the start, because nothing in this bench sets up a connection.
        _connected = true;
    }
    // Returning the full length reports the whole packet as sent. The count rises once per call,
    // whatever the size of the packet.
    uint32_t SendPacket(uint8_t*, uint32_t length, uint32_t) override
    {
        ++sent;
        return length;
    }
    // Nothing ever arrives from this bus: requests enter through AnsweringServer::handle()
    // instead.
    uint32_t ReceivePacket(uint8_t*, uint32_t, uint32_t) override { return 0; }
    uint32_t GetMaxPacketSize() override { return 512; }
    bool Synch(uint32_t) override { return true; }
    // A plain integer, which is enough while requests are handled on the benchmark's own thread.
    unsigned long sent = 0;
};

// OnGetSetting and OnGetNvSetting pass its length as a literal 4, so a change of size here has to
// be made there as well.
const uint8_t kSettingValue[] = { 0x05, 0x00, 0x00, 0x00 };

// Handlers that answer the way the server's do, with fixed values.
class AnsweringServer : public TovServer {
public:
    explicit AnsweringServer(Transport* bus)
        : TovServer(bus, nullptr)
    {
    }
    // Shuts down while this class's handlers are still in place. By the time the base destructor
    // ran, virtual calls would no longer reach them.
    ~AnsweringServer() override { Shutdown(); }
    // Gives the bench a public way into Dispatch. The pointer is not const, so callers need a
    // buffer of their own and cannot pass the shared table's bytes.
    void handle(uint8_t* packet, uint32_t length) { Dispatch(packet, length); }

protected:
    bool OnGetSwVersion() override { return SendSwVersion(10, 3281); }
    // Reports success without sending, so a request that ends here would add nothing to
    // answers_per_request. OnMarineTunerStoreFav does the same.
    bool OnTunerAlign(uint8_t) override { return true; }
    bool OnAmTunerControl(uint8_t, uint32_t value) override { return SendAmTuner(1, value, 0); }
    bool OnGetPowerState() override { return SendPowerState(1); }
    bool OnSetPowerState(uint8_t state) override { return SendPowerState(state); }
    bool OnSetSource(uint8_t source) override { return SendSource(source, 2); }
    bool OnGetSourceCount() override { return SendSourceCount(6); }
    bool OnGetSource(uint8_t source) override { return SendGetSource(source, 2, "FM Tuner"); }
    bool OnSetMute(uint8_t mute) override { return SendMute(mute); }
    bool OnSetBalance(uint8_t zone, uint8_t balance) override { return SendBalance(zone, balance); }
    bool OnSetLowpass(uint8_t zone, uint8_t lowpass) override { return SendLowpass(zone, lowpass); }
    bool OnFmTunerControl(uint8_t, uint32_t value) override { return SendFmTuner(1, value, 0, "RADIO 1"); }
    bool OnSetIpod(uint8_t) override { return SendIpod(1, 2, 3, 4, 5); }
    bool OnGetIpodTrack() override { return SendIpodTrack(3, "A track title"); }
    bool OnGetIpodArtist() override { return SendIpodArtist(3, "An artist"); }
    bool OnGetIpodAlbum() override { return SendIpodAlbum(3, "An album"); }
    bool OnGotoMenu(uint32_t index, uint8_t, uint8_t, uint8_t menuId) override
    {
        return SendMenu(index, 1, 0, menuId);
    }
    bool OnGetMenuItemCount(uint8_t menuId) override { return SendMenuItemCount(8, menuId); }
    bool OnGetMenuItem(uint32_t index, uint8_t menuId, uint8_t) override
    {
        return SendMenuItem(index, 1, 2, menuId, "Tuner region");
    }
    bool OnGetZoneCount() override { return SendZoneCount(2); }
    bool OnSetSubLimit(uint8_t zone, uint8_t level) override { return SendSubLimit(zone, level); }
    bool OnSetEq(uint8_t zone, uint8_t bass, uint8_t treble) override { return SendEq(zone, bass, treble); }
    bool OnSetVolumeLimit(uint8_t zone, uint8_t limit) override { return SendVolumeLimit(zone, limit); }
    bool OnSetVolume(uint8_t zone, uint8_t volume) override { return SendVolume(zone, volume); }
    bool OnMarineTunerControl(uint8_t, uint8_t value) override
    {
        return SendMarineStatus(1, value, 3, nullptr);
    }
    // Answers with the power state message, the same one that OnGetPowerState sends.
    bool OnGetStartupInfo() override { return SendPowerState(1); }
    bool OnUpdateFw(uint8_t command, const char* text) override { return SendUpdateFw(command, text); }
    bool OnSetUsb(uint8_t) override { return SendUsb(1, 2, 3, 4, 5); }
    bool OnGetUsbTrack() override { return SendUsbTrack(1, "file.mp3"); }
    bool OnGetUsbArtist() override { return SendUsbArtist(1, ""); }
    bool OnGetUsbAlbum() override { return SendUsbAlbum(1, ""); }
    bool OnMarineTunerSetSquelch(uint8_t squelch) override { return SendMarineTunerSquelch(squelch); }
    bool OnGetUniqueId(uint8_t seed) override { return SendUniqueId(seed, 1); }
    bool OnSetSirius(uint8_t) override { return SendSirius(1, 2, 3, true); }
    bool OnGetSiriusChannel(uint8_t argument) override { return SendSiriusChannel(argument, "Channel"); }
    bool OnGetSiriusTitle(uint8_t argument) override { return SendSiriusTitle(argument, "Title"); }
    bool OnGetSiriusArtist(uint8_t argument) override { return SendSiriusArtist(argument, "Artist"); }
    bool OnGetSiriusComposer(uint8_t argument) override { return SendSiriusComposer(argument, "Composer"); }
    bool OnGetSiriusCategory(uint8_t argument) override { return SendSiriusCategory(argument, "Category"); }
    bool OnSetSiriusParental(uint8_t command, uint16_t code) override
    {
        return SendSiriusParentalReq(command, code);
    }
    bool OnMarineTunerSetFavMode(bool on) override { return SendMarineTunerSetFavMode(on); }
    bool OnMarineTunerStoreFav(uint8_t) override { return true; }
    bool OnMarineTunerScanOnOff(bool on) override { return SendMarineTunerScanOnOff(on); }
    bool OnGetSetting(uint32_t id) override { return SendSetting(id, 1, kSettingValue, 4); }
    // Sends the received value back with its own type and length. No copy is made in the handler,
    // so any allocation that shows up comes from the code around it. OnSetNvSetting works the same
    // way.
    bool OnSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override
    {
        return SendSetting(id, type, data, length);
    }
    bool OnGetNvSetting(uint32_t id) override { return SendNvSetting(id, 1, kSettingValue, 4); }
    bool OnSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override
    {
        return SendNvSetting(id, type, data, length);
    }
};

// One benchmark case: the name becomes the benchmark's name in the report, and the packet holds
// the complete message, starting with its id.
struct Request {
    const char* name;
    std::vector<uint8_t> packet;
};

const std::vector<Request>& requests()
{
    // Static, because main() hands out pointers to these elements and they must stay valid until
    // the benchmarks have run. The last entry has the same id bytes as CLIENT_SET_VOLUME but is 3
    // bytes long instead of 4, which measures the path of a refused packet.
    static const std::vector<Request> all = {
        { "CLIENT_GET_SW_VERSION", { 0x01, 0x00 } },
        { "CLIENT_AM_TUNER_CONTROL", { 0x04, 0x00, 0x03, 0x78, 0x05, 0x00, 0x00 } },
        { "CLIENT_SET_SOURCE", { 0x06, 0x00, 0x04 } },
        { "CLIENT_GET_SOURCE", { 0x08, 0x00, 0x02 } },
        { "CLIENT_FM_TUNER_CONTROL", { 0x0C, 0x00, 0x02, 0x34, 0x7F, 0x01, 0x00 } },
        { "CLIENT_GET_IPOD_TRACK", { 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00 } },
        { "CLIENT_GOTO_MENU", { 0x11, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x03, 0x07 } },
        { "CLIENT_GET_MENU_ITEM", { 0x13, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x02 } },
        { "CLIENT_SET_VOLUME", { 0x18, 0x00, 0x01, 0x14 } },
        { "CLIENT_GET_POWER_STATE (set)", { 0x19, 0x00, 0x01 } },
        { "CLIENT_UPDATE_FW", { 0x1E, 0x00, 0x03, 'u', 'p', 'd', 'a', 't', 'e', 0x00 } },
        { "CLIENT_GET_SIRIUS_CHANNEL", { 0x41, 0x00, 0x06 } },
        { "CLIENT_SET_SIRIUS_PARENTAL", { 0x47, 0x00, 0x02, 0xD2, 0x04 } },
        { "CLIENT_GET_SETTING", { 0x4B, 0x00, 0x4A, 0x0D, 0x03, 0x00 } },
        { "CLIENT_SET_SETTING", { 0x4C, 0x00, 0x4A, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00 } },
        { "CLIENT_GET_SIRIUS_ALERT (ignored)", { 0x46, 0x00 } },
        { "wrong length (dropped)", { 0x18, 0x00, 0x01 } },
    };
    return all;
}

void BM_Request(benchmark::State& state, const Request* request)
{
    // The bus is declared first and so destroyed last: the server's destructor calls Shutdown()
    // while its bus still exists.
    NullBus bus;
    AnsweringServer server(&bus);
    // A writable copy of the const entry. It allocates, so it has to be made before the first
    // reading of the counter.
    std::vector<uint8_t> packet = request->packet;
    // Settle the one-time set-up (the dispatch index) before counting.
    server.handle(packet.data(), static_cast<uint32_t>(packet.size()));
    // Both readings come after the settling call, which may allocate and send an answer of its
    // own.
    const unsigned long before = g_allocations.load();
    const unsigned long sent_before = bus.sent;
    for (auto _ : state) {
        // Taken and released once per request, so the cost of the lock is part of the measured
        // time.
        os::global_lock_guard lock;
        server.handle(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    const double requests = static_cast<double>(state.iterations());
    // An average, so a rare allocation shows as a fraction: 5 allocations in 1,000 requests give
    // 0.005. In the same way, 1,000 requests with 1,000 packets sent give 1 answer per request,
    // and a request without an answer gives 0.
    state.counters["allocs_per_request"] = static_cast<double>(g_allocations.load() - before) / requests;
    state.counters["answers_per_request"] = static_cast<double>(bus.sent - sent_before) / requests;
}

} // namespace

int main(int argc, char** argv)
{
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then. The reference matters: &r must point into the static table, not at a loop copy that
    // is gone when the benchmark runs.
    for (const Request& r : requests())
        benchmark::RegisterBenchmark(r.name, BM_Request, &r);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
