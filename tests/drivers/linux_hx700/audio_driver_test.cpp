// The audio processor driver on the simulated chips: level registers from
// volumes, limits, balances and the subwoofer for every zone count and both
// processors, the exact bus transactions of each operation, the hold mode,
// refused values, failed writes and buses that cannot be opened.

#include "drivers/linux_hx700/hx700_audio_driver.h"
#include "tests/sim/i2c_sim_fixture.h"
#include "tests/support/fake_config.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Writes = std::vector<std::string>;

// These are the expected bus writes in hexadecimal. Throughout this file the first byte is 0x20
// plus the number of the first register written, so an image starts at register 0 and a write
// starting with 2D starts at register 13.
const char* const TDA7718_IMAGE = "201FFFFFFFCEFFFFA380FFBFBF7EFFFFFFFFFFFFE07E";
const char* const ALTERNATIVE_IMAGE = "203FFFFF7F5EFFCFC0BE9EECBE2EE0E0E0E0E0E07C7E";

class AudioDriver : public ::testing::Test {
protected:
    // A driver for a unit of zones zones with the given processor.
    std::unique_ptr<Hx700AudioDriver> make(int zones, bool tda7718, bool sxa = false)
    {
        // The configuration has to be set before the driver is built, because the constructor
        // reads it; changing it afterwards is no way to alter an existing driver in these tests.
        config.set_int("NumZones", zones);
        config.set_bool("useTDA7718", tda7718);
        config.set_bool("StartSxaClient", sxa);
        return std::make_unique<Hx700AudioDriver>();
    }

    // The order of the members matters: the simulated chips are built from root, and members are
    // constructed in the order of their declaration.
    test::TempRoot root;
    test::FakeConfig config;
    test::I2cSim chips { root };
};

TEST_F(AudioDriver, ConstructionWritesNothingAndReadsTheZoneCount)
{
    struct Case {
        const char* what;
        bool configured;
        int numZones;
        // The expected count after clamping to 2 to 4: 9 becomes 4 and -3 becomes 2. A missing
        // setting also gives 2, and each corrected or missing value must be logged.
        int zones;
        bool logged;
    } cases[] = {
        { "two zones", true, 2, 2, false },
        { "three zones", true, 3, 3, false },
        { "four zones", true, 4, 4, false },
        { "missing", false, 0, 2, true },
        { "above 4", true, 9, 4, true },
        { "far above 4", true, 1000, 4, true },
        { "below 2", true, 1, 2, true },
        { "negative", true, -3, 2, true },
    };
    for (const Case& c : cases) {
        if (c.configured)
            config.set_int("NumZones", c.numZones);
        else
            config.erase("NumZones");
        // The capture starts before the driver exists because the message is written during
        // construction.
        test::StderrCapture err;
        Hx700AudioDriver driver;
        EXPECT_EQ(driver.GetZoneCount(), c.zones) << c.what;
        EXPECT_EQ(err.contains("Server:: Audio: NumZones"), c.logged) << c.what << ": " << err.text();
        // Every per-zone loop stays inside the four zones.
        EXPECT_TRUE(driver.EndUpdate()) << c.what;
        // EndUpdate sends the levels even without a BeginUpdate before it. The second chip carries
        // zones 3 and 4, so it gets its one write only when there are more than two zones.
        EXPECT_EQ(chips.writes(1).size(), c.zones > 2 ? 1u : 0u) << c.what;
        chips.reset();
    }
    std::unique_ptr<Hx700AudioDriver> driver = make(4, true);
    EXPECT_TRUE(chips.writes(0).empty());
    EXPECT_TRUE(chips.writes(1).empty());
    EXPECT_STREQ(driver->GetType(), "audio");
}

TEST_F(AudioDriver, LevelRegistersForEveryZoneCountAndBothProcessors)
{
    struct Case {
        const char* what;
        int zones;
        // Lists shorter than four are filled up with zeros, so in the two-zone rows the volumes of
        // zones 3 and 4 are 0.
        std::array<uint8_t, 4> volume, limit, balance;
        uint8_t subLimit, subOutZone;
        bool fixed;
        // After the address come two outputs each for zone 1, zone 2 and the subwoofer; chip B has
        // zones 3 and 4. Each level byte is 0x80 plus the attenuator code. Volume 8 gives AB, code
        // 43 or -27 dB, and the subwoofer at limit 24 lies 6 dB higher: A5, code 37 or -21 dB.
        const char* chipA;
        const char* chipB; // "" when chip B takes nothing
    } cases[] = {
        { "defaults", 2, { 8, 8 }, { 24, 24, 24, 24 }, { 7, 7, 7, 7 }, 24, 0, false, "2DABABABABA5A5", "" },
        { "volume 0 mutes whatever the limit; the limit caps volume 20 at step 12; the sub-out zone is 0", 2,
            { 0, 20 }, { 24, 12, 24, 24 }, { 7, 7, 7, 7 }, 24, 1, false, "2DE0E09B9BE0E0", "" },
        { "balance 14 and 0 at -11 dB floor one output at -80 dB", 2, { 12, 12 }, { 24, 24, 24, 24 },
            { 14, 0, 7, 7 }, 24, 0, false, "2DE09B9BE09595", "" },
        { "balance 10 and 5", 2, { 16, 16 }, { 24, 24, 24, 24 }, { 10, 5, 7, 7 }, 24, 0, false,
            "2D9D8282958888", "" },
        { "+14 dB at the top; the subwoofer's +20 dB clamped to +14", 2, { 24, 24 }, { 24, 24, 24, 24 },
            { 7, 7, 7, 7 }, 24, 0, false, "2D8E8E8E8E8E8E", "" },
        { "sub limit 0 mutes the subwoofer", 2, { 16, 16 }, { 24, 24, 24, 24 }, { 7, 7, 7, 7 }, 0, 0, false,
            "2D82828282E0E0", "" },
        { "three zones: the subwoofer follows zone 3, zone 4 silent", 3, { 8, 12, 16 }, { 24, 24, 24, 24 },
            { 7, 7, 7, 7 }, 24, 0, false, "2DABAB9B9B8888", "2D8282E0E0" },
        { "three zones, fixed output: zone 3 at +2 dB", 3, { 8, 8, 4 }, { 24, 24, 24, 24 }, { 7, 7, 7, 7 },
            24, 0, true, "2DABABABABB7B7", "2D8282E0E0" },
        { "three zones, balance on zone 3", 3, { 8, 8, 12 }, { 24, 24, 24, 24 }, { 7, 7, 14, 7 }, 24, 0,
            false, "2DABABABAB9595", "2DE09BE0E0" },
        { "four zones: the stored sub-out zone, its limit does not apply", 4, { 8, 12, 16, 20 },
            { 24, 24, 24, 10 }, { 7, 7, 7, 7 }, 24, 3, false, "2DABAB9B9B8E8E", "2D8282A2A2" },
        { "four zones ignore the fixed output", 4, { 8, 12, 16, 20 }, { 24, 24, 24, 24 }, { 7, 7, 7, 7 }, 12,
            1, true, "2DABAB9B9BA1A1", "2D82828A8A" },
    };
    for (bool tda7718 : { true, false }) {
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (tda7718 ? " (TDA7718)" : " (alternative part)");
            std::unique_ptr<Hx700AudioDriver> driver = make(c.zones, tda7718);
            driver->BeginUpdate();
            // This setter returns true during a hold, while the volume, limit, balance and
            // subwoofer setters below return false until the levels have gone out.
            EXPECT_TRUE(driver->SetFixedZoneOutput(c.fixed)) << what;
            for (uint8_t z = 0; z < 4; ++z) {
                EXPECT_FALSE(driver->SetVolumeLimit(z, c.limit[z])) << what << ": held";
                EXPECT_FALSE(driver->SetVolume(z, c.volume[z])) << what;
                EXPECT_FALSE(driver->SetBalance(z, c.balance[z])) << what;
            }
            EXPECT_FALSE(driver->SetSubLimit(0, c.subLimit)) << what;
            EXPECT_FALSE(driver->SetSubOutZone(c.subOutZone)) << what;
            // Clearing the record just before EndUpdate leaves a single level write per chip to
            // compare, whatever happened during the setup.
            chips.reset();
            EXPECT_TRUE(driver->EndUpdate()) << what;
            EXPECT_EQ(chips.writes(0), Writes { c.chipA }) << what;
            EXPECT_EQ(chips.writes(1), *c.chipB ? Writes { c.chipB } : Writes {}) << what;
            // With two zones the subwoofer is tied to zone index 0 and with three to index 2,
            // whatever was set; only a four-zone unit uses the stored choice.
            uint8_t forced = c.zones == 2 ? 0 : (c.zones == 3 ? 2 : c.subOutZone);
            EXPECT_EQ(driver->GetSubOutZone(), forced) << what;
            chips.reset();
        }
    }
}

TEST_F(AudioDriver, ApplyAllSendsTheWholeImageToEachChipThenTheLevels)
{
    struct Case {
        int zones;
        bool tda7718;
        Writes chipA, chipB;
    } cases[] = {
        { 2, true, { TDA7718_IMAGE, "2DE0E0E0E0E0E0" }, {} },
        { 2, false, { ALTERNATIVE_IMAGE, "2DE0E0E0E0E0E0" }, {} },
        { 3, true, { TDA7718_IMAGE, "2DE0E0E0E0E0E0" }, { TDA7718_IMAGE, "2DE0E0E0E0" } },
        { 4, false, { ALTERNATIVE_IMAGE, "2DE0E0E0E0E0E0" }, { ALTERNATIVE_IMAGE, "2DE0E0E0E0" } },
    };
    for (const Case& c : cases) {
        std::unique_ptr<Hx700AudioDriver> driver = make(c.zones, c.tda7718);
        EXPECT_TRUE(driver->ApplyAll());
        EXPECT_EQ(chips.writes(0), c.chipA) << c.zones << " zones";
        EXPECT_EQ(chips.writes(1), c.chipB) << c.zones << " zones";
        test::I2cBusState a = chips.state(0);
        // The driver's own copy of the registers must equal what the chip holds after both writes,
        // as later operations build on that copy.
        for (int r = 0; r < Hx700AudioDriver::kRegisterCount; ++r)
            EXPECT_EQ(a.registers[r], driver->GetRegisters()[r]) << "register " << r;
        chips.reset();
    }
}

TEST_F(AudioDriver, SelectInputWritesSelectorThenGainToEachChip)
{
    struct Case {
        bool sxa, tda7718;
        uint8_t id, type;
        // The selector is added to 0x18 on the TDA7718 and to 0x38 on the other part, so selector
        // 4 gives 1C or 3C. The gain is added to 0x80: gain 36, which is 0x24, gives A4.
        const char* reg0; // "" when refused
        const char* reg8;
    } cases[] = {
        { false, true, 0, 2, "201C", "2881" }, // FM: selector 4, gain 1
        { false, true, 3, 3, "2018", "28A4" }, // iPod: selector 0, gain 36
        { false, true, 5, 4, "201A", "28A4" }, // aux
        { false, true, 6, 11, "201B", "288D" }, // marine: gain 13
        { false, false, 5, 4, "203A", "289E" }, // alternative part: gain 30
        { false, false, 1, 1, "203C", "289F" }, // AM: gain 31
        { true, true, 2, 5, "2018", "28A4" }, // Sxa edition: id 2 gives 0
        { true, true, 6, 12, "2019", "28A4" }, // id 6 gives 1; type 12 has a gain
        { true, false, 4, 11, "203A", "2890" },
        { false, true, 7, 2, "", "" }, // no such source id
        { false, true, 0, 13, "", "" }, // beyond the gain table
        { false, true, 255, 255, "", "" },
    };
    for (int zones : { 2, 3 }) {
        for (const Case& c : cases) {
            std::unique_ptr<Hx700AudioDriver> driver = make(zones, c.tda7718, c.sxa);
            bool refused = !*c.reg0;
            EXPECT_EQ(driver->SelectInput(c.id, c.type), !refused) << int(c.id) << "/" << int(c.type);
            // A refused pair of id and type must write nothing at all, so both arguments are
            // checked before the first register goes out.
            Writes a = refused ? Writes {} : Writes { c.reg0, c.reg8 };
            EXPECT_EQ(chips.writes(0), a) << int(c.id) << "/" << int(c.type);
            EXPECT_EQ(chips.writes(1), zones > 2 ? a : Writes {}) << int(c.id) << "/" << int(c.type);
            chips.reset();
        }
    }
}

TEST_F(AudioDriver, SingleRegisterOperations)
{
    std::unique_ptr<Hx700AudioDriver> driver = make(3, true);
    EXPECT_EQ(driver->GetMute(), 1) << "the image starts muted";
    struct Step {
        const char* what;
        // The operations are stored as functions so that each runs inside the loop, after the
        // chips were reset. They share one driver and run in order, and the getters after the loop
        // depend on the state the last steps leave.
        std::function<bool()> op;
        bool result;
        Writes writes; // to each chip
    } steps[] = {
        { "unmute", [&] { return driver->SetMute(2); }, true, { "24CF" } },
        { "mute", [&] { return driver->SetMute(1); }, true, { "24EE" } },
        { "any other state unmutes", [&] { return driver->SetMute(0); }, true, { "24CF" } },
        { "bass 3, treble 11: register 11 then 9", [&] { return driver->SetBassTreble(0, 3, 11); }, true,
            { "2BAB", "29FB" } },
        { "tone above 14 is flat", [&] { return driver->SetBassTreble(2, 15, 7); }, true,
            { "2BAF", "29FF" } },
        { "middle 0", [&] { return driver->SetMiddle(0, 0); }, true, { "2AA8" } },
        { "low pass 3", [&] { return driver->SetLowPass(0, 3); }, true, { "2C7D" } },
        { "low pass 5", [&] { return driver->SetLowPass(3, 5); }, true, { "2C7F" } },
        { "low pass 1 refused", [&] { return driver->SetLowPass(0, 1); }, false, {} },
        { "low pass 6 refused", [&] { return driver->SetLowPass(0, 6); }, false, {} },
        { "high pass does nothing", [&] { return driver->SetHighPass(0, 3); }, true, {} },
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.op(), s.result) << s.what;
        EXPECT_EQ(chips.writes(0), s.writes) << s.what;
        EXPECT_EQ(chips.writes(1), s.writes) << s.what;
        chips.reset();
    }
    // The last mute step passed 0, yet the state reads back as 2: the getter reports muted or
    // unmuted and not the argument that was given.
    EXPECT_EQ(driver->GetMute(), 2);
    // Bass was last set to 15, which is outside the range and is sent as the flat code, so it
    // reads back as the middle level 7.
    EXPECT_EQ(driver->GetBass(), 7);
    EXPECT_EQ(driver->GetTreble(), 7);
    EXPECT_TRUE(driver->SetBassTreble(0, 0, 14));
    EXPECT_EQ(driver->GetBass(), 0);
    EXPECT_EQ(driver->GetTreble(), 14);
    // The refused values 1 and 6 came after 5 and must not have disturbed it.
    EXPECT_EQ(driver->GetLowPass(), 5);
    // SetHighPass(0, 3) reported success, but the value is not kept: the getter still gives 1.
    EXPECT_EQ(driver->GetHighPass(), 1);
}

TEST_F(AudioDriver, RefusedValuesChangeAndWriteNothing)
{
    std::unique_ptr<Hx700AudioDriver> driver = make(4, true);
    // Each value is valid and differs from the ones refused below, so a setter that stored its
    // argument before checking it would be noticed by the getters at the end.
    ASSERT_TRUE(driver->SetVolume(1, 10));
    ASSERT_TRUE(driver->SetVolumeLimit(1, 20));
    ASSERT_TRUE(driver->SetBalance(1, 9));
    ASSERT_TRUE(driver->SetSubLimit(0, 12));
    ASSERT_TRUE(driver->SetSubOutZone(1));
    chips.reset();
    struct Case {
        const char* what;
        bool result;
    } cases[] = {
        { "volume zone 4", driver->SetVolume(4, 3) },
        { "volume 25", driver->SetVolume(1, 25) },
        { "limit zone 4", driver->SetVolumeLimit(4, 3) },
        { "limit 25", driver->SetVolumeLimit(1, 25) },
        { "balance zone 4", driver->SetBalance(4, 7) },
        { "balance 15", driver->SetBalance(1, 15) },
        { "balance 255", driver->SetBalance(1, 255) },
        { "sub limit zone 4", driver->SetSubLimit(4, 3) },
        { "sub limit 25", driver->SetSubLimit(0, 25) },
        { "sub-out zone 4", driver->SetSubOutZone(4) },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.result) << c.what;
    EXPECT_TRUE(chips.writes(0).empty());
    EXPECT_TRUE(chips.writes(1).empty());
    EXPECT_EQ(driver->GetVolume(1), 10);
    EXPECT_EQ(driver->GetVolumeLimit(1), 20);
    EXPECT_EQ(driver->GetBalance(1), 9);
    EXPECT_EQ(driver->GetSubLimit(0), 12);
    EXPECT_EQ(driver->GetSubOutZone(), 1);
    // Zones are numbered 0 to 3, and the getters answer 0 for an index beyond them instead of
    // reading past the stored values.
    EXPECT_EQ(driver->GetVolume(4), 0);
    EXPECT_EQ(driver->GetVolumeLimit(4), 0);
    EXPECT_EQ(driver->GetBalance(4), 0);
    EXPECT_EQ(driver->GetSubLimit(4), 0);
}

TEST_F(AudioDriver, HoldDefersOnlyTheStoredValueSetters)
{
    std::unique_ptr<Hx700AudioDriver> driver = make(2, true);
    driver->BeginUpdate();
    // False here means that nothing was sent; the value itself is accepted, as GetVolume shows two
    // lines down.
    EXPECT_FALSE(driver->SetVolume(0, 16));
    EXPECT_FALSE(driver->SetVolume(1, 16));
    EXPECT_EQ(driver->GetVolume(0), 16) << "stored while held";
    EXPECT_TRUE(chips.writes(0).empty());
    EXPECT_TRUE(driver->SetMute(2)) << "a single-register write goes out while held";
    EXPECT_EQ(chips.writes(0), Writes { "24CF" });
    EXPECT_TRUE(driver->EndUpdate());
    // Both held volumes go out in a single write. Volume 16 is +2 dB, hence 82 for four outputs,
    // and the subwoofer stays at E0 because this test sets no sub limit.
    EXPECT_EQ(chips.writes(0), (Writes { "24CF", "2D82828282E0E0" }));
    EXPECT_TRUE(driver->SetVolume(0, 0)) << "hold ended";
    EXPECT_EQ(chips.writes(0).back(), "2DE0E08282E0E0");
}

TEST_F(AudioDriver, FailedWriteReturnsFalseAndTheNextWriteSendsTheValueAgain)
{
    std::unique_ptr<Hx700AudioDriver> driver = make(3, true);
    // Makes the next write to the first chip fail and lets the ones after it succeed.
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    EXPECT_FALSE(driver->SetVolume(0, 16));
    EXPECT_EQ(driver->GetVolume(0), 16);
    EXPECT_TRUE(chips.writes(1).empty()) << "chip B only after chip A succeeded";
    // Balance 7 is the centre and alters nothing for zone 2, but the call sends the complete level
    // block, and that carries the volume left behind by the failed write.
    EXPECT_TRUE(driver->SetBalance(1, 7));
    test::I2cBusState a = chips.state(0);
    ASSERT_EQ(a.writes.size(), 2u);
    EXPECT_FALSE(a.writes[0].ok);
    EXPECT_TRUE(a.writes[1].ok);
    EXPECT_EQ(a.writes[1].data, "2D8282E0E0E0E0") << "zone 1's new level went out with the next write";
    EXPECT_EQ(a.registers[13], 0x82);

    ASSERT_EQ(chips.control(1, "fail-writes 1"), "ok");
    // The first chip has accepted the write and is unmuted by now; false comes from the second
    // chip, which is written last.
    EXPECT_FALSE(driver->SetMute(2)) << "the result is that of the last write";
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    EXPECT_FALSE(driver->SelectInput(0, 2));
    EXPECT_EQ(chips.writes(0).back(), "201C") << "register 8 is not written after register 0 failed";
    EXPECT_TRUE(driver->ApplyAll());
    // The driver puts the gain into its own register copy before the bus write is tried. FM has
    // gain 1, so register 8 is 0x81 once the whole image has been sent.
    EXPECT_EQ(chips.state(0).registers[8], 0x81) << "the gain of the failed call went out with the image";
}

TEST_F(AudioDriver, FirstBusThatCannotBeOpenedOrAddressed)
{
    for (const char* failure : { "fail-open", "fail-address" }) {
        // The failure must be armed before the driver is built, since the bus is opened and
        // addressed in the constructor.
        ASSERT_EQ(chips.control(0, failure), "ok");
        config.set_int("NumZones", 4);
        test::StderrCapture err;
        Hx700AudioDriver driver;
        EXPECT_TRUE(err.contains("Error:: Audio: cannot")) << err.text();
        // Four zones are configured, but the count stays at its initial 2 because the setting is
        // not read after the first bus has failed.
        EXPECT_EQ(driver.GetZoneCount(), 2) << failure << ": construction stopped before the zone count";
        EXPECT_FALSE(driver.ApplyAll());
        EXPECT_FALSE(driver.EndUpdate());
        EXPECT_FALSE(driver.SetVolume(0, 10));
        EXPECT_FALSE(driver.SetMute(2));
        EXPECT_FALSE(driver.SelectInput(0, 2));
        EXPECT_TRUE(chips.writes(0).empty()) << failure;
        // The second bus has no fault here and still receives nothing: without the first chip no
        // operation gets through.
        EXPECT_TRUE(chips.writes(1).empty()) << failure;
        // The failure is cleared so that the next pass meets only its own kind.
        ASSERT_EQ(chips.control(0, "clear"), "ok");
    }
}

TEST_F(AudioDriver, NothingAtTheBusPath)
{
    // This second root holds no simulated buses, unlike the fixture's, and the expected message
    // shows that the driver looked for the device and did not find it.
    test::TempRoot empty;
    config.set_int("NumZones", 2);
    test::StderrCapture err;
    Hx700AudioDriver driver;
    EXPECT_TRUE(err.contains("Error:: Audio: cannot open /dev/i2c-0")) << err.text();
    EXPECT_FALSE(driver.SetVolume(0, 3));
}

// The second processor missing: the unit runs on the first one with its
// configured zone count; zones 3 and 4 keep their values but report changes
// as failed.
TEST_F(AudioDriver, SecondBusMissingRunsOnTheFirstChip)
{
    for (int zones : { 3, 4 }) {
        ASSERT_EQ(chips.control(1, "fail-open"), "ok");
        test::StderrCapture err;
        std::unique_ptr<Hx700AudioDriver> driver = make(zones, false);
        EXPECT_TRUE(err.contains("Error:: Audio: no second processor")) << err.text();
        EXPECT_EQ(driver->GetZoneCount(), zones);
        driver->BeginUpdate();
        // The results are ignored in this stretch because the setters return false during a hold
        // anyway.
        driver->SetSubLimit(0, 24);
        driver->SetSubOutZone(2);
        for (uint8_t z = 0; z < 4; ++z) {
            driver->SetVolumeLimit(z, 24);
            driver->SetVolume(z, 16);
        }
        EXPECT_TRUE(driver->EndUpdate());
        // Volume 16 is +2 dB, which gives 82, and the subwoofer at limit 24 adds 6 dB, which gives
        // 88. The subwoofer outputs are on the first chip, so zone 3 can still be heard through
        // them.
        EXPECT_EQ(chips.writes(0), Writes { "2D828282828888" }) << "the subwoofer follows zone 3";
        EXPECT_TRUE(driver->SetVolume(0, 16));
        EXPECT_TRUE(driver->SetMute(2));
        EXPECT_FALSE(driver->SetVolume(2, 10)) << "zone 3 has no output";
        EXPECT_EQ(driver->GetVolume(2), 10);
        EXPECT_FALSE(driver->SetBalance(3, 7));
        EXPECT_TRUE(driver->ApplyAll());
        // One write from EndUpdate, one each from the two SetVolume calls, SetMute and SetBalance,
        // and two from ApplyAll make 7. The calls for zones 3 and 4 that report failure thus still
        // refresh the first chip.
        EXPECT_EQ(chips.writes(0).size(), 7u);
        EXPECT_TRUE(chips.writes(1).empty());
        ASSERT_EQ(chips.control(1, "clear"), "ok");
        chips.reset();
    }
}

TEST(AudioDriverArithmetic, ToneAndAttenuatorCodes)
{
    struct Tone {
        uint8_t level, code;
        // Levels 0 to 6 are coded as 8 plus the level and levels 7 to 14 as 38 minus the level, so
        // 6 gives 14, 7 gives 31 and 14 gives 24. Anything higher gets code 15, which decodes to
        // the flat level 7.
        int decoded;
    } tones[] = { { 0, 8, 0 }, { 6, 14, 6 }, { 7, 31, 7 }, { 8, 30, 8 }, { 14, 24, 14 }, { 15, 15, 7 },
        { 200, 15, 7 } };
    for (const Tone& t : tones) {
        EXPECT_EQ(Hx700AudioDriver::ToneCode(t.level), t.code) << int(t.level);
        EXPECT_EQ(Hx700AudioDriver::ToneLevel(t.code), t.decoded) << int(t.level);
    }
    EXPECT_EQ(Hx700AudioDriver::ToneLevel(0xE8), 0) << "bits above 4 are not the code";
    struct Att {
        int db;
        uint8_t code;
    } atts[] = { { 15, 15 }, { 30, 15 }, { 0, 0 }, { -1, 17 }, { -11, 27 }, { -80, 96 }, { -120, 96 } };
    for (const Att& a : atts)
        EXPECT_EQ(Hx700AudioDriver::AttenuatorCode(a.db), a.code) << a.db;
}

} // namespace
