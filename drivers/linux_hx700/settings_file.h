#pragma once
// Layout of a settings store file: an array of 12-byte records, record i at
// offset 12 * i holding setting id i. No header, no checksum.
//
//   offset 0  id        uint32 little-endian (= the record's index when used)
//   offset 4  data_len  uint32 little-endian, 1 to 4
//   offset 8  data      4 bytes, the first data_len meaningful, the rest zero
//
// Integer values inside data are big-endian; that is the users' business,
// the store keeps bytes. Pure functions only: no I/O in here.

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace settings_file {

constexpr uint32_t kRecordSize = 12;
constexpr uint32_t kMaxRecords = 170;
constexpr uint32_t kMaxDataLen = 4;

struct Record {
    uint32_t id;
    uint32_t data_len;
    uint8_t data[kMaxDataLen];
};

Record decode_record(const uint8_t* p);
void encode_record(const Record& r, uint8_t* p);

// A record holds a setting when it carries its own index as id and a length
// of 1 to 4. Anything else (all zero, or corrupt) counts as unused.
bool is_used(const Record& r, uint32_t index);

// Record `index` as a file of this system holds it: an unused (or corrupt)
// record becomes all zero, a used one keeps only its data_len bytes.
Record as_written(const Record& r, uint32_t index);

// Record count of a file of `size` bytes (whole records only).
inline uint32_t record_count(size_t size)
{
    return static_cast<uint32_t>(size / kRecordSize);
}
// A file is loadable when it holds 1 to kMaxRecords whole records.
inline bool count_valid(uint32_t count)
{
    return count >= 1 && count <= kMaxRecords;
}

// Decodes up to `capacity` records of a file image into out (records the
// image does not hold are zeroed). Returns the image's record count; the
// caller checks it with count_valid.
uint32_t decode_image(const uint8_t* image, size_t size, Record* out, uint32_t capacity);

// Value of a record as an unsigned integer, most significant byte first.
uint32_t value_of(const Record& r);

// One line per used record of a file image, for people:
//   "id 1 len 4 data 05 37 24 E0 int 87500000"
//   "id 7 len 1 data 01 int 1 bool true"
// followed by a summary line. Never reads outside the image.
std::string dump_image(const uint8_t* image, size_t size);

} // namespace settings_file
