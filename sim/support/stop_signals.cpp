/*
 * Turns SIGINT and SIGTERM into descriptor input; unless blocked first, their default action would
 * end the process.
 */
#include "sim/support/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace sim {

int stop_signal_fd()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stop_signals, SFD_CLOEXEC);
}

} // namespace sim
