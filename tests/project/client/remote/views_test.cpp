// The view stack, rendering and the display path of the wired remotes, and
// the root view with the interim screens: one root for the whole program
// (as on the unit), over a scripted serial port that echoes like the
// remotes and a fake bus that records the client's requests.

#include "lib/base/timer_event_handler.h"
#include "lib/transport/tov_messages.h"
#include "project/client/remote/remote_timer_ids.h"
#include "tests/project/client/remote/remote_world.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class FocusCounter : public focus_event_handler {
public:
    void handle_focus_event(focus_event_args* args) override { (args->gained() ? gained : lost)++; }
    int gained = 0;
    int lost = 0;
};

// A plain screen on the root, with a focus counter; both live to the end
// of the program, like every screen (a failed test may leave one stacked).
struct TestView {
    remote_view* v;
    FocusCounter& focus;
    TestView(const char* title)
        : v(new remote_view(g_world->app))
        , focus(*new FocusCounter)
    {
        v->focus_source() += &focus;
        v->set_title(title);
    }
};

std::string line_text(const uint8_t* line)
{
    return std::string(reinterpret_cast<const char*>(line));
}

class Views : public ::testing::Test {
protected:
    World& w = *g_world;
    app_remote_view& app = *g_world->app;
    Remotes& remotes = g_world->remotes;

    void SetUp() override
    {
        {
            os::global_lock_guard lock;
            app.CloseOverlays();
            if (app.get_mute()->has_focus())
                app.get_mute()->release();
        }
        remotes.echo = true;
        // Every test starts with the display on and the remotes awake.
        power(1);
    }
    // The server's power state, through the client as the bus delivers it.
    void power(uint8_t state)
    {
        const bool was_on = remote_view::is_power_on();
        {
            os::global_lock_guard lock;
            w.client->OnPowerState(state);
        }
        if (state == 1 && !was_on) {
            remotes.port.push(kRequest); // a remote asks for the display: the wakes end
            ASSERT_TRUE(test::wait_until([&] {
                return !remote_view::wake_pending() && remotes.port.input_empty();
            })) << remote_view::wake_pending()
                << remotes.port.input_empty() << " writes " << remotes.count();
        }
        settle();
    }
    // Waits until the line has sent what it was asked to: every byte read
    // from the line, nothing for the broadcast thread to do, the link idle,
    // and no new frame, for 20 polls in a row.
    void settle()
    {
        size_t n = remotes.count();
        int quiet = 0;
        test::wait_until([&] {
            size_t now = remotes.count();
            bool idle = remotes.port.input_empty() && remote_view::broadcast_idle()
                && w.engine->get_state() == comm_engine::Idle;
            quiet = now == n && idle ? quiet + 1 : 0;
            n = now;
            return quiet > 20;
        });
    }
    std::vector<Bytes> requests() { return w.bus.sent(); }
};

TEST_F(Views, StackFocusAndRelease)
{
    TestView a("A"), b("B"), c("C");
    os::global_lock_guard lock;
    const int base = remote_view::depth();
    a.v->set_focus();
    b.v->set_focus();
    EXPECT_EQ(remote_view::top(), b.v);
    EXPECT_EQ(a.focus.lost, 1);
    // The top again: nothing changes, nothing fires.
    b.v->set_focus();
    EXPECT_EQ(b.focus.gained, 1);
    EXPECT_EQ(remote_view::depth(), base + 2);
    // A lower view comes to the top.
    a.v->set_focus();
    EXPECT_EQ(remote_view::top(), a.v);
    EXPECT_EQ(remote_view::depth(), base + 2);
    EXPECT_EQ(b.focus.lost, 1);
    // Releasing a view below the top only removes it.
    c.v->set_focus();
    a.v->release();
    EXPECT_EQ(remote_view::top(), c.v);
    EXPECT_EQ(a.focus.lost, 2);
    EXPECT_EQ(c.focus.lost, 0);
    // Releasing the top shows the view below it and fires both.
    c.v->release();
    EXPECT_EQ(remote_view::top(), b.v);
    EXPECT_EQ(c.focus.lost, 1);
    EXPECT_EQ(b.focus.gained, 2);
    uint8_t top[64], bottom[64];
    remote_view::copy_lines(top, bottom);
    EXPECT_EQ(line_text(top), "      B");
    b.v->release();
    EXPECT_EQ(remote_view::depth(), base);
}

TEST_F(Views, FullStackRefusesAPushWithoutFiringOrDrawing)
{
    std::vector<std::unique_ptr<TestView>> views;
    os::global_lock_guard lock;
    while (remote_view::depth() < remote_view::kStackSize) {
        views.emplace_back(new TestView("Full"));
        views.back()->v->set_focus();
    }
    TestView extra("Extra");
    uint8_t before[64], after[64], bottom[64];
    remote_view::copy_lines(before, bottom);
    test::StderrCapture err;
    extra.v->set_focus();
    EXPECT_TRUE(err.contains("Remote:: view stack full"));
    EXPECT_EQ(extra.focus.gained, 0);
    EXPECT_EQ(views.back()->focus.lost, 0);
    EXPECT_FALSE(extra.v->has_focus());
    EXPECT_EQ(remote_view::depth(), remote_view::kStackSize);
    remote_view::copy_lines(after, bottom);
    EXPECT_EQ(line_text(after), line_text(before));
    for (auto it = views.rbegin(); it != views.rend(); ++it)
        (*it)->v->release();
}

TEST_F(Views, RenderingCentresMapsAndTranslates)
{
    TestView v("x");
    struct Case {
        std::string text;
        uint16_t flags;
        std::string line;
    } cases[] = {
        { "Volume", remote_view::kCentre, "    VOLUME" },
        { std::string(20, 'a'), remote_view::kCentre, std::string(20, 'A') },
        { std::string(70, 'b'), 0, std::string(63, 'B') },
        { "caf\xE9\t", 0, "CAF\x90 " },
    };
    os::global_lock_guard lock;
    v.v->set_focus();
    for (const Case& c : cases) {
        v.v->set_bottom_text(c.text.c_str(), c.flags);
        uint8_t top[64], bottom[64];
        remote_view::copy_lines(top, bottom);
        EXPECT_EQ(line_text(bottom), c.line);
    }
    // Translated texts follow the language, as single bytes.
    v.v->set_bottom_text("Volume", remote_view::kCentre | remote_view::kTranslate);
    app.cbLanguage(1);
    uint8_t top[64], bottom[64];
    remote_view::copy_lines(top, bottom);
    EXPECT_EQ(line_text(bottom), "  LAUTST\x8ERKE");
    app.cbLanguage(0);
    remote_view::copy_lines(top, bottom);
    EXPECT_EQ(line_text(bottom), "    VOLUME");
    v.v->release();
}

TEST_F(Views, LanguageChangeRedrawsTheFocusedScreenOnce)
{
    TestView v("Volume"); // the title is translated
    settle();
    {
        os::global_lock_guard lock;
        v.v->set_focus();
    }
    ASSERT_TRUE(test::wait_until([&] { return remotes.last_text() == "    VOLUME|"; }));
    settle();
    size_t before = remotes.count();
    std::vector<uint8_t> lang = { 0x02, 0x00, 0x00, 0x00 };
    {
        os::global_lock_guard lock;
        w.client->OnSetting(200017, tov::SETTING_TYPE_U32, lang.data(), 4);
    }
    ASSERT_TRUE(test::wait_until([&] { return remotes.last_text() == "    VOLUME|"; }));
    settle();
    // Dutch "Volume" is the same text: the very same pointer, no redraw.
    EXPECT_EQ(remotes.count(), before);
    lang = { 0x01 };
    {
        os::global_lock_guard lock;
        w.client->OnSetting(200017, tov::SETTING_TYPE_BYTE, lang.data(), 1);
    }
    ASSERT_TRUE(test::wait_until([&] { return remotes.last_text() == "  LAUTST\x8ERKE|"; }));
    settle();
    EXPECT_EQ(remotes.count(), before + 1);
    {
        os::global_lock_guard lock;
        w.client->OnSetting(200017, tov::SETTING_TYPE_BYTE, lang.data(), 1); // the same again
        test::StderrCapture err;
        w.client->OnSetting(200017, 3, lang.data(), 1); // a type that is no number
        w.client->OnSetting(200017, tov::SETTING_TYPE_U32, lang.data(), 1); // too short for it
        EXPECT_EQ(test::count_of(err.text(), "Client:: Language setting"), 2u);
        EXPECT_EQ(singleton<locale_manager>::instance()->get_language(), 1);
    }
    settle();
    EXPECT_EQ(remotes.count(), before + 1);
    {
        os::global_lock_guard lock;
        app.cbLanguage(0);
        v.v->release();
    }
}

TEST_F(Views, ChangesWhileASendIsUnderwayCollapseIntoOneRefresh)
{
    TestView v("One");
    {
        os::global_lock_guard lock;
        v.v->set_focus();
    }
    settle();
    size_t before = remotes.count();
    {
        std::lock_guard<std::mutex> l(remotes.m);
        remotes.hold = true;
    }
    {
        os::global_lock_guard lock;
        v.v->set_bottom_text("first", 0);
    }
    // The broadcast thread is now inside its send.
    {
        std::unique_lock<std::mutex> l(remotes.m);
        ASSERT_TRUE(remotes.cv.wait_for(l, std::chrono::seconds(5), [&] { return remotes.held == 1; }));
    }
    static const char* texts[] = { "a", "b", "c", "d", "e", "last" };
    for (const char* t : texts) {
        os::global_lock_guard lock;
        v.v->set_bottom_text(t, 0);
    }
    {
        std::lock_guard<std::mutex> l(remotes.m);
        remotes.hold = false;
        remotes.cv.notify_all();
    }
    settle();
    EXPECT_EQ(remotes.count(), before + 2); // the one under way and one refresh
    EXPECT_EQ(remotes.last_text(), "     ONE|LAST");
    os::global_lock_guard lock;
    v.v->release();
}

TEST_F(Views, PowerOffSendsOnlyTheOffFrameAndWakesComeBeforeText)
{
    TestView v("Shown");
    {
        os::global_lock_guard lock;
        v.v->set_focus();
    }
    settle();
    size_t at = remotes.count();
    power(2);
    ASSERT_TRUE(test::wait_until(
        [&] { return remotes.codes(at) == std::vector<uint8_t> { remote_frame::CODE_POWER_OFF }; }));
    {
        os::global_lock_guard lock;
        v.v->set_bottom_text("while off", 0);
        app.handle_timer_event(std::make_unique<timer_event_args>(remote_timer::kHeartBeatId).get());
    }
    settle();
    EXPECT_EQ(remotes.codes(at), std::vector<uint8_t> { remote_frame::CODE_POWER_OFF });
    // On again: wake frames first, the text only after a remote asked for it.
    at = remotes.count();
    {
        os::global_lock_guard lock;
        w.client->OnPowerState(1);
    }
    ASSERT_TRUE(test::wait_until([&] { return remotes.count() > at + 2; }));
    remotes.port.push(kRequest);
    // The top line was cleared at power on; the bottom line is redrawn.
    ASSERT_TRUE(test::wait_until([&] { return remotes.last_text() == "|WHILE OFF"; })) << remotes.last_text();
    auto codes = remotes.codes(at);
    EXPECT_EQ(codes.front(), remote_frame::CODE_WAKE);
    EXPECT_EQ(codes.back(), remote_frame::CODE_TEXT);
    for (size_t i = 0; i + 1 < codes.size(); ++i)
        EXPECT_EQ(codes[i], remote_frame::CODE_WAKE);
    os::global_lock_guard lock;
    v.v->release();
}

TEST_F(Views, PowerOffGoesOutWhileAFrameOfTheRemotesWaitsForTheGlobalLock)
{
    settle();
    size_t at = remotes.count();
    test::StderrCapture err;
    {
        // As on the client's receive thread: the power state arrives under
        // the global lock, just after a key press of a remote, whose frame
        // the link's receive thread can only hand over once the lock is free.
        os::global_lock_guard lock;
        remotes.port.push(key_frame(0, 2));
        ASSERT_TRUE(test::wait_until([&] { return remotes.port.input_empty(); }));
        w.client->OnPowerState(2);
    }
    settle();
    // One off frame, echoed and read: no repeats, no time-out.
    EXPECT_EQ(remotes.codes(at), std::vector<uint8_t> { remote_frame::CODE_POWER_OFF });
    EXPECT_FALSE(err.contains("Remote:: Timeout error"));
}

TEST_F(Views, UnansweredWakesStopAtAHundredAndPowerOffStopsThem)
{
    settle();
    power(2);
    settle();
    size_t at = remotes.count();
    {
        os::global_lock_guard lock;
        w.client->OnPowerState(1);
    }
    // Nobody asks for the display: 100 wake frames, then at most the text
    // of a refresh that was asked for meanwhile.
    ASSERT_TRUE(test::wait_until([&] { return !remote_view::wake_pending(); }, 10000));
    settle();
    auto woken = remotes.codes(at);
    ASSERT_GE(woken.size(), 100u);
    EXPECT_EQ(std::vector<uint8_t>(woken.begin(), woken.begin() + 100),
        std::vector<uint8_t>(100, remote_frame::CODE_WAKE));
    EXPECT_LE(woken.size(), 101u);
    for (size_t i = 100; i < woken.size(); ++i)
        EXPECT_EQ(woken[i], remote_frame::CODE_TEXT);

    // Off while the remotes are being woken (no echo: each wake takes its
    // time-outs): after the off frame nothing more goes out.
    power(2);
    size_t mid = remotes.count();
    remotes.echo = false;
    {
        os::global_lock_guard lock;
        w.client->OnPowerState(1);
    }
    ASSERT_TRUE(test::wait_until([&] { return remotes.count() > mid + 8; }));
    {
        os::global_lock_guard lock;
        w.client->OnPowerState(2);
    }
    remotes.echo = true;
    settle();
    auto codes = remotes.codes(mid + 1);
    ASSERT_FALSE(codes.empty());
    size_t off = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == remote_frame::CODE_POWER_OFF)
            off = i;
    }
    EXPECT_EQ(codes[off], remote_frame::CODE_POWER_OFF);
    EXPECT_EQ(off, codes.size() - 1) << "frames after the off frame";
}

TEST_F(Views, FourthRequestWhileOffIsAPowerKey)
{
    power(2);
    settle();
    w.bus.clear_sent();
    test::StderrCapture err;
    for (int i = 0; i < 3; ++i)
        remotes.port.push(kRequest);
    settle();
    EXPECT_TRUE(requests().empty());
    remotes.port.push(kRequest);
    ASSERT_TRUE(w.bus.wait_sent(2));
    EXPECT_TRUE(err.contains("Remote:: Fake power on key"));
    EXPECT_EQ(requests()[0], (Bytes { 0x05, 0x00, 0x01 }));
    EXPECT_EQ(requests()[1], (Bytes { 0x01, 0x00 }));
    // The count starts again once the simulated key is through.
    EXPECT_TRUE(test::wait_until([] { return remote_view::request_count() == 0; }));
}

TEST_F(Views, KeyFramesReachTheTopViewOnlyWhenWellFormed)
{
    settle();
    w.bus.clear_sent();
    struct Case {
        Bytes frame;
        bool sends;
    } cases[] = {
        { key_frame(0, 4), true }, // power off key: CLIENT_SET_POWER_STATE 2
        { key_frame(5, 4), false }, // remote 5
        { key_frame(0, 17), false }, // key 17
        { { 0xFF, 0x00, 0x40, 0x03, 0x02, 0x00, 0xBB }, false }, // 7 bytes: no key byte
        { { 0xFF, 0x00, 0x40, 0x05, 0x02, 0x00, 0x04, 0x00, 0xB5 }, false }, // 9 bytes
    };
    for (const Case& c : cases) {
        w.bus.clear_sent();
        remotes.port.push(c.frame);
        settle();
        if (c.sends) {
            ASSERT_EQ(requests().size(), 1u);
            EXPECT_EQ(requests()[0], (Bytes { 0x05, 0x00, 0x02 }));
        } else {
            EXPECT_TRUE(requests().empty());
        }
    }
}

// --- the root with the interim screens ---

class Root : public Views {
protected:
    void SetUp() override
    {
        Views::SetUp();
        w.bus.clear_sent();
    }
    void key(uint8_t k)
    {
        os::global_lock_guard lock;
        remote_key_event_args args(0, k);
        remote_view::top()->handle_remote_key_event(&args);
    }
};

TEST_F(Root, SourceCountAsksForEachSourceAndIsClamped)
{
    os::global_lock_guard lock;
    app.cbSourceCount(3);
    EXPECT_EQ(requests(),
        (std::vector<Bytes> { { 0x08, 0x00, 0x00 }, { 0x08, 0x00, 0x01 }, { 0x08, 0x00, 0x02 } }));
    w.bus.clear_sent();
    test::StderrCapture err;
    app.cbSourceCount(12);
    EXPECT_EQ(app.get_source_count(), 10);
    EXPECT_EQ(requests().size(), 10u);
    EXPECT_TRUE(err.contains("Server:: Remote source count 12"));
    app.cbSourceInfo(10, "Eleventh", SourceTypeAux);
    EXPECT_TRUE(err.contains("Server:: Remote source index 10 ignored"));
}

TEST_F(Root, NewSourceShowsItsScreenTitledAndKeepsFilledEntries)
{
    os::global_lock_guard lock;
    app.cbSourceInfo(0, "FM", SourceTypeFM);
    app.cbSourceInfo(1, "iPod", SourceTypeIpod);
    app.cbSourceInfo(2, "USB", SourceTypeUSB);
    app.cbSourceInfo(3, "AUX", SourceTypeAux);
    app.cbSourceInfo(3, "Other", SourceTypeUSB); // a filled entry is kept
    EXPECT_STREQ(app.get_source_name(3), "AUX");

    app.get_menu()->set_focus();
    app.cbNewSource(0, SourceTypeFM);
    EXPECT_FALSE(app.get_menu()->has_focus());
    EXPECT_EQ(remote_view::top(), app.get_tuner());
    EXPECT_STREQ(app.get_tuner()->get_title(), "FM");
    EXPECT_EQ(app.get_tuner_band(), 0);
    EXPECT_EQ(w.client->GetCurrentModel(), app.get_fm_model());

    app.cbMuteState(1);
    EXPECT_EQ(remote_view::top(), app.get_mute());
    app.cbNewSource(1, SourceTypeIpod);
    EXPECT_EQ(remote_view::top(), app.get_mute()); // the overlay comes back on top
    EXPECT_STREQ(app.get_ipod()->get_title(), "iPod");
    EXPECT_FALSE(app.get_tuner()->has_focus());
    EXPECT_EQ(w.client->GetCurrentModel(), app.get_base_model());
    app.cbMuteState(2);
    EXPECT_EQ(remote_view::top(), app.get_ipod());

    app.cbNewSource(0, SourceTypeAM);
    EXPECT_EQ(app.get_tuner_band(), 1);
    EXPECT_EQ(w.client->GetCurrentModel(), app.get_am_model());
    app.cbNewSource(0, SourceTypeMarine);
    EXPECT_EQ(app.get_tuner_band(), 2);
    EXPECT_EQ(w.client->GetCurrentModel(), app.get_base_model());
    app.cbNewSource(3, SourceTypeAux);
    EXPECT_EQ(remote_view::top(), app.get_aux());
    EXPECT_STREQ(app.get_aux()->get_title(), "AUX");
}

TEST_F(Root, ValuesWithoutAScreenAreLoggedAndIgnored)
{
    os::global_lock_guard lock;
    app.cbNewSource(3, SourceTypeAux);
    struct Case {
        uint8_t index;
        int type;
        const char* log;
    } cases[] = {
        { 0, SourceTypeSD, "Server:: Remote trying to set to 6\n" },
        { 0, SourceTypeCD, "Server:: Remote trying to set to 8\n" },
        { 0, SourceTypeDVD, "Server:: Remote trying to set to 9\n" },
        { 0, SourceTypeKelvane, "Server:: Remote trying to set to 10\n" },
        { 0, 0, "" },
        { 0, 12, "" },
        { 10, SourceTypeFM, "Server:: Remote source index 10 ignored\n" },
    };
    for (const Case& c : cases) {
        test::StderrCapture err;
        app.cbNewSource(c.index, static_cast<SourceType>(c.type));
        EXPECT_EQ(err.text(), c.log);
        EXPECT_EQ(remote_view::top(), app.get_aux());
        EXPECT_EQ(app.get_source_type(), SourceTypeAux);
        EXPECT_EQ(app.get_source_index(), 3);
    }
}

TEST_F(Root, KeysOfTheRoot)
{
    {
        os::global_lock_guard lock;
        app.cbNewSource(3, SourceTypeAux);
    }
    struct Case {
        uint8_t key;
        std::vector<Bytes> sent;
        remote_view* top; // null: unchanged
    } cases[] = {
        { 1, { { 0x05, 0x00, 0x01 }, { 0x01, 0x00 } }, nullptr },
        { 15, { { 0x05, 0x00, 0x01 }, { 0x01, 0x00 } }, nullptr },
        { 4, { { 0x05, 0x00, 0x02 } }, nullptr },
        { 16, { { 0x05, 0x00, 0x02 } }, nullptr },
        { 3, { { 0x09, 0x00, 0x01 } }, app.get_mute() },
        { 3, { { 0x09, 0x00, 0x02 } }, app.get_aux() },
        { 5, {}, app.get_zone() },
        { 13, {}, app.get_aux() }, // the zone screen closes on the menu key
        { 13, { { 0x11, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0xFF } }, app.get_menu() }, // opened, no id yet
        { 6, {}, nullptr }, // the menu takes it: no item before the first
        { 2, {}, nullptr },
        { 8, {}, nullptr },
        { 0, {}, nullptr },
    };
    for (const Case& c : cases) {
        w.bus.clear_sent();
        remote_view* before = remote_view::top();
        key(c.key);
        EXPECT_EQ(requests(), c.sent) << int(c.key);
        EXPECT_EQ(remote_view::top(), c.top ? c.top : before) << int(c.key);
        if (c.key == 3) {
            // The server confirms the mute state.
            os::global_lock_guard lock;
            app.cbMuteState(c.sent[0][2]);
        }
    }
    os::global_lock_guard lock;
    app.CloseOverlays();
}

TEST_F(Root, NextSourceSkipsWhatCannotPlayInOnePass)
{
    {
        os::global_lock_guard lock;
        // Entries 0..3 are FM, iPod, USB, AUX (kept from above, or set here).
        app.cbSourceInfo(0, "FM", SourceTypeFM);
        app.cbSourceInfo(1, "iPod", SourceTypeIpod);
        app.cbSourceInfo(2, "USB", SourceTypeUSB);
        app.cbSourceInfo(3, "AUX", SourceTypeAux);
        app.cbSourceInfo(4, "Sirius", SourceTypeSirius);
    }
    auto next_from = [&](uint8_t count, uint8_t current, SourceType type) {
        os::global_lock_guard lock;
        app.cbSourceCount(count);
        app.cbNewSource(current, type);
        w.bus.clear_sent();
        key(14);
        return requests();
    };
    // No iPod connected, no drive: FM -> AUX.
    EXPECT_EQ(next_from(4, 0, SourceTypeFM), (std::vector<Bytes> { { 0x06, 0x00, 0x03 } }));
    // AUX wraps past the end to FM.
    EXPECT_EQ(next_from(4, 3, SourceTypeAux), (std::vector<Bytes> { { 0x06, 0x00, 0x00 } }));
    // A single source re-selects itself.
    EXPECT_EQ(next_from(1, 0, SourceTypeFM), (std::vector<Bytes> { { 0x06, 0x00, 0x00 } }));
    // From USB: iPod and USB are skipped, the pass reaches FM.
    EXPECT_EQ(next_from(3, 2, SourceTypeUSB), (std::vector<Bytes> { { 0x06, 0x00, 0x00 } }));
    // Satellite radio plays in region 0 only.
    EXPECT_EQ(next_from(5, 3, SourceTypeAux), (std::vector<Bytes> { { 0x06, 0x00, 0x04 } }));
    {
        uint8_t region = 1;
        os::global_lock_guard lock;
        w.client->OnSetting(200018, tov::SETTING_TYPE_BYTE, &region, 1);
    }
    EXPECT_EQ(app.get_tuner()->get_region(), 1);
    EXPECT_EQ(next_from(5, 3, SourceTypeAux), (std::vector<Bytes> { { 0x06, 0x00, 0x00 } }));
    {
        uint8_t region = 0;
        os::global_lock_guard lock;
        w.client->OnSetting(200018, tov::SETTING_TYPE_BYTE, &region, 1);
    }
    // No source at all: nothing.
    EXPECT_TRUE(next_from(0, 0, SourceTypeFM).empty());
    // A current index beyond the count starts at the first entry.
    EXPECT_EQ(next_from(2, 3, SourceTypeAux), (std::vector<Bytes> { { 0x06, 0x00, 0x00 } }));
}

TEST_F(Root, PowerStateActsOnlyOnAChangeAndTheHeartbeatRefreshes)
{
    {
        os::global_lock_guard lock;
        app.cbNewSource(3, SourceTypeAux);
    }
    settle();
    size_t at = remotes.count();
    {
        os::global_lock_guard lock;
        app.cbPowerState(1); // already on
    }
    settle();
    EXPECT_EQ(remotes.count(), at);
    // The heartbeat sends the lines again.
    {
        os::global_lock_guard lock;
        timer_event_args beat(remote_timer::kHeartBeatId);
        app.handle_timer_event(&beat);
    }
    ASSERT_TRUE(test::wait_until([&] { return remotes.count() == at + 1; }));
    EXPECT_EQ(remotes.codes(at), std::vector<uint8_t> { remote_frame::CODE_TEXT });
    // Another id changes nothing.
    {
        os::global_lock_guard lock;
        timer_event_args other(remote_timer::kPresetTimerId);
        app.handle_timer_event(&other);
    }
    settle();
    EXPECT_EQ(remotes.count(), at + 1);
    // Off and on again: the source screen comes back.
    power(2);
    {
        os::global_lock_guard lock;
        app.get_zone()->set_focus();
    }
    power(1);
    EXPECT_EQ(remote_view::top(), app.get_aux());
    ASSERT_TRUE(test::wait_until([&] { return remotes.last_text() == "     AUX|   LINE IN"; })) << remotes.last_text();
}

} // namespace
