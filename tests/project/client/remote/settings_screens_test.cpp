// The wired remote's overlays (zone volume, subwoofer limit, mute, menu,
// parental code) and the menu engine, on the program's one root view; the
// server's answers go in through the client's notifications as the bus
// delivers them, the requests come out on the fake bus.

#include "lib/base/timer.h"
#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_timer_ids.h"
#include "tests/project/client/remote/remote_world.h"
#include "tests/support/fake_config.h"
#include "tests/support/fake_storage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The tests address these elements by position, so their order matters. The root has six items,
// which follow the server's: with two server items "Sub" is index 2 and "Fm on" index 7. "Sub"
// lists "Tick A" and then "L1", from which the chain goes down to the empty "L5".
const char* const kTestModel = R"(<?xml version="1.0" encoding="UTF-8"?>
<model_name name="menu_test.xml">
  <element title="Test Root" isroot="true">
    <element title="Sub">
      <stringprop itemtype="MENU_ITEM_FUNCTION_SUBMENU" dutch="Onder"/>
      <element title="Tick A">
        <stringprop itemtype="MENU_ITEM_FUNCTION_TICK"/>
        <writable_bool id="1" value="true" name="itemon"/>
      </element>
      <element title="L1"><element title="L2"><element title="L3"><element title="L4">
        <element title="L5"/>
      </element></element></element></element>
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

// The names of the elements the model reported as updated, in order; this is how a test sees a
// toggle or a tuning that puts nothing on the bus.
struct Updated {
    std::vector<std::string> names;
};

// The model hands back the context given to its constructor, which must therefore be an Updated.
// An element without a name is recorded as an empty string, so it still counts as an update.
void record_update(void* context, Element* e)
{
    static_cast<Updated*>(context)->names.push_back(e->GetName() ? e->GetName() : "");
}

// Works on the views and the client of the one World, so focus, menu index and current model carry
// over from test to test. SetUp and TearDown bring back what the tests rely on; a test that
// changes something else must put it back itself.
class Screens : public ::testing::Test {
protected:
    World& w = *g_world;
    app_remote_view& app = *g_world->app;
    menu_remote_view& menu = *g_world->app->get_menu();
    KP350Client& client = *g_world->client;
    // The id that SetUp gives the client. Server answers that carry another id are ignored, so the
    // tests pass this one in each answer meant for the menu.
    static constexpr uint8_t kId = 5;

    void SetUp() override
    {
        os::global_lock_guard lock;
        app.CloseOverlays();
        // These two are released one by one if they still have the focus after CloseOverlays(), as
        // a screen left on top would take the next test's keys.
        for (remote_view* v :
            { static_cast<remote_view*>(app.get_mute()), static_cast<remote_view*>(app.get_sub_limit()) })
            if (v->has_focus())
                v->release();
        // The answer is matched by the menu's own request seed; from here on the client's requests
        // carry kId. The bus is cleared afterwards, so that a test finds only its own requests
        // there.
        client.OnUniqueId(menu.get_request_seed(), kId);
        w.bus.clear_sent();
    }
    void TearDown() override
    {
        os::global_lock_guard lock;
        // The menu tests leave their own model in the client, which outlives them.
        client.SetCurrentModel(app.get_base_model());
    }
    // Returns the requests and clears them, so each call covers only what went out since the last
    // one. Calling it twice for one check would find the second list empty.
    std::vector<Bytes> sent()
    {
        auto s = w.bus.sent();
        w.bus.clear_sent();
        return s;
    }
    // Goes to whichever view is on top at that moment, so a key that closes a screen sends the
    // next key to the view below. It takes the global lock itself and is called outside a test's
    // own locked blocks.
    void key(uint8_t k, uint8_t remote = 1)
    {
        os::global_lock_guard lock;
        remote_key_event_args a(remote, k);
        remote_view::top()->handle_remote_key_event(&a);
    }
    // Hands the timer id straight to the handler, whether or not that timer is running. A test
    // that cares whether it was started checks is_running() separately.
    static void fire(timer_event_handler* h, uint32_t id)
    {
        os::global_lock_guard lock;
        timer_event_args a(id);
        h->handle_timer_event(&a);
    }
    static std::string bottom(remote_view* v) { return v->bottom_shown() ? v->bottom_shown() : ""; }
    static std::string top_line(remote_view* v) { return v->top_shown() ? v->top_shown() : ""; }

    // One test model for the program (models live as long as it), its
    // element updates recorded in current, cleared for each test.
    XMLModel* test_model()
    {
        static Updated* const recorded = new Updated;
        static XMLModel* model = nullptr;
        if (!model) {
            // The file has to be there before the model loads it. The model's path is relative and
            // resolves because the environment has changed into the root directory.
            test::write_file(w.root.at("usr/hx700xmls/menu_test.xml"), kTestModel);
            static test::FakeStorage* const storage = new test::FakeStorage;
            // The context is fixed at construction, so the same Updated serves each test and is
            // emptied below instead of being replaced.
            model = new XMLModel(
                "usr//hx700xmls//menu_test.xml", recorded, nullptr, record_update, nullptr, nullptr, storage);
            model->LoadElements();
        }
        recorded->names.clear();
        current = recorded;
        return model;
    }
    // Null until test_model() has run in this test, since each test gets a new fixture object;
    // dereference it only after that call.
    Updated* current = nullptr;
};

// The client's volume request: the zone, then the absolute volume wanted, not a step.
Bytes volume(uint8_t zone, uint8_t v)
{
    return { 0x18, 0x00, zone, v };
}

// ---------------------------------------------------------------- zone volume

TEST_F(Screens, ZoneLinesAndRequestsForTwoAndThreeZones)
{
    test::FakeConfig config;
    // The setting is switched between the two constructions, and each screen keeps the layout it
    // was built with: two zones without the client, three with it.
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

    // The remote's number picks the zone: 0, 1 and 2 address that zone, 3 and 4 address all the
    // zones of the screen. Key 5 asks for one more and key 6 for one less, in a byte that wraps:
    // remote 3 at 12 with key 6 sends 11 to each zone, while 0 with key 6 sends 255.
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
        // All four zones get the same volume, so the expected request is this value plus or minus
        // one whichever zone is addressed.
        for (uint8_t z = 0; z < 4; ++z)
            c.screen->set_volume(z, c.v);
        w.bus.clear_sent();
        remote_key_event_args a(c.remote, c.key);
        // Called directly on the screen, because the two screens built here do not have the focus
        // and key() would reach another view.
        c.screen->handle_remote_key_event(&a);
        // Shown volumes change only through the server's answer.
        c.screen->set_volume(0, c.v);
        // The stars have moved to the remote's zones while the numbers are still the old ones,
        // although a request for a new volume has gone out.
        EXPECT_STREQ(c.screen->line(), c.line) << int(c.remote) << " " << int(c.v);
        EXPECT_EQ(w.bus.sent(), c.sent) << c.line;
        // Key 9 stays unhandled, which is how it is passed on.
        EXPECT_EQ(a.is_handled(), c.key == 5 || c.key == 6);
    }
    // The two-zone table with different volumes, and a zone past the four ignored.
    {
        os::global_lock_guard lock;
        two->set_volume(0, 12);
        two->set_volume(1, 7);
        two->set_volume(4, 99);
        // The last two-zone case left both zones starred. An event from remote 0 moves the
        // selection back to the first zone, and its key 0 changes no volume.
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
    // Gaining the focus starts the close timer.
    EXPECT_TRUE(zone->close_timer()->is_running());
    // Key 7 closes the zone screen at once, without waiting for the timer.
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
    // Key 5 asks for one more only below 24, and key 6 for one less only above 0. A level beyond
    // 24 is shown as it is and can still be stepped down: 100 sends nothing on key 5 and 99 on key
    // 6. The 2 in each request is the first argument of set_sub_limit().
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
        // Sent after the up key without a new level from the server. At 0 this sends nothing, so
        // the up key has only asked for 1 and has not changed the stored level.
        sub->handle_remote_key_event(&down);
        EXPECT_EQ(w.bus.sent(), c.down) << c.text;
        // Both keys are taken even at the end of the range, where nothing is sent.
        EXPECT_TRUE(up.is_handled() && down.is_handled());
    }
}

// ---------------------------------------------------------------- mute

TEST_F(Screens, MuteScreenUnmutesBeforePowerOff)
{
    {
        os::global_lock_guard lock;
        // The mute screen comes up on the server's report, not on a key.
        app.cbMuteState(app_remote_view::kMuted);
    }
    mute_remote_view* mute = app.get_mute();
    ASSERT_TRUE(mute->has_focus());
    EXPECT_EQ(top_line(mute), "Mute");
    EXPECT_EQ(bottom(mute), "On");
    key(9); // taken, nothing done
    EXPECT_TRUE(sent().empty());
    key(4);
    // The order counts: the unmute request goes out before the power-off request.
    EXPECT_EQ(sent(), (std::vector<Bytes> { { 0x09, 0x00, 0x02 }, { 0x05, 0x00, 0x02 } }));
    EXPECT_FALSE(mute->has_focus());
    os::global_lock_guard lock;
    // The mute state belongs to the shared app view, so it is put back for the tests that follow.
    app.cbMuteState(app_remote_view::kNotMuted);
}

// ---------------------------------------------------------------- menu

Bytes goto_menu(uint32_t index, uint8_t action, uint8_t id = 5)
{
    // The index goes out in four bytes, lowest first: 0x0102 becomes 02 01 00 00. After it come
    // the action, a zero and the client's id.
    return { 0x11, 0x00, uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16), uint8_t(index >> 24),
        action, 0, id };
}
Bytes get_item(uint32_t index, uint8_t id = 5, uint8_t language = 0)
{
    // Only the lowest index byte is filled in, which is enough for indices below 256.
    return { 0x13, 0x00, uint8_t(index), 0, 0, 0, id, language };
}
// The last byte is the client's id, the same value as kId.
const Bytes kGetCount = { 0x12, 0x00, 5 };

class Menu : public Screens {
protected:
    // Opens the menu at the server's top with count server items; the
    // screen then shows item `index`.
    void open_top(uint32_t count, int index = 0)
    {
        {
            os::global_lock_guard lock;
            if (!menu.has_focus())
                menu.set_focus();
            // The status answer has to come before the count: it sets the level and the current
            // index and makes the client ask for the count, which the next call then answers.
            client.OnMenu(index, 1, 0, kId);
            client.OnMenuItemCount(count, kId);
        }
        w.bus.clear_sent();
    }
    void show(int index)
    {
        os::global_lock_guard lock;
        // An item held on the client side is shown before this returns. For one of the server's
        // items only a request goes out, and the screen keeps its text until the answer comes.
        client.GetMenuItem(index, kId);
    }
    std::string item() { return bottom(&menu); }
};

TEST_F(Menu, OpeningAsksCountThenTheCurrentItem)
{
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(app.get_base_model());
        menu.set_focus();
    }
    // Read from the menu and not assumed, because the index is left over from whatever test ran
    // before.
    const int index = menu.current_index();
    EXPECT_EQ(sent(), (std::vector<Bytes> { goto_menu(index, 1) }));
    {
        os::global_lock_guard lock;
        // The three answers carry id 9 instead of 5. Taking any one of them would show as a
        // request on the bus.
        client.OnMenu(0, 1, 0, 9); // another remote client's answer
        client.OnMenuItemCount(3, 9);
        client.OnMenuItem(0, 1, 1, "Not mine", 9);
    }
    EXPECT_TRUE(sent().empty());
    {
        os::global_lock_guard lock;
        // Each answer triggers one request: the status asks for the count, and the count asks for
        // the item at the index this status gave, here 1.
        client.OnMenu(1, 1, 0, kId);
    }
    EXPECT_EQ(sent(), (std::vector<Bytes> { kGetCount }));
    {
        os::global_lock_guard lock;
        client.OnMenuItemCount(5, kId);
    }
    EXPECT_EQ(sent(), (std::vector<Bytes> { get_item(1) }));
    // The server's five items and the base model's three behind them.
    EXPECT_EQ(menu.item_count(), 8);
    {
        os::global_lock_guard lock;
        client.OnMenuItem(1, 1, 2, "Audio", kId);
    }
    EXPECT_EQ(item(), "Audio");
    EXPECT_EQ(top_line(&menu), "Menu");
    key(6);
    EXPECT_EQ(sent(), (std::vector<Bytes> { get_item(0) }));
    // The index moves only with the answer.
    EXPECT_EQ(menu.current_index(), 1);
}

TEST_F(Menu, MergedTopCountsAndClientSideItems)
{
    // The client-side items start right after the server's: with 5 they are 5, 6 and 7. A count
    // above 0x7FFFFFFF is taken as 0, so the client-side items then start at index 0 and the menu
    // has just three.
    struct Case {
        uint32_t server;
        int shown;
        int first_local; // the first index answered here
    } cases[] = {
        { 5, 8, 5 },
        { 0xFFFFFFFF, 3, 0 }, // unknown count: none of the server's
        { 0x80000000, 3, 0 },
        { 1, 4, 1 },
    };
    for (const Case& c : cases) {
        // Held for the whole case, so the client and the view are called directly instead of
        // through show() and key(), which take the lock themselves.
        os::global_lock_guard lock;
        client.SetCurrentModel(app.get_base_model());
        menu.set_focus();
        client.OnMenu(0, 1, 0, kId);
        client.OnMenuItemCount(c.server, kId);
        EXPECT_EQ(menu.item_count(), c.shown) << c.server;
        EXPECT_EQ(client.server_item_count(), c.server > 0x7FFFFFFF ? 0 : int(c.server));
        w.bus.clear_sent();
        const char* labels[] = { "Store Preset", "Auto Scan", "Sub Limit" };
        // These are answered without the server, so the text and the index change within the call.
        for (int i = 0; i < 3; ++i) {
            client.GetMenuItem(c.first_local + i, kId);
            EXPECT_EQ(item(), labels[i]) << c.server;
            EXPECT_EQ(menu.current_index(), c.first_local + i);
        }
        // The last item: key 5 asks nothing more.
        remote_key_event_args up(1, 5);
        menu.handle_remote_key_event(&up);
        EXPECT_TRUE(up.is_handled());
        EXPECT_TRUE(w.bus.sent().empty()) << c.server;
        // The index just below the first client-side one belongs to the server: with 5 items,
        // index 4 goes out as a request.
        if (c.first_local > 0) {
            client.GetMenuItem(c.first_local - 1, kId);
            EXPECT_EQ(w.bus.sent(), (std::vector<Bytes> { get_item(c.first_local - 1) }));
        }
        // Gives up the focus so that set_focus() opens the menu afresh for the next count.
        menu.release();
    }
}

TEST_F(Menu, FmTopListsTheServersItemsThenSlotsAndBaseItems)
{
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(app.get_fm_model());
    }
    open_top(4);
    // The 18 are 15 preset slots and then the three base items, so the first base item is found at
    // 4 + 15 = 19.
    EXPECT_EQ(menu.item_count(), 4 + 18);
    show(4);
    EXPECT_EQ(item(), "--"); // an empty slot
    show(4 + 15);
    EXPECT_EQ(item(), "Store Preset");
    // An inactive slot selected: nothing tunes, nothing is sent.
    show(4);
    key(7);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(client.IsMenuClosePending());
}

TEST_F(Menu, SubmenuTickAndBack)
{
    XMLModel* model = test_model();
    Updated& updated = *current;
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(model);
    }
    open_top(2);
    // Two server items and the six elements of the test model's root; "Sub" is the first of those,
    // at index 2.
    EXPECT_EQ(menu.item_count(), 2 + 6);
    show(2);
    EXPECT_EQ(item(), "Sub");
    key(7); // into the client-side submenu: all answered here
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(client.local_active());
    EXPECT_EQ(menu.item_count(), 2);
    EXPECT_EQ(item(), "Tick A");
    // A tick item puts its state into the top line next to the menu's name; the model file starts
    // it as true.
    EXPECT_EQ(top_line(&menu), "     Menu  (*)");
    key(7); // the tick toggles through the model
    EXPECT_EQ(updated.names, (std::vector<std::string> { "Tick A" }));
    EXPECT_EQ(top_line(&menu), "     Menu  ( )");
    EXPECT_TRUE(sent().empty());
    // Leaving the submenu asks the server for its count again, as the merged list cannot be
    // rebuilt without it. The old position survives: once the count of 2 is in, index 2 is current
    // and is answered on the client side.
    key(13); // back: the merged top menu with "Sub" current
    EXPECT_FALSE(client.local_active());
    EXPECT_TRUE(client.at_server_top());
    EXPECT_EQ(sent(), (std::vector<Bytes> { kGetCount }));
    {
        os::global_lock_guard lock;
        client.OnMenuItemCount(2, kId);
    }
    EXPECT_EQ(menu.current_index(), 2);
    EXPECT_EQ(item(), "Sub");
    EXPECT_TRUE(sent().empty());
    // A dutch label where the element has one.
    singleton<locale_manager>::instance()->set_language(locale_manager::Dutch);
    show(2);
    EXPECT_EQ(item(), "Onder");
    // "Screen" has no Dutch text in the model, so its title is shown.
    show(3);
    EXPECT_EQ(item(), "Screen");
    // The language sits in a singleton that the other tests share.
    singleton<locale_manager>::instance()->set_language(locale_manager::English);
    sent();
}

TEST_F(Menu, SixLevelsDownAndBackToTheTop)
{
    // As deep as a model file nests: the root and six levels below it.
    XMLModel* model = test_model();
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(model);
    }
    open_top(0);
    show(0);
    key(7); // Sub
    // "L1" is the second item of "Sub", behind the tick item.
    show(1);
    key(7); // L1
    // Entering a level shows its first item at once, so each pass finds the next name and goes
    // into it. With "Sub" and "L1" above, the loop makes six levels in all.
    for (int level = 2; level <= 5; ++level) {
        EXPECT_EQ(item(), "L" + std::to_string(level));
        key(7);
    }
    // The deepest level uses the last place of the stack, and -1 below means that no client-side
    // level is open.
    EXPECT_EQ(client.depth(), RemoteMenuInterface::kStackDepth - 1);
    EXPECT_EQ(item(), "No Items"); // L5 is empty
    // Five steps back lead from inside "L5" to the list of "Sub", where "L1" is current at index 1
    // again. The sixth leaves the client-side levels, and only that one asks the server for
    // anything.
    for (int i = 0; i < 5; ++i)
        key(13);
    EXPECT_TRUE(client.local_active());
    EXPECT_EQ(item(), "L1");
    EXPECT_EQ(menu.current_index(), 1);
    EXPECT_TRUE(sent().empty());
    key(13);
    EXPECT_FALSE(client.local_active());
    EXPECT_EQ(client.depth(), -1);
    EXPECT_EQ(sent(), (std::vector<Bytes> { kGetCount }));
    EXPECT_EQ(menu.current_index(), 0);
}

TEST_F(Menu, DataItemsShowAndTune)
{
    XMLModel* model = test_model();
    Updated& updated = *current;
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(model);
    }
    open_top(1);
    // Indices are the one server item plus the position in the model's root. Frequencies are
    // stored in Hz: 1611000 is shown as 1611 kHz and 87500000 as 87.50 MHz. An entry whose Active
    // is false shows dashes, and key 7 does nothing on it.
    struct Case {
        int index;
        const char* shown;
        bool tunes;
    } cases[] = {
        { 1 + 2, "1611 kHz", true },
        { 1 + 3, "    --    ", false },
        { 1 + 5, "87.50 MHz", true },
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that one update means this key press tuned.
        updated.names.clear();
        show(c.index);
        EXPECT_EQ(item(), c.shown);
        EXPECT_EQ(top_line(&menu), "Menu");
        key(7);
        EXPECT_EQ(updated.names.size(), c.tunes ? 1u : 0u) << c.shown;
        EXPECT_TRUE(sent().empty());
    }
    // 100008 is no data line: no answer, the screen keeps its item.
    show(1 + 4);
    EXPECT_EQ(item(), "87.50 MHz");
    EXPECT_EQ(menu.current_index(), 1 + 5);
}

TEST_F(Menu, ScreenItemRaisesSubLimitWithoutLeavingTheMenu)
{
    XMLModel* model = test_model();
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(model);
    }
    open_top(3);
    // Position 1 in the model's root is "Screen", behind three server items.
    show(3 + 1);
    key(7);
    EXPECT_EQ(remote_view::top(), app.get_sub_limit());
    EXPECT_TRUE(sent().empty()); // no action 6
    // The menu stays open below the raised screen, with its close timer still running.
    EXPECT_TRUE(menu.close_timer()->is_running());
    key(7); // closes the subwoofer-limit screen: the menu opens again at the top
    EXPECT_EQ(remote_view::top(), &menu);
    EXPECT_FALSE(client.local_active());
    EXPECT_EQ(sent(), (std::vector<Bytes> { kGetCount }));
    // The menu comes back on the item that raised the screen, not at the start of the list.
    EXPECT_EQ(menu.current_index(), 3 + 1);
}

TEST_F(Menu, StatusKinds)
{
    {
        os::global_lock_guard lock;
        client.SetCurrentModel(app.get_base_model());
    }
    open_top(5, 2);
    // 7: "Failed", then the level again when the pause is over.
    {
        os::global_lock_guard lock;
        client.OnMenu(2, 7, 0, kId);
    }
    EXPECT_EQ(item(), "Failed");
    EXPECT_TRUE(sent().empty());
    // Nothing is asked while the message stands; the end of this timer is what makes the client
    // fetch the level again.
    fire(&menu, remote_timer::kMenuFailedTimerId);
    EXPECT_EQ(sent(), (std::vector<Bytes> { kGetCount }));
    // 5: a search list.
    {
        os::global_lock_guard lock;
        client.OnMenu(0, 5, 0, kId);
    }
    EXPECT_EQ(top_line(&menu), "Search");
    EXPECT_FALSE(client.at_server_top());
    EXPECT_EQ(sent(), (std::vector<Bytes> { kGetCount }));
    // 9 without a client-side screen.
    {
        test::StderrCapture err;
        // The capture is set up before the call that writes the message and is read while still in
        // scope.
        os::global_lock_guard lock;
        client.OnMenu(0, 9, 0, kId);
        EXPECT_TRUE(err.contains("Remote:: Failed getting screen id"));
    }
    // A count of 0 keeps the stored count.
    {
        os::global_lock_guard lock;
        client.OnMenuItemCount(0, kId);
    }
    EXPECT_EQ(item(), "No Items");
    // 4: finished.
    {
        os::global_lock_guard lock;
        // The finished status takes the focus from the menu, and the loss of focus tells the
        // server with action 6.
        client.OnMenu(0, 4, 0, kId);
    }
    EXPECT_FALSE(menu.has_focus());
    EXPECT_EQ(sent(), (std::vector<Bytes> { goto_menu(0, 6) }));
}

TEST_F(Menu, CloseMarkAndCloseTimerLeaveTheMenu)
{
    open_top(5, 1);
    {
        os::global_lock_guard lock;
        // The mark alone closes nothing: the next status answer finds it, the menu gives up the
        // focus and the mark is cleared. Two leave requests go out, with index 0 and then with
        // index 1.
        client.RequestMenuClose();
        client.OnMenu(1, 3, 0, kId);
    }
    EXPECT_FALSE(menu.has_focus());
    EXPECT_EQ(sent(), (std::vector<Bytes> { goto_menu(0, 6), goto_menu(1, 6) }));
    EXPECT_FALSE(client.IsMenuClosePending());
    open_top(5, 1);
    fire(&menu, menu_remote_view::kCloseTimerId);
    EXPECT_FALSE(menu.has_focus());
    // The timer's leave, then the focus loss's.
    EXPECT_EQ(sent(), (std::vector<Bytes> { goto_menu(1, 6), goto_menu(1, 6) }));
}

TEST(MenuText, TickTitleIsAlways14Columns)
{
    // The name gets 11 columns and the tick the last three. The lead is (14 - length) / 2 as on a
    // centred line, but no more than the 11 columns leave: "Menu" gets 5 spaces, while ten letters
    // would get 2 and have room for only 1. Names beyond 11 characters are cut.
    struct Case {
        const char* menu;
        bool on;
        const char* title;
    } cases[] = {
        { "Menu", true, "     Menu  (*)" },
        { "Menue", false, "    Menue  ( )" },
        { "ABCDEF", false, "    ABCDEF ( )" },
        { "ABCDEFG", false, "   ABCDEFG ( )" },
        { "ABCDEFGH", false, "   ABCDEFGH( )" },
        { "ABCDEFGHI", false, "  ABCDEFGHI( )" },
        { "ABCDEFGHIJ", true, " ABCDEFGHIJ(*)" },
        { "ABCDEFGHIJK", false, "ABCDEFGHIJK( )" },
        { "ABCDEFGHIJKL", false, "ABCDEFGHIJK( )" },
        { "ABCDEFGHIJKLM", false, "ABCDEFGHIJK( )" },
        { "ABCDEFGHIJKLMNOP", true, "ABCDEFGHIJK(*)" },
    };
    for (const Case& c : cases) {
        char out[menu_remote_view::kTickTitleSize];
        menu_remote_view::build_tick_title(c.menu, c.on, out);
        EXPECT_STREQ(out, c.title) << c.menu;
    }
}

TEST(MenuText, Utf8ItemTexts)
{
    // A character cut off by the end of the text becomes '?' here, whereas
    // remote_text::utf8_to_single_byte drops it. A lead byte followed by an ordinary character
    // vanishes, and that character is kept.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        { "Caf\xC3\xA9", "Caf\xE9" },
        { "\xC4\x80x", "?x" },
        { "\xE2\x82\xAC 5", "? 5" },
        { "a\x80"
          "b",
            "ab" },
        { "a\xC3", "a?" }, // cut by the end of the text
        { "a\xE2\x82", "a?" },
        { "\xF0\x9F\x98", "?" },
        { "\xC3"
          "A",
            "A" },
        { "", "" },
    };
    for (const Case& c : cases) {
        char out[32];
        size_t n = menu_remote_view::convert_text(c.in, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        EXPECT_EQ(out[n], 0);
    }
}

// ---------------------------------------------------------------- parental code

class Parental : public Screens {
protected:
    sirius_parental_remote_view& p = *g_world->app->get_parental();

    void SetUp() override
    {
        Screens::SetUp();
        os::global_lock_guard lock;
        // The code holds one decimal digit in each group of four bits, so 0x1234 is matched by
        // entering 1, 2, 3, 4. It is set again for each test because the screen is shared.
        p.set_lock_code(0x1234);
    }
    // Each digit raised from 0 with key 6, confirmed with key 7.
    void enter(const char* digits)
    {
        // A digit d takes d presses of key 6 and one of key 7, so "1234" is 10 + 4 = 14 keys. This
        // counts on each digit starting at 0. An empty string presses nothing.
        for (const char* d = digits; *d; ++d) {
            for (int i = 0; i < *d - '0'; ++i)
                key(6);
            key(7);
        }
    }
    // Ends the pause in which a result is shown; the request goes out and the screen moves on or
    // closes only after it.
    void result_over() { fire(&p, remote_timer::kParentalResultTimerId); }
    void raise(int kind, uint16_t value)
    {
        os::global_lock_guard lock;
        // Events 1 and 4 raise the code screen only while the menu has the focus; 8 does so
        // without it. Opening the menu sends a request of its own, which is cleared below.
        if (kind == 4 || kind == 1)
            menu.set_focus();
        app.cbSiriusEvent(kind, value);
        w.bus.clear_sent();
    }
};

Bytes parental(uint8_t command, uint16_t code = 0)
{
    // The code goes out with its low byte first: 0x5678 becomes 78 56.
    return { 0x47, 0x00, command, uint8_t(code), uint8_t(code >> 8) };
}

TEST_F(Parental, OneEntryChecks)
{
    // The event kind decides which pair of commands reports the outcome: 16 or 18 for the lock
    // check, 24 or 20 for the channel check.
    struct Case {
        int kind; // 1: lock check, 8: channel check
        const char* code;
        const char* result;
        uint8_t command;
    } cases[] = {
        { 1, "1234", "Correct", 16 },
        { 1, "1235", "Incorrect", 18 },
        { 8, "1234", "Correct", 24 },
        { 8, "0234", "Incorrect", 20 },
    };
    for (const Case& c : cases) {
        raise(c.kind, 0x1234);
        ASSERT_TRUE(p.has_focus());
        EXPECT_EQ(top_line(&p), "Enter Code");
        EXPECT_STREQ(p.code_line(), "  0  0  0  0  ");
        enter(c.code);
        EXPECT_STREQ(p.code_line(), "  *  *  *  *  ");
        EXPECT_EQ(top_line(&p), c.result);
        EXPECT_EQ(bottom(&p), "");
        // Shown for its while before anything goes out; keys wait.
        EXPECT_TRUE(p.result_pending());
        EXPECT_TRUE(p.result_timer()->is_running());
        // During entry this key would cancel; while a result is shown it has no effect.
        key(9);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(p.has_focus());
        result_over();
        EXPECT_EQ(sent(), (std::vector<Bytes> { parental(c.command) })) << c.code;
        EXPECT_FALSE(p.has_focus());
    }
}

TEST_F(Parental, CodeChange)
{
    // A wrong old code ends the change at once. The new code is sent only when both entries agree,
    // as command 4 with 0x5678; if they differ, the screen closes with nothing sent.
    struct Case {
        const char* old_code;
        const char* first;
        const char* second;
        std::vector<std::string> results;
        std::vector<Bytes> sent;
    } cases[] = {
        { "1243", "", "", { "Incorrect" }, {} },
        { "1234", "5678", "5678", { "Correct", "Reenter PIN", "New PIN saved" }, { parental(4, 0x5678) } },
        { "1234", "5678", "5679", { "Correct", "Reenter PIN", "PINs not match" }, {} },
    };
    for (const Case& c : cases) {
        raise(4, 0x1234);
        ASSERT_TRUE(p.has_focus());
        std::vector<std::string> results;
        enter(c.old_code);
        // Read before result_over(), because the next step replaces the title.
        results.push_back(top_line(&p));
        result_over();
        // An empty first entry marks the case where the old code is refused and no further step
        // follows.
        if (*c.first) {
            EXPECT_EQ(top_line(&p), "Enter new PIN");
            EXPECT_STREQ(p.code_line(), "  0  0  0  0  ");
            enter(c.first);
            results.push_back(top_line(&p));
            result_over();
            EXPECT_EQ(top_line(&p), "Reenter PIN");
            // The title is the same as during the pause, so the running entry timer is what shows
            // that digits are being taken again.
            EXPECT_TRUE(p.entry_timer()->is_running());
            enter(c.second);
            results.push_back(top_line(&p));
            result_over();
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(sent(), c.sent) << c.old_code;
        EXPECT_FALSE(p.has_focus());
    }
    // The stored code is the server's: the next request brings it again.
    EXPECT_EQ(p.stored_code(), 0x1234);
}

TEST_F(Parental, DigitsWrapTimeoutAndCancel)
{
    raise(1, 0x1234);
    key(5); // 0 down to 9
    EXPECT_STREQ(p.code_line(), "  9  0  0  0  ");
    key(6); // 9 up to 0
    key(6);
    EXPECT_STREQ(p.code_line(), "  1  0  0  0  ");
    // Running out of time closes the screen without reporting anything, just as cancelling does.
    fire(&p, sirius_parental_remote_view::kTimerId);
    EXPECT_FALSE(p.has_focus());
    EXPECT_TRUE(sent().empty());
    raise(8, 0x1234);
    key(2); // any other key cancels
    EXPECT_FALSE(p.has_focus());
    EXPECT_TRUE(sent().empty());
    // A cancelled channel check forgets its flag: the next entry is a lock check.
    raise(1, 0x1234);
    enter("1234");
    result_over();
    // Command 16 belongs to the lock check; with the flag still set it would have been 24.
    EXPECT_EQ(sent(), (std::vector<Bytes> { parental(16) }));
}

TEST_F(Parental, LockCodeRange)
{
    // A code of 0 is ignored and the stored one stays, which is why that case comes first, while
    // SetUp's 0x1234 is still in place. Anything from 0x9999 up is stored as 0x9998.
    struct Case {
        uint16_t code;
        uint16_t stored;
    } cases[]
        = { { 0, 0x1234 }, { 0x0001, 0x0001 }, { 0x9998, 0x9998 }, { 0x9999, 0x9998 }, { 0xFFFF, 0x9998 } };
    os::global_lock_guard lock;
    for (const Case& c : cases) {
        p.set_lock_code(c.code);
        EXPECT_EQ(p.stored_code(), c.stored) << c.code;
    }
}

TEST_F(Parental, SiriusEventsRaiseTheScreen)
{
    // Events 1 and 4 need the menu in focus, 8 needs nothing, and 3 changes nothing. Event 2 opens
    // the menu, but only if a lock check is still pending.
    struct Case {
        int event;
        bool menu_focused;
        bool pending;
        remote_view* top; // null: the screen below stays
    } cases[] = {
        { 1, true, false, g_world->app->get_parental() },
        { 1, false, false, nullptr },
        { 2, false, true, g_world->app->get_menu() },
        { 2, false, false, nullptr },
        { 4, true, false, g_world->app->get_parental() },
        { 4, false, false, nullptr },
        { 8, false, false, g_world->app->get_parental() },
        { 3, true, false, g_world->app->get_menu() },
    };
    for (const Case& c : cases) {
        os::global_lock_guard lock;
        app.CloseOverlays();
        // Raises the lock check and closes its screen without an answer, which leaves the check
        // pending for event 2 to find.
        if (c.pending) {
            menu.set_focus();
            app.cbSiriusEvent(1, 0x1234);
            app.CloseOverlays();
        }
        if (c.menu_focused)
            menu.set_focus();
        // Taken just before the event, so a null entry in the table means that the event left the
        // top view alone.
        remote_view* before = remote_view::top();
        app.cbSiriusEvent(c.event, 0x4321);
        EXPECT_EQ(remote_view::top(), c.top ? c.top : before) << c.event << c.menu_focused << c.pending;
        // Event 2 uses up the pending mark. The case after it relies on this, as it sends event 2
        // again and expects no change.
        EXPECT_FALSE(app.parental_pending() && c.event == 2);
    }
    os::global_lock_guard lock;
    // Leaves the shared root view without an overlay for whatever runs next.
    app.CloseOverlays();
}

} // namespace
