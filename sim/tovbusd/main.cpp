// tovbusd: the packet bus "/dev/tovbus" of the unit, in user space, for
// development hosts. Listens on a Unix SOCK_SEQPACKET socket at
// <root>/dev/tovbus; see bus.h for what it does and tovbus_socket.h for the
// exchange that stands in for the driver's ioctls.
//
//   tovbusd [--root DIR] [--max-packet N] [--queue N] [--log]
//
// --root defaults to $HX700_ROOT and must be an existing folder. The socket appears at its path only once it
// accepts connections, so a caller may wait for the path to exist. SIGINT and
// SIGTERM end the bus cleanly (socket removed, exit status 0).

#include "lib/linux/tovbus_socket.h"
#include "os/log.h"
#include "os/paths.h"
#include "sim/support/listen_socket.h"
#include "sim/support/stop_signals.h"
#include "sim/tovbusd/bus.h"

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

const uint32_t DEFAULT_MAX_PACKET = TOVBUS_DEFAULT_MAX_PACKET;
const uint32_t LARGEST_MAX_PACKET = 65536;
const size_t DEFAULT_QUEUE = 64;

struct options {
    uint32_t max_packet = DEFAULT_MAX_PACKET;
    size_t queue = DEFAULT_QUEUE;
    bool log_traffic = false;
};

void usage()
{
    fprintf(stderr, "usage: tovbusd [--root DIR] [--max-packet N] [--queue N] [--log]\n");
}

bool parse_count(const char* text, unsigned long low, unsigned long high, unsigned long* value)
{
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Returns 0 when the options are good, else the exit status.
int parse(int argc, char** argv, options* opt)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        unsigned long value = 0;
        if (arg == "--root" && has_value) {
            setenv("HX700_ROOT", argv[++i], 1);
        } else if (arg == "--max-packet" && has_value) {
            if (!parse_count(argv[++i], 1, LARGEST_MAX_PACKET, &value)) {
                fprintf(stderr, "tovbusd: --max-packet wants 1 to %u\n", LARGEST_MAX_PACKET);
                return 2;
            }
            opt->max_packet = static_cast<uint32_t>(value);
        } else if (arg == "--queue" && has_value) {
            if (!parse_count(argv[++i], 1, 1000000, &value)) {
                fprintf(stderr, "tovbusd: --queue wants 1 to 1000000\n");
                return 2;
            }
            opt->queue = value;
        } else if (arg == "--log") {
            opt->log_traffic = true;
        } else {
            usage();
            return 2;
        }
    }
    return 0;
}

void make_folder(const std::string& path)
{
    std::string::size_type pos = 1;
    while ((pos = path.find('/', pos)) != std::string::npos) {
        mkdir(path.substr(0, pos).c_str(), 0755);
        ++pos;
    }
    mkdir(path.c_str(), 0755);
}


// Whether a bus is already answering at path.
bool bus_running(const sockaddr_un& addr)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool up = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return up;
}

// Creates the listening socket at path: bound under a temporary name and
// renamed into place once it listens. Returns -1 (logged) on failure.
int listen_at(const std::string& path)
{
    sockaddr_un addr;
    if (!sim::fill_address(path, &addr)) {
        os::log("tovbusd: socket path too long: %s", path.c_str());
        return -1;
    }
    struct stat st { };
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            os::log("tovbusd: %s exists and is not a socket", path.c_str());
            return -1;
        }
        if (bus_running(addr)) {
            os::log("tovbusd: a bus is already running at %s", path.c_str());
            return -1;
        }
        unlink(path.c_str()); // stale socket of an earlier run
    }
    std::string error;
    int fd = sim::listen_renamed(path, SOCK_SEQPACKET | SOCK_NONBLOCK, 64, &error);
    if (fd < 0)
        os::log("tovbusd: %s", error.c_str());
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    options opt;
    if (int status = parse(argc, argv, &opt))
        return status;

    int stop_fd = sim::stop_signal_fd();
    if (stop_fd < 0) {
        os::log("tovbusd: signalfd: %s", strerror(errno));
        return 1;
    }

    // The root is the caller's: a mistyped one is refused, not made.
    struct stat root_st { };
    if (os::under_root() && (stat(os::root(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))) {
        fprintf(stderr, "tovbusd: the root %s is not a folder\n", os::root());
        return 2;
    }
    const std::string path = os::fixed_path("/dev/tovbus");
    make_folder(path.substr(0, path.rfind('/')));
    int listen_fd = listen_at(path);
    if (listen_fd < 0)
        return 1;
    os::log(
        "tovbusd: listening at %s (largest packet %u, queue %zu)", path.c_str(), opt.max_packet, opt.queue);

    bool ok;
    tovbus_bus::counters stats;
    {
        tovbus_bus bus(opt.max_packet, opt.queue, opt.log_traffic);
        ok = bus.run(listen_fd, stop_fd);
        stats = bus.stats();
    }
    unlink(path.c_str());
    close(listen_fd);
    close(stop_fd);
    os::log("tovbusd: stopped; delivered %llu, dropped: queue full %llu, oversize %llu, empty %llu, no "
            "server %llu, "
            "refused connections %llu; clients held for a full server queue %llu",
        static_cast<unsigned long long>(stats.delivered), static_cast<unsigned long long>(stats.queue_full),
        static_cast<unsigned long long>(stats.oversize), static_cast<unsigned long long>(stats.empty),
        static_cast<unsigned long long>(stats.no_server), static_cast<unsigned long long>(stats.bad_hello),
        static_cast<unsigned long long>(stats.held));
    return ok ? 0 : 1;
}
