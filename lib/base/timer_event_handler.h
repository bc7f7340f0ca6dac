#pragma once
// The handler interface of timers and its argument record.

#include "os/event.h"

#include <stdint.h>

class timer_event_args : public event_args {
public:
    explicit timer_event_args(uint32_t id)
        : _id(id)
    {
    }
    // The id of the timer that expired.
    uint32_t get_id() const { return _id; }

private:
    uint32_t _id;
};

class timer_event_handler : public event_handler_base {
public:
    virtual void handle_timer_event(timer_event_args* args) = 0;
    virtual ~timer_event_handler() = default;
};
