// mountd_sim: the host's stand-in for the unit's media-mount daemon. It owns
// the daemon's end of the two named pipes under the root:
//
//   <root>/var/run/TovMounterTX.fifo   daemon -> server (the server reads it)
//   <root>/var/run/TovMounterRX.fifo   server -> daemon
//
//   mountd_sim [--root DIR]
//
// --root defaults to $HX700_ROOT and must be an existing folder. Both pipes exist before it waits for the
// server, so a caller may wait for the two paths and then start the server;
// it logs "mountd_sim: server connected" once the server has its ends open,
// and every message the server sends. SIGINT and SIGTERM end it cleanly
// (pipes removed, exit status 0).

#include "lib/linux/pipe_linux_transport.h"
#include "os/log.h"
#include "os/paths.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char kTxPath[] = "/var/run/TovMounterTX.fifo";
char kRxPath[] = "/var/run/TovMounterRX.fifo";

// Resolved paths, for the signal handler (set before it is installed).
std::string g_tx;
std::string g_rx;

void usage()
{
    fprintf(stderr, "usage: mountd_sim [--root DIR]\n");
}

// A named pipe at path: kept when one is there, made anew otherwise.
bool make_fifo(const std::string& path)
{
    struct stat st { };
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            return true;
        unlink(path.c_str());
    }
    if (mkfifo(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    os::log("mountd_sim: cannot make %s: %s", path.c_str(), strerror(errno));
    return false;
}

void on_signal(int)
{
    // Only async-signal-safe calls: the daemon ends here, wherever it waited.
    unlink(g_tx.c_str());
    unlink(g_rx.c_str());
    _exit(0);
}

// Message texts are shown as text, other bytes as escapes.
std::string printable(const uint8_t* data, uint32_t n)
{
    std::string s;
    char hex[8];
    for (uint32_t i = 0; i < n; ++i) {
        if (data[i] >= 0x20 && data[i] < 0x7F) {
            s += static_cast<char>(data[i]);
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", data[i]);
            s += hex;
        }
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("HX700_ROOT", argv[++i], 1);
        } else {
            usage();
            return 2;
        }
    }
    // The root is the caller's: a mistyped one is refused, not made.
    struct stat root_st { };
    if (os::under_root() && (stat(os::root(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))) {
        fprintf(stderr, "mountd_sim: the root %s is not a folder\n", os::root());
        return 2;
    }
    g_tx = os::fixed_path(kTxPath);
    g_rx = os::fixed_path(kRxPath);
    // The root's own folders for the pipes.
    for (const char* folder : { "/var", "/var/run" })
        mkdir(os::fixed_path(folder).c_str(), 0755);
    if (!make_fifo(g_tx) || !make_fifo(g_rx))
        return 1;

    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    os::log("mountd_sim: waiting for the server on %s", g_tx.c_str());
    // The daemon's end: writes the first pipe, reads the second; blocks until
    // the server has opened its ends.
    PipeLinuxTransport link(true, kTxPath, kRxPath);
    link.Synch(0);
    os::log("mountd_sim: server connected");

    uint8_t buffer[128];
    for (;;) {
        uint32_t n = link.ReceivePacket(buffer, sizeof buffer, 0);
        if (n > 0)
            os::log("mountd_sim: server sent \"%s\"", printable(buffer, n).c_str());
    }
}
