// Hx700Server's request handlers, update codes, start-up burst, heart beat
// and media-mount events, over the real controllers of a laid-out root (the
// audio processors' stand-in takes the register writes), driven one request
// or update at a time on the test's thread.

#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "project/server/app_controller.h"
#include "project/server/app_model.h"
#include "project/server/audio_controller.h"
#include "project/server/hx700_power_controller.h"
#include "project/server/menu_controller.h"
#include "project/server/mount_message.h"
#include "project/server/source_controller.h"
#include "tests/project/server/server_world.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace server_test {
namespace {

using Lines = std::vector<std::string>;

Bytes SetSource(uint8_t id)
{
    return Request(tov::CLIENT_SET_SOURCE, { id });
}

Bytes Goto(uint32_t index, uint8_t action, uint8_t menuId, uint8_t argument = 0)
{
    return Request(tov::CLIENT_GOTO_MENU, { index, action, argument, menuId });
}

Bytes ItemCount(uint8_t menuId)
{
    return Request(tov::CLIENT_GET_MENU_ITEM_COUNT, { menuId });
}

Bytes Item(uint32_t index, uint8_t menuId)
{
    return Request(tov::CLIENT_GET_MENU_ITEM, { index, menuId, 0 });
}

Bytes SetSetting(uint32_t id, uint8_t type, const Bytes& data)
{
    return SettingRequest(tov::CLIENT_SET_SETTING, id, type, data);
}

Bytes SetNv(uint32_t id, uint8_t type, const Bytes& data)
{
    return SettingRequest(tov::CLIENT_SET_NVSETTING, id, type, data);
}

Bytes GetSetting(uint32_t id)
{
    return Request(tov::CLIENT_GET_SETTING, { id });
}

const Bytes kStartup = { 0x1A, 0x00 };
const Bytes kVersion = { 0x01, 0x00 };

// The burst in its order: power, zones, sub limit, volume limits, volumes,
// balances, low pass, tone, source count, source, mute, USB (no media),
// iPod (none) and the tuner region (3: no tuner).
TEST(ServerHandlers, StartupBurstComesInItsOrderInBothEditions)
{
    struct Case {
        const char* edition;
        Lines burst;
    };
    const Case cases[] = {
        { "standard",
            { "8005 3", "8014 2", "8015 0 24", "8017 0 24", "8017 1 24", "8018 0 8", "8018 1 8", "800a 0 7",
                "800a 1 7", "800b 0 4", "8016 0 7 7", "8007 7", "8006 1 2", "8009 1", "8020 512 0 0 0 0",
                "800d 0 0 0 0 0", "804b 200018 1:03000000" } },
        { "sxa",
            { "8005 3", "8014 3", "8015 2 24", "8017 0 24", "8017 1 24", "8017 2 24", "8018 0 8", "8018 1 8",
                "8018 2 8", "800a 0 7", "800a 1 7", "800a 2 7", "800b 0 4", "8016 0 7 7", "8007 6",
                "8006 1 2", "8009 1", "8020 512 0 0 0 0", "800d 0 0 0 0 0", "804b 200018 1:03000000" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        ServerRoot unit(c.edition);
        ASSERT_TRUE(unit.ok());
        unit.InChild([&] {
            World w;
            EXPECT_EQ(w.Request(kStartup), c.burst);
        });
    }
}

// Every version request puts the menu back at its top; only the first
// unmutes the output.
TEST(ServerHandlers, VersionResetsTheMenuEveryTimeAndUnmutesOnlyOnce)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        EXPECT_EQ(w.Request(kVersion), (Lines { "8001 10 3281", "8009 2" }));
        // Into the marine source's favourites: a lower level.
        w.Request(SetSource(2));
        EXPECT_EQ(w.Request(Goto(0, 1, 7)), (Lines { "8011 0 1 0 7" }));
        EXPECT_EQ(w.Request(Goto(0, 2, 7)), (Lines { "8011 0 2 0 7" }));
        EXPECT_EQ(w.Request(kVersion), (Lines { "8001 10 3281" }));
        // Back at the top, back closes the menu.
        EXPECT_EQ(w.Request(Goto(0, 3, 7)), (Lines { "8011 0 4 0 7" }));
        EXPECT_EQ(w.app->GetAudioController()->GetMute(), 2);
    });
}

TEST(ServerHandlers, SetSourceKeepsTheClientsMuteAndIgnoresUnknownIds)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        AudioController* audio = w.app->GetAudioController();
        w.Request(kVersion); // unmuted
        // An unknown id: nothing at all, not even a mute.
        EXPECT_EQ(w.Request(SetSource(99)), Lines {});
        EXPECT_EQ(audio->GetMute(), 2);
        // Unmuted before: unmuted after, on the new source (stored).
        EXPECT_EQ(w.Request(SetSource(5)), (Lines { "8006 5 4" }));
        EXPECT_EQ(audio->GetMute(), 2);
        EXPECT_EQ(w.app->GetSourceController()->GetCurrentSourceId(), 5);
        // Muted by the client: still muted after the switch.
        EXPECT_EQ(w.Request(Request(tov::CLIENT_SET_MUTE, { 1 })), (Lines { "8009 1" }));
        w.Request(SetSource(1));
        EXPECT_EQ(audio->GetMute(), 1);
        EXPECT_EQ(w.Request(kStartup)[12], "8006 1 2");
    });
}

TEST(ServerHandlers, SourcesAndPowerStateAnswers)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        struct Case {
            Bytes request;
            Lines sent;
        };
        const Case cases[] = {
            { Request(tov::CLIENT_GET_SOURCE_COUNT, {}), { "8007 7" } },
            { Request(tov::CLIENT_GET_SOURCE, { 2 }), { "8008 2 11 \"VHF\"" } },
            { Request(tov::CLIENT_GET_SOURCE, { 6 }), { "8008 6 5 \"SIRIUS\"" } },
            { Request(tov::CLIENT_GET_SOURCE, { 99 }), { "8008 99 0 \"\"" } },
            // No power manager: the state before the first evaluation, whatever is asked.
            { Request(tov::CLIENT_GET_POWER_STATE, {}), { "8005 3" } },
            { Request(tov::CLIENT_SET_POWER_STATE, { 1 }), { "8005 3" } },
            { { 0x19, 0x00, 0x02 }, { "8005 3" } },
            // Nothing selected on USB: track 0 with an empty title.
            { Request(tov::CLIENT_GET_USB_TRACK, { 0 }), { "8021 0 \"\"" } },
            // Requests of controllers this unit does not have: nothing.
            { Request(tov::CLIENT_FM_TUNER_CONTROL, { 1, 0 }), {} },
            { Request(tov::CLIENT_SET_IPOD, { 1 }), {} },
            { Request(tov::CLIENT_SET_SIRIUS, { 1 }), {} },
            { Request(tov::CLIENT_MARINE_TUNER_CONTROL, { 1, 16 }), {} },
        };
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
            EXPECT_EQ(w.Request(cases[i].request), cases[i].sent) << "case " << i;
    });
}

// A handler after the server's: the old source hears "off" before the new
// one hears "on", after the application and audio controllers.
class SwitchRecorder : public source_switch_event_handler {
public:
    void handle_source_switch_event(source_switch_event_args* a) override
    {
        heard.push_back(
            std::to_string(a->get_id()) + (a->is_on() ? " on " : " off ") + std::to_string(a->get_type()));
    }
    Lines heard;
};

TEST(ServerHandlers, SourceSwitchTellsOffBeforeOn)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        SwitchRecorder r;
        *w.app->GetSourceController() += &r;
        w.Request(SetSource(2));
        w.Request(SetSource(2));
        EXPECT_EQ(r.heard, (Lines { "1 off 2", "2 on 11", "2 on 11" }));
    });
}

TEST(ServerHandlers, ZoneCountRequestSetsTheZonesOfLaterMessages)
{
    struct Case {
        const char* edition;
        int configured;
        const char* answer;
        size_t volumes_before, volumes_after;
    };
    const Case cases[] = {
        { "standard", 4, "8014 2", 4, 2 },
        { "sxa", 3, "8014 3", 3, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        ServerRoot unit(c.edition, {}, { { "NumZones", c.configured } });
        ASSERT_TRUE(unit.ok());
        unit.InChild([&] {
            World w;
            auto volume_limits = [&] {
                Lines sent = w.Request(Request(tov::CLIENT_SET_VOLUME_LIMIT, { 0, 20 }));
                size_t n = 0;
                for (const std::string& l : sent)
                    n += l.compare(0, 4, "8017") == 0;
                return n;
            };
            EXPECT_EQ(volume_limits(), c.volumes_before);
            EXPECT_EQ(w.Request(Request(tov::CLIENT_GET_ZONE_COUNT, {})), (Lines { c.answer }));
            EXPECT_EQ(volume_limits(), c.volumes_after);
        });
    }
}

// Each update code and exactly the messages it gives.
TEST(ServerHandlers, UpdateCodesGiveTheirMessages)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        struct Case {
            uint32_t code;
            Lines sent;
        };
        const Case cases[] = {
            { 1, { "8006 1 2" } },
            { 2, { "8009 1" } },
            { 3, { "800a 0 7", "800a 1 7" } },
            { 4, { "800b 0 4" } },
            { 5, {} },
            { 6, { "8015 0 24" } },
            { 7, { "8015 0 24" } },
            { 8, { "8016 0 7 7" } },
            { 9, { "8017 0 24", "8017 1 24" } },
            { 10, { "8018 0 8" } },
            { 11, { "8018 1 8" } },
            // Zones 3 and 4 of a two-zone unit: what the driver holds.
            { 32, { "8018 2 0" } },
            { 33, { "8018 3 0" } },
            { 12, {} }, // tuner status: no tuner
            { 17, { "8020 512 0 0 0 0" } },
            // Repeat on (0x10), stopped (0x800), nothing selected.
            { 18, { "8020 2064 0 0 0 0" } },
            { 24, { "800d 0 0 0 0 0" } },
            { 31, { "8011 0 7 0 0" } },
            { 34, {} }, // satellite: none
            { 53, {} }, // the marine plan: no tuner
            { 67, { "804b 200018 1:03000000" } },
            { 99, {} },
        };
        for (const Case& c : cases)
            EXPECT_EQ(w.Update(c.code), c.sent) << "code " << c.code;
    });
}

// 68 goes to the auxiliary input and keeps the user's source, also when it
// comes twice; 69 goes back only from the auxiliary input, once.
TEST(ServerHandlers, TelephoneLineSwitchesToAuxAndBackWithoutLosingTheSource)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        SourceController* sources = w.app->GetSourceController();
        w.Request(SetSource(2));
        EXPECT_EQ(w.Update(68), (Lines { "8006 5 4" }));
        w.Update(68);
        EXPECT_EQ(w.Update(69), (Lines { "8006 2 11" }));
        EXPECT_EQ(sources->GetCurrentSourceId(), 2);
        // Once back, a second 69 changes nothing.
        EXPECT_EQ(w.Update(69), Lines {});
        // The user left the auxiliary input meanwhile: 69 leaves the user's choice.
        w.Update(68);
        w.Request(SetSource(1));
        EXPECT_EQ(w.Update(69), Lines {});
        EXPECT_EQ(sources->GetCurrentSourceId(), 1);
    });
}

// Every update postpones the heart beat by its period; without power on
// there is none.
TEST(ServerHandlers, HeartBeatRepeatsThePowerStateOnlyWhilePoweredAndAfterUpdates)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        timer* beat = w.server->GetHeartBeat();
        // Power state 3 (no power manager): the first beat stops the timer.
        AdvanceClock(3000);
        EXPECT_EQ(w.Take(), Lines {});
        EXPECT_FALSE(beat->is_running());
        // A power event on starts it again, and the state is sent.
        {
            os::global_lock_guard lock;
            power_event_args on(1);
            w.server->handle_power_event(&on);
        }
        EXPECT_EQ(w.Take(), (Lines { "8005 1" }));
        EXPECT_TRUE(beat->is_running());
    });
}

// The power state again 3000 ms after the last update, only while on.
TEST(ServerHandlers, HeartBeatFollowsTheLastUpdateWhileOn)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    ASSERT_TRUE(unit.StartPowerManager());
    unit.InChild([&] {
        World w;
        auto beats = [&] {
            size_t n = 0;
            for (const std::string& line : w.Take())
                n += line == "8005 1";
            return n;
        };
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        ASSERT_EQ(w.app->GetPowerController()->GetPowerState(), 1);
        w.Take();
        AdvanceClock(2999);
        EXPECT_EQ(beats(), 0u);
        AdvanceClock(1);
        EXPECT_EQ(beats(), 1u);
        // An update 1500 ms later moves the next beat to 3000 ms after it.
        AdvanceClock(1500);
        w.Request(Request(tov::CLIENT_SET_VOLUME, { 0, 10 }));
        AdvanceClock(2999);
        EXPECT_EQ(beats(), 0u);
        AdvanceClock(1);
        EXPECT_EQ(beats(), 1u);
        AdvanceClock(3000);
        EXPECT_EQ(beats(), 1u);
        // Off: no beat any more.
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 2 }));
        EXPECT_EQ(w.app->GetPowerController()->GetPowerState(), 2);
        w.Take();
        for (int i = 0; i < 4; ++i)
            AdvanceClock(3000);
        EXPECT_EQ(beats(), 0u);
        EXPECT_FALSE(w.server->GetHeartBeat()->is_running());
    });
}

// The Sxa edition's audio server starts in standby.
TEST(ServerHandlers, SxaEditionStartsInStandby)
{
    struct Case {
        const char* edition;
        int state;
    };
    for (const Case& c : { Case { "standard", 1 }, Case { "sxa", 2 } }) {
        SCOPED_TRACE(c.edition);
        ServerRoot unit(c.edition);
        ASSERT_TRUE(unit.ok());
        ASSERT_TRUE(unit.StartPowerManager());
        unit.InChild([&] {
            World w;
            EXPECT_EQ(w.app->GetPowerController()->GetPowerState(), c.state);
        });
    }
}

TEST(ServerHandlers, MenuHeldByOneClientIsRefusedToTheOther)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        w.Request(SetSource(2));
        EXPECT_EQ(w.Request(Goto(0, 1, 1)), (Lines { "8011 0 1 0 1" }));
        EXPECT_EQ(w.Request(ItemCount(2)), (Lines { "8011 0 8 0 2" }));
        EXPECT_EQ(w.Request(Item(0, 2)), (Lines { "8011 0 8 0 2" }));
        EXPECT_EQ(w.Request(Goto(0, 1, 2)), (Lines { "8011 0 8 0 2" }));
        // The holder's own requests are served; an item past the end gets no answer.
        Lines count = w.Request(ItemCount(1));
        ASSERT_EQ(count.size(), 1u);
        const int n = atoi(count[0].substr(5).c_str());
        EXPECT_EQ(w.Request(Item(static_cast<uint32_t>(n), 1)), Lines {});
        // Closing answers kind 4 and gives the menu back.
        EXPECT_EQ(w.Request(Goto(3, 4, 1)), (Lines { "8011 3 4 0 1" }));
        EXPECT_EQ(w.Request(Goto(0, 1, 2)), (Lines { "8011 0 1 0 2" }));
        // A source switch releases the menu and tells the holder nothing.
        EXPECT_EQ(w.Request(SetSource(5)), (Lines { "8006 5 4" }));
        EXPECT_EQ(w.Request(Goto(0, 1, 1)).size(), 1u);
        EXPECT_FALSE(w.app->GetMenuController()->IsLockedByOther(1));
    });
}

// The marine favourites' data items: inactive entries show dashes.
TEST(ServerHandlers, MenuItemsOfTheMarineFavourites)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        w.Request(SetSource(2));
        w.Request(Goto(0, 1, 1));
        EXPECT_EQ(w.Request(Item(0, 1)), (Lines { "8013 0 3 2 1 \"Favourites\"" }));
        w.Request(Goto(0, 2, 1)); // Favourites
        w.Request(Goto(0, 2, 1)); // Remove Favourite
        EXPECT_EQ(w.Request(Item(0, 1)), (Lines { "8013 0 3 1 1 \"     --     \"" }));
    });
}

// A marine menu of n standard items in a level that offers quick search.
void WriteAlphaLevel(const ServerRoot& unit, int n)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<model_name name=\"MarineFavModel.xml\">\n"
                      "<element title=\"Marine\" isroot=\"true\">\n<boolprop Alpha=\"true\"/>\n";
    for (int i = 0; i < n; ++i)
        xml += "<element title=\"Item " + std::to_string(1000 + i)
            + "\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_STANDARD\"/></element>\n";
    xml += "</element>\n</model_name>\n";
    test::write_file(unit.root.at("usr/hx700xmls/MarineFavModel.xml"), xml);
}

// Above the threshold a level shows the 36 quick-search entries instead of
// its items; the threshold comes from the iPod preferences' list ("itemon").
TEST(ServerHandlers, QuickSearchEntriesAboveTheThreshold)
{
    struct Case {
        int items;
        bool threshold_50; // the "50" item of the list is on instead of "100"
        const char* count;
    };
    const Case cases[] = {
        { 100, false, "8012 100 1" },
        { 101, false, "8012 36 1" },
        { 51, true, "8012 36 1" },
        { 50, true, "8012 50 1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        ServerRoot unit;
        ASSERT_TRUE(unit.ok());
        WriteAlphaLevel(unit, c.items);
        if (c.threshold_50) {
            const std::string path = unit.root.at("usr/hx700xmls/ipod_pref_model.xml");
            std::string xml = test::read_file(path);
            for (auto swap : { std::make_pair("id=\"157\" value=\"false\"", "id=\"157\" value=\"true\""),
                     std::make_pair("id=\"158\" value=\"true\"", "id=\"158\" value=\"false\"") }) {
                size_t at = xml.find(swap.first);
                ASSERT_NE(at, std::string::npos);
                xml.replace(at, strlen(swap.first), swap.second);
            }
            test::write_file(path, xml);
        }
        unit.InChild([&] {
            World w;
            w.Request(SetSource(2));
            EXPECT_EQ(w.Request(Goto(0, 1, 1)), (Lines { "8011 0 1 0 1" }));
            EXPECT_EQ(w.Request(ItemCount(1)), (Lines { c.count }));
            if (std::string(c.count) == "8012 36 1") {
                EXPECT_EQ(w.Request(Item(0, 1)), (Lines { "8013 0 1 1 1 \"A\"" }));
                EXPECT_EQ(w.Request(Item(25, 1)), (Lines { "8013 25 1 1 1 \"Z\"" }));
                EXPECT_EQ(w.Request(Item(35, 1)), (Lines { "8013 35 1 1 1 \"9\"" }));
                EXPECT_EQ(w.Request(Item(36, 1)), (Lines { "8013 36 0 1 1 \"ERROR\"" }));
                // Selecting a letter starts the search: no answer now.
                EXPECT_EQ(w.Request(Goto(1, 2, 1)), Lines {});
            } else {
                EXPECT_EQ(w.Request(Item(0, 1)), (Lines { "8013 0 3 1 1 \"Item 1000\"" }));
                // A standard item closes the menu and gives it back.
                EXPECT_EQ(w.Request(Goto(0, 2, 1)), (Lines { "8011 0 4 0 1" }));
                EXPECT_FALSE(w.app->GetMenuController()->IsLockedByOther(2));
            }
        });
    }
}

Element* ChildNamed(Element* e, const char* name)
{
    for (int i = 0; e && i < e->GetChildCount(); ++i) {
        Element* c = e->GetChild(i);
        if (c && c->GetName() && strcmp(c->GetName(), name) == 0)
            return c;
        if (c)
            c->Release();
    }
    return nullptr;
}

bool ItemOn(Element* e)
{
    bool on = false;
    return e->GetBoolProperty("itemon", &on) && on;
}

// The marine channels' texts: inactive entries dashes, weather channels
// counted from 89; a favourite to remove shows the favourite at its position.
TEST(AppControllerItems, DataItemTexts)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        Element* root = w.model->GetMarineFavModel()->GetRootElement();
        Element* favourites = ChildNamed(root, "Favourites");
        Element* list = ChildNamed(favourites, "Favourite Channels");
        Element* remove = ChildNamed(ChildNamed(favourites, "Remove Favourite"), "Remove 1");
        Element* first = ChildNamed(list, "Favourite 1");
        ASSERT_TRUE(first && remove);
        struct Case {
            int channel;
            bool active;
            const char* text;
        };
        const Case cases[] = {
            { 16, false, "     --     " },
            { 16, true, "Channel 16" },
            { 88, true, "Channel 88" },
            { 92, true, "WX Channel 03" },
            { 89, true, "WX Channel 00" },
        };
        for (const Case& c : cases) {
            first->SetIntProperty("Channel", c.channel);
            first->SetBoolProperty("Active", c.active);
            for (int id : { 200008, 200009 }) {
                char text[17] = "unchanged";
                bool enabled = false, on = false;
                EXPECT_TRUE(AppController::HandleDataItemID_Get(
                    id == 200008 ? first : remove, id, 0, &enabled, &on, text));
                EXPECT_STREQ(text, c.text) << c.channel << " " << id;
                EXPECT_TRUE(enabled && on);
            }
        }
        // A position past the list shows dashes; other ids are not data items.
        remove->SetIntProperty("Channel", 500);
        char text[17] = "";
        bool enabled = false, on = false;
        EXPECT_TRUE(AppController::HandleDataItemID_Get(remove, 200009, 0, &enabled, &on, text));
        EXPECT_STREQ(text, "     --     ");
        EXPECT_FALSE(AppController::HandleDataItemID_Get(first, 200013, 0, &enabled, &on, text));
    });
}

// A list item chosen becomes the only one that is on, and the choice acts
// (here the quick-search threshold); choosing the current item does nothing.
TEST(AppControllerItems, ChoosingAListItem)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    WriteAlphaLevel(unit, 60);
    unit.InChild([&] {
        World w;
        Element* search = ChildNamed(w.model->GetIpodPrefModel()->GetRootElement(), "Quick Search");
        ASSERT_NE(search, nullptr);
        Element* fifty = ChildNamed(search, "50");
        Element* hundred = ChildNamed(search, "100");
        Element* off = ChildNamed(search, "Off");
        ASSERT_TRUE(fifty && hundred && off);
        ASSERT_TRUE(ItemOn(hundred));
        w.Request(SetSource(2));
        w.Request(Goto(0, 1, 1));
        EXPECT_EQ(w.Request(ItemCount(1)), (Lines { "8012 60 1" }));

        AppController::OnElementUpdated(w.app, fifty);
        EXPECT_TRUE(ItemOn(fifty));
        EXPECT_FALSE(ItemOn(hundred));
        EXPECT_FALSE(ItemOn(off));
        EXPECT_EQ(w.Request(ItemCount(1)), (Lines { "8012 36 1" }));
        // "Off": never quick search.
        AppController::OnElementUpdated(w.app, off);
        EXPECT_EQ(w.Request(ItemCount(1)), (Lines { "8012 60 1" }));
        // The current choice again changes nothing (the threshold stays off).
        w.app->GetMenuController()->SetAlphaThreshold(50);
        AppController::OnElementUpdated(w.app, off);
        EXPECT_EQ(w.Request(ItemCount(1)), (Lines { "8012 36 1" }));
        EXPECT_TRUE(ItemOn(off));
        EXPECT_FALSE(ItemOn(fifty));
    });
}

// The iPod menu without an iPod is refused, and the refusal does not keep
// the menu held.
TEST(ServerHandlers, RefusedIpodMenuIsNotHeld)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        w.Request(SetSource(3));
        EXPECT_EQ(w.Request(Goto(0, 1, 1)), (Lines { "8011 0 8 0 1" }));
        EXPECT_FALSE(w.app->GetMenuController()->IsLockedByOther(2));
    });
}

// A removed medium while the USB source plays, or a removed iPod while the
// iPod source is current, closes the holder's menu before anything else.
TEST(ServerHandlers, MediaRemovalClosesTheHoldersMenu)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    // The media folders are there, so that a mount finds its device at once.
    unit.root.mkdir("media/sda1");
    unit.root.mkdir("media/sdb1");
    unit.InChild([&] {
        World w;
        auto message = [&](const std::string& text) {
            MountMessage m;
            EXPECT_TRUE(
                m.Parse(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())));
            w.Take();
            {
                os::global_lock_guard lock;
                w.server->HandleMountMessage(m);
            }
            return w.Take();
        };
        w.Request(SetSource(4));
        EXPECT_EQ(w.Request(Goto(0, 1, 6)), (Lines { "8011 0 1 0 6" }));
        // Added: 0x100, repeat 0x10, stopped 0x800.
        EXPECT_EQ(message("MOUNTING->/media/sda1"), Lines { "8020 2320 0 0 0 0" });
        EXPECT_EQ(w.server->GetMountCount(), 1);
        // The menu closes first; then no media are left.
        EXPECT_EQ(message("UNMOUNT->/media/sda1"), (Lines { "8011 0 4 0 6", "8020 512 0 0 0 0" }));
        EXPECT_EQ(w.server->GetMountCount(), 0);
        EXPECT_FALSE(w.app->GetMenuController()->IsLockedByOther(2));
        // More removals than mounts never count below zero.
        message("UNMOUNT->/media/sda1");
        EXPECT_EQ(w.server->GetMountCount(), 0);
        message("MOUNTING->/media/sdb1");
        EXPECT_EQ(w.server->GetMountCount(), 1);
        // Off the USB source a removal leaves the menu alone.
        w.Request(SetSource(1));
        EXPECT_EQ(message("UNMOUNT->/media/sdb1"), Lines { "8020 512 0 0 0 0" });
        // An iPod removed while the iPod source is current.
        w.Request(SetSource(3));
        EXPECT_EQ(message("IPOD_REMOVE->/dev/hidraw0"), (Lines { "8011 0 4 0 0", "800d 0 0 0 0 0" }));
        EXPECT_EQ(message("IPOD_ADD->/dev/hidraw0"), Lines {});
    });
}

// Settings by id: which are answered, which are refused, and what lands.
TEST(ServerHandlers, SettingsTable)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        struct Case {
            Bytes request;
            Lines sent;
        };
        const Case cases[] = {
            { GetSetting(200016), { "804b 200016 1:00000000" } },
            { SetSetting(200016, 1, U32(1)), { "804b 200016 1:01000000" } },
            { GetSetting(200016), { "804b 200016 1:01000000" } },
            { GetSetting(200017), { "804b 200017 1:00000000" } },
            { SetSetting(200017, 1, U32(3)), { "804b 200017 1:03000000" } },
            { SetSetting(200017, 1, U32(3)), {} }, // unchanged: no answer
            { GetSetting(200017), { "804b 200017 1:03000000" } },
            // Integer settings take type 1 and four bytes only.
            { SetSetting(200017, 2, { 4 }), {} },
            { SetSetting(200017, 1, { 4, 0 }), {} },
            { SetSetting(200016, 1, { 0, 0, 0, 0, 0 }), {} },
            { GetSetting(200017), { "804b 200017 1:03000000" } },
            { GetSetting(200018), { "804b 200018 1:03000000" } },
            { SetSetting(200018, 1, U32(1)), {} },
            { GetSetting(200019), {} },
            { SetSetting(200019, 1, U32(1)), {} },
            { SetSetting(200010, 1, U32(0)), {} },
            { SetSetting(200020, 1, U32(1)), {} },
            { SetSetting(200021, 2, { 1 }), {} },
            { GetSetting(200099), {} },
            { SetSetting(200099, 1, U32(1)), {} },
            // Sharing without a transport: refused, answered as 0 at every
            // try; 0 then is what is stored and live, so nothing happens.
            { SetSetting(200023, 1, U32(1)), { "804b 200023 1:00000000" } },
            { SetSetting(200023, 1, U32(1)), { "804b 200023 1:00000000" } },
            { SetSetting(200023, 1, U32(0)), {} },
        };
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
            EXPECT_EQ(w.Request(cases[i].request), cases[i].sent) << "case " << i;
        EXPECT_EQ(w.app->GetPowerController()->GetTelemuteAction(), 1);
    });
}

TEST(ServerHandlers, NvSettingsTable)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        struct Case {
            Bytes request;
            Lines sent;
        };
        const Case cases[] = {
            { SetNv(200022, 1, U32(40000)), { "804d 200022 2:00" } },
            { SetNv(200022, 1, U32(55)), { "804d 200022 1:37000000" } },
            // Given once: the stored number is the answer.
            { SetNv(200022, 1, U32(100)), { "804d 200022 1:37000000" } },
            { SetNv(200024, 2, { 1 }), { "804d 200024 2:00" } },
            { SetNv(200024, 1, U32(8)), { "804d 200024 2:00" } },
            { SetNv(200024, 1, U32(7)), { "804d 200024 1:07000000" } },
            { SetNv(200025, 1, U32(32)), { "804d 200025 2:00" } },
            { SetNv(200025, 1, U32(31)), { "804d 200025 1:1f000000" } },
            { SetNv(200026, 1, U32(16)), { "804d 200026 2:00" } },
            { SetNv(200026, 1, U32(15)), { "804d 200026 1:0f000000" } },
            { SetNv(200026, 1, U32(0xFFFFFFFFu)), { "804d 200026 2:00" } },
            { SetNv(200027, 2, { 5 }), { "804d 200027 2:01" } },
            { SetNv(200027, 1, U32(0)), {} },
            { SetNv(200023, 1, U32(1)), {} },
            { Request(tov::CLIENT_GET_NVSETTING, { 200022 }), {} },
        };
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
            EXPECT_EQ(w.Request(cases[i].request), cases[i].sent) << "case " << i;
    });
    // The values are in the gateway's store: a new server reads them back.
    unit.InChild([&] {
        World w;
        EXPECT_EQ(w.Request(SetNv(200022, 1, U32(9))), (Lines { "804d 200022 1:37000000" }));
        EXPECT_EQ(w.Request(SetNv(200027, 2, { 0 })), (Lines { "804d 200027 2:00" }));
    });
}

// Without the gateway's configuration the requests are answered as for a
// missing element, and the server carries on.
TEST(ServerHandlers, NvSettingsWithoutTheGatewaysConfiguration)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    ASSERT_EQ(unlink(unit.root.at("sys_config_sxa").c_str()), 0);
    unit.InChild([&] {
        World w;
        EXPECT_EQ(w.Request(SetNv(200024, 1, U32(1))), (Lines { "804d 200024 2:00" }));
        EXPECT_EQ(w.Request(SetNv(200027, 2, { 1 })), Lines {});
        EXPECT_EQ(w.Request(kVersion)[0], "8001 10 3281");
    });
}

TEST(ServerHandlers, UniqueIdDependsOnlyOnTheSeed)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        Lines a = w.Request(Request(tov::CLIENT_GET_UNIQUE_ID, { 42 }));
        w.Request(Request(tov::CLIENT_GET_UNIQUE_ID, { 7 }));
        EXPECT_EQ(w.Request(Request(tov::CLIENT_GET_UNIQUE_ID, { 42 })), a);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].compare(0, 8, "8032 42 "), 0) << a[0];
    });
}

} // namespace
} // namespace server_test
