// The simulated tuner's chip: control commands and their answers, seeks
// that sweep to the next station either way, RDS blocks, injected failures
// and the reset receiver. Time is passed in.

#include "drivers/linux_hx700/tuner_blocks.h"
#include "lib/base/byte_order.h"
#include "sim/tuner_sim/tuner_sim.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The answer depends on now, so a caller can look at the same seek midway and after its end. The
// check is EXPECT because a fatal gtest assertion can't be used in a function that returns a
// value.
tda7705::Params Status(TunerChip& chip, unsigned long long now)
{
    // Zeroed, because EXPECT_EQ carries on after a failed request and the decoder would otherwise
    // read indeterminate bytes.
    uint8_t block[tda7705::PARAM_BLOCK_SIZE] = {};
    EXPECT_EQ(chip.request(tda7705::GET_STATUS, block, now), 1);
    tda7705::Params p;
    tda7705::decode_params(block, sizeof block, &p);
    return p;
}

// Callers give kHz and make_params gets Hz: 98100 becomes 98100000. A failed ASSERT here leaves
// only this helper, and the calling test runs on.
void Tune(TunerChip& chip, uint32_t khz, uint32_t band, unsigned long long now)
{
    uint8_t block[tda7705::PARAM_BLOCK_SIZE];
    tda7705::encode_params(tda7705::make_params(khz * 1000, band, TunerDriver::RegionEurope), block);
    ASSERT_EQ(chip.request(tda7705::SET_BAND, block, now), 1);
}

TEST(TunerChip, ControlCommandsAnswerOneLine)
{
    struct Case {
        const char* line;
        const char* answer;
    };
    // One chip takes the rows in order, so later answers rest on earlier rows: quality at 98100
    // finds the station added above, and level 0 then removes it. The two texts are 12 and 13
    // characters long, either side of the limit, and 256 is a level just too high to be accepted.
    const Case cases[] = {
        { "status", "ok freq=0 band=0 region=0 level=0 scanning=0" },
        { "station 98100 55 ROCK FM", "ok station 98100" },
        { "station 98100 55 TWELVECHARSX", "ok station 98100" },
        { "station 98100 55 THIRTEENCHARS", "error text longer than 12 bytes" },
        { "station 98100 256", "error usage: station KHZ LEVEL [TEXT]" },
        { "station -5 10", "error usage: station KHZ LEVEL [TEXT]" },
        { "station", "error usage: station KHZ LEVEL [TEXT]" },
        { "quality 98100 1001", "ok" },
        { "quality 97000 1", "error no station there" },
        { "measure 0x7FFFFF", "ok" },
        { "measure x", "error usage: measure VALUE" },
        { "fail status 2", "ok" },
        { "fail nothing", "error usage: fail REQUEST [COUNT]" },
        { "reset", "error no reset receiver registered" },
        { "finish", "error no seek running" },
        { "station 98100 0", "ok removed" },
        { "bogus", "error unknown command" },
    };
    TunerChip chip;
    for (const Case& c : cases)
        EXPECT_EQ(chip.control(c.line, 0), c.answer) << c.line;
}

TEST(TunerChip, SeeksSweepToTheNextStationAndWrapAtTheBandEnds)
{
    struct Case {
        uint32_t from;
        uint32_t code;
        uint32_t to;
    };
    // The start need not be a station: up from 98000 stops at 98100, while up from 98100 skips the
    // station it is on and goes to 105000.
    const Case cases[] = {
        { 98000, tda7705::SEEK_UP, 98100 },
        { 98100, tda7705::SEEK_UP, 105000 },
        { 105000, tda7705::SEEK_UP, 88000 }, // past the top: from the bottom
        { 98100, tda7705::SEEK_DOWN, 88000 },
        { 88000, tda7705::SEEK_DOWN, 105000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + tda7705::request_name(c.code));
        // Each row gets a new chip, so no earlier tuning or seek carries over. With 150 given
        // here, the seek begun at 1000 still runs at 1100 and has ended at 1150.
        TunerChip chip(150);
        chip.control("station 88000 20", 0);
        chip.control("station 98100 50", 0);
        chip.control("station 105000 30", 0);
        // If this one counted, the seek up from 105000 would stop here instead of wrapping to
        // 88000, and the seek down from 88000 would wrap to it.
        chip.control("station 156800 90", 0); // not in the FM band
        Tune(chip, c.from, TunerDriver::BandFM, 0);
        ASSERT_EQ(chip.request(c.code, nullptr, 1000), 1);
        tda7705::Params p = Status(chip, 1100);
        EXPECT_EQ(p.scanning, 1u);
        // Until the sweep ends the chip reports the frequency it started from, with no steps in
        // between.
        EXPECT_EQ(p.freq_khz, c.from);
        p = Status(chip, 1150);
        EXPECT_EQ(p.scanning, 0u);
        EXPECT_EQ(p.freq_khz, c.to);
        EXPECT_NE(p.level, 0u);
    }
}

TEST(TunerChip, RdsFailuresAndTheResetReceiver)
{
    TunerChip chip;
    chip.control("station 98100 50 ROCK FM", 0);
    Tune(chip, 98100, TunerDriver::BandFM, 0);
    uint8_t block[tda7705::RDS_BLOCK_SIZE] = {};
    ASSERT_EQ(chip.request(tda7705::READ_RDS, block, 0), 1);
    tda7705::Rds rds;
    tda7705::decode_rds(block, sizeof block, &rds);
    EXPECT_TRUE(rds.valid);
    EXPECT_STREQ(rds.text, "ROCK FM");
    // No block where there is no station, nor on another band.
    Tune(chip, 98300, TunerDriver::BandFM, 0);
    // The results differ: 1 is an answer, 0 means there is nothing to read, and -1, further down,
    // is an injected failure.
    EXPECT_EQ(chip.request(tda7705::READ_RDS, block, 0), 0);
    // The frequency is that of the station again, so only the band can account for the missing
    // block.
    Tune(chip, 98100, TunerDriver::BandAM, 0);
    EXPECT_EQ(chip.request(tda7705::READ_RDS, block, 0), 0);

    // Two failures, then the request works again.
    chip.control("fail status 2", 0);
    uint8_t status[tda7705::PARAM_BLOCK_SIZE];
    EXPECT_EQ(chip.request(tda7705::GET_STATUS, status, 0), -1);
    EXPECT_EQ(chip.request(tda7705::GET_STATUS, status, 0), -1);
    EXPECT_EQ(chip.request(tda7705::GET_STATUS, status, 0), 1);

    uint8_t pid[4];
    // The request carries the process id as four little-endian bytes: 4242 is 0x1092, stored as 92
    // 10 00 00.
    put_le32(pid, 4242);
    ASSERT_EQ(chip.request(tda7705::REGISTER_RESET, pid, 0), 1);
    EXPECT_EQ(chip.control("reset", 0), "ok signalled 4242");
    // Taking the id also clears it, so one reset hands it out once and the second call gives 0.
    EXPECT_EQ(chip.take_reset_pid(), 4242);
    EXPECT_EQ(chip.take_reset_pid(), 0);
    EXPECT_EQ(Status(chip, 0).band, 0u) << "a reset tuner has forgotten its band";
    // Reading the log empties it, which is why the second read is a bare "ok". The entries from
    // before the reset are still there, the first being the earliest Tune. The 12 characters
    // compared are exactly "ok set_band ".
    EXPECT_EQ(chip.control("log", 0).substr(0, 12), "ok set_band ");
    EXPECT_EQ(chip.control("log", 0), "ok");
}

} // namespace
