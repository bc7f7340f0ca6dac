#pragma once
// Event base types on which every event handler of the system is built.

#include "os/except.h"

class event_args {
public:
    event_args() = default;
    void set_handled(bool handled) { _handled = handled; }
    bool is_handled() const { return _handled; }

private:
    bool _handled = false;
};

// The intrusive link through which a handler sits in one event source's list.
// A handler interface derives from it once, so an object implementing several
// interfaces sits in one list per interface.
class event_handler_base {
public:
    event_handler_base* get_next() const { return _next; }
    void set_next(event_handler_base* next) { _next = next; }

private:
    event_handler_base* _next = nullptr;
};

// A list of handlers of interface H, called with an argument of type A.
// Handlers are appended and never removed; invoke calls them in registration
// order with the program's global lock held.
template <class H, class A> class event_source {
public:
    typedef void (H::*handler_func)(A*);

    explicit event_source(handler_func func)
        : _handlers(nullptr)
        , _func(func)
    {
    }

    event_source& operator+=(H* handler)
    {
        event_handler_base* link = handler;
        link->set_next(nullptr);
        if (!_handlers) {
            _handlers = link;
            return *this;
        }
        event_handler_base* last = _handlers;
        while (last->get_next())
            last = last->get_next();
        last->set_next(link);
        return *this;
    }

    void invoke(A* args)
    {
        os::global_lock_guard lock;
        for (event_handler_base* h = _handlers; h; h = h->get_next())
            (static_cast<H*>(h)->*_func)(args);
    }

    void operator()(A* args) { invoke(args); }

    bool empty() const { return _handlers == nullptr; }

private:
    event_handler_base* _handlers;
    handler_func _func;
};

class suspend_event_args : public event_args {
public:
    explicit suspend_event_args(bool susp)
        : _susp(susp)
    {
    }
    bool is_suspending() const { return _susp; }
    bool is_resuming() const { return !_susp; }

private:
    bool _susp;
};

class suspend_event_handler : public event_handler_base {
public:
    virtual void handle_suspend_event(suspend_event_args* args) = 0;
    virtual ~suspend_event_handler() = default;
};

class suspend_event_source : public event_source<suspend_event_handler, suspend_event_args> {
public:
    suspend_event_source()
        : event_source(&suspend_event_handler::handle_suspend_event)
    {
    }
};
