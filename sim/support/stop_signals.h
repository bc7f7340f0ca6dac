#pragma once
// How the stand-ins end: SIGINT and SIGTERM are blocked and read from a
// signal descriptor in their poll loop, so they stop between two requests and
// clean up; SIGPIPE is ignored (a client that hangs up is seen on its socket).

namespace sim {

// Blocks SIGINT and SIGTERM, ignores SIGPIPE and returns a signalfd that
// becomes readable on either; -1 (errno set) on failure.
int stop_signal_fd();

} // namespace sim
