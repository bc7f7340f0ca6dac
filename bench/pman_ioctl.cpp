// Driver requests to the simulated power manager through the driver side of
// "/dev/pman": one ioctl is one request message and one answer over the
// stand-in's socket. The power controller makes up to six of them per
// evaluation, all under the global lock, so their cost is time the server
// spends locked.
#include "drivers/linux_hx700/pman_device.h"
#include "lib/linux/pman_protocol.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

struct Stand_in {
    Stand_in()
        : sim(root, "sim/pman_sim", { "--root", root.path() })
    {
        test::wait_until([&] { return access(root.at("dev/pman").c_str(), F_OK) == 0; });
        device.Open();
    }
    test::TempRoot root;
    test::Program sim;
    PmanDevice device;
};

Stand_in& stand_in()
{
    static Stand_in s;
    return s;
}

void BM_GetPowerState(benchmark::State& state)
{
    PmanDevice& device = stand_in().device;
    uint8_t data[4];
    for (auto _ : state) {
        if (device.Ioctl(PMAN_GET_POWER_STATE, data) < 0)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_GetPowerState);

void BM_GetStatus(benchmark::State& state)
{
    PmanDevice& device = stand_in().device;
    uint8_t record[PMAN_RECORD_SIZE];
    for (auto _ : state) {
        if (device.Ioctl(PMAN_GET_STATUS, record) < 1)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_GetStatus);

} // namespace

int main(int argc, char** argv)
{
    setenv("HX700_BUILD_DIR", getenv("HX700_BUILD_DIR") ? getenv("HX700_BUILD_DIR") : HX700_DEFAULT_BUILD_DIR,
        0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
