// mountd_sim: the host's stand-in for the unit's media-mount daemon. It owns
// the daemon's end of the two named pipes under the root:
//
//   <root>/var/run/TovMounterTX.fifo   daemon -> server (the server reads it)
//   <root>/var/run/TovMounterRX.fifo   server -> daemon
//
//   mountd_sim [--root DIR]
//   mountd_sim ctl [--root DIR] ipod add|remove PATH
//   mountd_sim ctl [--root DIR] insert FOLDER | eject NAME | yank NAME
//
// --root defaults to $HX700_ROOT. Both pipes exist before it waits for the
// server, so a caller may wait for the two paths and then start the server;
// it logs "mountd_sim: server connected" once the server has its ends open,
// and every message the server sends. SIGINT and SIGTERM end it cleanly
// (pipes and control socket removed, exit status 0).
//
// Once the server is connected, a folder made under <root>/media is reported
// as "MOUNTING->/media/NAME" (folders already there at once), its removal as
// "UNMOUNT->/media/NAME". The control socket <root>/var/run/TovMounter.ctl
// takes one command per line and answers one line, "ok ..." or "error ...";
// "ipod add PATH" sends "IPOD_ADD->PATH", "ipod remove PATH"
// "IPOD_REMOVE->PATH". "insert FOLDER" moves a folder of this machine into
// <root>/media (so it is mounted), "eject NAME" sends the UNMOUNT, waits
// (bounded) for the server's "DONE!" and then takes the folder out, "yank
// NAME" takes it out first (a stick pulled while in use); taken-out media go
// to <root>/var/run/ejected. The ctl form sends one command and prints the answer
// (exit status 0 for "ok", 1 otherwise, 2 for wrong use or no daemon).

#include "lib/linux/pipe_linux_transport.h"
#include "os/log.h"
#include "os/paths.h"
#include "sim/mountd_sim/mount_daemon.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

char kTxPath[] = "/var/run/TovMounterTX.fifo";
char kRxPath[] = "/var/run/TovMounterRX.fifo";
const char kCtlPath[] = "/var/run/TovMounter.ctl";

// Resolved paths, for the signal handler (set before it is installed).
std::string g_tx;
std::string g_rx;
std::string g_ctl;

int usage()
{
    fprintf(stderr,
        "usage: mountd_sim [--root DIR]\n"
        "       mountd_sim ctl [--root DIR] ipod add|remove PATH\n"
        "       mountd_sim ctl [--root DIR] insert FOLDER | eject NAME | yank NAME\n");
    return 2;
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
    unlink(g_ctl.c_str());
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
// The ctl form: one command to the daemon's control socket, its answer printed.
int run_ctl(int argc, char** argv)
{
    std::string command;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("HX700_ROOT", argv[++i], 1);
            continue;
        }
        if (!command.empty())
            command += ' ';
        command += argv[i];
    }
    if (command.empty())
        return usage();
    // The daemon runs elsewhere: a folder to insert is named absolutely.
    if (command.compare(0, 7, "insert ") == 0 && command[7] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) {
            command = "insert " + std::string(cwd) + "/" + command.substr(7);
            free(cwd);
        }
    }
    std::string answer;
    if (!MountDaemon::Ctl(os::fixed_path(kCtlPath), command, &answer)) {
        fprintf(stderr, "mountd_sim: no daemon at %s\n", os::fixed_path(kCtlPath).c_str());
        return 2;
    }
    printf("%s\n", answer.c_str());
    return answer.compare(0, 3, "ok ") == 0 || answer == "ok" ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "ctl") == 0)
        return run_ctl(argc - 2, argv + 2);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            setenv("HX700_ROOT", argv[++i], 1);
        else
            return usage();
    }
    // The root is the caller's: a mistyped one is refused, not made.
    struct stat root_st { };
    if (os::under_root() && (stat(os::root(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))) {
        fprintf(stderr, "mountd_sim: the root %s is not a folder\n", os::root());
        return 2;
    }
    g_tx = os::fixed_path(kTxPath);
    g_rx = os::fixed_path(kRxPath);
    g_ctl = os::fixed_path(kCtlPath);
    // The root's own folders for the pipes (the root may be new).
    for (const char* folder : { "/", "/var", "/var/run" })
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

    MountDaemon daemon(&link, os::fixed_path("/media"));
    // What the server sends is shown; its "DONE!" ends an eject's wait.
    std::thread([&link, &daemon] {
        uint8_t buffer[128];
        for (;;) {
            uint32_t n = link.ReceivePacket(buffer, sizeof buffer, 0);
            if (n > 0) {
                os::log("mountd_sim: server sent \"%s\"", printable(buffer, n).c_str());
                std::string text(reinterpret_cast<const char*>(buffer), n);
                daemon.OnServerMessage(text.substr(0, text.find('\0')));
            }
        }
    }).detach();

    unlink(g_ctl.c_str());
    if (!daemon.Listen(g_ctl) || !daemon.Watch())
        return 1;
    os::log("mountd_sim: watching %s", os::fixed_path("/media").c_str());
    daemon.Serve();
    return 1;
}
