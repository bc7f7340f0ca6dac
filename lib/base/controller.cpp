/*
 * Carries update codes from any controller to its own subscribers. QueueUpdate pushes under _mtx
 * and posts _sem; update_thread wakes, takes the global lock and pops until the ring is empty.
 * _mtx covers just the push or pop, so a subscriber may queue further updates while it runs.
 */
#include "lib/base/controller.h"

#include "os/except.h"
#include "os/log.h"

bool controller::_initialised = false;
AppModel* controller::_am = nullptr;
os::task* controller::_th = nullptr;
os::mutex* controller::_mtx = nullptr;
os::semaphore* controller::_sem = nullptr;
controller_update_queue controller::_vq;

bool controller_update_queue::push(controller* ctrl, uint32_t code)
{
    uint32_t next = (_vqwrite + 1) % kSlots;
    // With _vqread at 0 and _vqwrite at 99, next wraps to 0 and the push is refused, leaving 99
    // entries.
    if (next == _vqread)
        return false;
    _vq[_vqwrite] = entry { ctrl, code };
    _vqwrite = next;
    return true;
}

bool controller_update_queue::pop(entry* out)
{
    if (_vqread == _vqwrite)
        return false;
    *out = _vq[_vqread];
    _vqread = (_vqread + 1) % kSlots;
    return true;
}

controller::controller() = default;

controller::controller(AppModel* am)
{
    _am = am;
    if (_initialised)
        return; // the shared part exists once per program
    _vq.clear();
    // The lock and semaphore must exist before the task, whose thread uses both.
    _mtx = new os::mutex("controller");
    _sem = new os::semaphore(0);
    _th = new os::task(update_thread, nullptr, 15, 4096, "CTRLUPD");
    _initialised = true;
}

void controller::QueueUpdate(uint32_t code)
{
    if (!_initialised) {
        os::log("Error:: controller update %u queued before the update thread exists", code);
        return;
    }
    {
        os::mutex_guard guard(*_mtx);
        _vq.push(this, code);
    }
    // Posted even when the push was refused; the extra wake-up does no harm, as an empty queue
    // ends the drain.
    _sem->post();
}

void controller::NotifyUpdate(uint32_t code)
{
    controller_update_event_args args(code, 0);
    on_update_event.invoke(&args);
}

void controller::update_thread(void*)
{
    for (;;) {
        _sem->wait(0);
        // One wake-up drains everything queued so far; the posts of entries
        // drained early later find an empty queue.
        os::global_lock_guard global;
        for (;;) {
            controller_update_queue::entry e;
            {
                os::mutex_guard guard(*_mtx);
                if (!_vq.pop(&e))
                    break;
            }
            controller_update_event_args args(e.code, 0);
            e.ctrl->on_update_event.invoke(&args);
        }
    }
}
