#pragma once
// The gateway's bridge: two threads copy packets between two transports,
// "Transport1Thread" from the first to the second and "Transport2Thread" back.
// Each thread first waits until its source transport is connected, and only
// forwards to a destination that is connected; a packet that cannot be sent
// is lost. The transports are not owned.

#include "lib/transport/transport.h"

#include <condition_variable>
#include <mutex>

namespace os {
class task;
} // namespace os

class iface_transport {
public:
    // The threads run once os::start() has been called.
    iface_transport(Transport* trans1, Transport* trans2);
    // Releases every waiter of wait_until_closed, ends both threads and
    // returns once each waiter has left the object. The threads are cancelled
    // wherever they are: only for transports that take no lock a thread could
    // be holding (the gateway never destroys it).
    virtual ~iface_transport();
    iface_transport(const iface_transport&) = delete;
    iface_transport& operator=(const iface_transport&) = delete;

    // Waits without limit until the object is being destroyed.
    void wait_until_closed();

    static void trans1Thread(void* self);
    static void trans2Thread(void* self);

    // Pause between two waits for a transport whose Synch returns at once.
    static constexpr unsigned SYNCH_RETRY_MS = 500;

private:
    void construct();
    // The body of both threads. Neither pauses: the bus transport's receive
    // blocks, and the NMEA 2000 transport's receive paces itself by the
    // traffic (a fixed 1 ms pause here cost a wake-up every millisecond).
    void Bridge(Transport* from, Transport* to);

    Transport* _trans1;
    Transport* _trans2;
    os::task* _thread1;
    os::task* _thread2;
    // The destructor's hand-over to the waiters: it sets _closed, and frees
    // the object only once _waiters is back at 0.
    std::mutex _close_mtx;
    std::condition_variable _close_cv;
    bool _closed;
    unsigned _waiters;
};
