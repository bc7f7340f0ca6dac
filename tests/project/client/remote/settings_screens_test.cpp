// The wired remote's overlays (zone volume, subwoofer limit, mute, menu,
// parental code) and the menu engine, on the program's one root view; the
// server's answers go in through the client's notifications as the bus
// delivers them, the requests come out on the fake bus.

#include "lib/base/timer.h"
#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_timer_ids.h"
#include "tests/project/client/remote/remote_world.h"
#include "tests/support/fake_config.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const kTestModel = R"(<?xml version="1.0" encoding="UTF-8"?>
<model_name name="menu_test.xml">
  <element title="Test Root" isroot="true">
    <element title="Sub">
      <stringprop itemtype="MENU_ITEM_FUNCTION_SUBMENU" dutch="Onder"/>
      <element title="Tick A">
        <stringprop itemtype="MENU_ITEM_FUNCTION_TICK"/>
        <writable_bool id="1" value="true" name="itemon"/>
      </element>
      <element title="L1"><element title="L2"><element title="L3"><element title="L4"><element title="L5">
        <element title="L6"><element title="L7"/></element>
      </element></element></element></element></element>
    </element>
    <element title="Screen">
      <stringprop itemtype="MENU_ITEM_FUNCTION_SCREEN"/>
      <intprop screenid="100010"/>
    </element>
    <element title="Am on">
      <stringprop itemtype="MENU_ITEM_DATA"/>
      <intprop actionid="100012" Freq="1611000"/>
      <boolprop Active="true"/>
    </element>
    <element title="Am off">
      <stringprop itemtype="MENU_ITEM_DATA"/>
      <intprop actionid="100012" Freq="1611000"/>
      <boolprop Active="false"/>
    </element>
    <element title="Other data">
      <stringprop itemtype="MENU_ITEM_DATA"/>
      <intprop actionid="100008"/>
    </element>
    <element title="Fm on">
      <stringprop itemtype="MENU_ITEM_DATA"/>
      <intprop actionid="100007" Freq="87500000"/>
      <boolprop Active="true"/>
    </element>
  </element>
</model_name>
)";

struct Updated {
    std::vector<std::string> names;
};

void record_update(void* context, Element* e)
{
    static_cast<Updated*>(context)->names.push_back(e->GetName() ? e->GetName() : "");
}

class Screens : public ::testing::Test {
protected:
    World& w = *g_world;
    app_remote_view& app = *g_world->app;
    menu_remote_view& menu = *g_world->app->get_menu();
    KP350Client& client = *g_world->client;
    static constexpr uint8_t kId = 5;

    void SetUp() override
    {
        os::global_lock_guard lock;
        app.CloseOverlays();
        for (remote_view* v : { static_cast<remote_view*>(app.get_mute()), static_cast<remote_view*>(app.get_sub_limit()) })
            if (v->has_focus())
                v->release();
        client.OnUniqueId(menu.get_request_seed(), kId);
        w.bus.clear_sent();
    }
    void TearDown() override
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(app.get_base_model());
    }
    std::vector<Bytes> sent()
    {
        auto s = w.bus.sent();
        w.bus.clear_sent();
        return s;
    }
    void key(uint8_t k, uint8_t remote = 1)
    {
        os::global_lock_guard lock;
        remote_key_event_args a(remote, k);
        remote_view::top()->handle_remote_key_event(&a);
    }
    static void fire(timer_event_handler* h, uint32_t id)
    {
        os::global_lock_guard lock;
        timer_event_args a(id);
        h->handle_timer_event(&a);
    }
    static std::string bottom(remote_view* v) { return v->bottom_shown() ? v->bottom_shown() : ""; }
    static std::string top_line(remote_view* v) { return v->top_shown() ? v->top_shown() : ""; }

    XMLModel* test_model(Updated* updated)
    {
        test::write_file(w.root.at("usr/hx700xmls/menu_test.xml"), kTestModel);
        XMLModel* m
            = new XMLModel("usr//hx700xmls//menu_test.xml", updated, nullptr, record_update, nullptr, nullptr, nullptr);
        m->LoadElements();
        return m;
    }
};

Bytes volume(uint8_t zone, uint8_t v)
{
    return { 0x18, 0x00, zone, v };
}

// ---------------------------------------------------------------- zone volume

TEST_F(Screens, ZoneLinesAndRequestsForTwoAndThreeZones)
{
    test::FakeConfig config;
    config.set_bool("StartSxaClient", false);
    zone_remote_view* two;
    zone_remote_view* three;
    {
        os::global_lock_guard lock;
        two = new zone_remote_view(&app, &client);
        config.set_bool("StartSxaClient", true);
        three = new zone_remote_view(&app, &client);
    }
    // Before any key zone 0 is the selected one.
    EXPECT_STREQ(two->line(), "*Z1 00  Z2 00");
    EXPECT_STREQ(three->line(), "*00  00  00");

    struct Case {
        zone_remote_view* screen;
        uint8_t remote;
        uint8_t v; // every zone's volume
        uint8_t key;
        const char* line;
        std::vector<Bytes> sent;
    } cases[] = {
        { two, 0, 7, 5, "*Z1 07  Z2 07", { volume(0, 8) } },
        { two, 1, 7, 5, " Z1 07 *Z2 07", { volume(1, 8) } },
        { two, 2, 7, 5, "*Z1 07 *Z2 07", { volume(2, 8) } }, // both starred, zone 2 sent
        { two, 3, 12, 6, "*Z1 12 *Z2 12", { volume(0, 11), volume(1, 11) } },
        { two, 4, 12, 5, "*Z1 12 *Z2 12", { volume(0, 13), volume(1, 13) } },
        { two, 0, 0, 6, "*Z1 00  Z2 00", { volume(0, 255) } }, // not clamped
        { two, 1, 255, 5, " Z1 255 *Z2 255", { volume(1, 0) } },
        { two, 4, 255, 6, "*Z1 255 *Z2 255", { volume(0, 254), volume(1, 254) } },
        { three, 0, 7, 5, "*07  07  07", { volume(0, 8) } },
        { three, 1, 12, 6, " 12 *12  12", { volume(1, 11) } },
        { three, 2, 0, 6, " 00  00 *00", { volume(2, 255) } },
        { three, 3, 12, 5, "*12 *12 *12", { volume(0, 13), volume(1, 13), volume(2, 13) } },
        { three, 4, 255, 5, "*255 *255 *255", { volume(0, 0), volume(1, 0), volume(2, 0) } },
        { three, 2, 7, 9, " 07  07 *07", {} }, // passed to the root: nothing sent
    };
    for (const Case& c : cases) {
        os::global_lock_guard lock;
        for (uint8_t z = 0; z < 4; ++z)
            c.screen->set_volume(z, c.v);
        w.bus.clear_sent();
        remote_key_event_args a(c.remote, c.key);
        c.screen->handle_remote_key_event(&a);
        // Shown volumes change only through the server's answer.
        c.screen->set_volume(0, c.v);
        EXPECT_STREQ(c.screen->line(), c.line) << int(c.remote) << " " << int(c.v);
        EXPECT_EQ(w.bus.sent(), c.sent) << c.line;
        EXPECT_EQ(a.is_handled(), c.key == 5 || c.key == 6);
    }
    // The two-zone table with different volumes, and a zone past the four ignored.
    {
        os::global_lock_guard lock;
        two->set_volume(0, 12);
        two->set_volume(1, 7);
        two->set_volume(4, 99);
        remote_key_event_args a(0, 0);
        two->handle_remote_key_event(&a);
        two->set_volume(1, 7);
        // Only the program's own zone screen keeps its timer id scheduled.
        two->close_timer()->stop_locked();
        three->close_timer()->stop_locked();
    }
    EXPECT_STREQ(two->line(), "*Z1 12  Z2 07");
}

TEST_F(Screens, ZoneScreenClosesOnItsKeysAndItsTimer)
{
    zone_remote_view* zone = app.get_zone();
    {
        os::global_lock_guard lock;
        zone->set_focus();
    }
    EXPECT_TRUE(zone->close_timer()->is_running());
    key(7);
    EXPECT_FALSE(zone->has_focus());
    {
        os::global_lock_guard lock;
        zone->set_focus();
    }
    fire(zone, zone_remote_view::kCloseTimerId + 1); // not its timer
    EXPECT_TRUE(zone->has_focus());
    fire(zone, zone_remote_view::kCloseTimerId);
    EXPECT_FALSE(zone->has_focus());
}

// ---------------------------------------------------------------- subwoofer limit

TEST_F(Screens, SubLimitLevelsOfAnyByte)
{
    sub_limit_remote_view* sub = app.get_sub_limit();
    struct Case {
        uint8_t level;
        const char* text;
        std::vector<Bytes> up;
        std::vector<Bytes> down;
    } cases[] = {
        { 0, "0", { { 0x15, 0x00, 2, 1 } }, {} },
        { 24, "24", {}, { { 0x15, 0x00, 2, 23 } } },
        { 100, "100", {}, { { 0x15, 0x00, 2, 99 } } },
        { 255, "255", {}, { { 0x15, 0x00, 2, 254 } } },
    };
    for (const Case& c : cases) {
        os::global_lock_guard lock;
        sub->set_sub_limit(2, c.level);
        EXPECT_EQ(bottom(sub), c.text);
        EXPECT_EQ(sub->level(), c.level);
        w.bus.clear_sent();
        remote_key_event_args up(1, 5);
        sub->handle_remote_key_event(&up);
        EXPECT_EQ(w.bus.sent(), c.up) << c.text;
        w.bus.clear_sent();
        remote_key_event_args down(1, 6);
        sub->handle_remote_key_event(&down);
        EXPECT_EQ(w.bus.sent(), c.down) << c.text;
        EXPECT_TRUE(up.is_handled() && down.is_handled());
    }
}

// ---------------------------------------------------------------- mute

TEST_F(Screens, MuteScreenUnmutesBeforePowerOff)
{
    {
        os::global_lock_guard lock;
        app.cbMuteState(app_remote_view::kMuted);
    }
    mute_remote_view* mute = app.get_mute();
    ASSERT_TRUE(mute->has_focus());
    EXPECT_EQ(top_line(mute), "Mute");
    EXPECT_EQ(bottom(mute), "On");
    key(9); // taken, nothing done
    EXPECT_TRUE(sent().empty());
    key(4);
    EXPECT_EQ(sent(), (std::vector<Bytes> { { 0x09, 0x00, 0x02 }, { 0x05, 0x00, 0x02 } }));
    EXPECT_FALSE(mute->has_focus());
    os::global_lock_guard lock;
    app.cbMuteState(app_remote_view::kNotMuted);
}

} // namespace
