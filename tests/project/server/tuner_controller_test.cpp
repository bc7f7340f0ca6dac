// The tuner controller over a recording tuner driver, the unit's own
// settings and favourites models, and its timers on a fake clock.

#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/except.h"
#include "project/server/tuner_controller.h"
#include "tests/project/server/tuner_fakes.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Milliseconds. The value carries over from one test to the next and only moves forward, so tests
// rely on differences between times, not on absolute ones.
uint32_t g_now = 500000;
uint32_t fake_clock()
{
    return g_now;
}
// The sleep hook is a plain function and can't reach the fixture, so the log it writes to is
// passed through this global. SetUp points it at the fixture's log and TearDown clears it, since
// that log dies with the fixture.
test::CallLog* g_log = nullptr;
void record_sleep(unsigned int ms)
{
    if (g_log)
        g_log->add("sleep " + std::to_string(ms));
}

// The callback manager is a singleton that outlives each fixture. The static initialiser installs
// the fake clock on the first call, and later calls return the same manager.
timed_callback_manager* manager()
{
    static timed_callback_manager* mgr = [] {
        timed_callback_manager* m = singleton<timed_callback_manager>::instance();
        m->set_clock(fake_clock);
        return m;
    }();
    return mgr;
}

// Records the codes the controller posts, in the order they arrive. Repeats are kept, so an
// expectation fixes both the order and the number of posts.
class Updates : public controller_update_event_handler {
public:
    void handle_controller_update_event(controller_update_event_args* args) override
    {
        codes.push_back(args->get_code());
    }
    // Swapping with an empty vector hands over the codes and clears the record in one step, so
    // each expectation covers only what was posted since the previous take.
    std::vector<uint32_t> take()
    {
        std::vector<uint32_t> c;
        c.swap(codes);
        return c;
    }
    std::vector<uint32_t> codes;
};

using Calls = std::vector<std::string>;
using Codes = std::vector<uint32_t>;

class TunerControllerTest : public ::testing::Test {
protected:
    // The clock goes in before any controller is made. The config values and the refuse flag are
    // static and would leak from one test into the next, so both are set afresh here.
    void SetUp() override
    {
        manager();
        g_log = &log;
        TunerController::SetSleep(record_sleep);
        test::FakeConfig::values() = { { "TDY_0_FM", 0 }, { "TDX_80_AM", 0 } };
        test::FakeConfig::refuse_writes() = false;
    }
    void TearDown() override
    {
        // The controller is destroyed first, while the sleep hook and the log are still in place.
        tuner.reset();
        TunerController::SetSleep(nullptr);
        g_log = nullptr;
    }

    // Builds a fresh controller and powers it on. A test may call it several times: driver,
    // models, audio and log stay the same objects, so values set on them earlier persist unless
    // they are set again.
    void Make(TunerDriver::Band band, bool favourites = true)
    {
        driver.band = band;
        // Destroys the old controller before the new one is constructed. The next line alone would
        // construct the second while the first was still alive on the same driver.
        tuner.reset();
        tuner.reset(new TunerController(&driver, models.settings.get(), &audio));
        tuner->on_update_event += &updates;
        if (favourites)
            tuner->SetFavourites(models.favourites());
        // State 1 is power on and 2 is off. The calls and updates caused by start-up are dropped
        // afterwards, so a test sees only what it triggers itself.
        tuner->OnPowerState(1);
        log.take();
        updates.take();
    }
    // Makes the marine source current, with the tuner on channel 16.
    void SelectMarine()
    {
        Make(TunerDriver::BandMarine);
        source_switch_event_args on(1, true, SourceTypeMarine);
        tuner->handle_source_switch_event(&on);
        log.take();
        updates.take();
    }
    // Sets the level before reporting the event, because the event carries only a flag and the
    // value has to be in the driver by then.
    void Level(uint8_t level)
    {
        driver.level = level;
        driver.Report(TunerDriver::kEventLevel);
    }
    // Moves in 50 ms steps and runs the due callbacks after each, so a repeating timer can fire
    // many times within one call. A time that is not a multiple of 50 is rounded up.
    void Advance(uint32_t ms)
    {
        for (uint32_t done = 0; done < ms; done += 50) {
            g_now += 50;
            manager()->run_due();
        }
    }
    // Writes straight into the model, past the controller, so no update is posted and nothing is
    // sorted or checked for repeats. Callers pass channels in ascending order, as the controller
    // itself would keep them.
    void SetFavourites(const std::vector<int>& channels)
    {
        Element* list = models.favourites();
        for (size_t i = 0; i < channels.size(); ++i) {
            Element* e = list->GetChild(static_cast<int>(i));
            e->SetIntProperty("Channel", channels[i]);
            e->SetBoolProperty("Active", true);
            // Gives back the reference obtained with GetChild.
            e->Release();
        }
        // ActiveFav is the number of slots in use from the front of the list. Slots past it keep
        // whatever they held.
        list->SetIntProperty("ActiveFav", static_cast<int>(channels.size()));
    }
    // Reads back through the controller's own accessors, so the count it applies is tested along
    // with the channels.
    std::vector<int> Favourites()
    {
        std::vector<int> v;
        for (int i = 0; i < tuner->FavouriteCount(); ++i)
            v.push_back(tuner->FavouriteChannel(i));
        return v;
    }
    // Only the calls that match one of the prefixes.
    static Calls Only(const Calls& calls, const std::vector<std::string>& prefixes)
    {
        Calls out;
        for (const std::string& c : calls) {
            for (const std::string& p : prefixes) {
                // Compares only the start of the call, so "SetBand" matches whatever its arguments
                // are.
                if (c.compare(0, p.size(), p) == 0) {
                    out.push_back(c);
                    // Without the break, a call matching two prefixes would be listed twice.
                    break;
                }
            }
        }
        return out;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: the models need the root, the driver and the mutes write to the log, and the
    // controller uses nearly all of them, so it comes last.
    os::global_lock_guard lock;
    test::TempRoot root;
    test::TunerModels models { root };
    test::FakeConfig config;
    test::CallLog log;
    test::FakeTunerDriver driver { log };
    test::FakeMutes audio { log };
    Updates updates;
    std::unique_ptr<TunerController> tuner;
};

TEST_F(TunerControllerTest, TuneChecksTheUsaGridClampsAndMutesAroundTheChange)
{
    struct Case {
        TunerDriver::Band band;
        TunerDriver::Region region;
        uint32_t asked;
        uint32_t tuned;
    };
    // In the USA an FM frequency must lie a whole number of 200 kHz steps from 87.5 MHz. 98.1 MHz
    // is 53 steps up and is kept, while 98.0 is 52.5 steps and falls to the bottom of the band,
    // not to the nearest channel. 108.1 is on the grid but too high, so it is clamped to 107.9. AM
    // in the USA has a 10 kHz grid from 530 kHz. Europe is only clamped here, so 98.105 passes.
    const Case cases[] = {
        { TunerDriver::BandFM, TunerDriver::RegionUSA, 98000000, 87500000 },
        // Its 100 kHz digit is odd, but it is off the 200 kHz grid.
        { TunerDriver::BandFM, TunerDriver::RegionUSA, 98105000, 87500000 },
        { TunerDriver::BandFM, TunerDriver::RegionUSA, 98100000, 98100000 },
        { TunerDriver::BandFM, TunerDriver::RegionUSA, 107900000, 107900000 },
        { TunerDriver::BandFM, TunerDriver::RegionUSA, 108100000, 107900000 },
        { TunerDriver::BandFM, TunerDriver::RegionUSA, 87300000, 87500000 },
        { TunerDriver::BandFM, TunerDriver::RegionEurope, 98105000, 98105000 },
        { TunerDriver::BandFM, TunerDriver::RegionJapan, 95000000, 90000000 },
        { TunerDriver::BandAM, TunerDriver::RegionUSA, 1005000, 530000 },
        { TunerDriver::BandAM, TunerDriver::RegionUSA, 1000000, 1000000 },
        { TunerDriver::BandAM, TunerDriver::RegionEurope, 1701000, 1620000 },
        { TunerDriver::BandAM, TunerDriver::RegionEurope, 100000, 522000 },
        // Marine keeps its own limits.
        { TunerDriver::BandMarine, TunerDriver::RegionUSA, 98100000, 156025000 },
        { TunerDriver::BandMarine, TunerDriver::RegionUSA, 170000000, 163275000 },
        { TunerDriver::BandMarine, TunerDriver::RegionUSA, 156800000, 156800000 },
    };
    Make(TunerDriver::BandFM);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked));
        driver.band = c.band;
        driver.region = c.region;
        tuner->Tune(c.asked);
        // The mute must be in place, with 16 ms for it to settle, before the frequency changes. In
        // the mute calls 1 is muted and 2 is open.
        EXPECT_EQ(Only(log.take(), { "tuner mute", "sleep", "SetFrequency" }),
            Calls({ "tuner mute 1", "sleep 16", "SetFrequency " + std::to_string(c.tuned), "tuner mute 2" }));
    }
}

TEST_F(TunerControllerTest, StepsWrapAtTheBandEnds)
{
    Make(TunerDriver::BandFM);
    driver.region = TunerDriver::RegionUSA;
    // The step starts from the frequency the driver holds, so setting it here is enough to begin
    // at the top of the band. The last step down, from 107.9 to 107.7, shows the 200 kHz step away
    // from the ends.
    driver.hz = 107900000;
    tuner->StepUp();
    EXPECT_EQ(driver.hz, 87500000u);
    tuner->StepDown();
    EXPECT_EQ(driver.hz, 107900000u);
    tuner->StepDown();
    EXPECT_EQ(driver.hz, 107700000u);
}

TEST_F(TunerControllerTest, MarineStepsFollowThePlanAndIgnoreNonChannels)
{
    struct Case {
        int plan;
        int from;
        bool up;
        int to; // 0: ignored, nothing tuned
    };
    // Channels run from 1 to 28 and from 60 to 98, less those the plan lacks. Up from 0, 99 or 255
    // enters at channel 1, and down from 99 enters at 98. Other starting points that are not
    // channels, such as 29, 45 or 100, tune nothing.
    const Case cases[] = {
        { 0, 28, true, 61 }, // USA has no 60
        { 1, 28, true, 60 },
        { 1, 98, true, 1 },
        { 1, 1, false, 98 },
        { 1, 60, false, 28 },
        { 0, 63, false, 61 }, // USA has no 62
        { 0, 1, true, 3 }, // nor 2
        { 0, 0, true, 1 },
        { 0, 99, true, 1 },
        { 0, 255, true, 1 },
        { 0, 99, false, 98 },
        { 0, 0, false, 0 },
        { 0, 100, false, 0 },
        { 0, 255, false, 0 },
        { 0, 29, true, 0 },
        { 0, 45, false, 0 },
        { 0, 59, true, 0 },
    };
    SelectMarine();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.plan) + ": " + std::to_string(c.from) + (c.up ? " up" : " down"));
        // Changing the plan can itself change the channel, so the current channel is read and the
        // log emptied only after it.
        tuner->UpdateMarineRegion(c.plan);
        int before = tuner->GetCurrentChannel();
        log.take();
        if (c.up)
            tuner->MarineUp(c.from);
        else
            tuner->MarineDown(c.from);
        Calls calls = log.take();
        // Stops the test here if nothing was logged, since the next line reads the first call.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "marine mute 1") << "muted first, whatever follows";
        if (c.to) {
            EXPECT_EQ(tuner->GetCurrentChannel(), c.to);
            // The plan table is in kHz and the driver in Hz: channel 16 is 156800 kHz, or
            // 156800000 Hz.
            EXPECT_EQ(driver.hz, marine::khz(marine::plan_of(c.plan), c.to) * 1000);
            EXPECT_EQ(models.setting("SettingCurrentMarine"), c.to);
        } else {
            EXPECT_EQ(Only(calls, { "SetFrequency" }), Calls());
            EXPECT_EQ(tuner->GetCurrentChannel(), before);
        }
    }
}

TEST_F(TunerControllerTest, SquelchMutesAtOrBelowAndOpensAboveWithAHoldForHighSquelch)
{
    struct Case {
        uint8_t squelch;
        std::vector<uint8_t> levels;
        std::vector<int> muted_after; // 1 muted, 0 not, after each level
    };
    // Up to a squelch of 139, one level above it opens the sound: 140 does so at once. From 140
    // on, three levels above it in a row are needed: after 100, the levels 141 and 141 stay muted
    // and the third 141 opens. Closing has no such delay.
    const Case cases[] = {
        { 60, { 60, 61, 60, 59 }, { 1, 0, 1, 1 } },
        { 139, { 100, 140 }, { 1, 0 } },
        { 140, { 100, 141, 141, 141 }, { 1, 1, 1, 0 } },
        // The third in a row: a level back at the squelch starts the count again.
        { 140, { 100, 141, 141, 140, 141, 141, 141 }, { 1, 1, 1, 1, 1, 1, 0 } },
        { 0, { 0, 1 }, { 1, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.squelch));
        // A fresh controller for each case, so no count of high levels carries over from the case
        // before.
        SelectMarine();
        tuner->SetSquelch(c.squelch);
        EXPECT_EQ(updates.take(), Codes({ 48 }));
        EXPECT_EQ(models.setting("SettingSquelch"), c.squelch);
        for (size_t i = 0; i < c.levels.size(); ++i) {
            Level(c.levels[i]);
            EXPECT_EQ(tuner->IsMarineMuted(), c.muted_after[i] == 1)
                << "level " << int(c.levels[i]) << " #" << i;
            // The controller's own flag and the mute last sent to the audio side must agree: 1 is
            // muted, 2 is open.
            EXPECT_EQ(audio.marine, c.muted_after[i] == 1 ? 1 : 2);
        }
    }
}

TEST_F(TunerControllerTest, SquelchSetAgainstTheCurrentLevel)
{
    SelectMarine();
    Level(80);
    ASSERT_FALSE(tuner->IsMarineMuted());
    // No level is reported after this, so the new squelch has to be applied at once to the last
    // known level. 80 against 80 closes, 80 against 79 opens.
    tuner->SetSquelch(80);
    EXPECT_TRUE(tuner->IsMarineMuted()) << "at the squelch is closed";
    tuner->SetSquelch(79);
    EXPECT_FALSE(tuner->IsMarineMuted());
}

TEST_F(TunerControllerTest, StatusUpdatesForChangesOfMoreThanFiveAndOnceASecond)
{
    Make(TunerDriver::BandFM);
    source_switch_event_args on(1, true, SourceTypeFM);
    tuner->handle_source_switch_event(&on);
    // Posts a status at level 50, which becomes the value later levels are compared with.
    Level(50);
    updates.take();
    struct Step {
        uint8_t level;
        uint32_t after_ms;
        Codes codes;
    };
    // The comparison is with the last posted level, not the last received one. 55 and 45 are each
    // 5 away from 50 and stay quiet, though they differ by 10 from each other. 56 is 6 away and is
    // posted. The repeat needs more than 1000 ms: 100 + 900 is not enough, and 1 ms more is. 52 is
    // then only 4 away from 56.
    const Step steps[] = {
        { 55, 100, {} },
        { 45, 100, {} },
        { 56, 100, { 14 } },
        { 56, 100, {} },
        { 56, 900, {} }, // a second exactly since the last
        { 56, 1, { 14 } }, // the repeat while selected
        { 52, 100, {} },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.level));
        // Moves the clock without running callbacks, so any update comes from the level report and
        // not from a timer.
        g_now += s.after_ms;
        Level(s.level);
        EXPECT_EQ(updates.take(), s.codes);
    }
}

TEST_F(TunerControllerTest, ASeekThatStartsOrEndsPostsTheStatus)
{
    Make(TunerDriver::BandFM);
    // An event with no flags still makes the controller look at the driver. This first one settles
    // the known state before the seek begins.
    driver.Report(0);
    updates.take();
    driver.scanning = true;
    driver.Report(0);
    EXPECT_EQ(updates.take(), Codes({ 14 }));
    // The seek is still running, so nothing has changed and nothing is posted.
    driver.Report(0);
    EXPECT_EQ(updates.take(), Codes());
    driver.scanning = false;
    driver.Report(TunerDriver::kEventSeekEnded);
    EXPECT_EQ(updates.take(), Codes({ 14 }));
}

TEST_F(TunerControllerTest, FrequencyAndBandChangesAreSavedExceptWhileSeeking)
{
    Make(TunerDriver::BandFM);
    driver.hz = 99500000;
    driver.Report(TunerDriver::kEventFrequency);
    EXPECT_EQ(models.setting("SettingCurrentFreqFM"), 99500000);
    EXPECT_EQ(updates.take(), Codes({ 14 }));
    driver.scanning = true;
    driver.hz = 99700000;
    // The frequencies passed during a seek are not stored, so the setting stays at 99.5 MHz.
    driver.Report(TunerDriver::kEventFrequency);
    EXPECT_EQ(models.setting("SettingCurrentFreqFM"), 99500000);
    driver.scanning = false;
    driver.hz = 99900000;
    // Both flags arrive in one report with the seek already over, so the frequency it stopped at
    // is stored.
    driver.Report(TunerDriver::kEventSeekEnded | TunerDriver::kEventFrequency);
    EXPECT_EQ(models.setting("SettingCurrentFreqFM"), 99900000);
    // A band change needs no flag of its own: the frequency event stores the new band too, and the
    // frequency goes to the setting for AM.
    driver.band = TunerDriver::BandAM;
    driver.hz = 1000000;
    driver.Report(TunerDriver::kEventFrequency);
    EXPECT_EQ(models.setting("SettingBand"), 2);
    EXPECT_EQ(models.setting("SettingCurrentFreqAM"), 1000000);
}

TEST_F(TunerControllerTest, FavouritesInsertSortedRefuseRepeatsAndASixteenth)
{
    Make(TunerDriver::BandMarine);
    tuner->SaveChannelAsFavorite(16);
    tuner->SaveChannelAsFavorite(9);
    tuner->SaveChannelAsFavorite(72);
    tuner->SaveChannelAsFavorite(22);
    EXPECT_EQ(Favourites(), std::vector<int>({ 9, 16, 22, 72 }));
    // 56 is posted for each favourite added, 57 for a repeat and 65 when the list is full. A
    // channel that is not in the plan is refused without a code.
    EXPECT_EQ(updates.take(), Codes({ 56, 56, 56, 56 }));
    tuner->SaveChannelAsFavorite(16);
    EXPECT_EQ(updates.take(), Codes({ 57 }));
    // No non-channel and no channel the plan lacks.
    tuner->SaveChannelAsFavorite(40);
    tuner->SaveChannelAsFavorite(2);
    tuner->SaveChannelAsFavorite(200);
    EXPECT_EQ(updates.take(), Codes());
    // Eleven more channels on top of the four already there fill all fifteen slots.
    for (int c : { 1, 3, 5, 6, 7, 8, 10, 11, 12, 13, 14 })
        tuner->SaveChannelAsFavorite(static_cast<uint8_t>(c));
    EXPECT_EQ(tuner->FavouriteCount(), 15);
    updates.take();
    tuner->SaveChannelAsFavorite(15);
    EXPECT_EQ(updates.take(), Codes({ 65 }));
    EXPECT_EQ(tuner->FavouriteCount(), 15);
    // A refused channel must not push out the last entry: 15 would sort before 72, and 72 is still
    // at the end.
    EXPECT_EQ(Favourites().back(), 72);
}

TEST_F(TunerControllerTest, RemovingOneOfTwoEndsFavouriteModeAndScan)
{
    SelectMarine();
    tuner->SaveChannelAsFavorite(16);
    EXPECT_FALSE(tuner->SetMarineFavMode(true)) << "one favourite is too few";
    EXPECT_FALSE(tuner->SetMarineScan(true));
    // The 56 comes from saving channel 16. The two refusals together post a single 64.
    EXPECT_EQ(updates.take(), Codes({ 56, 64 }));
    tuner->SaveChannelAsFavorite(9);
    ASSERT_TRUE(tuner->SetMarineFavMode(true));
    ASSERT_TRUE(tuner->SetMarineScan(true));
    updates.take();
    // One favourite is left, fewer than the two that favourite mode and scan need, so both end and
    // each posts its code.
    tuner->RemoveFavorite(16);
    EXPECT_EQ(updates.take(), Codes({ 52, 51 }));
    EXPECT_FALSE(tuner->GetFavouriteMode());
    EXPECT_FALSE(tuner->GetMarineScan());
    EXPECT_EQ(tuner->GetFavouriteIndex(), -1);
    EXPECT_EQ(Favourites(), std::vector<int>({ 9 }));
    // Starts as true so that a read that fails to fill it in also fails the check.
    bool stored = true;
    models.tuner_setting()->GetBoolProperty("SettingFavourite", &stored);
    EXPECT_FALSE(stored);
    // Long enough for two moves if the scan were still running, as it moves on after 500 ms below
    // the squelch.
    Advance(1000);
    EXPECT_EQ(Only(log.take(), { "SetFrequency" }), Calls()) << "the scan timer is stopped";
}

TEST_F(TunerControllerTest, FavouriteModeStepsThroughFavouritesAndWrapsFromNone)
{
    SelectMarine();
    SetFavourites({ 9, 16, 72 });
    ASSERT_TRUE(tuner->SetMarineFavMode(true));
    // Turning the mode on does not look up the current channel, although 16 is in the list. Down
    // therefore goes to the last favourite, 72, and not to 9, the one before 16.
    EXPECT_EQ(tuner->GetFavouriteIndex(), -1);
    tuner->MarineDown(16);
    EXPECT_EQ(tuner->GetCurrentChannel(), 72) << "down from no favourite: the last";
    tuner->MarineUp(72);
    EXPECT_EQ(tuner->GetCurrentChannel(), 9);
    tuner->MarineUp(9);
    tuner->MarineUp(16);
    EXPECT_EQ(tuner->GetCurrentChannel(), 72);
    // Favourite mode with none active steps channels.
    models.favourites()->SetIntProperty("ActiveFav", 0);
    tuner->MarineUp(72);
    EXPECT_EQ(tuner->GetCurrentChannel(), 73);
    tuner->ClearAllFavorites();
    EXPECT_EQ(tuner->FavouriteCount(), 0);
    EXPECT_FALSE(tuner->GetFavouriteMode());
}

TEST_F(TunerControllerTest, AnActiveFavCountBeyondTheListIsHarmless)
{
    Make(TunerDriver::BandMarine);
    // The stored count is outside the controller's control, so it must be held to the fifteen
    // slots that exist. Every loop over the favourites depends on that.
    models.favourites()->SetIntProperty("ActiveFav", 200);
    EXPECT_EQ(tuner->FavouriteCount(), 15);
    ASSERT_TRUE(tuner->SetMarineFavMode(true));
    // More steps than there are slots, so that an index running past the end would show.
    for (int i = 0; i < 20; ++i)
        tuner->MarineUp(16);
    tuner->SaveChannelAsFavorite(16);
    EXPECT_EQ(updates.take().back(), 65u);
    tuner->RemoveFavorite(0);
}

TEST_F(TunerControllerTest, WithoutTheFavouritesElementFavouriteOperationsRefuse)
{
    // The controller is never given the favourites list here. Each operation has to refuse by
    // itself, and without posting a code.
    Make(TunerDriver::BandMarine, false);
    tuner->SaveChannelAsFavorite(16);
    EXPECT_FALSE(tuner->SetMarineFavMode(true));
    EXPECT_FALSE(tuner->SetMarineScan(true));
    tuner->RemoveFavorite(16);
    tuner->ClearAllFavorites();
    EXPECT_EQ(updates.take(), Codes());
    EXPECT_FALSE(tuner->GetMarineScan());
}

TEST_F(TunerControllerTest, ScanStaysAtOrAboveTheSquelchAndMovesAfterFiveTicksBelow)
{
    SelectMarine();
    tuner->SetSquelch(60);
    SetFavourites({ 9, 16, 72 });
    Level(70);
    ASSERT_TRUE(tuner->SetMarineScan(true));
    EXPECT_EQ(tuner->GetFavouriteIndex(), 1) << "channel 16 is a favourite";
    log.take();
    // Exactly at the squelch the sound is muted, but the level does not count as below it. The
    // scan therefore stays through the ten ticks that follow.
    Level(60);
    ASSERT_TRUE(tuner->IsMarineMuted());
    Advance(1000);
    EXPECT_EQ(tuner->GetCurrentChannel(), 16) << "at the squelch it stays";
    EXPECT_TRUE(tuner->IsMarineMuted()) << "and stays closed: no unmute on the scan tick";
    EXPECT_EQ(Only(log.take(), { "marine mute 2" }), Calls());
    Level(59);
    // A scan tick comes every 100 ms, so this is four ticks below the squelch, one short of a
    // move. The next 100 ms bring the fifth.
    Advance(400);
    EXPECT_EQ(tuner->GetCurrentChannel(), 16);
    Advance(100);
    EXPECT_EQ(tuner->GetCurrentChannel(), 72);
    // The count starts again after a move, so the level that is still 59 takes another five ticks
    // to leave channel 72.
    Advance(500);
    EXPECT_EQ(tuner->GetCurrentChannel(), 9) << "wraps";
    EXPECT_EQ(models.setting("SettingCurrentMarine"), 16) << "not persisted while scanning";
    Level(90);
    Advance(100);
    EXPECT_FALSE(tuner->IsMarineMuted());
    // A channel key ends the scan.
    tuner->MarineUp(9);
    EXPECT_FALSE(tuner->GetMarineScan());
    EXPECT_EQ(tuner->GetCurrentChannel(), 9);
}

TEST_F(TunerControllerTest, AResetReinitialisesAfter3sRetriesAndKeepsTheClientsMute)
{
    struct Case {
        int client_mute;
        bool selected;
    };
    // A client that muted the sound before the reset must find it muted afterwards, and one that
    // left it open must find it open. A tuner that is not the current source must not be activated
    // by the recovery.
    for (Case c : { Case { 2, true }, Case { 1, true }, Case { 2, false } }) {
        SCOPED_TRACE(std::to_string(c.client_mute) + (c.selected ? " selected" : ""));
        Make(TunerDriver::BandFM);
        if (c.selected) {
            source_switch_event_args on(1, true, SourceTypeFM);
            tuner->handle_source_switch_event(&on);
        }
        audio.master = c.client_mute;
        driver.fail_reinit = true;
        driver.active = false; // the driver deactivates itself on a reset
        driver.Report(TunerDriver::kEventReset);
        // A second reset while the first is pending must not add a second attempt: exactly one is
        // counted at 3000 ms.
        driver.Report(TunerDriver::kEventReset);
        log.take();
        Advance(2950);
        EXPECT_EQ(driver.reinits, 0);
        Advance(50);
        EXPECT_EQ(driver.reinits, 1);
        // The sound stays muted while the tuner is not working, through each failed attempt, and
        // goes back to the client's value only after a success.
        EXPECT_EQ(audio.master, 1);
        Advance(3000);
        EXPECT_EQ(driver.reinits, 2) << "retried";
        EXPECT_EQ(audio.master, 1);
        driver.fail_reinit = false;
        driver.band = TunerDriver::BandNone; // what a reset tuner may report
        Advance(3000);
        EXPECT_EQ(driver.reinits, 3);
        Calls calls = log.take();
        // The driver now reports no band, so the controller has to use the band it remembered from
        // before the reset.
        EXPECT_EQ(Only(calls, { "SetBand" }), Calls({ "SetBand 1 87500000" })) << "the last band seen";
        EXPECT_EQ(audio.master, c.client_mute);
        EXPECT_EQ(driver.active, c.selected);
        // Two more retry periods pass without another attempt, so success ends the retries.
        Advance(6000);
        EXPECT_EQ(driver.reinits, 3);
        // The driver outlives the controller that Make replaces, so its counter has to be cleared
        // for the next case.
        driver.reinits = 0;
    }
}

TEST_F(TunerControllerTest, StoredAlignmentValuesAreWrittenForTheBand)
{
    struct Case {
        int fm, am;
        TunerDriver::Band band;
        Calls calls;
    };
    // 7419106 is 0x007134E2, written unchanged for FM and marine. For AM the lowest bit is set as
    // well, giving 0x007134E3, and that word is the same whether the stored AM value is 37050 or
    // 5. Stored zeros write nothing, nor does a call with no band.
    const std::vector<Case> cases = {
        { 7419106, 37050, TunerDriver::BandFM, { "SetAlignment 1 0x007134E2" } },
        { 7419106, 37050, TunerDriver::BandMarine, { "SetAlignment 1 0x007134E2" } },
        { 7419106, 37050, TunerDriver::BandAM, { "SetAlignment 1 0x007134E3" } },
        { 7419106, 5, TunerDriver::BandAM, { "SetAlignment 1 0x007134E3" } },
        { 0, 0, TunerDriver::BandAM, {} },
        { 0, 0, TunerDriver::BandFM, {} },
        { 7419106, 37050, TunerDriver::BandNone, {} },
    };
    Make(TunerDriver::BandFM);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.band));
        test::FakeConfig::values() = { { "TDY_0_FM", c.fm }, { "TDX_80_AM", c.am } };
        tuner->LoadTunerParamsForBand(c.band);
        EXPECT_EQ(log.take(), c.calls);
    }
}

TEST_F(TunerControllerTest, AlignmentMeasuresStoresAndTunesTheMinimum)
{
    Make(TunerDriver::BandFM);
    driver.measurement = 1000;
    EXPECT_TRUE(tuner->Align());
    // The whole sequence is compared, including the waits, because each step relies on the one
    // before having settled. 0x00015B12 is 88850, the frequency of the SetBand call in kHz.
    // 0x007134E0 is 7419104, the same value that is stored for FM below.
    EXPECT_EQ(log.take(),
        Calls({ "Reinitialise", "sleep 100", "SetBand 1 88850000", "sleep 100", "SetAlignment 3 0x00015B12",
            "sleep 500", "GetAlignment 0", "SetAlignment 1 0x007134E0", "tuner mute 1", "sleep 16",
            "SetFrequency 87500000", "tuner mute 2" }));
    EXPECT_EQ(test::FakeConfig::values()["TDY_0_FM"], 7419104);
    EXPECT_EQ(test::FakeConfig::values()["TDX_80_AM"], 37050);
    EXPECT_EQ(updates.take().back(), 72u);

    // A failed measurement stores nothing.
    test::FakeConfig::values() = { { "TDY_0_FM", 11 }, { "TDX_80_AM", 12 } };
    // The values 11 and 12 were put in just before, so a write of any result, even a zero, would
    // show.
    driver.fail_measurement = true;
    EXPECT_FALSE(tuner->Align());
    EXPECT_EQ(test::FakeConfig::values()["TDY_0_FM"], 11);
    EXPECT_EQ(test::FakeConfig::values()["TDX_80_AM"], 12);
    EXPECT_EQ(updates.take().back(), 73u);
}

TEST_F(TunerControllerTest, SourceSwitchesSelectTheBandAndActivate)
{
    Make(TunerDriver::BandFM);
    source_switch_event_args marine_on(1, true, SourceTypeMarine);
    tuner->handle_source_switch_event(&marine_on);
    EXPECT_EQ(updates.take(), Codes({ 22 }));
    Calls calls = log.take();
    // The marine mute comes before the activation, so no noise is let through before the squelch
    // has seen a level.
    EXPECT_EQ(Only(calls, { "SetBand", "marine mute", "Activate" }),
        Calls({ "SetBand 3 156800000", "marine mute 1", "Activate" }));
    source_switch_event_args marine_off(1, false, SourceTypeMarine);
    tuner->handle_source_switch_event(&marine_off);
    EXPECT_EQ(Only(log.take(), { "Deactivate" }), Calls({ "Deactivate" }));
    source_switch_event_args am_on(2, true, SourceTypeAM);
    tuner->handle_source_switch_event(&am_on);
    EXPECT_EQ(updates.take(), Codes({ 29 }));
    EXPECT_EQ(Only(log.take(), { "SetBand", "Activate" }), Calls({ "SetBand 2 530000", "Activate" }));
    source_switch_event_args usb_on(3, true, SourceTypeUSB);
    // No message that AM is off comes first. A switch to a source the tuner doesn't serve is
    // enough to deactivate it.
    tuner->handle_source_switch_event(&usb_on);
    EXPECT_EQ(Only(log.take(), { "Deactivate" }), Calls({ "Deactivate" }));

    // Powered off: selected, but nothing plays until power comes.
    tuner->OnPowerState(2);
    source_switch_event_args fm_on(4, true, SourceTypeFM);
    tuner->handle_source_switch_event(&fm_on);
    EXPECT_EQ(Only(log.take(), { "SetBand", "Activate" }), Calls());
    tuner->OnPowerState(1);
    EXPECT_EQ(Only(log.take(), { "SetBand", "Activate", "SetFrequency" }),
        Calls({ "SetBand 2 530000", "Activate", "SetFrequency 530000" }));
}

TEST_F(TunerControllerTest, RegionAndPlanUpdatesPersistAndPost)
{
    Make(TunerDriver::BandAM);
    tuner->UpdateRegion(TunerDriver::RegionEurope);
    EXPECT_EQ(models.setting("SettingCurrentFreqFM"), 87500000);
    EXPECT_EQ(models.setting("SettingCurrentFreqAM"), 522000);
    EXPECT_EQ(models.setting("SettingTunerRegion"), 1);
    // The new region moves the AM frequency to 522 kHz, the bottom of the European band, and both
    // bands' frequencies are stored, not only the one in use.
    EXPECT_EQ(updates.take(), Codes({ 14, 67 }));
    // 5 is not a plan. It is replaced by 1, and the replaced value is what gets stored, so the
    // setting never holds the bad number.
    tuner->UpdateMarineRegion(5);
    EXPECT_EQ(tuner->GetMarinePlan(), 1);
    EXPECT_EQ(models.setting("SettingMarineRegion"), 1);
    EXPECT_EQ(models.setting("SettingCurrentMarine"), 1);
    EXPECT_EQ(updates.take(), Codes({ 53 }));
}

TEST_F(TunerControllerTest, StoredStartValuesAreChecked)
{
    Element* s = models.tuner_setting();
    // Set before Make, since the controller checks the stored channel as it starts. 45 is no
    // channel, so 1 is used and also written back.
    s->SetIntProperty("SettingCurrentMarine", 45);
    Make(TunerDriver::BandMarine);
    EXPECT_EQ(tuner->GetCurrentChannel(), 1);
    EXPECT_EQ(models.setting("SettingCurrentMarine"), 1);

    struct Case {
        int band, region;
        TunerController::Start want;
    };
    // Band and region are checked separately, so a bad one falls back to FM or the USA without
    // discarding the other: band 7 with region 1 still gives Europe, and region 9 with band 3
    // still gives marine.
    const Case cases[] = {
        { 2, 1, { 530000, TunerDriver::RegionEurope, TunerDriver::BandAM } },
        { 7, 1, { 87500000, TunerDriver::RegionEurope, TunerDriver::BandFM } },
        { 3, 9, { 156800000, TunerDriver::RegionUSA, TunerDriver::BandMarine } },
        { 0, -1, { 87500000, TunerDriver::RegionUSA, TunerDriver::BandFM } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.band) + "/" + std::to_string(c.region));
        s->SetIntProperty("SettingBand", c.band);
        s->SetIntProperty("SettingTunerRegion", c.region);
        // Made anew for each case, so a complaint from an earlier case can't satisfy this one.
        test::StderrCapture err;
        TunerController::Start got = TunerController::ReadStart(models.settings.get());
        EXPECT_EQ(got.hz, c.want.hz);
        EXPECT_EQ(got.region, c.want.region);
        EXPECT_EQ(got.band, c.want.band);
        // Bands 1 to 3 and regions 0 to 3 are known. A message is required for anything else and
        // must be absent for good values.
        bool bad = c.band < 1 || c.band > 3 || c.region < 0 || c.region > 3;
        EXPECT_EQ(err.contains("unknown"), bad);
    }
}

TEST(TunerControllerNoDriver, EverythingIsANoOpAndTheRegionIsThree)
{
    test::CallLog log;
    test::FakeMutes audio(log);
    // Both the driver and the settings are null here, so every method has to check before using
    // them.
    TunerController tuner(nullptr, nullptr, &audio);
    tuner.Tune(98100000);
    tuner.MarineUp(16);
    tuner.SetSquelch(10);
    tuner.UpdateRegion(TunerDriver::RegionEurope);
    EXPECT_FALSE(tuner.Align());
    source_switch_event_args on(1, true, SourceTypeFM);
    tuner.handle_source_switch_event(&on);
    // Without a driver the region is always 3, even after a request for Europe.
    EXPECT_EQ(tuner.GetRegion(), 3);
    // The mutes write to this log, so an empty log shows that even muting is skipped when there is
    // nothing to tune.
    EXPECT_TRUE(log.take().empty());
}

} // namespace
