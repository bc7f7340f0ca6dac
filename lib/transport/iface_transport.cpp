/*
 * Copies packets both ways between two transports, one endless loop per direction, each with its
 * own buffer. The constructor creates both tasks; the loops have no exit and end only when the
 * destructor deletes them. The mutex, condition variable, flag and count serve only the destructor
 * and the waiters.
 */
#include "lib/transport/iface_transport.h"

#include "os/os.h"

#include <vector>

namespace {
constexpr int BRIDGE_PRIORITY = 1;
constexpr unsigned BRIDGE_STACK = 1024;
constexpr uint32_t SYNCH_TIMEOUT_MS = 4000;
constexpr uint32_t RECEIVE_TIMEOUT_MS = 1000;
constexpr uint32_t SEND_TIMEOUT_MS = 500;
} // namespace

iface_transport::iface_transport(Transport* trans1, Transport* trans2)
    : _trans1(trans1)
    , _trans2(trans2)
    , _thread1(nullptr)
    , _thread2(nullptr)
    , _closed(false)
    , _waiters(0)
{
    construct();
}

void iface_transport::construct()
{
    _thread1 = new os::task(trans1Thread, this, BRIDGE_PRIORITY, BRIDGE_STACK, "Transport1Thread");
    _thread2 = new os::task(trans2Thread, this, BRIDGE_PRIORITY, BRIDGE_STACK, "Transport2Thread");
}

iface_transport::~iface_transport()
{
    {
        // Set under the mutex, so a waiter between its test and its sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(_close_mtx);
        _closed = true;
    }
    _close_cv.notify_all();
    delete _thread1;
    delete _thread2;
    // A released waiter may still be on its way out of wait_until_closed.
    std::unique_lock<std::mutex> lock(_close_mtx);
    _close_cv.wait(lock, [this] { return _waiters == 0; });
}

void iface_transport::wait_until_closed()
{
    std::unique_lock<std::mutex> lock(_close_mtx);
    ++_waiters;
    _close_cv.wait(lock, [this] { return _closed; });
    // Notified with the lock held: the destructor cannot see 0 and free the condition variable
    // before this call ends.
    if (--_waiters == 0)
        _close_cv.notify_all();
}

void iface_transport::trans1Thread(void* self)
{
    iface_transport* t = static_cast<iface_transport*>(self);
    t->Bridge(t->_trans1, t->_trans2);
}

void iface_transport::trans2Thread(void* self)
{
    iface_transport* t = static_cast<iface_transport*>(self);
    t->Bridge(t->_trans2, t->_trans1);
}

void iface_transport::Bridge(Transport* from, Transport* to)
{
    uint32_t a = _trans1->GetMaxPacketSize();
    uint32_t b = _trans2->GetMaxPacketSize();
    // The smaller limit governs both directions: 200 and 64 give 64.
    uint32_t size = a < b ? a : b;
    std::vector<uint8_t> buffer(size ? size : 1);
    for (;;) {
        // Tested before every receive, so a dropped source is synchronised again.
        while (!from->isConnected()) {
            if (!from->Synch(SYNCH_TIMEOUT_MS))
                os::sleep(SYNCH_RETRY_MS);
        }
        uint32_t len = from->ReceivePacket(buffer.data(), size, RECEIVE_TIMEOUT_MS);
        if (len != 0 && to->isConnected())
            to->SendPacket(buffer.data(), len, SEND_TIMEOUT_MS);
    }
}
