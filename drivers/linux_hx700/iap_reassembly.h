#pragma once
// Gathers iAP packets from the HID input reports of one transport. A report
// is laid out as hidraw delivers it: report ID, a byte that is not looked at,
// the link control byte, then packet bytes and zero padding. Link control
// bit 1 (0x02): more reports of this packet follow; bit 0 (0x01): the report
// continues a packet; 0x00: the report holds whole packets only.
//
// Every whole packet found is handed to the sink, each exactly once. What
// cannot be a packet is dropped with a log line: a report under 3 bytes, a
// continuation with no packet begun, a packet longer than the capacity, a
// packet cut short (its last report ends before its length), and a begun
// packet that a new start abandons.

#include "drivers/linux_hx700/iap_frame.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

class iap_reassembly {
public:
    typedef void (*sink)(void* context, const uint8_t* packet, uint32_t length);

    // capacity: the longest packet taken; longer ones are dropped.
    explicit iap_reassembly(uint32_t capacity = IAP_MAX_PACKET);

    // Forgets any packet begun (for a transport that opens anew).
    void reset();
    // One report of n bytes.
    void feed(const uint8_t* report, size_t n, sink deliver, void* context);

    // For tests: whether a packet is being gathered.
    bool gathering() const { return _expected != 0; }

private:
    // Hands every whole packet of data to the sink; returns the offset of the
    // first byte that is not part of one.
    size_t deliver_whole(const uint8_t* data, size_t n, sink deliver, void* context);
    void abandon(const char* why);

    uint32_t _expected; // total length of the packet begun, 0 for none
    uint32_t _gathered;
    bool _discarding; // the rest of an oversize packet is being skipped
    std::vector<uint8_t> _buffer; // capacity bytes
};
