#pragma once
// Values in the stand-ins' control commands: whole numbers and on/off
// switches, refused unless the whole word is one.

#include <string>

namespace sim {

// A number in base `base`, the whole word and in range; false otherwise.
bool parse_long(const std::string& word, long* out, int base = 10);

// "on" or "1", "off" or "0"; false for anything else.
bool parse_on_off(const std::string& word, bool* out);

} // namespace sim
