/*
 * Turns a HID report descriptor into lists of input and output reports in a single pass. Global
 * items update the current report ID and count, and each input or output item records a copy of
 * both through append. The two values persist between items, so several reports may share one
 * count and a repeated ID gives separate entries.
 */
#include "drivers/linux_hx700/hid_report_table.h"

#include "lib/base/byte_order.h"
#include "os/log.h"

#include <string.h>

namespace {

enum { kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2, kTypeReserved = 3 };
// Tag values repeat across types (8 is both input and report ID), so a tag means something only
// together with its type.
enum { kTagInput = 8, kTagOutput = 9, kTagReportId = 8, kTagReportCount = 9, kTagLong = 15 };

// Appends (id, count) unless the kind's table is full.
bool append(hid_report* list, uint32_t* count, uint8_t id, uint32_t report_count)
{
    if (*count >= hid_report_table::kMaxReports)
        return false;
    list[*count].id = id;
    list[*count].count = report_count;
    ++*count;
    return true;
}

} // namespace

uint32_t parse_report_descriptor(const uint8_t* descriptor, size_t size, hid_report_table* table)
{
    memset(table, 0, sizeof *table);
    uint8_t report_id = 0;
    uint32_t report_count = 0;
    uint32_t left_out = 0;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = descriptor[pos];
        const unsigned tag = prefix >> 4;
        const unsigned type = (prefix >> 2) & 3;
        if (tag == kTagLong && type == kTypeReserved) {
            // Long item: prefix, data size, long tag, data.
            if (size - pos < 3 || size - pos - 3 < descriptor[pos + 1])
                break;
            pos += 3u + descriptor[pos + 1];
            continue;
        }
        // The low two bits give 0, 1, 2 or 4 data bytes, code 3 meaning 4. Bytes 85 01 95 0C 91 02
        // thus set ID 1, set count 12 and record output (1, 12).
        const unsigned data_size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - pos - 1 < data_size)
            break;
        const uint8_t* data = descriptor + pos + 1;
        pos += 1 + data_size;
        switch (type) {
        case kTypeGlobal:
            if (tag == kTagReportId)
                report_id = data_size ? data[0] : 0;
            else if (tag == kTagReportCount)
                report_count = get_le(data, data_size);
            break;
        case kTypeMain:
            if (tag == kTagInput) {
                if (!append(table->input, &table->input_count, report_id, report_count))
                    ++left_out;
            } else if (tag == kTagOutput) {
                // max_output covers stored reports only; one that finds the table full does not
                // raise it.
                if (append(table->output, &table->output_count, report_id, report_count)) {
                    if (report_count > table->max_output)
                        table->max_output = report_count;
                } else {
                    ++left_out;
                }
            }
            break;
        case kTypeLocal:
            break;
        default:
            os::log("Server:: HID type: Error");
            break;
        }
    }
    if (left_out)
        os::log("Server:: HID descriptor: %u reports beyond %d of a kind ignored", left_out,
            static_cast<int>(hid_report_table::kMaxReports));
    return left_out;
}
