#pragma once
// What a source switch tells its handlers, and the base of a selectable
// source's controller. The source controller raises the event: the old source
// hears "off" before the new one hears "on".

#include "lib/base/event_handlers.h"
#include "lib/base/source_type.h"

#include <stdint.h>

class source_switch_event_args : public event_args {
public:
    source_switch_event_args(uint8_t id, bool on, SourceType type)
        : _id(id)
        , _on(on)
        , _type(type)
    {
    }
    uint8_t get_id() const { return _id; }
    // True: this source has just become current; false: it has just stopped
    // being current.
    bool is_on() const { return _on; }
    SourceType get_type() const { return _type; }

private:
    uint8_t _id;
    bool _on;
    SourceType _type;
};

// The abstract base of a selectable source's controller (tuner, USB media,
// file player); it adds nothing to the handler interface.
class Source : public source_switch_event_handler {
public:
    ~Source() override = default;
};
