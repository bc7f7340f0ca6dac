#pragma once
// The text side of tovctl: message names and ids, request arguments from the
// command line, and one-line descriptions (plain or JSON) of packets seen on
// the bus. All of it rests on the protocol's message catalogue.

#include "lib/transport/tov_messages.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace tovctl {

// A message named by its name-table entry or by its id ("0x8018", "32792").
// Names are looked up in the request table when requests is true, else in the
// server-message table; ids reach either table and every entry. nullptr when
// nothing matches.
const tov::MessageInfo* lookup(const std::string& name, bool requests);

// The arguments a message takes, e.g. "CLIENT_SET_VOLUME zone volume";
// optional ones in brackets.
std::string usage_of(const tov::MessageInfo& info);

// Builds the packet of info from its arguments, one per field in order:
// integers in decimal or 0x hex; texts as given; setting values as "u32:N",
// "byte:N" or "raw:TYPE:HEX". Returns "" when the packet was built (at most
// max_packet bytes), else what is wrong.
std::string build_packet(const tov::MessageInfo& info, const std::vector<std::string>& args,
    uint32_t max_packet, std::vector<uint8_t>& packet);

// Hex bytes, one or more per argument: "01 00", "0100", "0x01,0x00".
// Returns false on anything else.
bool parse_hex(const std::vector<std::string>& args, std::vector<uint8_t>& out);

// One line describing a packet: "8018 SERVER_VOLUME zone=1 volume=20";
// raw bytes where it does not decode; with hex, the packet's bytes at the end.
std::string describe(const uint8_t* packet, uint32_t length, bool hex);
// The same as one JSON object.
std::string describe_json(const uint8_t* packet, uint32_t length, bool hex);

} // namespace tovctl
