/*
 * Finds the hub's socket file and opens a datagram endpoint to it. The handshake is an empty
 * datagram each way, after which connect ties the socket to the address the answer came from, not
 * to the path the greeting went to.
 */
#include "drivers/linux_hx700/can_hub.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

bool can_hub_present(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int can_hub_connect(const std::string& path, unsigned timeout_ms)
{
    sockaddr_un hub {};
    // An equal length is refused too, as the copy below includes the terminating NUL.
    if (path.size() >= sizeof hub.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    hub.sun_family = AF_UNIX;
    memcpy(hub.sun_path, path.c_str(), path.size() + 1);

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Autobind: an abstract address of our own, so that the hub can answer.
    sockaddr_un self {};
    self.sun_family = AF_UNIX;
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0
        || sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0) {
        // close may change errno, so the failing call's value is kept for the caller.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    pollfd p { fd, POLLIN, 0 };
    sockaddr_un peer {};
    socklen_t peer_len = sizeof peer;
    char byte;
    errno = ETIMEDOUT; // what a poll that times out leaves
    // The answer must be empty: recvfrom has to return 0.
    if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1
        || recvfrom(fd, &byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0
        || connect(fd, reinterpret_cast<sockaddr*>(&peer), peer_len) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
