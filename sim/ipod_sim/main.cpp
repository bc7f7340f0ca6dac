// ipod_sim: the host's stand-in for an iPod docked on the unit's USB port,
// the device side of its hidraw node "/dev/hidraw0".
//
//   ipod_sim [--root DIR] [--unplugged] [--profile NAME] [--trace]
//                                      serve <root>/dev/hidraw0 (plugged
//                                      unless --unplugged) and the control
//                                      socket <root>/dev/hidraw0.ctl
//   ipod_sim ctl [--root DIR] CMD ...  send one control command, print the answer
//
// --root defaults to $HX700_ROOT; --trace logs every packet received.
// SIGINT and SIGTERM end it cleanly (sockets removed, status 0).

#include "os/log.h"
#include "os/paths.h"
#include "sim/ipod_sim/ipod_sim.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Both forms append ".ctl" to this path after resolving it, so a ctl call finds the daemon only
// when both use the same root.
const char kDevicePath[] = "/dev/hidraw0";

void usage()
{
    fprintf(stderr,
        "usage: ipod_sim [--root DIR] [--unplugged] [--profile NAME] [--trace]\n"
        "       ipod_sim ctl [--root DIR] plug | unplug | profile NAME | status | identify |\n"
        "                    idps-status | play | pause | next | tick MS | errors | received\n");
}

// The terminating NUL is copied too, so a path as long as sun_path is refused: with Linux's 108
// bytes, 107 characters fit and 108 do not.
bool fill_address(const std::string& path, sockaddr_un* addr)
{
    memset(addr, 0, sizeof *addr);
    if (path.size() >= sizeof addr->sun_path)
        return false;
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Returns a listening descriptor that the caller closes, or -1 once the reason is logged.
int listen_control(const std::string& path)
{
    sockaddr_un addr;
    if (!fill_address(path, &addr)) {
        os::log("ipod_sim: socket path too long: %s", path.c_str());
        return -1;
    }
    // A socket file left by an earlier run would make bind() fail with EADDRINUSE.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        os::log("ipod_sim: cannot listen at %s: %s", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Returns the process's exit status: 0 when run() reports success, 2 for a profile the simulator
// refuses, 1 for other failures.
int serve(bool plugged, const std::string& profile, bool trace)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked signals stay pending and make stop_fd readable instead of killing the process, so
    // run() can return and the cleanup below is reached.
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a peer that has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0)
        return 1;
    // Parent before child. The results are ignored because the folders may exist already; if one
    // is really missing, bind() in listen_control() fails and is logged.
    for (const char* folder : { "/", "/dev" })
        mkdir(os::fixed_path(folder).c_str(), 0755);
    const std::string path = os::fixed_path(kDevicePath);
    const std::string control_path = path + ".ctl";
    int control_fd = listen_control(control_path);
    if (control_fd < 0)
        return 1;
    bool ok;
    {
        // The inner scope destroys the simulator before the control socket is unlinked and its
        // descriptor closed.
        ipod_sim ipod(path, trace);
        // Goes through the same command parser as the control socket, and before plug(), so that
        // the first identification already follows the chosen profile.
        if (!profile.empty() && ipod.command("profile " + profile) != "ok") {
            os::log("ipod_sim: unknown profile %s", profile.c_str());
            unlink(control_path.c_str());
            return 2;
        }
        if (plugged && !ipod.plug()) {
            unlink(control_path.c_str());
            return 1;
        }
        os::log("ipod_sim: %s at %s (control %s)", plugged ? "plugged" : "unplugged", path.c_str(),
            control_path.c_str());
        ok = ipod.run(control_fd, stop_fd);
    }
    unlink(control_path.c_str());
    close(control_fd);
    close(stop_fd);
    os::log("ipod_sim: stopped");
    return ok ? 0 : 1;
}

// Sends one line and waits for one line; the result is the exit status.
int control(const std::string& line)
{
    const std::string path = os::fixed_path(kDevicePath) + ".ctl";
    sockaddr_un addr;
    if (!fill_address(path, &addr))
        return 1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "ipod_sim: no iPod at %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    // The newline marks the end of the command; a partial send counts as failure.
    const std::string out = line + "\n";
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        close(fd);
        return 1;
    }
    std::string answer;
    char buf[4096];
    // A stream may deliver the answer in pieces, so reading goes on until a newline. End of stream
    // or an error leaves none, which gives status 1 below.
    while (answer.find('\n') == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t nl = answer.find('\n');
    if (nl == std::string::npos)
        return 1;
    answer.resize(nl);
    printf("%s\n", answer.c_str());
    // Only the prefix counts: "ok 3" gives 0, "error ..." gives 1.
    return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Recognised only as the first argument; options then start at index 2.
    const bool ctl = argc > 1 && strcmp(argv[1], "ctl") == 0;
    std::string line;
    std::string profile;
    bool plugged = true;
    bool trace = false;
    for (int i = ctl ? 2 : 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            // Paths are resolved after this loop, in serve() or control(), so they see the new
            // root.
            setenv("HX700_ROOT", argv[++i], 1);
        } else if (!ctl && strcmp(argv[i], "--unplugged") == 0) {
            plugged = false;
        } else if (!ctl && strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (!ctl && strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profile = argv[++i];
        } else if (ctl && argv[i][0] != '-') {
            // The first word that is not an option takes all the rest: "ctl tick 500" yields "tick
            // 500". A --root after the command would become part of it, so it has to come first.
            for (; i < argc; ++i)
                line += (line.empty() ? "" : " ") + std::string(argv[i]);
        } else {
            usage();
            return 2;
        }
    }
    if (!ctl)
        return serve(plugged, profile, trace);
    if (line.empty()) {
        usage();
        return 2;
    }
    return control(line);
}
