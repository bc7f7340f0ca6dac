#include "drivers/linux_hx700/settings_file.h"

#include <stdio.h>
#include <string.h>

namespace settings_file {

namespace {

uint32_t get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

Record decode_record(const uint8_t* p)
{
    Record r;
    r.id = get_le32(p);
    r.data_len = get_le32(p + 4);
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
    return r.id == index && r.data_len >= 1 && r.data_len <= kMaxDataLen;
}

Record as_written(const Record& r, uint32_t index)
{
    Record out {};
    if (!is_used(r, index))
        return out;
    out.id = r.id;
    out.data_len = r.data_len;
    memcpy(out.data, r.data, r.data_len);
    return out;
}

uint32_t decode_image(const uint8_t* image, size_t size, Record* out, uint32_t capacity)
{
    uint32_t count = record_count(size);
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
    uint32_t n = r.data_len <= kMaxDataLen ? r.data_len : kMaxDataLen;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | r.data[i];
    return v;
}

std::string dump_image(const uint8_t* image, size_t size)
{
    std::string out;
    char line[128];
    uint32_t count = record_count(size);
    uint32_t used = 0;
    uint32_t corrupt = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Record r = decode_record(image + static_cast<size_t>(i) * kRecordSize);
        if (!is_used(r, i)) {
            static const uint8_t zero[kRecordSize] = {};
            if (memcmp(image + static_cast<size_t>(i) * kRecordSize, zero, kRecordSize) != 0)
                ++corrupt;
            continue;
        }
        ++used;
        int n = snprintf(line, sizeof line, "id %u len %u data", i, r.data_len);
        for (uint32_t b = 0; b < r.data_len; ++b)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", r.data[b]);
        uint32_t v = value_of(r);
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " int %u", v);
        if (r.data_len == 1 && v <= 1)
            snprintf(line + n, sizeof line - static_cast<size_t>(n), " bool %s", v ? "true" : "false");
        out += line;
        out += '\n';
    }
    snprintf(line, sizeof line, "%u records, %u used, %u unreadable%s%s\n", count, used, corrupt,
        size % kRecordSize ? ", trailing bytes ignored" : "",
        count_valid(count) ? "" : ", not a loadable store (1 to 170 records)");
    out += line;
    return out;
}

} // namespace settings_file
