// Feeds arbitrary packets to the parser of the media-mount daemon's messages.
// A message it accepts must have its path and name inside its own terminated
// text, the path starting at a slash and the name after a second one.
#include "project/server/mount_message.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly size bytes, so that a read past the packet is caught.
    std::vector<uint8_t> packet(data, data + size);
    MountMessage m;
    const uint32_t length = size > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(size);
    const bool ok = m.Parse(packet.empty() ? nullptr : packet.data(), length);
    const size_t text_length = strlen(m.text);
    if (text_length > MountMessage::kMaxLength)
        abort();
    if (!ok)
        return (m.event == MountEvent::None && !m.path && !m.name) ? 0 : (abort(), 0);
    if (m.event == MountEvent::None || !m.path || !m.name)
        abort();
    if (m.path < m.text || m.path > m.text + text_length || *m.path != '/')
        abort();
    if (m.name <= m.path + 1 || m.name > m.text + text_length || m.name[-1] != '/')
        abort();
    return 0;
}
