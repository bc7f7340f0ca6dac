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

// Record count of a file of `size` bytes (whole records only). In 64 bits: a
// file's size is, and a count cut to 32 bits could pass as a small one.
inline uint64_t record_count(uint64_t size)
{
    return size / kRecordSize;
}
// A file is loadable when it holds 1 to kMaxRecords whole records.
inline bool count_valid(uint64_t count)
{
    return count >= 1 && count <= kMaxRecords;
}
// Bytes of the largest file worth reading: a store's records and the
// trailing bytes of a partial record, which are ignored.
constexpr uint32_t kMaxFileBytes = (kMaxRecords + 1) * kRecordSize - 1;

// Decodes up to `capacity` records of a file image into out (records the
// image does not hold are zeroed). Returns the image's record count; the
// caller checks it with count_valid.
uint64_t decode_image(const uint8_t* image, size_t size, Record* out, uint32_t capacity);

// Value of a record as an unsigned integer, most significant byte first.
uint32_t value_of(const Record& r);

// Whether a used record's bytes past its length are zero, as this system
// writes them.
bool padding_clean(const Record& r);

// One line per used record of a file image, for people:
//   "id 1 len 4 data 05 37 24 E0 int 87500000"
//   "id 7 len 1 data 01 int 1 bool true"
// A record with stray bytes past its length is not counted as used: its line
// names them. Then the indexes of the unreadable records, if any, and a
// summary line. Never reads outside the image. sound, when given, says
// whether the store loads the file with every record readable.
std::string dump_image(const uint8_t* image, size_t size, bool* sound = nullptr);

} // namespace settings_file
