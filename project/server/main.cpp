// hx700_server: the head-unit server.

#include "lib/linux/tovbus_linux_transport.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "project/server/hx700_server.h"

#include <stdio.h>

namespace {
constexpr unsigned int kMainLoopMs = 2000;
}

int main(int argc, char** argv)
{
    if (argc > 1) {
        fprintf(stderr, "hx700_server: unknown argument %s\nusage: hx700_server (no arguments)\n", argv[1]);
        return 2;
    }
    _gMtx = new os::mutex("main Remote");

    // The server's objects live until the process ends.
    Transport* bus = CreateTovbusTransport(true);
    os::log("> creating server...");
    new Hx700Server(bus, nullptr);

    os::log("> running platform...");
    os::start();
    for (;;)
        os::sleep(kMainLoopMs);
}
