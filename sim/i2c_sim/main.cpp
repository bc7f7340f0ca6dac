// i2c_sim: the unit's audio processors on a development host. The audio
// driver opens <root>/dev/i2c-0 and <root>/dev/i2c-1 as it opens the i2c-dev
// devices on the unit; see i2c_sim.h for the sockets, the control commands
// and the state file.
//
//   i2c_sim [--root DIR] [--fail-open BUS] [--fail-address BUS] [--fail-writes BUS:N]
//
// --root defaults to $HX700_ROOT; BUS is i2c-0 or i2c-1. The failures are
// those of the control commands, set before the first descriptor opens.
// SIGINT and SIGTERM end it cleanly (sockets removed, exit status 0).

#include "os/log.h"
#include "os/paths.h"
#include "sim/i2c_sim/i2c_sim.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void usage()
{
    fprintf(
        stderr, "usage: i2c_sim [--root DIR] [--fail-open BUS] [--fail-address BUS] [--fail-writes BUS:N]\n");
}

// Returns 0 when the options are good, else the exit status.
int parse(int argc, char** argv, i2c_sim& sim, std::string* root)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        std::string value = argv[++i];
        if (arg == "--root") {
            *root = value;
            continue;
        }
        std::string command;
        std::string::size_type colon = value.find(':');
        std::string name = value.substr(0, colon);
        if (arg == "--fail-open" && colon == std::string::npos)
            command = "fail-open";
        else if (arg == "--fail-address" && colon == std::string::npos)
            command = "fail-address";
        else if (arg == "--fail-writes" && colon != std::string::npos)
            command = "fail-writes " + value.substr(colon + 1);
        i2c_sim_bus* bus = sim.find_bus(name);
        if (command.empty() || !bus) {
            usage();
            return 2;
        }
        std::string answer = bus->command(command);
        if (answer.compare(0, 2, "ok") != 0) {
            fprintf(stderr, "i2c_sim: %s: %s\n", arg.c_str(), answer.c_str());
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    i2c_sim sim;
    std::string root = os::root();
    if (int status = parse(argc, argv, sim, &root))
        return status;
    if (root.empty()) {
        fprintf(stderr, "i2c_sim: no root (--root DIR or HX700_ROOT)\n");
        return 2;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0) {
        os::log("i2c_sim: signalfd: %s", strerror(errno));
        return 1;
    }
    if (!sim.open(root))
        return 1;
    os::log("i2c_sim: processors at %s/dev/i2c-0 and %s/dev/i2c-1", root.c_str(), root.c_str());
    bool ok = sim.run(stop_fd);
    sim.close_all();
    close(stop_fd);
    return ok ? 0 : 1;
}
