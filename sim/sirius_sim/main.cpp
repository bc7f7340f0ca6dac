// sirius_sim: the satellite radio module of a development host on a pty
// linked at <HX700_ROOT>/dev/ttyAMA2 (see sirius_sim.h for the commands).
//
//   sirius_sim [--root DIR] [--device PATH] [--control PATH] [--lineup FILE]
//              [--trace FILE] [--start-delay MS] [--no-stdin]

#include "os/paths.h"
#include "sim/sirius_sim/sirius_sim.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

sim::SiriusSim* g_sim = nullptr;

void on_signal(int)
{
    // The handler receives only the signal number, so it reaches the module through g_sim. That
    // pointer is null until the module is constructed, and a signal arriving before then does
    // nothing.
    if (g_sim)
        g_sim->stop();
}

int usage()
{
    fprintf(stderr, "usage: sirius_sim [--root DIR] [--device PATH] [--control PATH] [--lineup FILE] "
                    "[--trace FILE] [--start-delay MS] [--no-stdin]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    sim::SiriusSim::Options options;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i past it. An option that stands last has
        // no value and makes the whole call a usage error.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        bool ok = true;
        std::string delay;
        if (a == "--root")
            ok = value(&root);
        else if (a == "--device")
            ok = value(&options.device);
        else if (a == "--control")
            ok = value(&options.control);
        else if (a == "--lineup")
            ok = value(&options.lineup);
        else if (a == "--trace")
            ok = value(&options.trace);
        else if (a == "--start-delay") {
            ok = value(&delay);
            char* end = nullptr;
            // end is set only when a value was given; the test below checks ok first and so never
            // follows a null end. "250" is taken, "250x" is refused because end stops at the x.
            long ms = ok ? strtol(delay.c_str(), &end, 10) : -1;
            ok = ok && *end == 0 && ms >= 0 && ms <= 60000;
            options.start_delay_ms = static_cast<int>(ms);
        } else if (a == "--no-stdin")
            options.use_stdin = false;
        else
            return usage();
        if (!ok)
            return usage();
    }
    // Must come before the default device is worked out, since that path lies under HX700_ROOT.
    if (!root.empty())
        setenv("HX700_ROOT", root.c_str(), 1);
    if (options.device.empty())
        options.device = os::fixed_path("/dev/ttyAMA2");
    if (options.lineup.empty())
        options.lineup = SIRIUS_SIM_LINEUP;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A control client may hang up before its reply is written. With SIGPIPE ignored that write
    // just fails instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    sim::SiriusSim module(options);
    g_sim = &module;
    if (!module.open())
        return 1;
    module.run();
    // Cleared while the module still exists, so a signal during its destruction finds no object to
    // call.
    g_sim = nullptr;
    return 0;
}
