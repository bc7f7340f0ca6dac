/*
 * Keeps timer entries in a circular doubly linked list around a sentinel, so linking and unlinking
 * need no special case for an empty list or either end. insert does the sorting, which lets
 * pop_due and wait_ms look at the head alone.
 */
#include "lib/base/timer_queue.h"

#include <string.h>

void timer_entry::set_name(const char* text)
{
    size_t n = text ? strnlen(text, kNameSize - 1) : 0;
    if (n)
        memcpy(name, text, n);
    name[n] = '\0';
}

timer_queue::timer_queue()
{
    _sentinel.next = &_sentinel;
    _sentinel.prev = &_sentinel;
}

bool timer_queue::contains_id(uint32_t id) const
{
    for (const timer_entry* e = _sentinel.next; e != &_sentinel; e = e->next) {
        if (e->id == id)
            return true;
    }
    return false;
}

bool timer_queue::insert(timer_entry* e)
{
    if (e->linked() || contains_id(e->id))
        return false;
    timer_entry* pos = _sentinel.next;
    // The signed difference carries the order across the wrap: 0xFFFFFFF0 against a new due of
    // 0x10 gives -32, so the new entry goes behind it.
    while (pos != &_sentinel && tick_diff(pos->due, e->due) <= 0)
        pos = pos->next;
    e->next = pos;
    e->prev = pos->prev;
    pos->prev->next = e;
    pos->prev = e;
    return true;
}

bool timer_queue::remove(timer_entry* e)
{
    if (!e->linked())
        return false;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    // linked() tests next, so clearing it is what allows a later insert.
    e->next = nullptr;
    e->prev = nullptr;
    return true;
}

timer_entry* timer_queue::pop_due(uint32_t now)
{
    timer_entry* e = head();
    if (!e || tick_diff(e->due, now) > 0)
        return nullptr;
    remove(e);
    return e;
}

uint32_t timer_queue::wait_ms(uint32_t now) const
{
    timer_entry* e = head();
    if (!e)
        return 0;
    int32_t d = tick_diff(e->due, now);
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}
