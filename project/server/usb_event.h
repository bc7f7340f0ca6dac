#pragma once
// What the server's media-mount task tells the USB and iPod handlers: a
// medium or an iPod came or went. The texts point into the task's message
// and are valid only during the event.

#include "lib/base/event_handlers.h"

class usb_event_args : public event_args {
public:
    usb_event_args(bool added, const char* path, const char* name, bool ipod)
        : _added(added)
        , _path(path)
        , _name(name)
        , _ipod(ipod)
    {
    }
    bool is_added() const { return _added; }
    // From the first slash of the message ("/media/sda1").
    const char* get_path() const { return _path; }
    // After the path's second slash ("sda1").
    const char* get_name() const { return _name; }
    bool is_ipod() const { return _ipod; }

private:
    bool _added;
    const char* _path;
    const char* _name;
    bool _ipod;
};
