/*
 * Converts setting records between their 12 file bytes and Record, and checks or prints whole
 * images. Decoding and encoding copy the fields unchecked; whether a record counts is a separate
 * question for is_used, which needs its index. dump_image combines these steps into a text report.
 */
#include "drivers/linux_hx700/settings_file.h"

#include "lib/base/byte_order.h"

#include <stdio.h>
#include <string.h>

namespace settings_file {

Record decode_record(const uint8_t* p)
{
    Record r;
    r.id = get_le32(p);
    r.data_len = get_le32(p + 4);
    // All four bytes are taken whatever data_len says, so that padding_clean can still find stray
    // ones.
    memcpy(r.data, p + 8, kMaxDataLen);
    return r;
}

void encode_record(const Record& r, uint8_t* p)
{
    put_le32(p, r.id);
    put_le32(p + 4, r.data_len);
    memcpy(p + 8, r.data, kMaxDataLen);
}

bool is_used(const Record& r, uint32_t index)
{
    // The length test matters at index 0, where an all-zero record already has the matching id.
    return r.id == index && r.data_len >= 1 && r.data_len <= kMaxDataLen;
}

Record as_written(const Record& r, uint32_t index)
{
    Record out {};
    if (!is_used(r, index))
        return out;
    out.id = r.id;
    out.data_len = r.data_len;
    // is_used has limited data_len to 4, and the bytes after it stay zero from the initialisation.
    memcpy(out.data, r.data, r.data_len);
    return out;
}

uint64_t decode_image(const uint8_t* image, size_t size, Record* out, uint32_t capacity)
{
    const uint64_t count = record_count(size);
    // Fills all of out, but the count returned is the image's own and may exceed capacity.
    for (uint32_t i = 0; i < capacity; ++i) {
        if (i < count)
            out[i] = decode_record(image + static_cast<size_t>(i) * kRecordSize);
        else
            out[i] = Record {};
    }
    return count;
}

uint32_t value_of(const Record& r)
{
    uint32_t v = 0;
    // The length is limited because r may be unchecked. Two bytes 01 2C give 300; a length of 0
    // gives 0.
    uint32_t n = r.data_len <= kMaxDataLen ? r.data_len : kMaxDataLen;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | r.data[i];
    return v;
}

bool padding_clean(const Record& r)
{
    // With a data_len of 4 or more nothing is looked at and the result is true, so ask is_used
    // first.
    for (uint32_t i = r.data_len; i < kMaxDataLen; ++i) {
        if (r.data[i] != 0)
            return false;
    }
    return true;
}

std::string dump_image(const uint8_t* image, size_t size, bool* sound)
{
    std::string out;
    std::string unreadable_ids;
    // The longest record line has under 100 characters, so n stays below the size and the room
    // left does not wrap.
    char line[128];
    const uint64_t count = record_count(size);
    uint32_t used = 0;
    uint32_t stray = 0;
    uint32_t corrupt = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        const uint8_t* p = image + static_cast<size_t>(i) * kRecordSize;
        Record r = decode_record(p);
        if (!is_used(r, index)) {
            static const uint8_t zero[kRecordSize] = {};
            // An all-zero record is an empty slot; other bytes in an unused one make it corrupt.
            if (memcmp(p, zero, kRecordSize) != 0) {
                ++corrupt;
                snprintf(line, sizeof line, " %u", index);
                unreadable_ids += line;
            }
            continue;
        }
        const bool clean = padding_clean(r);
        if (clean)
            ++used;
        else
            ++stray;
        int n = snprintf(line, sizeof line, "id %u len %u data", index, r.data_len);
        for (uint32_t b = 0; b < r.data_len; ++b)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", r.data[b]);
        uint32_t v = value_of(r);
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " int %u", v);
        // The file has no types, so a single byte of 0 or 1 is shown both ways.
        if (r.data_len == 1 && v <= 1)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " bool %s", v ? "true" : "false");
        if (!clean) {
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), ", stray bytes");
            for (uint32_t b = r.data_len; b < kMaxDataLen; ++b)
                n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", r.data[b]);
            snprintf(line + n, sizeof line - static_cast<size_t>(n), " past its length");
        }
        out += line;
        out += '\n';
    }
    if (!unreadable_ids.empty())
        out += "unreadable records:" + unreadable_ids + "\n";
    snprintf(line, sizeof line, "%llu records, %u used, %u unreadable", static_cast<unsigned long long>(count),
        used, corrupt);
    out += line;
    if (stray != 0) {
        snprintf(line, sizeof line, ", %u with stray bytes", stray);
        out += line;
    }
    if (size % kRecordSize)
        out += ", trailing bytes ignored";
    if (!count_valid(count))
        out += ", not a loadable store (1 to 170 records)";
    out += '\n';
    // Stray bytes and a partial last record are reported but do not make the store unsound.
    if (sound)
        *sound = count_valid(count) && corrupt == 0;
    return out;
}

} // namespace settings_file
