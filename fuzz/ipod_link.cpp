// The first byte picks the parser. Odd: the bytes are a HID report
// descriptor; the table must stay within its bounds. Even: the bytes are a
// stream of reports, each a length byte and that many bytes; every packet
// delivered must be whole by its own header.
#include "drivers/linux_hx700/hid_report_table.h"
#include "drivers/linux_hx700/iap_reassembly.h"

#include <cstdint>
#include <stdlib.h>

namespace {

void check_packet(void*, const uint8_t* packet, uint32_t length)
{
    if (length < 3 || packet[0] != IAP_START || iap_packet_length(packet, length) != length)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool descriptor = data[0] & 1;
    ++data;
    --size;
    if (descriptor) {
        hid_report_table table;
        parse_report_descriptor(data, size, &table);
        if (table.input_count > hid_report_table::kMaxReports || table.output_count > hid_report_table::kMaxReports)
            abort();
        return 0;
    }
    static iap_reassembly reassembly(4096);
    reassembly.reset();
    size_t pos = 0;
    while (pos < size) {
        const size_t n = data[pos++];
        const size_t take = n < size - pos ? n : size - pos;
        reassembly.feed(data + pos, take, check_packet, nullptr);
        pos += take;
    }
    return 0;
}
