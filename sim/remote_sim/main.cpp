// remote_sim: the wired remotes of a development host on a pty linked at
// <HX700_ROOT>/dev/ttyAMA0 (see remote_sim.h for the commands).
//
//   remote_sim [--root DIR] [--device PATH] [--control PATH] [--log FILE] [--display] [--no-stdin]

#include "os/paths.h"
#include "sim/remote_sim/remote_sim.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// A signal handler gets no user argument, so it reaches the simulator through this pointer; null
// means there is nothing to stop.
sim::RemoteSim* g_sim = nullptr;

void on_signal(int)
{
    if (g_sim)
        g_sim->stop();
}

int usage()
{
    fprintf(stderr,
        "usage: remote_sim [--root DIR] [--device PATH] [--control PATH] [--log FILE] [--display] "
        "[--no-stdin]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    sim::RemoteSim::Options options;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it; an option in last place has no value and
        // leads to usage().
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--root")
            ok = value(&root);
        else if (a == "--device")
            ok = value(&options.device);
        else if (a == "--control")
            ok = value(&options.control);
        else if (a == "--log")
            ok = value(&options.log);
        else if (a == "--display")
            options.display = true;
        else if (a == "--no-stdin")
            options.use_stdin = false;
        else
            return usage();
        if (!ok)
            return usage();
    }
    // Replaces an inherited value, and comes before the default device path is worked out below.
    if (!root.empty())
        setenv("HX700_ROOT", root.c_str(), 1);
    if (options.device.empty())
        options.device = os::fixed_path("/dev/ttyAMA0");

    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a control client that has gone then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    sim::RemoteSim remotes(options);
    g_sim = &remotes;
    if (!remotes.open())
        return 1;
    remotes.run();
    // Cleared while remotes still exists, so a late signal doesn't reach a destroyed object.
    g_sim = nullptr;
    return 0;
}
