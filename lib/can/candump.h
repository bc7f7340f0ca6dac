#pragma once
// The candump log format of can-utils, one frame a line:
//   (1436509053.850870) can0 18EEFF05#0102030405060708
// 8 hex digits of identifier for an extended frame, 3 for a standard one,
// "#R" for a remote frame. Frames are struct can_frame, as on a raw CAN socket.

#include <linux/can.h>
#include <string>

namespace candump {

// One log line (no newline) for frame at the given time.
std::string format_line(
    const can_frame& frame, long long seconds, long microseconds, const char* interface = "can0");
// "ID#DATA" alone.
std::string format_frame(const can_frame& frame);

struct Entry {
    bool has_time = false;
    long long seconds = 0;
    long microseconds = 0;
    std::string interface; // empty when the line has none
    can_frame frame {};
};

// Parses "[(sec.usec)] [iface] ID#DATA"; false for anything else. Data bytes
// may be separated by '.'; at most 8 bytes.
bool parse_line(const std::string& line, Entry& out);

} // namespace candump
