// The wired remote's source screens (tuner, iPod, USB, auxiliary input) on
// the program's one root view: the server's notifications go in through
// the client as the bus delivers them, the requests come out on the fake
// bus.

#include "lib/base/timer.h"
#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_timer_ids.h"
#include "tests/project/client/remote/remote_world.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Builds the seven bytes of an FM request: 0x0C, a zero, the command, then the value with its low
// byte first. fm(5, 88100000) gives 0C 00 05 A0 4C 40 05, as 88100000 is 0x05404CA0. Commands
// without a frequency pass 0.
Bytes fm(uint8_t command, uint32_t v)
{
    return { 0x0C, 0x00, command, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
}
// Reuses fm()'s layout and swaps only the first byte, so a change to the byte order there changes
// the AM expectations too.
Bytes am(uint8_t command, uint32_t v)
{
    Bytes b = fm(command, v);
    b[0] = 0x04;
    return b;
}

// The tests share one application, client and bus, so focus, band and presets outlive a test;
// SetUp() and TearDown() bring them back to a known state. A test feeds a report in through the
// client, presses a key with key(), then compares what sent() took off the bus and what the view
// shows.
class Sources : public ::testing::Test {
protected:
    // These references are bound when a test object is built, so g_world and its views must exist
    // before the first test starts.
    World& w = *g_world;
    app_remote_view& app = *g_world->app;
    KP350Client& client = *g_world->client;
    tuner_remote_view& tuner = *g_world->app->get_tuner();

    void SetUp() override
    {
        // Held to the end of SetUp(). Some callers take this lock again while holding it, as when
        // TunerKeysByBandAndMode calls heard(), so it has to allow nested locking by one thread.
        os::global_lock_guard lock;
        app.CloseOverlays();
        if (tuner.popup()->has_focus())
            tuner.popup()->release();
        // Set before the presets are cleared, so the clearing runs on the band the tests store on.
        // A test may end on another band, as TunerKeysByBandAndMode ends on marine.
        tuner.set_band_override(tuner_remote_view::BandFM);
        tuner.clear_presets();
        // Comes last, so that requests caused by the clean-up above do not count as the test's
        // own.
        w.bus.clear_sent();
    }
    void TearDown() override
    {
        os::global_lock_guard lock;
        if (tuner.popup()->has_focus())
            tuner.popup()->release();
        tuner.clear_presets();
        tuner.set_band_override(-1);
    }
    // Takes the requests and empties the bus, so a second call in a row returns nothing. Tests
    // also call it and ignore the result, to drop what the preparation sent.
    std::vector<Bytes> sent()
    {
        auto s = w.bus.sent();
        w.bus.clear_sent();
        return s;
    }
    // Hands the key straight to the given view, whether or not it has the focus, and returns
    // whether the event ended up handled.
    bool key(remote_view* v, uint8_t k)
    {
        os::global_lock_guard lock;
        remote_key_event_args a(1, k);
        v->handle_remote_key_event(&a);
        return a.is_handled();
    }
    // A line not yet drawn is a null pointer; it becomes an empty string here, because a
    // std::string must not be built from null.
    static std::string bottom(remote_view* v) { return v->bottom_shown() ? v->bottom_shown() : ""; }
    static std::string top_line(remote_view* v) { return v->top_shown() ? v->top_shown() : ""; }
    // A frequency as the server reports it on the current band.
    void heard(uint8_t status, uint32_t hz)
    {
        os::global_lock_guard lock;
        // Only AM has its own branch. With the marine band set the report still goes in as FM,
        // which sets no marine channel; that takes OnMarineStatus().
        if (tuner.band() == tuner_remote_view::BandAM)
            client.OnAmTuner(status, hz, 0);
        else
            client.OnFmTuner(status, hz, 0, 0, "");
    }
    void store(uint32_t hz)
    {
        // The report has to come first: store_preset() takes no argument and stores the frequency
        // last heard.
        heard(2, hz);
        os::global_lock_guard lock;
        tuner.store_preset();
    }
    std::vector<int> presets()
    {
        std::vector<int> p;
        for (int i = 0; i < tuner_remote_view::kPresets; ++i)
            p.push_back(tuner.preset_frequency(i));
        // Drops only the empty slots at the end. A zero between two presets stays in the result,
        // so a gap in the list makes a comparison fail.
        while (!p.empty() && p.back() == 0)
            p.pop_back();
        return p;
    }
    void focus_tuner()
    {
        os::global_lock_guard lock;
        // If the tuner already has the focus, it is moved to the auxiliary screen first, so that
        // set_focus() below is a real gain of focus and not a repeat.
        if (tuner.has_focus())
            app.get_aux()->set_focus();
        tuner.set_focus();
    }
};

// Needs no fixture, as both formatters are static and write into the caller's buffer. FM comes out
// in MHz with two decimals, AM in whole kHz. Weather channels show 89 less than their value: 90
// gives 01 and 255 gives 166.
TEST(TunerText, FrequenciesAndChannels)
{
    char out[tuner_remote_view::kTextSize];
    struct Case {
        int band;
        int value;
        const char* text;
    } cases[] = {
        { tuner_remote_view::BandFM, 87500000, "87.50 MHz" },
        { tuner_remote_view::BandFM, 108000000, "108.00 MHz" },
        { tuner_remote_view::BandFM, 98550000, "98.55 MHz" },
        { tuner_remote_view::BandAM, 1710000, "1710 kHz" }, { tuner_remote_view::BandAM, 530000, "530 kHz" },
        { tuner_remote_view::BandMarine, 16, "Channel 16" },
        { tuner_remote_view::BandMarine, 88, "Channel 88" },
        { tuner_remote_view::BandMarine, 90, "Channel 01 Wx" },
        { tuner_remote_view::BandMarine, 255, "Channel 166 Wx" }, // cut to the buffer
    };
    for (const Case& c : cases) {
        if (c.band == tuner_remote_view::BandMarine)
            tuner_remote_view::format_channel(static_cast<uint8_t>(c.value), out);
        else
            tuner_remote_view::format_frequency(c.band, c.value, out);
        // The value is added to the message because the cases share this one line, and the text
        // alone would not tell which one failed.
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

TEST_F(Sources, TunerLinesUnderTheServersSequences)
{
    focus_tuner();
    EXPECT_EQ(bottom(&tuner), ""); // until the next report
    struct Step {
        uint8_t status;
        uint32_t hz;
        const char* shown;
    } steps[] = {
        { 2, 98500000, "98.50 MHz" }, // focus gained: the server's report shows
        { 2, 98500000, "98.50 MHz" }, { 2, 98600000, "98.60 MHz" }, // a step
        { 1, 98600000, "Searching..." }, // a seek
        { 1, 99000000, "Searching..." }, { 2, 101100000, "101.10 MHz" }, // the station found
        { 2, 95500000, "95.50 MHz" }, // a tune
    };
    // The status decides the line: 1 shows the search text whatever the frequency, 2 shows the
    // frequency. The steps run in order on one view, so each also checks that the text before it
    // is replaced.
    for (const Step& s : steps) {
        heard(s.status, s.hz);
        EXPECT_EQ(bottom(&tuner), s.shown) << s.hz;
    }
    EXPECT_FALSE(tuner.searching());
    // The start-up burst reports AM after FM: the FM screen keeps its own.
    {
        os::global_lock_guard lock;
        client.OnAmTuner(2, 1611000, 0);
    }
    EXPECT_EQ(bottom(&tuner), "95.50 MHz");
    EXPECT_EQ(tuner.frequency(tuner_remote_view::BandFM), 95500000);
    EXPECT_EQ(tuner.frequency(tuner_remote_view::BandAM), 1611000);
    // The preset timer brings the frequency back after the mode name.
    key(&tuner, 2);
    // Expects auto mode before the key, since the mode key goes from auto to manual.
    EXPECT_EQ(bottom(&tuner), "Manual");
    {
        os::global_lock_guard lock;
        // The timer event is delivered by hand, so the test does not wait for the real timer.
        timer_event_args a(remote_timer::kPresetTimerId);
        tuner.handle_timer_event(&a);
    }
    EXPECT_EQ(bottom(&tuner), "95.50 MHz");
}

TEST_F(Sources, PresetStoreDeleteClearAndNeighbours)
{
    store(88100000);
    store(95500000);
    EXPECT_EQ(top_line(tuner.popup()), "Preset Saved");
    // Stored last but lies between the other two, which shows that the list is kept in ascending
    // order and not in order of storing.
    store(92100000);
    EXPECT_EQ(presets(), (std::vector<int> { 88100000, 92100000, 95500000 }));
    EXPECT_EQ(tuner.active_presets(), 3);
    int count = 0;
    // The count is also published as a property of the FM model, and has to agree with
    // active_presets().
    app.get_fm_model()->GetRootElement()->GetIntProperty("activepresets", &count);
    EXPECT_EQ(count, 3);
    // A frequency already in the list changes neither the list nor the count; only the popup's
    // text differs.
    store(92100000);
    EXPECT_EQ(top_line(tuner.popup()), "Previously Saved");
    EXPECT_EQ(tuner.active_presets(), 3);
    // Stores go through the slots themselves: nothing tunes.
    EXPECT_TRUE(sent().empty());

    // Key 8 goes to the nearest preset below and key 10 to the nearest above, wrapping at the
    // ends. The preset being heard does not count: from 88.10 MHz, the lowest, key 8 wraps to
    // 95.50 MHz.
    struct Case {
        uint32_t at;
        uint8_t key;
        uint32_t tuned;
    } cases[] = {
        { 92100000, 8, 88100000 },
        { 92100000, 10, 95500000 },
        { 80000000, 8, 95500000 }, // none below: round to the highest
        { 99000000, 10, 88100000 }, // none above: the first
        { 88100000, 8, 95500000 },
    };
    {
        os::global_lock_guard lock;
        // Presses the mode key until preset mode comes up. This ends only if preset mode can be
        // reached, which one preset is not enough for; three are stored here.
        while (tuner.mode() != tuner_remote_view::ModePreset) {
            remote_key_event_args a(1, 2);
            tuner.handle_remote_key_event(&a);
        }
    }
    for (const Case& c : cases) {
        heard(2, c.at);
        sent();
        key(&tuner, c.key);
        EXPECT_EQ(sent(), (std::vector<Bytes> { fm(5, c.tuned) })) << c.at << " key " << int(c.key);
    }

    {
        // Has to exist before the failing call, as it catches only what is written to stderr
        // during its lifetime.
        test::StderrCapture err;
        os::global_lock_guard lock;
        EXPECT_FALSE(tuner.delete_preset(50));
        EXPECT_TRUE(err.contains("Client:: Failed to remove preset freq:50"));
        EXPECT_TRUE(tuner.delete_preset(88100000));
    }
    EXPECT_EQ(presets(), (std::vector<int> { 92100000, 95500000 }));
    {
        os::global_lock_guard lock;
        // Leaves only 92.10 MHz, which is what takes the tuner out of preset mode.
        EXPECT_TRUE(tuner.delete_preset(95500000));
    }
    // One preset left: preset mode falls back to auto.
    EXPECT_EQ(tuner.mode(), tuner_remote_view::ModeAuto);
    {
        os::global_lock_guard lock;
        tuner.clear_presets();
    }
    EXPECT_TRUE(presets().empty());
    EXPECT_EQ(tuner.active_presets(), 0);
}

TEST_F(Sources, FifteenPresetsAreFull)
{
    // The first pass stores 103 MHz and the last 89 MHz, so each store has to shift the presets
    // already there up by one slot.
    for (int i = 0; i < tuner_remote_view::kPresets; ++i)
        store(88000000 + 1000000 * (tuner_remote_view::kPresets - i)); // descending: each goes first
    EXPECT_EQ(tuner.active_presets(), 15);
    EXPECT_EQ(tuner.preset_frequency(0), 89000000);
    EXPECT_EQ(tuner.preset_frequency(14), 103000000);
    // Would sort into slot 0 if there were room. That slot still holding 89 MHz afterwards shows
    // that a full list pushes nothing out.
    store(88500000);
    EXPECT_EQ(top_line(tuner.popup()), "Presets Full");
    EXPECT_EQ(tuner.preset_frequency(0), 89000000);
}

TEST_F(Sources, TunerKeysByBandAndMode)
{
    // Two presets make preset mode reachable, and they lie on either side of the 90 MHz reported
    // below: key 8 then tunes to 88.10 MHz and key 10 to 95.50 MHz.
    store(88100000);
    store(95500000);
    // The same key sends another command in another mode: on FM, key 8 sends 3 in auto mode, 4 in
    // manual mode and a tune to a preset in preset mode. On marine the last byte is the current
    // channel, 16.
    struct Case {
        int band;
        int mode;
        uint8_t key;
        std::vector<Bytes> sent;
        bool taken;
    } cases[] = {
        { tuner_remote_view::BandFM, tuner_remote_view::ModePreset, 8, { fm(5, 88100000) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModePreset, 9, { fm(3, 0) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModePreset, 10, { fm(5, 95500000) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeAuto, 8, { fm(3, 0) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeAuto, 10, { fm(1, 0) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeManual, 8, { fm(4, 0) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeManual, 10, { fm(2, 0) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeManual, 11, { fm(1, 0) }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeAuto, 12, { fm(6, 0) }, true },
        // The search stops, then the root opens the menu (no menu id yet).
        { tuner_remote_view::BandFM, tuner_remote_view::ModeAuto, 13,
            { fm(6, 0), { 0x11, 0, 0, 0, 0, 0, 1, 0, 0xFF } }, true },
        { tuner_remote_view::BandFM, tuner_remote_view::ModeAuto, 5, {},
            true }, // volume: the root's zone screen
        { tuner_remote_view::BandAM, tuner_remote_view::ModeAuto, 10, { am(1, 0) }, true },
        { tuner_remote_view::BandAM, tuner_remote_view::ModeManual, 8, { am(4, 0) }, true },
        { tuner_remote_view::BandAM, tuner_remote_view::ModeAuto, 12, { am(6, 0) }, true },
        { tuner_remote_view::BandMarine, tuner_remote_view::ModeAuto, 8, { { 0x1F, 0x00, 2, 16 } }, true },
        { tuner_remote_view::BandMarine, tuner_remote_view::ModeAuto, 10, { { 0x1F, 0x00, 1, 16 } }, true },
        { tuner_remote_view::BandMarine, tuner_remote_view::ModeAuto, 9, {}, true },
        { tuner_remote_view::BandMarine, tuner_remote_view::ModeAuto, 2, {}, true },
        { tuner_remote_view::BandMarine, tuner_remote_view::ModeAuto, 0, {}, false },
    };
    for (const Case& c : cases) {
        {
            os::global_lock_guard lock;
            // A row can leave another screen on top, such as the menu after key 13 or the zone
            // screen after key 5, so each row starts by closing them.
            app.CloseOverlays();
            if (tuner.popup()->has_focus())
                tuner.popup()->release();
            // Must come before heard(), which picks the AM or FM report by the band in force.
            tuner.set_band_override(c.band);
            // Gives the marine rows their channel 16. With flags 0 it brings up no popup.
            client.OnMarineStatus(0, 16, 0, 0, "");
            heard(2, c.band == tuner_remote_view::BandAM ? 1000000 : 90000000);
            // The AM list is empty: the FM list's presets for FM only.
            while (c.band != tuner_remote_view::BandMarine && tuner.mode() != c.mode) {
                // Sends the event directly instead of through key(), because the lock is already
                // held here. Marine rows skip the loop, so their mode column has no effect.
                remote_key_event_args a(1, 2);
                tuner.handle_remote_key_event(&a);
            }
        }
        // Drops what the reports and mode keys above sent, so that only the key under test is
        // compared.
        sent();
        bool taken = key(&tuner, c.key);
        EXPECT_EQ(sent(), c.sent) << c.band << " " << c.mode << " key " << int(c.key);
        EXPECT_EQ(taken, c.taken) << int(c.key);
    }
    os::global_lock_guard lock;
    app.CloseOverlays();
}

TEST_F(Sources, ModeKeyCyclesAndStopsASearch)
{
    store(88100000); // one preset: no preset mode
    struct Step {
        const char* shown;
        std::vector<Bytes> sent;
    };
    std::vector<Step> steps;
    focus_tuner();
    heard(2, 90000000);
    const int start = tuner.mode();
    std::vector<std::string> names;
    // With a single preset the cycle leaves preset mode out and swaps between manual and auto.
    for (int i = 0; i < 3; ++i) {
        key(&tuner, 2);
        names.push_back(bottom(&tuner));
    }
    EXPECT_EQ(start, tuner_remote_view::ModeAuto);
    EXPECT_EQ(names, (std::vector<std::string> { "Manual", "Auto", "Manual" }));
    sent();
    // Status 1 puts the tuner into a search, so the next mode key also has to send the stop,
    // command 6. The presses before it were made with no search running.
    heard(1, 90000000);
    key(&tuner, 2);
    EXPECT_EQ(sent(), (std::vector<Bytes> { fm(6, 0) }));
    EXPECT_TRUE(tuner.preset_timer()->is_running());
}

TEST_F(Sources, MarinePopups)
{
    {
        os::global_lock_guard lock;
        tuner.set_band_override(tuner_remote_view::BandMarine);
    }
    focus_tuner();
    // The popup depends on the combination of flags: 0x4 alone means the channel was stored
    // before, while 0x4 with 0x1 means it has just been saved.
    struct Case {
        uint8_t flags;
        const char* popup; // null: none
    } cases[] = {
        { 0x0, nullptr },
        { 0x2, "No Presets" },
        { 0x8 | 0x1, "Presets Full" },
        { 0x1 | 0x4, "Preset Saved" },
        { 0x4, "Previously Saved" },
    };
    for (const Case& c : cases) {
        {
            os::global_lock_guard lock;
            client.OnMarineStatus(c.flags, 90, 0, 0, "");
        }
        // The channel line is drawn in each case, even when a popup has taken the focus.
        EXPECT_EQ(bottom(&tuner), "Channel 01 Wx");
        EXPECT_EQ(tuner.popup()->has_focus(), c.popup != nullptr);
        if (!c.popup)
            continue;
        EXPECT_EQ(top_line(tuner.popup()), c.popup);
        // The last case closes the popup by a key given to whatever view is on top; the others use
        // the close timer, whose event goes to the tuner and not to the popup.
        if (c.flags == 0x4) {
            EXPECT_TRUE(key(remote_view::top(), 5)); // any key closes it
        } else {
            os::global_lock_guard lock;
            timer_event_args a(remote_timer::kPresetCloseTimerId);
            tuner.handle_timer_event(&a);
        }
        EXPECT_TRUE(tuner.has_focus());
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Sources, IpodStatusAndKeys)
{
    ipod_remote_view& ipod = *app.get_ipod();
    // Key 2 depends on the play flags: it sends 2 when 0x1 is set and 1 for 0x2 or 0x4. Key 12
    // sends 1 with 0x8 and nothing with 0x1. 0x1000 is in each row because it marks the iPod as
    // connected.
    struct Case {
        uint16_t flags;
        uint8_t key;
        std::vector<Bytes> sent;
    } cases[] = {
        { 0x1000 | 0x1, 2, { { 0x0D, 0x00, 2 } } }, // playing: pause
        { 0x1000 | 0x2, 2, { { 0x0D, 0x00, 1 } } }, { 0x1000 | 0x4, 2, { { 0x0D, 0x00, 1 } } },
        { 0x1000 | 0x8, 12, { { 0x0D, 0x00, 1 } } }, { 0x1000 | 0x1, 12, {} },
        { 0x1000, 8, { { 0x0D, 0x00, 6 } } }, { 0x1000, 9, { { 0x0D, 0x00, 5 } } },
        { 0x1000, 10, { { 0x0D, 0x00, 4 } } }, { 0x1000, 11, { { 0x0D, 0x00, 3 } } },
        { 0x1000, 5, {} }, // volume: the root's
    };
    for (const Case& c : cases) {
        {
            os::global_lock_guard lock;
            client.OnIpod(c.flags, 3, 12, 0, 0);
        }
        sent();
        key(&ipod, c.key);
        EXPECT_EQ(sent(), c.sent) << std::hex << c.flags << " key " << std::dec << int(c.key);
    }
    EXPECT_TRUE(ipod.is_connected());
    EXPECT_STREQ(ipod.position_text(), "3/12");
    {
        os::global_lock_guard lock;
        // The title goes to the top line and leaves the position on the bottom line as it was.
        client.OnIpodTrack(3, 1, "Short one");
    }
    EXPECT_EQ(top_line(&ipod), "Short one");
    EXPECT_EQ(bottom(&ipod), "3/12");
    {
        os::global_lock_guard lock;
        // Flags without 0x1000 disconnect the iPod. The title sent after it must not replace the
        // fixed text on the top line.
        client.OnIpod(0, 0, 0, 0, 0);
        client.OnIpodTrack(4, 1, "Not shown");
    }
    EXPECT_FALSE(ipod.is_connected());
    EXPECT_EQ(top_line(&ipod), "iPod");
    EXPECT_EQ(bottom(&ipod), "NOT CONNECTED");
    const std::string longer(80, 'x');
    {
        os::global_lock_guard lock;
        client.OnIpod(0x1000, 1, 1, 0, 0);
        client.OnIpodTrack(1, 1, longer.c_str());
    }
    // Of the 80 characters only the first 63 are kept.
    EXPECT_EQ(std::string(ipod.track_text()), longer.substr(0, 63));
}

TEST_F(Sources, UsbStatusAndKeys)
{
    usb_remote_view& usb = *app.get_usb();
    // Key 2 sends 2 when flag 0x1 is set and 1 otherwise, as on the iPod screen, but key 12 sends
    // 14 here. With 0x200 the drive counts as absent and the key sends nothing.
    struct Case {
        uint16_t flags;
        uint8_t key;
        uint8_t command; // 0: none
        const char* bottom;
    } cases[] = {
        { 0x100 | 0x1, 2, 2, "Press Menu" },
        { 0x100, 2, 1, "Press Menu" },
        { 0x800, 8, 6, "Press Menu" },
        { 0x100, 9, 5, "Press Menu" },
        { 0x100, 10, 4, "Press Menu" },
        { 0x100, 11, 3, "Press Menu" },
        { 0x100, 12, 14, "Press Menu" },
        { 0x200, 7, 0, "No USB drive" },
    };
    for (const Case& c : cases) {
        {
            os::global_lock_guard lock;
            client.OnUsb(c.flags, 2, 9, 0, 0);
        }
        // The report gives position 2 of 9, yet the line does not show it: the position appears
        // only once a title has arrived, as the end of this test checks.
        EXPECT_EQ(bottom(&usb), c.bottom);
        sent();
        key(&usb, c.key);
        // Stays empty for command 0, so that row checks that nothing at all is sent.
        std::vector<Bytes> want;
        if (c.command)
            want.push_back({ 0x20, 0x00, c.command });
        EXPECT_EQ(sent(), want) << std::hex << c.flags;
    }
    EXPECT_FALSE(usb.is_present());
    {
        os::global_lock_guard lock;
        client.OnUsb(0x100, 2, 9, 0, 0);
        client.OnUsbTrack(2, 1, "x"); // count byte 1: no title
    }
    EXPECT_EQ(bottom(&usb), "Press Menu");
    {
        os::global_lock_guard lock;
        client.OnUsbTrack(2, 6, "Song");
    }
    EXPECT_EQ(top_line(&usb), "Song");
    EXPECT_EQ(bottom(&usb), "2/9");
}

TEST_F(Sources, AuxTakesTransportKeysOnly)
{
    aux_remote_view& aux = *app.get_aux();
    EXPECT_EQ(bottom(&aux), "Line in");
    // These keys are taken although the screen has no request to send for them. Key 8 is left
    // alone here, unlike on the tuner, iPod and USB screens.
    for (uint8_t k : { 2, 9, 10, 11, 12 })
        EXPECT_TRUE(key(&aux, k)) << int(k);
    for (uint8_t k : { 0, 8 })
        EXPECT_FALSE(key(&aux, k)) << int(k);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Sources, MenuSlotsTuneWhenActive)
{
    store(88100000);
    menu_remote_view& menu = *app.get_menu();
    // The replies below carry this id, so that they are matched to the menu view.
    const uint8_t id = menu.get_unique_id();
    {
        os::global_lock_guard lock;
        // store() leaves its popup up; it is released before the menu takes the focus.
        if (tuner.popup()->has_focus())
            tuner.popup()->release();
        client.SetCurrentModel(app.get_fm_model());
        menu.set_focus();
        client.OnMenu(0, 1, 0, id);
        // With four items counted, the numbers from 4 on are preset slots. Item 5 is the second
        // slot, still empty, and item 4 the first, holding 88.10 MHz.
        client.OnMenuItemCount(4, id);
        client.GetMenuItem(4 + 1, id);
    }
    EXPECT_EQ(menu.bottom_shown(), std::string("--"));
    sent();
    key(&menu, 7); // an empty slot: nothing
    EXPECT_TRUE(sent().empty());
    {
        os::global_lock_guard lock;
        client.GetMenuItem(4, id);
    }
    EXPECT_EQ(menu.bottom_shown(), std::string("88.10 MHz"));
    key(&menu, 7);
    auto s = sent();
    // Stops the test here if nothing was sent, because s[0] below would read past the end of an
    // empty vector.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], fm(5, 88100000));
    // Tuned from the menu: the menu closes.
    EXPECT_FALSE(menu.has_focus());
    EXPECT_EQ(s.size(), 3u); // the leave, then the focus loss's
    os::global_lock_guard lock;
    // The client is shared with the other tests, so the model chosen above is put back.
    client.SetCurrentModel(app.get_base_model());
}

// ---------------------------------------------------------------- satellite radio

class Sirius : public Sources {
protected:
    sirius_remote_view& sirius = *g_world->app->get_sirius();
    sirius_alert_remote_view& alert = *g_world->app->get_sirius()->get_alert();

    void SetUp() override
    {
        // Runs first because it closes the overlays and resets the tuner; the satellite screen
        // takes the focus only after that.
        Sources::SetUp();
        os::global_lock_guard lock;
        if (alert.has_focus())
            alert.release();
        if (!sirius.has_focus())
            sirius.set_focus();
        // Sets a known starting point, state 6 with value 14. The alert is checked again
        // afterwards in case the report raised it.
        client.OnSirius(6, 14, 1, false);
        if (alert.has_focus())
            alert.release();
        // Cleared once more, since the report above can send requests for the channel's texts
        // after the base class has emptied the bus.
        w.bus.clear_sent();
    }
    void TearDown() override
    {
        os::global_lock_guard lock;
        app.CloseOverlays();
        if (alert.has_focus())
            alert.release();
        // Takes the lock again while it is still held here.
        Sources::TearDown();
    }
    // A true last holds back the requests for the channel's texts.
    void report(uint8_t state, uint8_t value, uint8_t channel = 1, bool last = false)
    {
        os::global_lock_guard lock;
        client.OnSirius(state, value, channel, last);
    }
    // Delivers the event straight to the alert, so a timer's effect can be checked even in a state
    // where that timer is not running.
    void fire(uint32_t id)
    {
        os::global_lock_guard lock;
        timer_event_args a(id);
        alert.handle_timer_event(&a);
    }
};

TEST_F(Sirius, AlertRules)
{
    // Each row goes from value last to value. With the alert up, a lower value replaces a higher
    // one, so 7 then 5 shows 5, but 5 then 7 stays at 5. A 3 does give way to 7, and 14 closes 3
    // and 6 but not 5.
    struct Case {
        int last;
        bool shown;
        bool focused; // the satellite screen (or its alert) on top
        int value;
        int state; // the alert's state afterwards; 0: not shown
    } cases[] = {
        { 14, false, true, 2, 2 }, { 14, false, false, 2, 0 }, { 3, true, true, 14, 0 }, // antenna back
        { 6, true, true, 14, 0 }, { 5, true, true, 14, 5 }, // stays until dismissed
        { 7, true, true, 5, 5 }, // a lower value replaces it
        { 5, true, true, 7, 5 }, { 3, true, true, 7, 7 }, { 14, false, true, 9, 9 },
        { 14, false, false, 9, 0 }, { 9, false, true, 9, 0 }, // the same value: nothing
    };
    for (const Case& c : cases) {
        {
            os::global_lock_guard lock;
            if (alert.has_focus())
                alert.release();
            app.CloseOverlays();
            // Going back to 14 first makes the report of last a real change, since a repeated
            // value does nothing.
            client.OnSirius(6, 14, 1, false);
            client.OnSirius(6, static_cast<uint8_t>(c.last), 1, false);
            // Closes the alert but keeps the value as the last one reported, which is what the
            // rows with shown false need.
            if (!c.shown && alert.has_focus())
                alert.release();
            if (!c.focused)
                app.get_zone()->set_focus();
            client.OnSirius(6, static_cast<uint8_t>(c.value), 1, false);
        }
        EXPECT_EQ(alert.has_focus(), c.state != 0) << c.last << " -> " << c.value;
        // The state is compared only while the alert is shown; for hidden rows the focus check is
        // the whole expectation.
        if (c.state) {
            EXPECT_EQ(alert.alert_state(), c.state) << c.last << " -> " << c.value;
        }
    }
}

TEST_F(Sirius, FirstGciReportOf100ClosesAfterItsTimer)
{
    {
        os::global_lock_guard lock;
        client.OnSiriusGci(100);
    }
    ASSERT_TRUE(alert.has_focus());
    EXPECT_EQ(top_line(&alert), "GCI UPDATE");
    EXPECT_EQ(bottom(&alert), "100% COMPLETE");
    EXPECT_TRUE(alert.keys_enabled());
    EXPECT_TRUE(alert.close_timer()->is_running());
    EXPECT_TRUE(key(&alert, 7));
    EXPECT_FALSE(alert.has_focus());
    {
        os::global_lock_guard lock;
        // The same report again after the key closed the alert, this time to let the close timer
        // end it.
        client.OnSiriusGci(100);
    }
    fire(sirius_alert_remote_view::kCloseTimerId);
    EXPECT_FALSE(alert.has_focus());
    // Progress below 100: the keys stay locked, nothing reaches the screen below.
    {
        os::global_lock_guard lock;
        client.OnSiriusGci(40);
    }
    EXPECT_EQ(bottom(&alert), "40% COMPLETE");
    // Not taken and not passed on, and the alert stays up until the report of 100 unlocks the
    // keys.
    EXPECT_FALSE(key(&alert, 7));
    EXPECT_TRUE(alert.has_focus());
    EXPECT_FALSE(alert.close_timer()->is_running());
    {
        os::global_lock_guard lock;
        client.OnSiriusGci(100);
    }
    EXPECT_TRUE(alert.keys_enabled());
}

TEST_F(Sirius, AlertKeysByState)
{
    struct Case {
        int state;
        uint8_t key;
        bool closes;
        bool taken;
    } cases[] = {
        { 1, 7, true, true },
        { 1, 9, false, true },
        { 7, 7, true, true },
        { 8, 7, true, true },
        { 8, 9, false, true }, // to the satellite screen, which takes it
        { 9, 0, false, false },
        { 3, 7, false, true },
    };
    for (const Case& c : cases) {
        {
            os::global_lock_guard lock;
            if (alert.has_focus())
                alert.release();
            // Set before the focus, because which timers start on gaining it depends on the state:
            // 1 starts only the key lock timer, 7 and above start both, and 3 starts neither.
            alert.set_alert_state(c.state);
            alert.set_focus();
        }
        EXPECT_FALSE(alert.keys_enabled());
        EXPECT_EQ(alert.key_lock_timer()->is_running(), c.state == 1 || c.state >= 7) << c.state;
        EXPECT_EQ(alert.close_timer()->is_running(), c.state >= 7) << c.state;
        // Unlocks the keys, which are locked on each showing. It is fired for state 3 too, where
        // key 7 is then taken but does not close the alert.
        fire(sirius_alert_remote_view::kKeyLockTimerId);
        EXPECT_EQ(key(&alert, c.key), c.taken) << c.state << " key " << int(c.key);
        EXPECT_EQ(!alert.has_focus(), c.closes) << c.state << " key " << int(c.key);
    }
}

TEST_F(Sirius, StatesTextsAndKeys)
{
    struct State {
        uint8_t state;
        const char* shown;
    } states[] = {
        { 1, "Connecting" },
        { 2, "Comm error" },
        { 3, "Wait for module" },
        { 5, "Loading..." },
        { 4, "Firmware update" },
        { 7, "Not ready" },
    };
    // The value stays at 14, so only the state changes from one report to the next.
    for (const State& st : states) {
        report(st.state, 14);
        EXPECT_EQ(bottom(&sirius), st.shown);
    }
    sent();
    // Ready: the channel's texts are asked for.
    report(6, 14, 12);
    // Both requests end with the channel number, 12. The same report again asks for nothing.
    EXPECT_EQ(sent(), (std::vector<Bytes> { { 0x41, 0x00, 12 }, { 0x42, 0x00, 12 } }));
    report(6, 14, 12);
    EXPECT_TRUE(sent().empty());
    report(6, 14, 13, true); // more reports follow: not yet
    EXPECT_TRUE(sent().empty());
    const std::string longer(80, 'c');
    {
        os::global_lock_guard lock;
        client.OnSiriusChannel(12, 80, longer.c_str());
    }
    EXPECT_EQ(bottom(&sirius), longer.substr(0, 63));
    {
        os::global_lock_guard lock;
        // The title takes the channel name's place on the bottom line.
        client.OnSiriusTitle(12, 5, "Title");
    }
    EXPECT_EQ(bottom(&sirius), "Title");
    // The rows build on each other, because the browse state carries over. Key 9 moves it from 2
    // to 3, after which key 8 sends 5 instead of 2, and key 12 sends 5 where it sent nothing
    // before.
    struct Key {
        uint8_t key;
        std::vector<Bytes> sent;
        int browse;
    } keys[] = {
        { 8, { { 0x40, 0x00, 2 } }, 2 },
        { 10, { { 0x40, 0x00, 1 } }, 2 },
        { 12, {}, 2 },
        { 9, { { 0x40, 0x00, 4 } }, 3 },
        { 8, { { 0x40, 0x00, 5 } }, 3 },
        { 12, { { 0x40, 0x00, 5 } }, 3 },
        { 11, {}, 3 },
        { 2, {}, 3 },
    };
    for (const Key& k : keys) {
        EXPECT_TRUE(key(&sirius, k.key));
        EXPECT_EQ(sent(), k.sent) << int(k.key);
        EXPECT_EQ(sirius.browse_state(), k.browse);
    }
    // While the module updates its firmware every key is taken, nothing sent.
    report(4, 14);
    EXPECT_TRUE(key(&sirius, 8));
    EXPECT_TRUE(sent().empty());
}

} // namespace
