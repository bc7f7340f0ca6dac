#pragma once
// The transport-independent half of the remote link: one transaction at a
// time, each frame repeated until its answer arrives. A transaction is
// begin, up to 11 attempts of send and wait_answer, end. Each wait lasts
// the time-out; after each wait that timed out the frame is sent again, and
// after the retries-th the wait fails.
//
// The receive side calls get_state and answer_arrived from its own thread
// without the lock.

#include "os/mutex.h"
#include "os/sem.h"

#include <atomic>

class comm_engine {
public:
    enum State { Idle = 0, Begun = 1, Sending = 2, Waiting = 3, Answered = 4, NoAnswer = 5 };

    comm_engine(int retries, unsigned int timeout);
    virtual ~comm_engine();
    comm_engine(const comm_engine&) = delete;
    comm_engine& operator=(const comm_engine&) = delete;

    // Sends the frame prepared for the current transaction.
    virtual bool transmit() = 0;

    int get_state() const { return _state.load(); }
    // Posts the answer semaphore: an answer for the current transaction arrived.
    void answer_arrived() { _answer->post(); }

    // Milliseconds per wait (600 unless changed); tests shorten it.
    void set_timeout(unsigned int ms) { _timeout = ms ? ms : 1; }
    unsigned int get_timeout() const { return _timeout; }

protected:
    // Takes the lock; answers left over from an earlier transaction (a
    // doubled echo) are drained, so they cannot satisfy this one.
    void begin();
    // First send of an attempt (repeat false) enters Sending; a repeat
    // inside a wait keeps the state. Returns transmit's result.
    bool send(bool repeat);
    // Waits for the answer as described above; false when none came or a
    // repeat could not be sent.
    bool wait_answer();
    void end();

    int _retries;
    unsigned int _timeout;
    os::mutex* _lock;
    os::semaphore* _answer;
    std::atomic<int> _state;
    // A repeat inside the last wait failed to go out.
    bool _send_failed;
};
