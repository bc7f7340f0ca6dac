// A zone volume change through the audio path: the attenuator arithmetic and
// the register writes over the i2c-dev exchange to the simulated processors
// (build/sim/i2c_sim, started in a temporary root), per call:
//   BM_DriverSetVolume/zones    Hx700AudioDriver::SetVolume (2: one 7-byte write,
//                               3 and 4 zones: one more 5-byte write to chip B)
//   BM_DriverSetVolumeBare/zones  the same against a bare responder thread of
//                               this program that answers each request at once
//                               and keeps nothing: the driver's arithmetic and
//                               the socket exchange without the stand-in's work
//   BM_ControllerSetVolume      AudioController::SetVolume on two zones: the
//                               driver call, the update, and the volume array
//                               stored in the settings model
// The stand-in replaces its whole state file after every write and keeps
// every write in it; its log is emptied every 64 calls (outside the timing)
// so that the figures do not grow with the run.

#include "drivers/linux_hx700/hx700_audio_driver.h"
#include "drivers/linux_hx700/i2c_dev.h"
#include "lib/base/byte_order.h"
#include "lib/menu/xml_model.h"
#include "project/server/audio_controller.h"
#include "tests/support/fake_app_model.h"
#include "tests/support/fake_config.h"
#include "tests/support/fake_storage.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RESET_EVERY = 64;

// The simulated processors in a root of their own, for the whole run.
struct Chips {
    Chips()
    {
        if (!getenv("HX700_BUILD_DIR"))
            setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 1);
        root.reset(new test::TempRoot());
        sim.reset(new test::Program(*root, "sim/i2c_sim", { "--root", root->path() }, root->path().c_str()));
        ready = test::wait_until([&] { return access(root->at("dev/i2c-1.ctl").c_str(), F_OK) == 0; });
    }
    // Empties both write logs.
    void reset()
    {
        for (int bus = 0; bus < 2; ++bus)
            test::control_line(root->at("dev/i2c-" + std::to_string(bus) + ".ctl"), "reset");
    }
    std::unique_ptr<test::TempRoot> root;
    std::unique_ptr<test::Program> sim;
    bool ready = false;
};

Chips& chips()
{
    static Chips c;
    return c;
}

// Sets volumes 0 to 24 in turn through set (false ends the run with
// `refused`), emptying the write logs every RESET_EVERY sets, untimed.
template <typename Set>
void SetVolumes(benchmark::State& state, Chips& c, Set set, const char* refused)
{
    int n = 0;
    for (auto _ : state) {
        if (!set(static_cast<uint8_t>(n % 25))) {
            state.SkipWithError(refused);
            break;
        }
        if (++n % RESET_EVERY == 0) {
            state.PauseTiming();
            c.reset();
            state.ResumeTiming();
        }
    }
    c.reset();
}

void BM_DriverSetVolume(benchmark::State& state)
{
    Chips& c = chips();
    if (!c.ready) {
        state.SkipWithError("i2c_sim did not start");
        return;
    }
    test::FakeConfig config;
    config.set_int("NumZones", static_cast<int>(state.range(0)));
    config.set_bool("useTDA7718", true);
    Hx700AudioDriver driver;
    SetVolumes(state, c, [&](uint8_t v) { return driver.SetVolume(0, v); }, "write failed");
}
BENCHMARK(BM_DriverSetVolume)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// Answers every request on <root>/dev/i2c-0 and i2c-1 with success (the
// count of a write), keeping nothing. One thread per connection.
class BareResponder {
public:
    BareResponder()
    {
        root.mkdir("dev");
        for (int bus = 0; bus < 2; ++bus) {
            std::string path = root.at("dev/i2c-" + std::to_string(bus));
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            listeners[bus] = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (bind(listeners[bus], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
                || listen(listeners[bus], 4) != 0)
                continue;
            threads.emplace_back([fd = listeners[bus]] {
                for (;;) {
                    int c = accept(fd, nullptr, nullptr);
                    if (c < 0)
                        return;
                    std::thread([c] {
                        uint8_t packet[1 + I2C_SIM_MAX_WRITE];
                        ssize_t n;
                        while ((n = recv(c, packet, sizeof packet, 0)) > 0) {
                            uint8_t answer[I2C_SIM_ANSWER_SIZE];
                            put_le32(answer, packet[0] == I2C_SIM_WRITE ? static_cast<uint32_t>(n - 1) : 0);
                            send(c, answer, sizeof answer, MSG_NOSIGNAL);
                        }
                        close(c);
                    }).detach();
                }
            });
        }
    }
    ~BareResponder()
    {
        for (int fd : listeners)
            shutdown(fd, SHUT_RDWR);
        for (std::thread& t : threads)
            t.join();
        for (int fd : listeners)
            close(fd);
    }
    test::TempRoot root;
    int listeners[2] = { -1, -1 };
    std::vector<std::thread> threads;
};

void BM_DriverSetVolumeBare(benchmark::State& state)
{
    BareResponder responder; // its root is HX700_ROOT while it lives
    test::FakeConfig config;
    config.set_int("NumZones", static_cast<int>(state.range(0)));
    config.set_bool("useTDA7718", true);
    std::unique_ptr<Hx700AudioDriver> driver(new Hx700AudioDriver());
    int n = 0;
    for (auto _ : state) {
        if (!driver->SetVolume(0, static_cast<uint8_t>(n++ % 25))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    driver.reset();
}
BENCHMARK(BM_DriverSetVolumeBare)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_ControllerSetVolume(benchmark::State& state)
{
    Chips& c = chips();
    if (!c.ready) {
        state.SkipWithError("i2c_sim did not start");
        return;
    }
    test::FakeConfig config;
    config.set_int("NumZones", 2);
    config.set_bool("useTDA7718", true);
    test::FakeStorage store;
    // Model paths resolve under the root.
    c.root->mkdir("models");
    test::write_file(c.root->at("models/hx700_settings.xml"),
        test::read_file(std::string(HX700_DEFAULT_DATA_DIR) + "/usr/hx700xmls/hx700_settings.xml"));
    XMLModel settings("/models/hx700_settings.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &store);
    settings.LoadElements();
    store.SetNotVirgin();
    test::FakeAppModel model;
    model.settings = &settings;
    Hx700AudioDriver driver;
    AudioController audio(&driver, &model, nullptr);
    SetVolumes(state, c, [&](uint8_t v) { return audio.SetVolume(1, v); }, "volume refused");
}
BENCHMARK(BM_ControllerSetVolume)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
