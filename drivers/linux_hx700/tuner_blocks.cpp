/*
 * Converts between the tuner's fixed byte layouts and plain structures, and looks up request names
 * and band limits. The parameter and RDS blocks have encode and decode functions that must agree
 * on offsets, while make_params fills a parameter block from the band table through find_band.
 * encode_request and decode_request put a request code in front of its argument and take the
 * argument's size from the code itself. Nothing here keeps state; the tables are constant.
 */
#include "drivers/linux_hx700/tuner_blocks.h"

#include "lib/base/byte_order.h"

#include <linux/ioctl.h>
#include <string.h>

namespace tda7705 {

// Ties the literal codes to the kernel's own macros, so a wrong direction, number or size stops
// the build. READ_RDS is 0xC0184908, whose size field 0x18 is the 24 bytes of RDS_BLOCK_SIZE.
static_assert(INITIALISE == _IOW('I', 0, uint8_t[PARAM_BLOCK_SIZE]), "initialise");
static_assert(GET_STATUS == _IOR('I', 1, uint8_t[PARAM_BLOCK_SIZE]), "get status");
static_assert(SEEK_UP == _IO('I', 2), "seek up");
static_assert(SEEK_DOWN == _IO('I', 3), "seek down");
static_assert(STOP_SEEK == _IO('I', 4), "stop seek");
static_assert(SET_FREQUENCY == _IOW('I', 5, uint32_t), "set frequency");
static_assert(SET_BAND == _IOW('I', 6, uint8_t[PARAM_BLOCK_SIZE]), "set band");
static_assert(SET_REGION == _IOR('I', 7, uint8_t[PARAM_BLOCK_SIZE]), "set region");
static_assert(READ_RDS == _IOWR('I', 8, uint8_t[RDS_BLOCK_SIZE]), "read rds");
static_assert(STOP_RDS == _IO('I', 9), "stop rds");
static_assert(ALIGN_START == _IOW('I', 10, uint32_t), "start alignment measurement");
static_assert(REGISTER_RESET == _IOW('I', 11, uint32_t), "register reset receiver");
static_assert(ALIGN_READ == _IOR('I', 12, uint32_t), "read alignment measurement");
static_assert(ALIGN_WRITE == _IOW('I', 13, uint32_t), "write alignment value");
static_assert(ALIGN_WRITE2 == _IOW('I', 14, uint32_t), "write alignment value 2");
static_assert(arg_size(READ_RDS) == RDS_BLOCK_SIZE && arg_size(SEEK_UP) == 0, "argument sizes");

namespace {

struct Request {
    uint32_t code;
    const char* name;
};

// Searched in both directions, by code and by name, so both must stay unique.
constexpr Request kRequests[] = {
    { INITIALISE, "init" },
    { GET_STATUS, "status" },
    { SEEK_UP, "seek_up" },
    { SEEK_DOWN, "seek_down" },
    { STOP_SEEK, "stop_seek" },
    { SET_FREQUENCY, "set_freq" },
    { SET_BAND, "set_band" },
    { SET_REGION, "set_region" },
    { READ_RDS, "read_rds" },
    { STOP_RDS, "stop_rds" },
    { ALIGN_START, "align_start" },
    { REGISTER_RESET, "register" },
    { ALIGN_READ, "align_read" },
    { ALIGN_WRITE, "align_write" },
    { ALIGN_WRITE2, "align_write2" },
};

struct BandRow {
    uint32_t band;
    int region; // -1: any region not listed before
    uint32_t min, max, step;
};

// The first match wins, so a row for one region must stand before the -1 row of its band. AM
// outside RegionUSA passes over the 530000 row and gets 522000 to 1620000 in steps of 9000.
constexpr BandRow kBands[] = {
    { TunerDriver::BandFM, TunerDriver::RegionUSA, 87500000, 107900000, 200000 },
    { TunerDriver::BandFM, TunerDriver::RegionJapan, 76000000, 90000000, 50000 },
    { TunerDriver::BandFM, -1, 87500000, 108000000, 50000 },
    { TunerDriver::BandAM, TunerDriver::RegionUSA, 530000, 1710000, 10000 },
    { TunerDriver::BandAM, -1, 522000, 1620000, 9000 },
    { TunerDriver::BandMarine, -1, 156025000, 163275000, 0 },
};

const BandRow* find_band(uint32_t band, uint32_t region)
{
    for (const BandRow& row : kBands) {
        if (row.band == band && (row.region < 0 || static_cast<uint32_t>(row.region) == region))
            return &row;
    }
    return nullptr;
}

} // namespace

const char* request_name(uint32_t code)
{
    for (const Request& r : kRequests) {
        if (r.code == code)
            return r.name;
    }
    // An empty string, not null, so the result can be printed or compared directly.
    return "";
}

uint32_t request_code(const char* name)
{
    for (const Request& r : kRequests) {
        if (strcmp(r.name, name) == 0)
            return r.code;
    }
    return 0;
}

void encode_params(const Params& p, uint8_t out[PARAM_BLOCK_SIZE])
{
    // The order is the block's layout and must match decode_params: freq_khz at byte 0, band at
    // 12, step_khz at 28.
    const uint32_t words[8]
        = { p.freq_khz, p.level, p.scanning, p.band, p.region, p.max_khz, p.min_khz, p.step_khz };
    for (int i = 0; i < 8; ++i)
        put_le32(out + 4 * i, words[i]);
}

bool decode_params(const uint8_t* in, size_t len, Params* p)
{
    // On failure p is left as it was.
    if (!in || len != PARAM_BLOCK_SIZE)
        return false;
    uint32_t* words[8] = { &p->freq_khz, &p->level, &p->scanning, &p->band, &p->region, &p->max_khz,
        &p->min_khz, &p->step_khz };
    for (int i = 0; i < 8; ++i)
        *words[i] = get_le32(in + 4 * i);
    return true;
}

Params make_params(uint32_t hz, uint32_t band, uint32_t region)
{
    Params p;
    // Whole division drops what is below 1 kHz: 87500999 Hz becomes 87500. A band missing from the
    // table gives limits and step of 0.
    p.freq_khz = hz / 1000;
    p.band = band;
    p.region = region;
    p.max_khz = band_max(band, region) / 1000;
    p.min_khz = band_min(band, region) / 1000;
    p.step_khz = band_step(band, region) / 1000;
    return p;
}

bool decode_rds(const uint8_t* in, size_t len, Rds* rds)
{
    if (!in || len != RDS_BLOCK_SIZE)
        return false;
    uint32_t length = get_le32(in + RDS_TEXT_BYTES);
    uint32_t quality = get_le32(in + RDS_TEXT_BYTES + 4);
    memset(rds->text, 0, sizeof rds->text);
    // A block that does not count still returns true with an empty text, so callers must test
    // valid as well. Quality 1000 passes, 1001 does not.
    rds->valid = length != 0 && quality <= RDS_QUALITY_LIMIT;
    if (rds->valid) {
        size_t n = length < RDS_TEXT_MAX ? length : RDS_TEXT_MAX;
        memcpy(rds->text, in, n);
    }
    return true;
}

void encode_rds(const char* text, uint32_t length, uint32_t quality, uint8_t out[RDS_BLOCK_SIZE])
{
    memset(out, 0, RDS_BLOCK_SIZE);
    // A text of 12 or more characters fills the field without a terminator. length is written as
    // given and not derived from the text.
    if (text)
        memcpy(out, text, strnlen(text, RDS_TEXT_BYTES));
    put_le32(out + RDS_TEXT_BYTES, length);
    put_le32(out + RDS_TEXT_BYTES + 4, quality);
}

uint32_t band_max(uint32_t band, uint32_t region)
{
    const BandRow* row = find_band(band, region);
    return row ? row->max : 0;
}

uint32_t band_min(uint32_t band, uint32_t region)
{
    const BandRow* row = find_band(band, region);
    return row ? row->min : 0;
}

uint32_t band_step(uint32_t band, uint32_t region)
{
    const BandRow* row = find_band(band, region);
    // 0 is also the real step of BandMarine, so it does not by itself mean an unknown band;
    // band_max tells the two apart.
    return row ? row->step : 0;
}

size_t encode_request(uint32_t code, const void* arg, uint8_t* out)
{
    size_t n = arg_size(code);
    // A non-empty argument is required even for requests that only read. SET_BAND gives 4 + 32 =
    // 36 bytes, SEEK_UP just 4.
    if (n > LINK_MAX - LINK_HEADER || (n && !arg))
        return 0;
    put_le32(out, code);
    if (n)
        memcpy(out + LINK_HEADER, arg, n);
    return LINK_HEADER + n;
}

// On success arg points into in, so it lasts only as long as that buffer, and is null for a
// request without argument. The code is not looked up in kRequests, so an unknown one with a
// fitting length is accepted.
bool decode_request(const uint8_t* in, size_t len, uint32_t* code, const uint8_t** arg)
{
    if (!in || len < LINK_HEADER)
        return false;
    uint32_t c = get_le32(in);
    size_t n = arg_size(c);
    if (n > LINK_MAX - LINK_HEADER || len != LINK_HEADER + n)
        return false;
    *code = c;
    *arg = n ? in + LINK_HEADER : nullptr;
    return true;
}

} // namespace tda7705
