/*
 * Holds one transaction between begin, which takes the lock, and end, which releases it, so a
 * caller must reach end on every path.
 */
#include "project/client/remote/comm_engine.h"

comm_engine::comm_engine(int retries, unsigned int timeout)
    : _retries(retries)
    , _timeout(timeout ? timeout : 1)
    , _lock(new os::mutex("comm_engine"))
    , _answer(new os::semaphore(0))
    , _state(Idle)
    , _send_failed(false)
{
}

// The receive thread must have stopped by now, as answer_arrived uses the semaphore.
comm_engine::~comm_engine()
{
    delete _answer;
    delete _lock;
}

void comm_engine::begin()
{
    _lock->lock();
    _state = Begun;
    while (_answer->try_wait()) { }
}

bool comm_engine::send(bool repeat)
{
    if (!repeat)
        _state = Sending;
    return transmit();
}

bool comm_engine::wait_answer()
{
    _state = Waiting;
    _send_failed = false;
    // With _retries at 3 and no answer, the frame goes out once before this loop and three times
    // inside it.
    for (int i = 0; i < _retries; ++i) {
        if (_answer->wait(_timeout)) {
            _state = Answered;
            return true;
        }
        // The frame goes out again after every time-out, the last one too.
        if (!send(true)) {
            _send_failed = true;
            return false;
        }
    }
    _state = NoAnswer;
    return false;
}

void comm_engine::end()
{
    _state = Idle;
    _lock->unlock();
}
