/*
 * Keeps a device's names in fixed arrays inside the object and passes a driver's events to its
 * owner. Both name setters go through one bounded copy, so stored texts always end in a zero byte.
 * SetupCallback replaces the callback and context that CallEvent uses.
 */
#include "lib/base/device.h"

#include "os/log.h"

#include <string.h>

namespace {

// Copies at most size - 1 characters and always terminates.
void copy_bounded(char* dst, size_t size, const char* src)
{
    // A null source gives an empty text. size must be at least 1; with 20, up to 19 characters are
    // kept.
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

device::device()
    : _numfriendlys(0)
{
    _node[0] = '\0';
    memset(_friendlys, 0, sizeof _friendlys);
}

device::~device() = default;

void device::set_node(const char* node)
{
    copy_bounded(_node, sizeof _node, node);
}

bool device::add_friendly_name(const char* name)
{
    if (_numfriendlys >= kMaxFriendlys) {
        os::log("Error:: device %s: no room for friendly name %s", _node, name ? name : "");
        return false;
    }
    copy_bounded(_friendlys[_numfriendlys], kFriendlySize, name);
    ++_numfriendlys;
    return true;
}

const char* device::get_friendly_name(int n) const
{
    if (n < 0 || n >= _numfriendlys)
        return nullptr;
    return _friendlys[n];
}

bool device::has_friendly_name(const char* name) const
{
    if (!name)
        return false;
    for (int i = 0; i < _numfriendlys; ++i) {
        // Compares with the stored, possibly cut text, so a name of 20 or more characters does not
        // match even after being added.
        if (strcmp(_friendlys[i], name) == 0)
            return true;
    }
    return false;
}

Driver::Driver()
    : _cbEvent(nullptr)
    , _Class(nullptr)
{
}

Driver::Driver(DriverEventCallback cb, void* context)
    : _cbEvent(cb)
    , _Class(context)
{
}

void Driver::SetupCallback(DriverEventCallback cb, void* context)
{
    _cbEvent = cb;
    _Class = context;
}

void Driver::CallEvent(uint32_t code)
{
    if (_cbEvent && _Class)
        _cbEvent(code, _Class);
}
