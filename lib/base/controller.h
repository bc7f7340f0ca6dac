#pragma once
// Base of the server's controllers. Every controller owns an update source
// through which it announces changes as update codes: NotifyUpdate runs the
// subscribers at once on the calling thread, QueueUpdate hands the code to
// the update thread "CTRLUPD", shared by all controllers, for a controller
// that works on a thread of its own. Queued updates are delivered in the
// order they were queued, across all controllers.

#include "lib/base/event_handlers.h"
#include "os/event.h"
#include "os/mutex.h"
#include "os/sem.h"
#include "os/task.h"

#include <stdint.h>

class AppModel;
class controller;

class controller_update_event_source
    : public event_source<controller_update_event_handler, controller_update_event_args> {
public:
    controller_update_event_source()
        : event_source(&controller_update_event_handler::handle_controller_update_event)
    {
    }
};

// The fixed ring of pending updates: 100 slots, at most 99 entries (one slot
// stays free to tell full from empty). Never allocates.
class controller_update_queue {
public:
    static constexpr uint32_t kSlots = 100;

    struct entry {
        controller* ctrl;
        uint32_t code;
    };

    // False (nothing stored) when full.
    bool push(controller* ctrl, uint32_t code);
    // False when empty.
    bool pop(entry* out);
    uint32_t size() const { return (_vqwrite + kSlots - _vqread) % kSlots; }
    void clear() { _vqread = _vqwrite = 0; }

private:
    entry _vq[kSlots] = {};
    uint32_t _vqread = 0;
    uint32_t _vqwrite = 0;
};

class controller {
public:
    // The update source only.
    controller();
    // Also builds the part shared by all controllers (queue, lock, semaphore
    // and the "CTRLUPD" thread). Done once, by the application controller,
    // before any controller queues an update.
    explicit controller(AppModel* am);

    static AppModel* GetAppModel() { return _am; }

    // Deferred announcement, from any thread. A full queue drops the update.
    void QueueUpdate(uint32_t code);
    // Immediate announcement on the calling thread (takes the global lock).
    void NotifyUpdate(uint32_t code);

    static void update_thread(void* p);

    // Subscribers add themselves with +=.
    controller_update_event_source on_update_event;

private:
    static bool _initialised;
    static AppModel* _am;
    static os::task* _th;
    static os::mutex* _mtx;
    static os::semaphore* _sem;
    static controller_update_queue _vq;
};
