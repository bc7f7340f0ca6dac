/*
 * Keeps registered devices in a fixed array in order of registration; add numbers each one within
 * its type, and searches cover only the first _count slots.
 */
#include "lib/base/device_manager.h"

#include "os/except.h"
#include "os/log.h"

#include <stdio.h>
#include <string.h>

namespace {
constexpr int kExceptionDeviceRegistry = 5;
}

device_manager::device_manager()
    : _count(0)
    , _devices {}
{
}

bool device_manager::add(device* d, const char* friendly)
{
    if (_count >= kMaxDevices) {
        os::log("Error:: device table full, not registering %s", friendly ? friendly : "");
        return false;
    }
    d->add_friendly_name(friendly);
    const char* type = d->GetType();
    // With serial, storage and serial devices already held, a further serial device counts two and
    // gets the node serial/2.
    int n = 0;
    for (int i = 0; i < _count; ++i) {
        if (strcmp(_devices[i]->GetType(), type) == 0)
            ++n;
    }
    char node[device::kNodeSize];
    int len = snprintf(node, sizeof node, "%s/%d", type, n);
    if (len < 0 || len >= device::kNodeSize)
        global_except_handler(kExceptionDeviceRegistry, "void device_manager::add(device*, const char*)", 42);
    d->set_node(node);
    _devices[_count++] = d;
    return true;
}

device* device_manager::find_by_friendly_name(const char* name) const
{
    // Searching backwards lets a later device take over a friendly name from an earlier one.
    for (int i = _count - 1; i >= 0; --i) {
        if (_devices[i]->has_friendly_name(name))
            return _devices[i];
    }
    return nullptr;
}
