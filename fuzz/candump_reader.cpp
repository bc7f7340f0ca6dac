// Feeds arbitrary text through the candump log reader line by line, as
// n2kdump --file and the CAN hub's injection read a log, and the frames it
// accepts through n2kdump's decoder. Every accepted frame must come back
// unchanged from its own log line, and no line may give more than 8 bytes.
#include "lib/can/candump.h"
#include "tools/n2kdump/n2k_decode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    n2k::Decoder decoder;
    std::vector<n2k::Message> done;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        candump::Entry entry;
        if (!candump::parse_line(line, entry))
            continue;
        if (entry.frame.can_dlc > 8)
            abort();
        candump::Entry again;
        const std::string written = entry.has_time
            ? candump::format_line(entry.frame, entry.seconds, entry.microseconds,
                entry.interface.empty() ? "can0" : entry.interface.c_str())
            : candump::format_frame(entry.frame);
        if (!candump::parse_line(written, again) || again.frame.can_id != entry.frame.can_id
            || again.frame.can_dlc != entry.frame.can_dlc
            || memcmp(again.frame.data, entry.frame.data, entry.frame.can_dlc) != 0
            || again.seconds != entry.seconds || again.microseconds != entry.microseconds)
            abort();
        decoder.feed(entry.frame, done);
    }
    for (const n2k::Message& m : done)
        n2k::describe(m);
    return 0;
}
