// kelvane_sim: the sharing program's stand-in on a development host. The
// server of the sharing unit starts it (as /usr/sbin/kelvane) when its
// configuration has "KelvaneServer"; it joins the unit's bus as a client and
// serves the network end of the sharing transport, carrying packets both
// ways unchanged. It runs until it is ended.

#include "lib/linux/tovbus_linux_transport.h"
#include "lib/linux/udp_linux_transport.h"
#include "os/log.h"
#include "os/os.h"
#include "sim/kelvane_sim/kelvane_relay.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {
constexpr unsigned SYNCH_RETRY_MS = 100;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            printf("usage: kelvane_sim\n"
                   "  Serves the sharing transport on this host's network and carries its\n"
                   "  packets to and from the bus at $HX700_ROOT/dev/tovbus.\n");
            return 0;
        }
        fprintf(stderr, "kelvane_sim: unknown option %s (see --help)\n", argv[i]);
        return 2;
    }
    os::start();
    TovbusTransport bus(false);
    UdpLinuxTransport network(true);
    while (!bus.Synch(SYNCH_RETRY_MS)) { }
    while (!network.Synch(0))
        os::sleep(SYNCH_RETRY_MS);
    os::log("> kelvane_sim: sharing this unit's bus on the network");
    KelvaneRelay relay(&network, &bus);
    relay.start();
    for (;;)
        pause();
}
