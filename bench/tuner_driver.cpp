// The tuner driver's cost against the simulated tuner: the CPU the server
// process spends on the tuner while FM with RDS plays (polling every 300 ms,
// the RDS thread reading blocks), and the round trip of a tune (the set
// frequency request and the status read that follows it), median and 99th
// percentile.
//
//   tuner_driver [--seconds N] [--tunes N]
#include "drivers/linux_hx700/hx700_tuner_driver.h"
#include "os/except.h"
#include "os/os.h"
#include "tests/drivers/linux_hx700/tuner_sim_process.h"
#include "tests/support/test_util.h"

#include <algorithm>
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

int g_events = 0;
void on_event(uint32_t, void*)
{
    ++g_events;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 0);
    unsigned seconds = 5;
    unsigned tunes = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--seconds") == 0)
            seconds = static_cast<unsigned>(atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--tunes") == 0)
            tunes = static_cast<unsigned>(atoi(argv[i + 1]));
    }
    os::start();
    test::TempRoot root;
    test::TunerSimProcess sim(root, { "--rds-ms", "100" });
    if (!sim.ok()) {
        fprintf(stderr, "tuner_sim did not start: %s\n", sim.output().c_str());
        return 1;
    }
    sim.control("station 98100 60 ROCK FM");
    sim.control("station 98300 40 JAZZ");
    Hx700TunerDriver* driver;
    {
        os::global_lock_guard lock;
        driver = Hx700TunerDriver::Create(98100000, TunerDriver::RegionEurope, TunerDriver::BandFM);
        if (!driver)
            return 1;
        driver->SetupCallback(on_event, &g_events);
        driver->Activate();
    }

    double cpu0 = cpu_seconds();
    auto wall0 = std::chrono::steady_clock::now();
    os::sleep(seconds * 1000);
    double cpu = cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    printf("FM with RDS: %.3f %% of one core over %.1f s (%d events)\n", 100.0 * cpu / wall, wall, g_events);

    std::vector<double> us;
    us.reserve(tunes);
    for (unsigned i = 0; i < tunes; ++i) {
        os::global_lock_guard lock;
        auto t0 = std::chrono::steady_clock::now();
        driver->SetFrequency(i % 2 ? 98300000 : 98100000);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    printf("tune round trip over %u tunes: median %.1f us, 99th percentile %.1f us\n", tunes,
        us[us.size() / 2], us[us.size() * 99 / 100]);
    {
        os::global_lock_guard lock;
        delete driver;
    }
    return 0;
}
