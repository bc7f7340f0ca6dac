// The server program's CPU while FM with RDS plays: the whole unit on a
// host root (bus, audio processors, power manager, the simulated tuner with
// a station that sends RDS), the unit on and FM current, then the server's
// user and system time over a stretch of wall time.
//
//   tuner_server [--seconds N]
#include "tests/drivers/linux_hx700/tuner_sim_process.h"
#include "tests/project/server/server_unit.h"
#include "tests/support/test_util.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

using namespace server_test;

int main(int argc, char** argv)
{
    setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 0);
    setenv("HX700_SOURCE_DIR", HX700_DEFAULT_SOURCE_DIR, 0);
    unsigned seconds = 10;
    if (argc == 3 && strcmp(argv[1], "--seconds") == 0)
        seconds = static_cast<unsigned>(atoi(argv[2]));
    test::TempRoot root;
    UnitOptions options;
    options.power_manager = true;
    options.switches["StartHx700Client"] = false;
    ServerUnit unit(root, options);
    root.mkdir("dev");
    test::TunerSimProcess sim(root, { "--rds-ms", "100" });
    if (!sim.ok() || !unit.Start()) {
        fprintf(stderr, "the unit did not start: %s\n", unit.Output().c_str());
        return 1;
    }
    sim.control("station 98100 60 ROCK FM");
    UnitClient client;
    client.Call(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
    client.Call(Request(tov::CLIENT_SET_SOURCE, { 1 }));
    client.Call(Request(tov::CLIENT_FM_TUNER_CONTROL, { 5, 98100000 }));
    // Let the first RDS text arrive before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim.requests();
    long cpu0 = unit.Server().cpu_ms();
    auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long cpu = unit.Server().cpu_ms() - cpu0;
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    std::string requests = sim.requests();
    printf("server on FM with RDS: %ld ms of CPU in %.0f ms: %.3f %% of one core (%zu status reads, %zu RDS "
           "reads; %s)\n",
        cpu, wall, 100.0 * cpu / wall, test::count_of(requests, "status"),
        test::count_of(requests, "read_rds"), sim.control("status").c_str());
    return 0;
}
