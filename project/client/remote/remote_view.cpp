/*
 * Keeps the stack of remote screens and feeds the display they share. A view stores its two lines;
 * when it has the focus they are rendered into the static buffers and notify wakes the "BCAST"
 * task, which copies the buffers and sends them through the engine. Frames from the remotes come
 * in through handle_remote_comm_put_event, which passes keys to the top view and uses display
 * requests to end the wake phase. The root must be constructed before other views are used,
 * because it creates the locks they take.
 */
#include "project/client/remote/remote_view.h"

#include "lib/base/singleton.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_comm_engine.h"
#include "project/client/remote/remote_frame.h"

#include <string.h>

namespace {

constexpr int kExceptionContract = 6;
constexpr uint8_t kKeyPower = 1;
constexpr uint8_t kRemotes = 5;
constexpr uint8_t kKeys = 17;

void default_sleep(unsigned int ms)
{
    os::sleep(ms);
}

} // namespace

remote_view* remote_view::_stack[kStackSize] = {};
int remote_view::_stackTop = -1;
os::mutex* remote_view::_lmtx = nullptr;
os::mutex* remote_view::_mtx = nullptr;
os::mutex* remote_view::_sendmtx = nullptr;
os::semaphore* remote_view::_sem = nullptr;
os::task* remote_view::_th = nullptr;
remote_comm_engine* remote_view::_eng = nullptr;
bool remote_view::_initialised = false;
uint8_t remote_view::_top[remote_text::kLineSize] = {};
uint8_t remote_view::_bot[remote_text::kLineSize] = {};
std::atomic<bool> remote_view::_powerOn { false };
std::atomic<bool> remote_view::_wakeremotes { true };
std::atomic<bool> remote_view::_powerOffPending { false };
std::atomic<uint8_t> remote_view::_RequestCount { 0 };
std::atomic<bool> remote_view::_bcastBusy { false };
remote_view::sleep_func remote_view::_sleep = default_sleep;

remote_view::remote_view(remote_comm_engine* eng)
    : _focus(&focus_event_handler::handle_focus_event)
    , _parent(nullptr)
    , _title {}
{
    _initialised = true;
    _eng = eng;
    // The line lock exists with or without a link: views render anyway.
    if (!_mtx)
        _mtx = new os::mutex("Remote");
    if (eng) {
        *eng += this;
        _sendmtx = new os::mutex("Remote display");
        // Created before the task, because broadcast_thread waits on the semaphore as its first
        // step.
        _sem = new os::semaphore(0);
        _th = new os::task(broadcast_thread, nullptr, 15, 1024, "BCAST");
    }
    if (!_lmtx)
        _lmtx = new os::mutex("Focus Remote");
}

remote_view::remote_view(remote_view* parent)
    : _focus(&focus_event_handler::handle_focus_event)
    , _parent(parent)
    , _title {}
{
    *singleton<locale_manager>::instance() += this;
}

void remote_view::set_wake_sleep(sleep_func sleeper)
{
    _sleep = sleeper ? sleeper : default_sleep;
}

// The lock covers only the lookup. The pointer stays usable after it is released because screens
// live as long as the program.
remote_view* remote_view::top()
{
    os::mutex_guard lock(*_lmtx);
    return _stackTop >= 0 ? _stack[_stackTop] : nullptr;
}

int remote_view::depth()
{
    os::mutex_guard lock(*_lmtx);
    return _stackTop + 1;
}

bool remote_view::has_focus()
{
    return top() == this;
}

void remote_view::fire_focus(remote_view* v, bool gained)
{
    focus_event_args args(gained);
    v->_focus.invoke(&args);
}

// A view is on the stack at most once. One that is already there moves to the top: with A, B, C on
// the stack, B.set_focus() gives A, C, B. Calling it on the top view does nothing, so no focus
// event is repeated.
void remote_view::set_focus()
{
    remote_view* old_top = nullptr;
    {
        os::mutex_guard lock(*_lmtx);
        old_top = _stackTop >= 0 ? _stack[_stackTop] : nullptr;
        if (old_top == this)
            return;
        int at = -1;
        for (int i = 0; i <= _stackTop; ++i) {
            if (_stack[i] == this)
                at = i;
        }
        // The limit applies only to a view that is not yet on the stack; moving one needs no extra
        // entry.
        if (at < 0 && _stackTop + 1 >= kStackSize) {
            // Nothing changes: the views on the stack keep the display.
            os::log("Remote:: view stack full, \"%s\" not shown", _title);
            return;
        }
        if (at >= 0) {
            for (int i = at; i < _stackTop; ++i)
                _stack[i] = _stack[i + 1];
            --_stackTop;
        }
        _stack[++_stackTop] = this;
    }
    // The handlers run after the stack has changed, so has_focus() is already false for the old
    // view and true for this one. The lines are rendered last, to include texts the gained handler
    // sets.
    if (old_top)
        fire_focus(old_top, false);
    fire_focus(this, true);
    render_top();
    render_bottom();
    notify();
}

// Takes the view out wherever it stands and closes the gap. The stack must not become empty, which
// is why the root is never to be released.
void remote_view::release()
{
    remote_view* old_top;
    remote_view* new_top;
    {
        os::mutex_guard lock(*_lmtx);
        old_top = _stackTop >= 0 ? _stack[_stackTop] : nullptr;
        int at = -1;
        for (int i = 0; i <= _stackTop; ++i) {
            if (_stack[i] == this)
                at = i;
        }
        if (at >= 0) {
            for (int i = at; i < _stackTop; ++i)
                _stack[i] = _stack[i + 1];
            _stack[_stackTop--] = nullptr;
        }
        if (_stackTop < 0)
            global_except_handler(kExceptionContract, "virtual void remote_view::release()", 141);
        new_top = _stack[_stackTop];
    }
    // A view that was below the top, or not on the stack, did not own the display: no focus event
    // is due and the shown lines stay.
    if (old_top != this)
        return;
    fire_focus(this, false);
    fire_focus(new_top, true);
    new_top->render_top();
    new_top->render_bottom();
    notify();
}

void remote_view::update()
{
    notify();
}

// A request already waiting is enough, since the task reads the buffers only when it sends and so
// picks up the newest text.
void remote_view::notify()
{
    if (_eng && _sem && _sem->get() == 0 && _powerOn)
        _sem->post();
}

void remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    if (!args->is_handled() && _parent)
        _parent->handle_remote_key_event(args);
}

void remote_view::handle_remote_comm_put_event(remote_comm_put_event_args* args)
{
    const uint8_t* f = args->get_frame();
    const uint32_t n = args->get_length();
    if (args->is_handled() || n < 5)
        return;
    remote_view* v = top();
    switch (f[remote_frame::kCodeOffset]) {
    case remote_frame::CODE_KEY:
        // Exactly FF 00 40 04 02 rr kk ck: anything else would make the
        // checksum or bytes past the frame a remote or a key.
        if (n != remote_frame::kKeyFrameSize)
            return;
        if (f[5] < kRemotes && f[6] < kKeys && v) {
            remote_key_event_args key(f[5], f[6]);
            v->handle_remote_key_event(&key);
        }
        // A well-formed key frame counts as handled even if its remote or key number is out of
        // range and no view saw it.
        args->set_handled(true);
        return;
    case remote_frame::CODE_REQUEST:
        // A request while the display is on shows that a remote is awake: the refresh is posted,
        // and clearing _wakeremotes ends the wake loop in broadcast.
        if (_powerOn) {
            if (v)
                v->update();
            _wakeremotes = false;
            args->set_handled(true);
            return;
        }
        if (!v)
            return;
        // The old value is compared, so counts 0, 1 and 2 pass and the fourth request acts as a
        // power key from remote 0. Requests that arrive while no view is on the stack are not
        // counted.
        if (_RequestCount++ == 3) {
            os::log("Remote:: Fake power on key");
            remote_key_event_args key(0, kKeyPower);
            v->handle_remote_key_event(&key);
            _RequestCount = 0;
        }
        return;
    default:
        return;
    }
}

// Both the original text and its translation are kept, so that a language change can translate
// again from the original. Without the focus the line is only stored; set_focus renders it later.
void remote_view::set_line(line& l, const char* text, uint16_t flags, bool is_top)
{
    l.text = text;
    l.flags = flags;
    l.shown = (flags & kTranslate) && text ? singleton<locale_manager>::instance()->translate(text) : text;
    if (!has_focus())
        return;
    if (is_top)
        render_top();
    else
        render_bottom();
    notify();
}

void remote_view::set_top_text(const char* text, uint16_t flags)
{
    set_line(_topline, text, flags, true);
}

void remote_view::set_bottom_text(const char* text, uint16_t flags)
{
    set_line(_botline, text, flags, false);
}

// The title is copied into the view, so the caller's string may go away while the line keeps
// pointing to _title.
void remote_view::set_title(const char* s)
{
    memset(_title, 0, sizeof _title);
    if (s)
        strncpy(_title, s, sizeof _title - 1);
    _title[kTitleSize - 1] = 0;
    show_title();
}

void remote_view::show_title()
{
    set_top_text(_title, kCentre | kTranslate);
}

void remote_view::handle_locale_update_event(event_args* /*args*/)
{
    bool changed = false;
    for (line* l : { &_topline, &_botline }) {
        if (!l->text || !(l->flags & kTranslate))
            continue;
        const char* t = singleton<locale_manager>::instance()->translate(l->text);
        // Equal pointers need no comparison, and a null on either side must not reach strcmp. The
        // display is refreshed only if a text really differs.
        if (t != l->shown && (!t || !l->shown || strcmp(t, l->shown) != 0)) {
            l->shown = t;
            changed = true;
        }
    }
    if (changed && has_focus()) {
        render_top();
        render_bottom();
        notify();
    }
}

void remote_view::render_top()
{
    os::mutex_guard lock(*_mtx);
    remote_text::render_line(_topline.shown, (_topline.flags & kCentre) != 0, _top);
}

void remote_view::render_bottom()
{
    os::mutex_guard lock(*_mtx);
    remote_text::render_line(_botline.shown, (_botline.flags & kCentre) != 0, _bot);
}

// The lock keeps a line from being copied half rendered.
void remote_view::copy_lines(uint8_t top[remote_text::kLineSize], uint8_t bottom[remote_text::kLineSize])
{
    os::mutex_guard lock(*_mtx);
    memcpy(top, _top, remote_text::kLineSize);
    memcpy(bottom, _bot, remote_text::kLineSize);
}

void remote_view::power_on()
{
    _powerOn = true;
    if (!_eng)
        return;
    {
        os::mutex_guard lock(*_mtx);
        memset(_top, 0, sizeof _top);
        _wakeremotes = true;
    }
    // Posted directly: a wake is due even when no view has changed its text.
    _sem->post();
}

void remote_view::power_off()
{
    // Cleared before the frame is requested, so that a send which checks _powerOn from here on
    // gives up. The post below bypasses notify, which refuses while the display is off.
    _powerOn = false;
    _wakeremotes = true;
    if (!_eng)
        return;
    // Sent from "BCAST": a transaction under the global lock would keep the
    // receive thread (which takes that lock for a remote's frame) from
    // reading the echo.
    _powerOffPending = true;
    _sem->post();
}

void remote_view::broadcast_thread(void*)
{
    for (;;) {
        _sem->wait(0);
        _bcastBusy = true;
        broadcast();
        _bcastBusy = false;
    }
}

// One pass does up to two things: the pending power-off frame first, then either the current lines
// or a round of wake frames. The exchange reads and clears the request in one step, so a power_off
// during the send is kept for the next pass.
void remote_view::broadcast()
{
    if (_powerOffPending.exchange(false)) {
        os::mutex_guard send(*_sendmtx);
        _eng->power_off_remotes();
    }
    if (!_wakeremotes) {
        uint8_t top[remote_text::kLineSize];
        uint8_t bot[remote_text::kLineSize];
        copy_lines(top, bot);
        os::mutex_guard send(*_sendmtx);
        // Checked under the send lock, because the display may have been switched off since the
        // lines were copied.
        if (!_powerOn)
            return;
        if (!_eng->hu_notify(reinterpret_cast<const char*>(top), reinterpret_cast<const char*>(bot)))
            os::log("Remote:: hu_notify failed");
        return;
    }
    // Without an answer this runs for 100 wakes with 10 ms pauses, at least one second. The send
    // lock is dropped during each pause, and a new power-off request ends the loop so that its
    // frame goes out first in the next pass.
    for (int i = 0; i < kMaxWakes && _wakeremotes; ++i) {
        {
            os::mutex_guard send(*_sendmtx);
            if (!_powerOn || _powerOffPending)
                return;
            _eng->wake_remotes();
        }
        _sleep(kWakeIntervalMs);
    }
    // No lines are sent in this pass; from now on the next refresh request sends them. The lock is
    // the one power_on holds while it sets the flag.
    os::mutex_guard lock(*_mtx);
    _wakeremotes = false;
}
