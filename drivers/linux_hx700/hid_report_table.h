#pragma once
// The input and output reports of an iPod's HID interface, read from its
// report descriptor: report ID and report count (data bytes; report sizes are
// taken to be 8 bits) of each, in descriptor order.

#include <stddef.h>
#include <stdint.h>

struct hid_report {
    uint8_t id;
    uint32_t count;
};

struct hid_report_table {
    enum { kMaxReports = 20 };
    hid_report input[kMaxReports];
    hid_report output[kMaxReports];
    uint32_t input_count;
    uint32_t output_count;
    uint32_t max_output; // largest output report count
};

// Walks the descriptor item by item and fills table (cleared first). Reports
// beyond the 20th of a kind are left out, logged once; an item that would run
// past the end ends the walk. Returns the number of reports left out.
uint32_t parse_report_descriptor(const uint8_t* descriptor, size_t size, hid_report_table* table);
