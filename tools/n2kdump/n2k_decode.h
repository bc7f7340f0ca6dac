#pragma once
// A passive NMEA 2000 decoder for watching a bus: identifiers to (priority,
// PGN, source, destination), fast-packet reassembly per sender, and readable
// fields of the network-management messages. It checks what it reads against
// the public framing rules (consecutive frame counters, one sequence
// identifier per message, 8-byte frames, 0xFF padding) and reports every
// deviation, so that tests can use it to judge what a device wrote.

#include <linux/can.h>
#include <map>
#include <stdint.h>
#include <string>
#include <vector>

namespace n2k {

struct Message {
    uint32_t pgn = 0;
    uint8_t priority = 0;
    uint8_t source = 0;
    uint8_t destination = 255;
    bool fast_packet = false;
    int frames = 0;
    uint8_t sequence = 0; // fast packets: the sequence identifier
    std::vector<uint8_t> data;
};

// Whether messages of this PGN travel as fast packets.
bool is_fast_packet(uint32_t pgn);

class Decoder {
public:
    // Feeds one frame; a message completed by it is appended to out.
    void feed(const can_frame& frame, std::vector<Message>& out);
    // Every framing deviation seen so far, one text each.
    std::vector<std::string> problems;

private:
    struct Partial {
        Message msg;
        unsigned expected = 0;
        int next_counter = 0;
    };
    void problem(const Message& m, const std::string& what);
    std::map<uint32_t, Partial> _partial; // key: identifier without priority
};

// One line: "prio P pgn N src S dst D len L: hex | fields".
std::string describe(const Message& m);

// Little-endian field of a payload; 0 when it does not fit.
uint32_t le(const std::vector<uint8_t>& d, size_t offset, size_t count);

} // namespace n2k
