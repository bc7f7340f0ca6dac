/*
 * Copies a packet into the message's own buffer, looks up its start in a table of prefixes, and
 * points path and name into that buffer; event is set last, once prefix and path have both been
 * found.
 */
#include "project/server/mount_message.h"

#include <string.h>

namespace {

struct Prefix {
    const char* text;
    MountEvent event;
};

const Prefix kPrefixes[] = {
    { "MOUNTING->", MountEvent::Mounted },
    { "UNMOUNT->", MountEvent::Unmounted },
    { "IPOD_ADD->", MountEvent::IpodAdded },
    { "IPOD_REMOVE->", MountEvent::IpodRemoved },
};

} // namespace

bool MountMessage::Parse(const uint8_t* data, uint32_t length)
{
    event = MountEvent::None;
    path = nullptr;
    name = nullptr;
    if (length > kMaxLength)
        length = kMaxLength;
    if (length)
        memcpy(text, data, length);
    text[length] = '\0';
    if (length == 0)
        return false;

    MountEvent found = MountEvent::None;
    for (const Prefix& p : kPrefixes) {
        if (strncmp(text, p.text, strlen(p.text)) == 0) {
            found = p.event;
            break;
        }
    }
    if (found == MountEvent::None)
        return false;
    // For "MOUNTING->/media/sda1" path becomes "/media/sda1" and name "sda1"; the prefixes hold no
    // slash, so the search can start at the beginning.
    const char* first = strchr(text, '/');
    const char* second = first ? strchr(first + 1, '/') : nullptr;
    if (!second)
        return false;
    path = first;
    name = second + 1;
    event = found;
    return true;
}
