#pragma once
// The schedule of the timer thread as a pure data structure: entries sorted
// by due tick, no clock, no locks, no threads. The caller passes "now".
//
// Ticks are 32-bit milliseconds that wrap: every comparison is by signed
// difference, so a schedule that spans the wrap stays in order as long as
// no due tick lies more than 2^31 ms away from another.

#include <stdint.h>

// One scheduled callback. Embedded in its owner (a timer); linked into at
// most one queue at a time.
struct timer_entry {
    static constexpr int kNameSize = 32;

    timer_entry* prev = nullptr;
    timer_entry* next = nullptr;
    void (*callback)(void* context) = nullptr;
    void* context = nullptr;
    uint32_t due = 0;
    char name[kNameSize] = {};
    uint32_t id = 0;

    bool linked() const { return next != nullptr; }
    // Copies at most kNameSize - 1 characters and always terminates.
    void set_name(const char* text);
};

// Signed distance from b to a: > 0 when a is later than b.
inline int32_t tick_diff(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b);
}

class timer_queue {
public:
    timer_queue();
    timer_queue(const timer_queue&) = delete;
    timer_queue& operator=(const timer_queue&) = delete;

    // Inserts e after every entry due at or before it (equal due ticks keep
    // their insertion order). Refused (false) when e is already queued or an
    // entry with the same id is.
    bool insert(timer_entry* e);
    // Unlinks e if it is queued; returns whether it was.
    bool remove(timer_entry* e);

    bool empty() const { return _sentinel.next == &_sentinel; }
    timer_entry* head() const { return empty() ? nullptr : _sentinel.next; }
    // The head entry if it is due at now (unlinked), else nullptr.
    timer_entry* pop_due(uint32_t now);
    // Milliseconds until the head entry is due at now, 0 when it is due or
    // the queue is empty.
    uint32_t wait_ms(uint32_t now) const;
    bool contains_id(uint32_t id) const;

private:
    timer_entry _sentinel;
};
