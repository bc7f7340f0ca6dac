// The satellite driver's cost against sirius_sim on its pty: the CPU its
// three threads take with the link idle and with a label indication every
// 100 ms, and the round trip of a synchronous request (GetServiceChannel:
// frame out, acknowledgement, answer, acknowledgement), median and 99th
// percentile. The pty has no baud rate: the figures are the software's;
// at 57600 baud a 12-byte answer adds about 2 ms each way.
//
//   sirius_link_bench [--seconds N] [--requests N]
#include "drivers/linux_hx700/hx700_serial_driver.h"
#include "drivers/linux_hx700/linux_sirius_driver.h"
#include "os/os.h"
#include "tests/drivers/linux_hx700/sirius_sim_process.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <vector>

namespace {

double cpu_seconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::atomic<int> g_indications { 0 };
void on_indication(void*, uint32_t, void*)
{
    ++g_indications;
}

double measure_cpu(unsigned seconds)
{
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    os::sleep(seconds * 1000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 100.0 * (cpu_seconds() - c0) / wall;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 0);
    setenv("HX700_SOURCE_DIR", HX700_DEFAULT_SOURCE_DIR, 0);
    unsigned seconds = 5;
    unsigned requests = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--seconds") == 0)
            seconds = static_cast<unsigned>(atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--requests") == 0)
            requests = static_cast<unsigned>(atoi(argv[i + 1]));
    }
    os::start();
    test::TempRoot root;
    test::SiriusSimProcess sim(root);
    if (!sim.ok()) {
        fprintf(stderr, "sirius_sim did not start: %s\n", sim.output().c_str());
        return 1;
    }
    Hx700SerialDriver serial("/dev/ttyAMA2");
    LinuxSiriusDriver driver(&serial, nullptr, nullptr, nullptr, on_indication, 0);
    if (!driver.Open() || !test::wait_until([] { return g_indications > 0; })) {
        fprintf(stderr, "the module did not start\n");
        return 1;
    }
    printf("link idle: %.2f %% of a core over %u s\n", measure_cpu(seconds), seconds);
    sim.control("indications 100");
    const int before = g_indications;
    const double busy = measure_cpu(seconds);
    printf("label indication every 100 ms: %.2f %% of a core over %u s (%d indications)\n", busy, seconds,
        g_indications - before);
    sim.control("indications 0");

    std::vector<double> ms;
    ms.reserve(requests);
    for (unsigned i = 0; i < requests; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (driver.GetServiceChannel(41, false) != 31) {
            fprintf(stderr, "request %u failed\n", i);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    printf("GetServiceChannel round trip over %u requests: median %.2f ms, 99th percentile %.2f ms\n", requests,
        ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
    return 0;
}
