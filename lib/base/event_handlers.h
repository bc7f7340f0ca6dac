#pragma once
// The handler interfaces of the system. Each is one event_handler_base link
// with one pure handler operation and a virtual destructor, so an object that
// implements several interfaces sits in one event source per interface.
// Every handler runs with the program's global lock held (event_source takes
// it), so handlers never overlap and may raise further events.
//
// The argument records owned by this layer are defined here; the others are
// defined by the component that raises the event, under the name declared
// below.

#include "lib/base/timer_event_handler.h"
#include "os/event.h"

#include <stdint.h>

class power_event_args; // the power controller
class usb_event_args; // the server's media-mount task
class source_switch_event_args; // the source controller
class media_controller_event_args; // the file player
class remote_key_event_args; // the root remote view: remote number, key code
class remote_comm_put_event_args; // the remote link: frame bytes and length
class focus_event_args; // every remote view: focus gained or lost

// A controller's announcement: an update code and a value (0 for every
// update that passes through the update queue).
class controller_update_event_args : public event_args {
public:
    explicit controller_update_event_args(uint32_t code, uint32_t value = 0)
        : _code(code)
        , _value(value)
    {
    }
    uint32_t get_code() const { return _code; }
    uint32_t get_value() const { return _value; }

private:
    uint32_t _code;
    uint32_t _value;
};

class controller_update_event_handler : public event_handler_base {
public:
    virtual void handle_controller_update_event(controller_update_event_args* args) = 0;
    virtual ~controller_update_event_handler() = default;
};

class power_event_handler : public event_handler_base {
public:
    virtual void handle_power_event(power_event_args* args) = 0;
    virtual ~power_event_handler() = default;
};

class usb_event_handler : public event_handler_base {
public:
    virtual void handle_usb_event(usb_event_args* args) = 0;
    virtual ~usb_event_handler() = default;
};

class source_switch_event_handler : public event_handler_base {
public:
    virtual void handle_source_switch_event(source_switch_event_args* args) = 0;
    virtual ~source_switch_event_handler() = default;
};

class media_controller_event_handler : public event_handler_base {
public:
    virtual void handle_media_controller_event(media_controller_event_args* args) = 0;
    virtual ~media_controller_event_handler() = default;
};

// Nothing raises the next three; their one implementation does nothing.
class menu_select_event_handler : public event_handler_base {
public:
    virtual void handle_menu_select_event(event_args* args) = 0;
    virtual ~menu_select_event_handler() = default;
};

class remote_menu_select_event_handler : public event_handler_base {
public:
    virtual void handle_remote_menu_select_event(event_args* args) = 0;
    virtual ~remote_menu_select_event_handler() = default;
};

class source_info_event_handler : public event_handler_base {
public:
    virtual void handle_source_info_event(event_args* args) = 0;
    virtual ~source_info_event_handler() = default;
};

class remote_key_event_handler : public event_handler_base {
public:
    virtual void handle_remote_key_event(remote_key_event_args* args) = 0;
    virtual ~remote_key_event_handler() = default;
};

class remote_comm_put_event_handler : public event_handler_base {
public:
    virtual void handle_remote_comm_put_event(remote_comm_put_event_args* args) = 0;
    virtual ~remote_comm_put_event_handler() = default;
};

class locale_update_event_handler : public event_handler_base {
public:
    virtual void handle_locale_update_event(event_args* args) = 0;
    virtual ~locale_update_event_handler() = default;
};

class focus_event_handler : public event_handler_base {
public:
    virtual void handle_focus_event(focus_event_args* args) = 0;
    virtual ~focus_event_handler() = default;
};
