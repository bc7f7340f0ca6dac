#pragma once
// The media-mount daemon's messages: text packets "<event>-><path>" of at
// most 100 bytes, where the path holds at least two slashes
// ("MOUNTING->/media/sda1", "IPOD_ADD->/dev/hidraw0").

#include <stdint.h>

enum class MountEvent : uint8_t {
    None, // no message: empty, not one of the four events, or a path with fewer than two slashes
    Mounted, // "MOUNTING->": removable medium mounted
    Unmounted, // "UNMOUNT->": removable medium removed
    IpodAdded, // "IPOD_ADD->"
    IpodRemoved, // "IPOD_REMOVE->"
};

struct MountMessage {
    // The largest packet the daemon sends.
    static constexpr uint32_t kMaxLength = 100;

    MountEvent event = MountEvent::None;
    // The message as text, always terminated, also when the packet fills
    // kMaxLength bytes without a terminator of its own.
    char text[kMaxLength + 1] = {};
    // Into text: from the path's first slash, and after its second slash.
    const char* path = nullptr;
    const char* name = nullptr;

    // Takes one received packet of length bytes (0 for a failed receive).
    // False, with event None, when it is no message.
    bool Parse(const uint8_t* data, uint32_t length);
};
