#pragma once
// The handshake between the remote client's receive threads and their
// owners. The owner may go while its thread has not even begun (os::start()
// not yet called, or the thread not yet scheduled): the thread then must
// never touch the owner. And a thread is never cancelled inside a receive,
// a handler or a lock: once stopped it parks (asleep for good), and its
// task and gate are kept to the end of the process, since destroying a
// task cancels its thread at any instruction.
//
// Thread:  if (gate->begin()) { run the loop until told to stop; gate->end(); }  then park().
// Owner:   set its stop flag, then gate->close(task).

#include "os/sem.h"
#include "os/task.h"

#include <atomic>

class receive_gate {
public:
    explicit receive_gate(void* owner)
        : _owner(owner)
        , _phase(0)
        , _stopped(0)
    {
    }
    receive_gate(const receive_gate&) = delete;
    receive_gate& operator=(const receive_gate&) = delete;

    void* owner() const { return _owner; }
    // Thread: whether the owner is still there (it then waits for end()).
    bool begin();
    // Thread: the loop has left; the owner may go.
    void end() { _stopped.post(); }
    // Owner: waits for a running thread to end its loop, or tells one that
    // has not begun never to begin; keeps task and gate to the end.
    void close(os::task* task);
    [[noreturn]] static void park();

private:
    void* _owner;
    // 0 not begun, 1 running, 2 the owner went first.
    std::atomic<int> _phase;
    os::semaphore _stopped;
};
