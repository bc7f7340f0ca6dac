#pragma once
// The screens of the wired remotes and the one display they share. A screen
// is a remote_view with a top and a bottom line of text; the views form a
// stack of at most five, the top view has the focus, its lines are what the
// remotes show, and it takes the keys first (a view that does not take a key
// passes it to its parent, up to the root). The root view (app_remote_view)
// stays at the bottom for the program's life.
//
// The display side: every change of what the remotes should show posts one
// refresh request to the "BCAST" thread, which sends the latest two lines
// over the remote link (refresh requests collapse into one), wakes the
// remotes after each power change, and sends the power-off frame. Nothing
// goes to the remotes while the display is off.
//
// Locks: "Focus Remote" guards the stack, "Remote" the two display lines;
// neither is held while focus handlers run or while a frame is sent. The
// display's own send lock keeps the power-off frame and every later send in
// order: a send checks under it that the display is still on.

#include "lib/base/event_handlers.h"
#include "os/mutex.h"
#include "os/sem.h"
#include "project/client/remote/remote_text.h"

#include <atomic>
#include <stdint.h>

class remote_comm_engine;
namespace os {
class task;
}

// A key of a remote: remote number 0..4, key code 0..16.
class remote_key_event_args : public event_args {
public:
    remote_key_event_args(uint8_t remote, uint8_t key)
        : _remote(remote)
        , _key(key)
    {
    }
    uint8_t get_remote() const { return _remote; }
    uint8_t get_key() const { return _key; }

private:
    uint8_t _remote;
    uint8_t _key;
};

// A view gained (true) or lost (false) the focus.
class focus_event_args : public event_args {
public:
    explicit focus_event_args(bool gained)
        : _gained(gained)
    {
    }
    bool gained() const { return _gained; }

private:
    bool _gained;
};

class view {
public:
    virtual ~view() = default;
    virtual void set_focus() = 0;
    virtual void release() = 0;
    virtual bool has_focus() = 0;
};

class remote_view : public view,
                    public remote_key_event_handler,
                    public remote_comm_put_event_handler,
                    public locale_update_event_handler {
public:
    // Line flags.
    static constexpr uint16_t kCentre = 1;
    static constexpr uint16_t kTranslate = 2;
    static constexpr int kStackSize = 5;
    static constexpr int kTitleSize = 20;
    static constexpr int kMaxWakes = 100;
    static constexpr unsigned int kWakeIntervalMs = 10;

    // The root's constructor (app_remote_view only): with a remote link,
    // registers for its frames and starts "BCAST"; eng may be null (no
    // remote hardware: the views still work, nothing is sent).
    explicit remote_view(remote_comm_engine* eng);
    // Every other screen: keys it does not take go to parent. Registers
    // with the locale manager for language changes.
    explicit remote_view(remote_view* parent);
    // Nothing is unregistered: screens live as long as the program.
    ~remote_view() override = default;

    void set_focus() override;
    void release() override;
    bool has_focus() override;
    // Asks for a display refresh.
    virtual void update();
    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_remote_comm_put_event(remote_comm_put_event_args* args) override;
    void handle_locale_update_event(event_args* args) override;
    virtual void show_title();

    // The line's text (kept by pointer: a key for translation or a plain
    // text that outlives the line) and its flags; redrawn when focused.
    void set_top_text(const char* text, uint16_t flags);
    void set_bottom_text(const char* text, uint16_t flags);
    // Copies at most 19 characters of s, then show_title.
    void set_title(const char* s);
    const char* get_title() const { return _title; }
    const char* top_shown() const { return _topline.shown; }
    const char* bottom_shown() const { return _botline.shown; }
    remote_view* parent() const { return _parent; }

    event_source<focus_event_handler, focus_event_args>& focus_source() { return _focus; }

    // --- the one display of the program ---
    static void power_on();
    // The power-off frame goes out from "BCAST", ahead of any later wake.
    static void power_off();
    static bool is_power_on() { return _powerOn; }
    // Posts a refresh when there is a link, none is pending and the display is on.
    static void notify();
    static remote_view* top();
    static int depth();
    // The two display lines as last rendered (mapped bytes).
    static void copy_lines(uint8_t top[remote_text::kLineSize], uint8_t bottom[remote_text::kLineSize]);
    static bool wake_pending() { return _wakeremotes; }
    // "BCAST" waits for a refresh request and none is pending.
    static bool broadcast_idle() { return !_bcastBusy && (!_sem || _sem->get() == 0); }
    static unsigned int request_count() { return _RequestCount; }
    // The pause between two wake frames (tests replace it).
    typedef void (*sleep_func)(unsigned int ms);
    static void set_wake_sleep(sleep_func sleeper);

protected:
    void render_top();
    void render_bottom();
    static void fire_focus(remote_view* v, bool gained);

private:
    struct line {
        const char* text = nullptr;
        const char* shown = nullptr;
        uint16_t flags = 0;
    };
    void set_line(line& l, const char* text, uint16_t flags, bool top);
    static void broadcast_thread(void* p);
    static void broadcast();

    event_source<focus_event_handler, focus_event_args> _focus;
    remote_view* _parent;
    line _topline;
    line _botline;
    char _title[kTitleSize];

    // The stack: entries 0 .. _stackTop.
    static remote_view* _stack[kStackSize];
    static int _stackTop;
    static os::mutex* _lmtx;
    static os::mutex* _mtx;
    static os::mutex* _sendmtx;
    static os::semaphore* _sem;
    static os::task* _th;
    static remote_comm_engine* _eng;
    static bool _initialised;
    static uint8_t _top[remote_text::kLineSize];
    static uint8_t _bot[remote_text::kLineSize];
    static std::atomic<bool> _powerOn;
    static std::atomic<bool> _wakeremotes;
    static std::atomic<bool> _powerOffPending;
    static std::atomic<uint8_t> _RequestCount;
    static std::atomic<bool> _bcastBusy;
    static sleep_func _sleep;
};
