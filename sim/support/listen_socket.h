#pragma once
// The listening sockets of the stand-ins: a Unix socket that appears at its
// path only once it listens, so a client that waits for the path can connect
// at once (between bind and listen a connect is refused).

#include <string>
#include <sys/un.h>

namespace sim {

// Fills addr for path; false when the path does not fit.
bool fill_address(const std::string& path, sockaddr_un* addr);

// A socket of `type` (with its flags, e.g. SOCK_SEQPACKET | SOCK_NONBLOCK)
// bound and listening under "<path>.<pid>", then renamed to path, replacing
// whatever was there. -1 on failure, with the reason in *error.
int listen_renamed(const std::string& path, int type, int backlog, std::string* error);

} // namespace sim
