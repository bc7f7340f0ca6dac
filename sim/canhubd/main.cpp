// canhubd: the CAN bus of a development host. Programs that would open the
// SocketCAN interface "can0" connect here instead (drivers/linux_hx700/can_hub.h);
// every frame an endpoint writes goes to every other endpoint, never back to
// its sender, and into a candump-format log.
//
//   canhubd [--socket PATH] [--control PATH] [--log FILE] [--inject FILE] [--paused]
//
// --socket   the hub's socket (default <HX700_ROOT>/dev/can0)
// --control  a stream socket for commands, one per line (default: socket + ".ctl"):
//              pause              stop draining the endpoints (their writes wait)
//              resume             drain again
//              inject FILE        replay a candump-format file, paced by its times
//              ID#DATA, or a whole candump line: put that frame on the bus now
//              stats              "frames N dropped N endpoints N"
//            each answered with one line, "ok ..." or "error ...".
// --log      the candump log (one line per frame on the bus, flushed at once)
// --inject   replay a candump-format file once at start, paced by its times
// --paused   start without draining
//
// Frames a CAN controller would refuse (more than 8 data bytes, the error
// flag) and datagrams of another size are dropped with a log line.

#include "drivers/linux_hx700/can_hub.h"
#include "os/paths.h"
#include "sim/canhubd/canhub.h"

#include <signal.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

void usage()
{
    fprintf(
        stderr, "usage: canhubd [--socket PATH] [--control PATH] [--log FILE] [--inject FILE] [--paused]\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string socket_path = os::fixed_path(CAN_HUB_SOCKET);
    std::string control_path;
    std::string log_path;
    std::vector<std::string> injects;
    bool paused = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--socket" && has_value)
            socket_path = argv[++i];
        else if (arg == "--control" && has_value)
            control_path = argv[++i];
        else if (arg == "--log" && has_value)
            log_path = argv[++i];
        else if (arg == "--inject" && has_value)
            injects.push_back(argv[++i]);
        else if (arg == "--paused")
            paused = true;
        else {
            usage();
            return 2;
        }
    }
    if (control_path.empty())
        control_path = socket_path + ".ctl";

    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    canhub hub;
    hub.draining = !paused;
    if (!hub.open(socket_path, control_path, log_path)) {
        hub.close_all();
        return 1;
    }
    for (const std::string& file : injects) {
        std::string error;
        if (!hub.start_replay(file, error)) {
            fprintf(stderr, "canhubd: %s\n", error.c_str());
            hub.close_all();
            return 1;
        }
    }
    fprintf(stderr, "canhubd: listening on %s (control %s)\n", socket_path.c_str(), control_path.c_str());
    hub.run(&g_stop);
    hub.close_all();
    return 0;
}
