#pragma once
// The program's registry of shared devices, filled during start-up on the
// main thread (no lock): singleton<device_manager>::instance(). Devices are
// never removed; the registry does not own them.

#include "lib/base/device.h"

class device_manager {
public:
    static constexpr int kMaxDevices = 15;

    device_manager();

    // Gives d the friendly name and the node "<type>/<n>", n counting the
    // devices of the same type registered before, and appends it. A full
    // table refuses the device (logged, false). A node name longer than 31
    // characters ends the program (code 5).
    bool add(device* d, const char* friendly);
    // The device registered last that carries name among its friendly
    // names, or nullptr.
    device* find_by_friendly_name(const char* name) const;
    int count() const { return _count; }

private:
    int _count;
    device* _devices[kMaxDevices];
};
