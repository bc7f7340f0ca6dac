/*
 * Settles by one atomic phase whether a thread or its owner came first, and keeps the remains of
 * stopped threads.
 */
#include "project/client/remote/receive_gate.h"

#include "os/os.h"

#include <mutex>
#include <vector>

namespace {

// Tasks and gates of stopped threads, reachable to the end of the process.
struct Parked {
    std::mutex lock;
    std::vector<os::task*> tasks;
    std::vector<receive_gate*> gates;
};

Parked& parked()
{
    // Allocated and not freed, so the lists stay usable even while the process exits.
    static Parked* p = new Parked;
    return *p;
}

} // namespace

bool receive_gate::begin()
{
    int expected = 0;
    return _phase.compare_exchange_strong(expected, 1);
}

void receive_gate::close(os::task* task)
{
    // If the thread began first, the exchange fails and the owner waits for end().
    int expected = 0;
    if (!_phase.compare_exchange_strong(expected, 2))
        _stopped.wait(0);
    Parked& p = parked();
    std::lock_guard<std::mutex> guard(p.lock);
    p.tasks.push_back(task);
    p.gates.push_back(this);
}

void receive_gate::park()
{
    for (;;)
        os::sleep(1000);
}
