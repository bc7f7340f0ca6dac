// The server's tuner part over the real controllers and the tuner driver,
// against the simulated tuner in the root: AM, FM and marine requests, the
// tuner settings, the update codes, the start-up burst's tuner part, and a
// unit without tuner.

#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/os.h"
#include "project/server/app_controller.h"
#include "project/server/app_model.h"
#include "project/server/audio_controller.h"
#include "project/server/tuner_controller.h"
#include "tests/drivers/linux_hx700/tuner_sim_process.h"
#include "tests/project/server/server_world.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace server_test {
namespace {

using Lines = std::vector<std::string>;

// The bare two-byte id with no fields behind it; sending it makes the server answer with its
// start-up burst.
const Bytes kStartup = { 0x1A, 0x00 };

// Wraps a 32-bit value as a set-setting request. In the answers such a value shows as four bytes,
// lowest first: 1 reads "1:01000000".
Bytes SetSetting(uint32_t id, uint32_t value)
{
    return SettingRequest(tov::CLIENT_SET_SETTING, id, tov::SETTING_TYPE_U32, U32(value));
}

// Handed to TunerController::SetSleep so that the controller's pauses take no real time. The tests
// set it before they build the World, so it already holds while the controllers are set up.
void NoSleep(unsigned int) { }

// Lines that start with prefix.
Lines Only(const Lines& lines, const std::string& prefix)
{
    // Order and repeats are kept, so a message sent twice shows up twice. An empty result is a
    // statement of its own: the tests compare with Lines() to show that no such message was sent.
    Lines out;
    for (const std::string& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    }
    return out;
}

// The lines of a burst from the first FM status on.
Lines TunerPart(const Lines& burst)
{
    // Without an FM status the search ends at burst.end() and the result is empty, which then
    // differs from the expected lines.
    auto fm = std::find_if(
        burst.begin(), burst.end(), [](const std::string& l) { return l.compare(0, 4, "800c") == 0; });
    return Lines(fm, burst.end());
}

// A root with its power manager and the tuner simulator running. Tests check ok before they use
// it, since the constructor cannot report a failure otherwise. The simulator is declared after the
// unit and so is destroyed before the root it works in.
struct TunerUnit {
    explicit TunerUnit(const std::string& edition = "standard")
        : unit(edition)
    {
        // The power manager is started only on a root that was laid out properly.
        ok = unit.ok() && unit.StartPowerManager();
        sim.reset(new test::TunerSimProcess(unit.root));
        ok = ok && sim->ok();
    }
    ServerRoot unit;
    std::unique_ptr<test::TunerSimProcess> sim;
    bool ok = false;
};

TEST(ServerTuner, StartupBurstCarriesTheTunerInBothEditions)
{
    struct Case {
        const char* edition;
        Lines tuner;
    };
    // The sxa burst lacks the marine lines: the status 801f, the squelch 8024, the favourite mode
    // 8029, the scan state 8027 and the plan setting 200019. The region setting 200018 closes both
    // lists.
    const Case cases[] = {
        { "standard",
            { "800c 2 87500000 0 \"\"", "8004 2 530000 0", "8020 512 0 0 0 0", "800d 0 0 0 0 0",
                "801f 0 16 0 \"\"", "8024 60", "8029 0", "8027 0", "804b 200019 1:00000000",
                "804b 200018 1:00000000" } },
        { "sxa",
            { "800c 2 87500000 0 \"\"", "8004 2 530000 0", "8020 512 0 0 0 0", "800d 0 0 0 0 0",
                "804b 200018 1:00000000" } },
    };
    // Each edition gets a root and simulator of its own, so nothing stored by one run reaches the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        TunerUnit t(c.edition);
        ASSERT_TRUE(t.ok);
        t.unit.InChild([&] {
            World w;
            ASSERT_NE(w.app->GetTunerController(), nullptr);
            // Compares complete lists, so an extra, missing or misplaced message fails.
            EXPECT_EQ(TunerPart(w.Request(kStartup)), c.tuner);
        });
    }
}

TEST(ServerTuner, UpdateCodesGiveTheTunerMessages)
{
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    t.unit.InChild([&] {
        World w;
        // Codes 56, 57, 64 and 65 send the same marine status and differ in its first field: 1, 4,
        // 2 and 8. Codes 72 and 73 report the alignment as one byte, 1 or 0.
        struct Case {
            uint32_t code;
            Lines sent;
        };
        // The driver starts on FM (the stored band).
        const Case cases[] = {
            { 12, { "800c 2 87500000 0 \"\"" } },
            { 14, { "800c 2 87500000 0 \"\"" } },
            { 29, { "8004 2 530000 0" } },
            { 30, { "800c 2 87500000 0 \"\"" } },
            { 31, { "8011 0 7 0 0", "8024 60" } },
            { 48, { "8024 60" } },
            { 51, { "8027 0" } },
            { 52, { "8029 0" } },
            { 53, { "804b 200019 1:00000000" } },
            { 56, { "801f 1 16 0 \"\"" } },
            { 57, { "801f 4 16 0 \"\"" } },
            { 64, { "801f 2 16 0 \"\"" } },
            { 65, { "801f 8 16 0 \"\"" } },
            { 67, { "804b 200018 1:00000000" } },
            { 72, { "804b 200010 2:01" } },
            { 73, { "804b 200010 2:00" } },
        };
        // The codes run in turn on one World. An update that changed the tuner's state would show
        // in the lines of the codes after it.
        for (const Case& c : cases)
            EXPECT_EQ(w.Update(c.code), c.sent) << "code " << c.code;
    });
}

TEST(ServerTuner, FmRequestsTuneSeekAndReport)
{
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    // The simulator counts in kHz and the requests in Hz: station 98100 is 98100000 in the
    // messages. The number behind the frequency is the signal level.
    ASSERT_EQ(t.sim->control("station 98100 55 ROCK FM"), "ok station 98100");
    ASSERT_EQ(t.sim->control("station 101300 40"), "ok station 101300");
    t.unit.InChild([&] {
        World w;
        // Power and the FM source come first; the tuner then belongs to the source that the
        // requests below address.
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { 1 }));
        // Control code 5 tunes straight to the frequency in the second field; code 1 further down
        // starts a seek.
        Lines sent = w.Request(Request(tov::CLIENT_FM_TUNER_CONTROL, { 5, 98100000 }));
        EXPECT_EQ(t.sim->control("status"), "ok freq=98100 band=1 region=0 level=55 scanning=0");
        // The first field of the FM status is 2 on a tuned station and 1 during a seek, as the two
        // statuses below show.
        EXPECT_EQ(Only(sent, "800c"), Lines({ "800c 2 98100000 55 \"\"" }));
        // A seek: seeking while the tuner sweeps, then the station it found.
        ASSERT_EQ(Only(w.Request(Request(tov::CLIENT_FM_TUNER_CONTROL, { 1, 0 })), "800c"), Lines());
        // The seek request itself brought no FM status. It comes from a timer, so the test moves
        // its clock on and runs the timers by hand instead of waiting.
        AdvanceClock(100);
        RunTimers();
        EXPECT_EQ(Only(w.Take(), "800c"), Lines({ "800c 1 98100000 55 \"\"" }));
        // Ends the simulated sweep on the other station that was set up, 101300 with level 40.
        ASSERT_EQ(t.sim->control("finish"), "ok freq=101300");
        AdvanceClock(100);
        RunTimers();
        EXPECT_EQ(Only(w.Take(), "800c"), Lines({ "800c 2 101300000 40 \"\"" }));
        // GetChildWithName hands out a reference, which the Release below gives back once the
        // property has been read.
        Element* s = w.model->GetSettingsModel()->GetChildWithName(
            w.model->GetSettingsModel()->GetRootElement(), "SettingTuner");
        int stored = 0;
        s->GetIntProperty("SettingCurrentFreqFM", &stored);
        s->Release();
        EXPECT_EQ(stored, 101300000) << "kept for the next start";
    });
}

TEST(ServerTuner, MarineChannelSquelchFavouritesAndScan)
{
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    // 156800 kHz is marine channel 16, the channel the controller starts on. Level 80 lies above
    // the default squelch of 60.
    ASSERT_EQ(t.sim->control("station 156800 80"), "ok station 156800");
    t.unit.InChild([&] {
        TunerController::SetSleep(NoSleep);
        World w;
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { 2 }));
        TunerController* tuner = w.app->GetTunerController();
        EXPECT_EQ(t.sim->control("status"), "ok freq=156800 band=3 region=0 level=80 scanning=0");
        // The squelch stays closed over the switch, until the tuner's next
        // report (at the latest its report once a second).
        EXPECT_TRUE(tuner->IsMarineMuted());
        // Four steps of 300 ms make 1200 ms, enough to pass the report that comes once a second.
        for (int i = 0; i < 4; ++i) {
            AdvanceClock(300);
            RunTimers();
        }
        EXPECT_FALSE(tuner->IsMarineMuted()) << "80 is above the squelch of 60";
        // Raising the squelch to 90 puts it above the level of 80. The output closes with the
        // request itself: no timer runs before the next check.
        EXPECT_EQ(w.Request(Request(tov::CLIENT_MARINE_TUNER_SET_SQUELCH, { 90 })), Lines({ "8024 90" }));
        EXPECT_TRUE(tuner->IsMarineMuted());
        // Channel 6 chosen directly, then up and down.
        w.Request(Request(tov::CLIENT_MARINE_TUNER_CONTROL, { 3, 6 }));
        // The first 15 characters are "ok freq=156300 ". The closing space belongs to the
        // comparison, so the number has to end there; the rest of the status is left out.
        EXPECT_EQ(t.sim->control("status").substr(0, 15), "ok freq=156300 ");
        // Codes 1 and 2 step up and down from the channel in the second field, not from the
        // current one: up from 6 gives 7, while down from 0 leaves the tuner on 7.
        w.Request(Request(tov::CLIENT_MARINE_TUNER_CONTROL, { 1, 6 }));
        EXPECT_EQ(tuner->GetCurrentChannel(), 7);
        w.Request(Request(tov::CLIENT_MARINE_TUNER_CONTROL, { 2, 0 }));
        EXPECT_EQ(tuner->GetCurrentChannel(), 7) << "down from 0 is no step";
        // Favourites: stored, again, too few to scan, then the scan.
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_MARINE_TUNER_STORE_FAV, { 16 })), "801f"),
            Lines({ "801f 1 7 0 \"\"" }));
        // The first field of 801f tells the outcome: 1 for stored, 4 for a channel already stored,
        // 2 for too few favourites to scan. The second field stays 7, the channel being received,
        // and not the favourite 16.
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_MARINE_TUNER_STORE_FAV, { 16 })), "801f"),
            Lines({ "801f 4 7 0 \"\"" }));
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_MARINE_TUNER_SCAN_ONOFF, { 1 })), "801f"),
            Lines({ "801f 2 7 0 \"\"" }));
        // The second favourite, which makes the scan below possible; with 16 alone it was refused.
        w.Request(Request(tov::CLIENT_MARINE_TUNER_STORE_FAV, { 9 }));
        EXPECT_EQ(w.Request(Request(tov::CLIENT_MARINE_TUNER_SET_FAV_MODE, { 1 })), Lines({ "8029 1" }));
        Lines scan = w.Request(Request(tov::CLIENT_MARINE_TUNER_SCAN_ONOFF, { 1 }));
        EXPECT_EQ(Only(scan, "8027"), Lines({ "8027 1" }));
        // Switching away stops the scan.
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_SET_SOURCE, { 1 })), "8027"), Lines({ "8027 0" }));
    });
}

// A switch to marine stores the marine mute first, and the switch's closing
// unmute leaves it: below the squelch the output stays closed.
TEST(ServerTuner, MarineBelowTheSquelchStaysClosedOverTheSwitch)
{
    // Follows the mute on both sides: the tuner controller decides from the level, and the audio
    // controller holds the resulting marine mute, where 1 is closed and 2 is open.
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    // Level 30 lies below the default squelch of 60.
    ASSERT_EQ(t.sim->control("station 156800 30"), "ok station 156800");
    t.unit.InChild([&] {
        World w;
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        // Turns the client's own mute off beforehand, so that a closed output can come only from
        // the marine mute.
        w.Request(Request(tov::CLIENT_SET_MUTE, { 2 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { 2 }));
        TunerController* tuner = w.app->GetTunerController();
        AudioController* audio = w.app->GetAudioController();
        // Five steps of 300 ms cover 1500 ms and so at least one of the tuner's once-a-second
        // reports. Checking after each step would catch an output that opens for a moment.
        for (int i = 0; i < 5; ++i) {
            AdvanceClock(300);
            RunTimers();
            EXPECT_TRUE(tuner->IsMarineMuted());
            EXPECT_EQ(audio->GetMarineMute(), 1);
        }
        EXPECT_EQ(audio->GetMute(), 2) << "the client's master mute is off";
        // Level 70 passes the squelch of 60; one step of the clock is enough for the change to
        // reach both controllers.
        t.sim->control("station 156800 70");
        AdvanceClock(300);
        RunTimers();
        EXPECT_FALSE(tuner->IsMarineMuted());
        EXPECT_EQ(audio->GetMarineMute(), 2);
    });
}

// The power controller tells the tuner: off stops RDS, on initialises the
// tuner again and tunes the source's frequency.
TEST(ServerTuner, PowerChangesReachTheTuner)
{
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    t.unit.InChild([&] {
        TunerController::SetSleep(NoSleep);
        World w;
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { 1 }));
        w.Request(Request(tov::CLIENT_FM_TUNER_CONTROL, { 5, 99100000 }));
        // Reading the requests also empties the list. The result is dropped here so that the next
        // reading holds only what switching off caused.
        t.sim->requests();
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 2 }));
        EXPECT_EQ(t.sim->requests(), "stop_rds");
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        const std::string on = t.sim->requests();
        // Position 0 matters: the initialisation has to come before the frequency is set, which
        // may follow anywhere behind it.
        EXPECT_EQ(on.compare(0, 4, "init"), 0) << on;
        EXPECT_NE(on.find("set_freq:99100"), std::string::npos) << on;
        // The frequency chosen before switching off is back, 99100000 Hz as 99100 kHz. The level
        // is 0 because no station was set up there.
        EXPECT_EQ(t.sim->control("status"), "ok freq=99100 band=1 region=0 level=0 scanning=0");
    });
}

TEST(ServerTuner, TunerSettingsRefuseValuesOutOfRange)
{
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    t.unit.InChild([&] {
        TunerController::SetSleep(NoSleep);
        World w;
        TunerController* tuner = w.app->GetTunerController();
        // A favourite to lose: its count tells below whether a plan was taken, as a change of plan
        // clears the favourites.
        tuner->SaveChannelAsFavorite(16);
        w.Take();
        // Regions run from 0 to 3, so 4 is refused without an answer and the region stays 0.
        EXPECT_EQ(w.Request(SetSetting(200018, 4)), Lines());
        EXPECT_EQ(tuner->GetRegion(), 0);
        EXPECT_EQ(Only(w.Request(SetSetting(200018, 1)), "804b"), Lines({ "804b 200018 1:01000000" }));
        // The accepted region reached the tuner itself and not just the stored setting.
        EXPECT_EQ(t.sim->control("status"), "ok freq=87500 band=1 region=1 level=0 scanning=0");
        EXPECT_EQ(w.Request(SetSetting(200019, 3)), Lines());
        EXPECT_EQ(tuner->FavouriteCount(), 1) << "a refused plan keeps the favourites";
        // Plan 2 is accepted where 3 was refused, and this time the favourite goes.
        EXPECT_EQ(Only(w.Request(SetSetting(200019, 2)), "804b"), Lines({ "804b 200019 1:02000000" }));
        EXPECT_EQ(tuner->FavouriteCount(), 0);
        // The alignment: byte 1 and the words stored; byte 0 on a failed measurement.
        t.sim->control("measure 1000");
        EXPECT_EQ(Only(w.Request(SetSetting(200010, 0)), "804b"), Lines({ "804b 200010 2:01" }));
        int fm = 0;
        int am = 0;
        EXPECT_TRUE(os::GetConfigParam("TDY_0_FM", &fm));
        EXPECT_TRUE(os::GetConfigParam("TDX_80_AM", &am));
        EXPECT_EQ(fm, 7419104);
        EXPECT_EQ(am, 37050);
        // Makes the simulated measurement fail, to show that the words stored by the good one
        // survive.
        t.sim->control("fail align_read");
        EXPECT_EQ(Only(w.Request(SetSetting(200010, 0)), "804b"), Lines({ "804b 200010 2:00" }));
        EXPECT_TRUE(os::GetConfigParam("TDY_0_FM", &fm));
        EXPECT_EQ(fm, 7419104);
    });
}

// The element at the path of titles below the model's root (references are
// given back at once: model elements live as long as their model).
Element* At(Base_Model* model, std::initializer_list<const char*> path)
{
    // A title that is not found turns e to null, and it stays null for the rest of the path. The
    // caller thus gets null for a break at any depth, and the root for an empty path.
    Element* e = model->GetRootElement();
    for (const char* name : path) {
        Element* child = e ? model->GetChildWithName(e, name) : nullptr;
        if (child)
            child->Release();
        e = child;
    }
    return e;
}

// A missing element, a missing property and an item that is off all give false, so only a true
// result proves that the item exists.
bool On(Element* e)
{
    bool on = false;
    return e && e->GetBoolProperty("itemon", &on) && on;
}

TEST(ServerTuner, MarineMenuItemsReachTheTuner)
{
    TunerUnit t;
    ASSERT_TRUE(t.ok);
    t.unit.InChild([&] {
        TunerController::SetSleep(NoSleep);
        World w;
        TunerController* tuner = w.app->GetTunerController();
        Base_Model* menu = w.model->GetMarineFavModel();
        ASSERT_NE(tuner, nullptr);
        ASSERT_EQ(tuner->GetCurrentChannel(), 16);
        // Selects an item as a user would. The assertion keeps a wrong path from reaching the
        // model as a null element.
        auto select = [&](Element* e) {
            ASSERT_NE(e, nullptr);
            menu->SelectEventOnElement(e);
        };
        // Store (the current channel), then a channel item and a favourite item.
        select(At(menu, { "Favourites", "Store Favourite" }));
        EXPECT_EQ(tuner->FavouriteCount(), 1);
        select(At(menu, { "Channels", "Ch 6" }));
        EXPECT_EQ(tuner->GetCurrentChannel(), 6);
        select(At(menu, { "Favourites", "Store Favourite" }));
        EXPECT_EQ(tuner->FavouriteCount(), 2);
        // Channel 16 was stored first but sorts behind 6, so it is entry 2.
        select(At(menu, { "Favourites", "Favourite Channels", "Favourite 2" }));
        EXPECT_EQ(tuner->GetCurrentChannel(), 16) << "favourites in channel order: 6, 16";
        // Removes channel 6 and moves 16 to the front. Menu entries count from 1 and
        // FavouriteChannel counts from 0, hence index 0 below.
        select(At(menu, { "Favourites", "Remove Favourite", "Remove 1" }));
        EXPECT_EQ(tuner->FavouriteCount(), 1);
        EXPECT_EQ(tuner->FavouriteChannel(0), 16);
        // Entry 2 is no longer active but still names 16: it does nothing,
        // neither tunes nor removes the live favourite.
        select(At(menu, { "Channels", "Ch 9" }));
        select(At(menu, { "Favourites", "Favourite Channels", "Favourite 2" }));
        EXPECT_EQ(tuner->GetCurrentChannel(), 9);
        select(At(menu, { "Favourites", "Remove Favourite", "Remove 2" }));
        EXPECT_EQ(tuner->FavouriteCount(), 1);
        // Their texts.
        bool enabled = false;
        bool on = false;
        // Room for both texts: "Channel 16" needs 11 characters with its terminator and the dashes
        // need 13.
        char text[16];
        ASSERT_TRUE(AppController::HandleDataItemID_Get(
            At(menu, { "Favourites", "Remove Favourite", "Remove 1" }), 200009, 0, &enabled, &on, text));
        EXPECT_STREQ(text, "Channel 16");
        // An entry without a favourite shows dashes, even though entry 2 held channel 16 before.
        ASSERT_TRUE(AppController::HandleDataItemID_Get(
            At(menu, { "Favourites", "Remove Favourite", "Remove 2" }), 200009, 0, &enabled, &on, text));
        EXPECT_STREQ(text, "     --     ");
        // The plan: favourite mode ends and the favourites go first.
        select(At(menu, { "Favourites", "Store Favourite" }));
        select(At(menu, { "Channels", "Ch 9" }));
        select(At(menu, { "Favourites", "Store Favourite" }));
        // Favourite mode is switched on with two favourites stored, 16 and 9, so that the change
        // of plan has both a mode to end and a list to clear.
        ASSERT_TRUE(tuner->SetMarineFavMode(true));
        select(At(menu, { "Marine Region", "INTERNATIONAL" }));
        EXPECT_EQ(tuner->GetMarinePlan(), 2);
        EXPECT_EQ(tuner->FavouriteCount(), 0);
        EXPECT_FALSE(tuner->GetFavouriteMode());
        // The tick has to move with the plan: set on the new item and gone from the other.
        EXPECT_TRUE(On(At(menu, { "Marine Region", "INTERNATIONAL" })));
        EXPECT_FALSE(On(At(menu, { "Marine Region", "USA" })));
        // Clear.
        select(At(menu, { "Favourites", "Store Favourite" }));
        // The store just before gives Clear something to remove; on an empty list the check would
        // prove nothing.
        select(At(menu, { "Favourites", "Clear Favourites" }));
        EXPECT_EQ(tuner->FavouriteCount(), 0);
    });
}

// The Sxa edition's region list ticks the item named after the tuner's
// region (its items are EUROPE, USA, JAPAN, Australasia), and selecting an
// item changes the region.
TEST(ServerTuner, RegionListFollowsTheTunersRegion)
{
    // Indexed by the tuner's region number, which is not the order of the menu: region 0 is USA,
    // while the list begins with EUROPE. The tick therefore has to be matched by name and not by
    // position.
    const char* const names[] = { "USA", "EUROPE", "JAPAN", "Australasia" };
    for (int region = 0; region < 4; ++region) {
        SCOPED_TRACE(region);
        // A fresh root for each region, because the region is read from the settings file when the
        // World is built.
        TunerUnit t("sxa");
        ASSERT_TRUE(t.ok);
        const std::string settings = t.unit.root.at("usr/hx700xmls/sxa_settings.xml");
        std::string xml = test::read_file(settings);
        const std::string from = "value=\"0\" name=\"SettingTunerRegion\"";
        // The replacement needs the exact text with both attributes in this order; if the file
        // were laid out differently, replace would throw on the missing position.
        ASSERT_NE(xml.find(from), std::string::npos);
        xml.replace(xml.find(from), from.size(),
            "value=\"" + std::to_string(region) + "\" name=\"SettingTunerRegion\"");
        // Written back before the World exists, so the controllers start with this region.
        test::write_file(settings, xml);
        t.unit.InChild([&] {
            World w;
            Base_Model* fm = w.model->GetFmModel();
            ASSERT_NE(fm, nullptr);
            ASSERT_EQ(w.app->GetTunerController()->GetRegion(), region);
            for (const char* name : names)
                EXPECT_EQ(On(At(fm, { "Tuner Settings", "Tuner Region", name })), name == names[region])
                    << name;
            // The next region, wrapping at the end: 1 follows 0, and 0 (USA) follows 3
            // (Australasia).
            const char* other = names[(region + 1) % 4];
            fm->SelectEventOnElement(At(fm, { "Tuner Settings", "Tuner Region", other }));
            EXPECT_EQ(w.app->GetTunerController()->GetRegion(), (region + 1) % 4);
            EXPECT_TRUE(On(At(fm, { "Tuner Settings", "Tuner Region", other })));
        });
    }
}

TEST(ServerTuner, WithoutATunerTheSourcesAreSelectedSilently)
{
    // A bare ServerRoot with neither power manager nor simulator, which leaves the application
    // without a tuner controller.
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        EXPECT_EQ(w.app->GetTunerController(), nullptr);
        // The source change is still confirmed, and that confirmation is the whole answer.
        EXPECT_EQ(w.Request(Request(tov::CLIENT_SET_SOURCE, { 0 })), Lines({ "8006 0 1" }));
        EXPECT_EQ(w.Request(Request(tov::CLIENT_FM_TUNER_CONTROL, { 5, 98100000 })), Lines());
        // Without a controller, setting the plan or starting the alignment is ignored and not
        // answered with an error.
        EXPECT_EQ(w.Request(SetSetting(200019, 1)), Lines());
        EXPECT_EQ(w.Request(SetSetting(200010, 0)), Lines());
        // Reading the region does get an answer: the bytes 03000000, which is 3.
        EXPECT_EQ(
            w.Request(Request(tov::CLIENT_GET_SETTING, { 200018 })), Lines({ "804b 200018 1:03000000" }));
    });
}

} // namespace
} // namespace server_test
