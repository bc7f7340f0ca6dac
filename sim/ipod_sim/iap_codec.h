#pragma once
// The simulated iPod's own reading and writing of the accessory link: the
// HID reports the unit writes (checked byte by byte) and the input reports
// it reads, and the iAP packets inside them. Written apart from the unit's
// code so that each side checks the other.

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace ipod_sim_codec {

typedef std::vector<uint8_t> bytes;

struct packet {
    uint8_t lingo = 0;
    uint16_t command = 0; // one byte, or two for lingo 0x04
    bool has_transaction = false;
    uint16_t transaction = 0;
    bytes data;
};

// The report descriptor the simulated iPod offers: input reports of the
// given counts (ids 1, 2, ...), output reports of the given counts (ids from
// 0x10 on).
bytes descriptor(const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs);

// Checks one report the unit wrote against the output report counts:
// length count + 2 for the id at offset 0 and again at 1, link byte 0, a
// whole packet with a good checksum, zero padding. On success the packet's
// bytes (start byte to checksum) go to out; else the fault to error.
bool check_output_report(const bytes& report, const std::vector<uint32_t>& outputs, uint8_t first_id, bytes* out,
    std::string* error);

// Reads a packet's lingo, command and data. with_transaction: a transaction
// ID follows the command. False when the packet is shorter than its header.
bool decode(const bytes& raw, bool with_transaction, packet* out);

// A packet in the small form when it fits, else the large form, checksum
// included.
bytes encode(const packet& p, bool force_large = false);

// Input reports carrying packets: each packet in one report of the smallest
// input report that holds it, or split over reports of the largest with the
// link bits 0x02 / 0x03 / 0x01. packed: whole packets share reports under
// link byte 0x00 as far as they fit.
std::vector<bytes> input_reports(const std::vector<bytes>& packets, const std::vector<uint32_t>& inputs, bool packed);

} // namespace ipod_sim_codec
