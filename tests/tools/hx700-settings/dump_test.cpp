// The text that hx700-settings prints for a store file.
#include "drivers/linux_hx700/settings_file.h"
#include "tests/drivers/linux_hx700/record_bytes.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using test::record;

// Passes the size along, since the images contain zero bytes.
std::string dump(const std::string& image)
{
    return settings_file::dump_image(reinterpret_cast<const uint8_t*>(image.data()), image.size());
}

// name also becomes part of the test's name, so it must be unique and consist of letters and
// digits.
struct DumpCase {
    const char* name;
    std::string image;
    std::string expected;
};

// GoogleTest finds this by its name and prints the case with it instead of its raw bytes.
void PrintTo(const DumpCase& c, std::ostream* os)
{
    *os << c.name;
}

// One empty record of 12 bytes. It takes position 0, so the record after it is number 1, and it
// counts as a record but not as used. It must stay above kCases, whose initialisation reads it.
const std::string kZero(12, '\0');

// Integers are read from the most significant byte: 01 02 is 1 * 256 + 2 = 258. The corrupt case
// has an id of 9 at position 1, a length of 5 where four bytes fit, and a length of 0.
const DumpCase kCases[] = {
    { "IntegerMostSignificantByteFirst", kZero + record(1, 4, { 0x05, 0x37, 0x24, 0xE0 }),
        "id 1 len 4 data 05 37 24 E0 int 87500000\n2 records, 1 used, 0 unreadable\n" },
    { "OneByteZeroOrOneIsAlsoABoolean",
        kZero + record(1, 1, { 1 }) + record(2, 1, { 0 }) + record(3, 1, { 7 }) + record(4, 2, { 1, 2 }),
        "id 1 len 1 data 01 int 1 bool true\nid 2 len 1 data 00 int 0 bool false\n"
        "id 3 len 1 data 07 int 7\nid 4 len 2 data 01 02 int 258\n5 records, 4 used, 0 unreadable\n" },
    { "RecordZeroCanHoldASetting", record(0, 1, { 1 }),
        "id 0 len 1 data 01 int 1 bool true\n1 records, 1 used, 0 unreadable\n" },
    { "CorruptRecordsAreNamedNotPrinted",
        kZero + record(9, 1, { 1 }) + record(2, 5, { 1, 2, 3, 4 }) + record(3, 0, {}),
        "unreadable records: 1 2 3\n4 records, 0 used, 3 unreadable\n" },
    { "StrayBytesPastTheLengthAreNotUsed", kZero + record(1, 1, { 9, 8, 0, 6 }) + record(2, 2, { 1, 2 }),
        "id 1 len 1 data 09 int 9, stray bytes 08 00 06 past its length\nid 2 len 2 data 01 02 int 258\n"
        "3 records, 1 used, 0 unreadable, 1 with stray bytes\n" },
    { "TrailingBytesAndBadSizesAreNamed", kZero + "xyz",
        "1 records, 0 used, 0 unreadable, trailing bytes ignored\n" },
    { "EmptyFile", "", "0 records, 0 used, 0 unreadable, not a loadable store (1 to 170 records)\n" },
};

class SettingsDump : public ::testing::TestWithParam<DumpCase> { };

TEST_P(SettingsDump, PrintsUsedRecords)
{
    EXPECT_EQ(dump(GetParam().image), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsDump, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

} // namespace
