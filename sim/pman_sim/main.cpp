// pman_sim: the host's stand-in for the power manager "/dev/pman".
//
//   pman_sim [--root DIR]              serve <root>/dev/pman and its control
//                                      socket <root>/dev/pman.ctl
//   pman_sim ctl [--root DIR] CMD ...  send one control command, print the
//                                      answer (requests: one per line)
//
// --root defaults to $HX700_ROOT. The control socket is bound before the
// device socket appears, so whoever waits for <root>/dev/pman can drive it
// at once. SIGINT and SIGTERM end it cleanly (sockets removed, status 0).

#include "os/log.h"
#include "os/paths.h"
#include "sim/pman_sim/power_manager_sim.h"
#include "sim/support/listen_socket.h"
#include "sim/support/stop_signals.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kDevicePath[] = "/dev/pman";

void usage()
{
    fprintf(stderr,
        "usage: pman_sim [--root DIR]\n"
        "       pman_sim ctl [--root DIR] ignition on|off | key | telemute on|off |\n"
        "                    wake ignition on|off | requests | state\n");
}

// A listening socket at path, bound under a temporary name and renamed into
// place once it listens; a stale socket of an earlier run is replaced.
int listen_at(const std::string& path, int type)
{
    struct stat st { };
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            os::log("pman_sim: %s exists and is not a socket", path.c_str());
            return -1;
        }
        unlink(path.c_str());
    }
    std::string error;
    int fd = sim::listen_renamed(path, type | SOCK_NONBLOCK, 16, &error);
    if (fd < 0)
        os::log("pman_sim: %s", error.c_str());
    return fd;
}

int serve()
{
    int stop_fd = sim::stop_signal_fd();
    if (stop_fd < 0) {
        os::log("pman_sim: signalfd: %s", strerror(errno));
        return 1;
    }

    const std::string path = os::fixed_path(kDevicePath);
    const std::string control_path = path + ".ctl";
    for (const char* folder : { "/", "/dev" })
        mkdir(os::fixed_path(folder).c_str(), 0755);
    int control_fd = listen_at(control_path, SOCK_STREAM);
    if (control_fd < 0)
        return 1;
    int device_fd = listen_at(path, SOCK_SEQPACKET);
    if (device_fd < 0) {
        unlink(control_path.c_str());
        return 1;
    }
    os::log("pman_sim: listening at %s (control %s)", path.c_str(), control_path.c_str());

    bool ok;
    {
        power_manager_sim pman;
        ok = pman.run(device_fd, control_fd, stop_fd);
    }
    unlink(path.c_str());
    unlink(control_path.c_str());
    close(device_fd);
    close(control_fd);
    close(stop_fd);
    os::log("pman_sim: stopped");
    return ok ? 0 : 1;
}

int control(const std::string& line)
{
    const std::string path = os::fixed_path(kDevicePath) + ".ctl";
    sockaddr_un addr;
    if (!sim::fill_address(path, &addr)) {
        fprintf(stderr, "pman_sim: socket path too long: %s\n", path.c_str());
        return 1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "pman_sim: no power manager at %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    std::string out = line + "\n";
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        fprintf(stderr, "pman_sim: send: %s\n", strerror(errno));
        close(fd);
        return 1;
    }
    std::string answer;
    char buf[4096];
    while (answer.find('\n') == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t nl = answer.find('\n');
    if (nl == std::string::npos) {
        fprintf(stderr, "pman_sim: no answer\n");
        return 1;
    }
    answer.resize(nl);
    if (answer.compare(0, 2, "ok") != 0) {
        fprintf(stderr, "pman_sim: %s\n", answer.c_str());
        return 1;
    }
    if (line == "requests") {
        // One request per line.
        std::string list = answer.size() > 3 ? answer.substr(3) : std::string();
        for (size_t start = 0; start < list.size();) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos)
                comma = list.size();
            printf("%s\n", list.substr(start, comma - start).c_str());
            start = comma + 1;
        }
        return 0;
    }
    printf("%s\n", answer.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool ctl = argc > 1 && strcmp(argv[1], "ctl") == 0;
    std::string line;
    for (int i = ctl ? 2 : 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("HX700_ROOT", argv[++i], 1);
        } else if (ctl && argv[i][0] != '-') {
            for (; i < argc; ++i)
                line += (line.empty() ? "" : " ") + std::string(argv[i]);
        } else {
            usage();
            return 2;
        }
    }
    if (!ctl)
        return serve();
    if (line.empty()) {
        usage();
        return 2;
    }
    return control(line);
}
