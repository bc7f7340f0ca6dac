/*
 * Publishes a listening Unix socket by preparing it under a temporary name and renaming it into
 * place.
 */
#include "sim/support/listen_socket.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

bool fill_address(const std::string& path, sockaddr_un* addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The terminating NUL must fit too: a 108-byte sun_path takes at most 107 characters.
    if (path.size() >= sizeof addr->sun_path)
        return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int listen_renamed(const std::string& path, int type, int backlog, std::string* error)
{
    const std::string temp = path + "." + std::to_string(getpid());
    sockaddr_un addr;
    if (!fill_address(temp, &addr)) {
        *error = "socket path too long: " + temp;
        return -1;
    }
    // An earlier process with the same pid may have left this name, which would make bind fail.
    unlink(temp.c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0
        || rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot listen at " + path + ": " + strerror(errno);
        // The error text is built before this, since unlink and close may overwrite errno.
        unlink(temp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace sim
