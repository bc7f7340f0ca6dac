/*
 * Turns server notifications into two lines of text and key presses into numbered client requests,
 * with one screen class per source. The update methods cache what the server reports, and the key
 * handlers read that cache to choose a command; sending one leaves the cached frequency or play
 * state alone until the server reports again. The tuner also keeps presets in a menu model, with
 * active slots packed at the front in ascending frequency, and its stepping, storing and deleting
 * rely on that order. One tuner timer puts the frequency back after a mode name, the other closes
 * the pop-up.
 */
#include "project/client/remote/source_screens.h"

#include "lib/base/singleton.h"
#include "lib/base/timer.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/log.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_timer_ids.h"

#include <stdio.h>
#include <string.h>

namespace {

// For fixed labels that need translating; titles, positions and ready-made frequency texts are
// shown without kTranslate.
constexpr uint16_t kCentredTranslated = remote_view::kCentre | remote_view::kTranslate;
// Compared with strlen, so it counts bytes: a title of 15 is centred, one of 16 is not.
constexpr size_t kCentredMax = 15;
// Marine channel numbers from here up are shown as weather channels, renumbered from zero.
constexpr uint8_t kMarineWeather = 89;

// A pop-up over the tuner screen: any key closes it.
class popup_view : public remote_view {
public:
    explicit popup_view(remote_view* parent)
        : remote_view(parent)
    {
    }
    void handle_remote_key_event(remote_key_event_args* args) override
    {
        release();
        args->set_handled(true);
    }
};

// Keys 3 to 7 are left to the base class whatever the band, so the tuner tests for them before
// looking at its own state.
bool passed_to_root(uint8_t key)
{
    return key >= 3 && key <= 7;
}

} // namespace

// ---------------------------------------------------------------- auxiliary

aux_remote_view::aux_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
{
    (void)_client;
    set_title("AUX");
    set_bottom_text("Line in", kCentredTranslated);
}

// There is no transport to control here, so keys 2 and 9 to 12 are swallowed without a request;
// the rest go to the base class.
void aux_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    switch (args->get_key()) {
    case 2:
    case 9:
    case 10:
    case 11:
    case 12:
        args->set_handled(true);
        return;
    default:
        remote_view::handle_remote_key_event(args);
    }
}

// ---------------------------------------------------------------- iPod and USB

player_remote_view::player_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _track {}
    , _position {}
{
}

// Only fills the buffer; show_track puts it on the bottom line. Track 3 of 12 gives "3/12", and a
// text over 14 characters is cut.
void player_remote_view::set_position(uint32_t track, uint32_t count)
{
    snprintf(_position, sizeof _position, "%i/%i", static_cast<int>(track), static_cast<int>(count));
}

void player_remote_view::show_track(const char* text)
{
    // At most 63 characters; a short title is centred.
    snprintf(_track, sizeof _track, "%s", text ? text : "");
    // The length is taken from the cut copy, which also turns a null title into an empty, centred
    // line.
    set_top_text(_track, strlen(_track) <= kCentredMax ? kCentre : 0);
    set_bottom_text(_position, kCentre);
}

ipod_remote_view::ipod_remote_view(remote_view* parent, KP350Client* client)
    : player_remote_view(parent, client)
    , _connected(false)
    , _playState(0)
{
    set_top_text("iPod", kCentredTranslated);
}

void ipod_remote_view::status_update(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t, uint32_t)
{
    // Bit 0x1000 must be present in every report: one without it counts as a disconnection and
    // replaces both lines.
    _connected = (flags & 0x1000) != 0;
    if (!_connected) {
        set_top_text("iPod", kCentredTranslated);
        set_bottom_text("NOT CONNECTED", kCentredTranslated);
    }
    // The first match wins, so flags 0x1005 give state 4 although 0x1 is set too. With none of the
    // four bits set the previous state stays.
    if (flags & (0x4 | 0x8))
        _playState = 4;
    else if (flags & 0x1)
        _playState = 2;
    else if (flags & 0x2)
        _playState = 3;
    // Stored even while disconnected; it becomes visible with the next title.
    set_position(v1, v2);
}

void ipod_remote_view::track_update(uint32_t, const char* text)
{
    // Titles that arrive while disconnected are dropped, so they cannot overwrite "NOT CONNECTED".
    if (_connected)
        show_track(text);
}

void ipod_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    // Stays -1 when the key has nothing to ask for in the current state; the key is still marked
    // handled below.
    int command = -1;
    switch (args->get_key()) {
    case 2:
        // States 3 and 4 send 1; state 2 and the unset state 0 send 2.
        command = _playState == 3 || _playState == 4 ? 1 : 2;
        break;
    case 8:
        command = 6;
        break;
    case 9:
        command = 5;
        break;
    case 10:
        command = 4;
        break;
    case 11:
        command = 3;
        break;
    case 12:
        // This key acts only in state 4, where it sends the same command as key 2 would.
        if (_playState == 4)
            command = 1;
        break;
    default:
        remote_view::handle_remote_key_event(args);
        return;
    }
    if (command >= 0 && _client)
        _client->ClientSetIpod(static_cast<uint8_t>(command));
    args->set_handled(true);
}

usb_remote_view::usb_remote_view(remote_view* parent, KP350Client* client)
    : player_remote_view(parent, client)
    , _present(false)
    , _playing(false)
    , _flag2(false)
    , _flag800(false)
{
    set_top_text("USB", kCentredTranslated);
    set_bottom_text("No USB drive", kCentredTranslated);
}

void usb_remote_view::status_update(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t, uint32_t)
{
    // Bits 0x100 and 0x800 take precedence over 0x200. A report with none of them keeps the known
    // presence and the text on screen.
    if (flags & (0x100 | 0x800)) {
        _present = true;
        set_top_text("USB", kCentredTranslated);
        set_bottom_text("Press Menu", kCentredTranslated);
    } else if (flags & 0x200) {
        _present = false;
        set_top_text("USB", kCentredTranslated);
        set_bottom_text("No USB drive", kCentredTranslated);
    }
    // These three are replaced by every report, so a missing bit clears them, unlike the iPod
    // screen's play state.
    _playing = (flags & 0x1) != 0;
    _flag2 = (flags & 0x2) != 0;
    _flag800 = (flags & 0x800) != 0;
    set_position(v1, v2);
}

void usb_remote_view::track_update(uint32_t, const char* text)
{
    // A null title leaves the current lines in place, where the iPod screen would show an empty
    // one.
    if (_present && text)
        show_track(text);
}

void usb_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    uint8_t command;
    switch (args->get_key()) {
    case 2:
        // Key 2 toggles on the last reported state: 2 while playing, otherwise 1.
        command = _playing ? 2 : 1;
        break;
    case 8:
        command = 6;
        break;
    case 9:
        command = 5;
        break;
    case 10:
        command = 4;
        break;
    case 11:
        command = 3;
        break;
    case 12:
        // Sent whatever the play state, unlike key 12 on the iPod screen.
        command = 14;
        break;
    default:
        remote_view::handle_remote_key_event(args);
        return;
    }
    if (_client)
        _client->ClientSetUsb(command);
    args->set_handled(true);
}

// ---------------------------------------------------------------- tuner

tuner_remote_view::tuner_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _searching(false)
    , _searchStart(0)
    , _freq {}
    , _channel(0)
    , _mode(ModeAuto)
    , _freqText {}
    , _chanText {}
    , _fm(nullptr)
    , _am(nullptr)
    , _popup(nullptr)
    , _presetTimer(nullptr)
    , _popupTimer(nullptr)
    , _region(0)
    , _bandOverride(-1)
{
    // Subscribes to the screen's own focus events, which handle_focus_event uses to reset the
    // cached values.
    focus_source() += this;
    _popup = new popup_view(this);
    _presetTimer = new timer(remote_timer::kPresetTimerId, kPresetPeriodMs, false, "PresetTimer");
    *_presetTimer += this;
    _popupTimer = new timer(remote_timer::kPresetCloseTimerId, kPopupPeriodMs, false, "Preset close timer");
    *_popupTimer += this;
    set_title("Tuner");
}

tuner_remote_view::~tuner_remote_view()
{
    delete _popupTimer;
    delete _presetTimer;
}

// The models are borrowed: the destructor does not delete them. A null model acts as an empty
// list, because slot then finds no element.
void tuner_remote_view::set_presets(Base_Model* fm, Base_Model* am)
{
    _fm = fm;
    _am = am;
}

// Worked out afresh on each call, so a band change takes effect at once. An override of zero or
// more wins over the root's band; a negative one switches it off.
int tuner_remote_view::band() const
{
    if (_bandOverride >= 0)
        return _bandOverride;
    const app_remote_view* root = dynamic_cast<const app_remote_view*>(parent());
    return root ? root->get_tuner_band() : BandFM;
}

// Takes Hz and truncates. FM 101500000 gives 101 before the point and 10150 - 10100 = 50 after it,
// so "101.50 MHz"; AM 1010000 gives "1010 kHz". A long translated unit is cut to fit the 16 bytes.
void tuner_remote_view::format_frequency(int band, int freq, char out[kTextSize])
{
    locale_manager* locale = singleton<locale_manager>::instance();
    if (band == BandFM)
        snprintf(out, kTextSize, "%d.%02d %s", freq / 1000000, freq / 10000 - 100 * (freq / 1000000),
            locale->translate("MHz"));
    else
        snprintf(out, kTextSize, "%d %s", freq / 1000, locale->translate("kHz"));
}

// Channel 16 gives "Channel 16"; 90 is 89 + 1 and gives "Channel 01 Wx".
void tuner_remote_view::format_channel(uint8_t channel, char out[kTextSize])
{
    locale_manager* locale = singleton<locale_manager>::instance();
    if (channel < kMarineWeather)
        snprintf(out, kTextSize, "%s %02d", locale->translate("Channel"), channel);
    else
        snprintf(out, kTextSize, "%s %02d %s", locale->translate("Channel"), channel - kMarineWeather,
            locale->translate("Wx"));
}

// Formats from the cached values, so those must be stored before the call. It replaces whatever
// the bottom line shows, including a mode name or "Searching...".
void tuner_remote_view::redraw_frequency()
{
    const int b = band();
    if (b == BandMarine) {
        format_channel(_channel, _chanText);
        set_bottom_text(_chanText, kCentre);
    } else {
        format_frequency(b, frequency(b), _freqText);
        set_bottom_text(_freqText, kCentre);
    }
}

void tuner_remote_view::frequency_update(int update_band, uint8_t kind, uint32_t value)
{
    int& stored = _freq[update_band == BandAM ? 1 : 0];
    const int freq = static_cast<int>(value);
    // A report for a band not on screen is remembered but draws nothing.
    if (band() != update_band) {
        stored = freq;
        return;
    }
    if (kind == 1) {
        // Only the first seeking report changes the text. The stored frequency keeps its old value
        // until the search ends.
        if (!_searching) {
            set_bottom_text("Searching...", kCentredTranslated);
            _searchStart = stored;
            _searching = true;
        }
        return;
    }
    if (kind == 2 && _searching) {
        // The search is over: the station it found.
        _searching = false;
        // Redrawn even if the search ended where it began, since "Searching..." has to be
        // replaced.
        stored = freq;
        redraw_frequency();
        return;
    }
    // Outside a search the server always reports 2: a plain update.
    if (freq != stored) {
        stored = freq;
        redraw_frequency();
    }
}

void tuner_remote_view::am_frequency_update(uint8_t kind, uint32_t value, uint8_t)
{
    frequency_update(BandAM, kind, value);
}

void tuner_remote_view::fm_frequency_update(uint8_t kind, uint32_t value, uint8_t, uint8_t, const char*)
{
    frequency_update(BandFM, kind, value);
}

void tuner_remote_view::marine_status_update(uint8_t kind, uint8_t channel, uint8_t, uint8_t, const char*)
{
    // Kept on other bands too, so the channel is current when marine is selected.
    _channel = channel;
    if (band() != BandMarine)
        return;
    redraw_frequency();
    // At most one pop-up per report, in this order of precedence: 0x9 shows "Presets Full", not
    // "Preset Saved".
    if (kind & 0x2)
        show_popup("No Presets");
    else if (kind & 0x8)
        show_popup("Presets Full");
    else if (kind & 0x1)
        show_popup("Preset Saved");
    else if (kind & 0x4)
        show_popup("Previously Saved");
}

void tuner_remote_view::show_popup(const char* text)
{
    _popup->set_top_text(text, kCentredTranslated);
    _popup->set_bottom_text(nullptr, 0);
    _popup->set_focus();
    // Restarting gives a new message its full 2000 ms even if an earlier pop-up was still counting
    // down.
    _popupTimer->restart();
}

void tuner_remote_view::handle_focus_event(focus_event_args* args)
{
    if (!args->gained())
        return;
    // With zeros stored, the next report differs from the cache and is drawn, even if the tuner
    // has not moved since the screen was left.
    _channel = 0;
    _freq[0] = 0;
    _freq[1] = 0;
    set_bottom_text(nullptr, 0);
}

void tuner_remote_view::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == remote_timer::kPresetCloseTimerId) {
        // A key may have closed the pop-up already; releasing it again is avoided by testing the
        // focus.
        if (_popup->has_focus())
            _popup->release();
    } else if (args->get_id() == remote_timer::kPresetTimerId) {
        // Ends the display of the mode name that key 2 put on the bottom line.
        redraw_frequency();
    }
}

// Unit and channel words were translated when the buffer was filled, so it is rebuilt before the
// base class handles the change.
void tuner_remote_view::handle_locale_update_event(event_args* args)
{
    if (band() == BandMarine)
        format_channel(_channel, _chanText);
    else
        format_frequency(band(), frequency(band()), _freqText);
    remote_view::handle_locale_update_event(args);
}

Base_Model* tuner_remote_view::list() const
{
    return band() == BandFM ? _fm : _am;
}

// Null without a list or for an index outside 0 to 14. Callers give the returned element back with
// Release, as slot_active and write_slot do.
Element* tuner_remote_view::slot(int i) const
{
    Base_Model* m = list();
    Element* root = m ? m->GetRootElement() : nullptr;
    // The list's own children: an extended model's items follow them.
    return root && i >= 0 && i < kPresets ? root->GetChild(i) : nullptr;
}

// freq may be null. It is left untouched when the slot does not exist, so callers set their
// variable to 0 first.
bool tuner_remote_view::slot_active(int i, int* freq) const
{
    Element* e = slot(i);
    if (!e)
        return false;
    bool active = false;
    int f = 0;
    e->GetBoolProperty("Active", &active);
    e->GetIntProperty("Freq", &f);
    e->Release();
    if (freq)
        *freq = f;
    return active;
}

// Does not look at the active flag: an empty slot yields its stored value, and a missing one 0.
int tuner_remote_view::preset_frequency(int i) const
{
    int f = 0;
    slot_active(i, &f);
    return f;
}

int tuner_remote_view::active_presets() const
{
    int n = 0;
    for (int i = 0; i < kPresets; ++i)
        n += slot_active(i, nullptr) ? 1 : 0;
    return n;
}

void tuner_remote_view::write_slot(int i, int freq, bool active)
{
    // Through the element itself: the model would report each write as a
    // menu action on the slot.
    Element* e = slot(i);
    if (!e)
        return;
    e->SetIntProperty("Freq", freq);
    e->SetBoolProperty("Active", active);
    e->Release();
}

// Publishes the count as a property of the list. It is not derived here, so callers pass the
// number that matches the slots they just wrote; active_presets counts the flags instead.
void tuner_remote_view::set_active_count(int n)
{
    Base_Model* m = list();
    Element* root = m ? m->GetRootElement() : nullptr;
    if (root)
        root->SetIntProperty("activepresets", n);
}

// Stepping through presets needs at least two of them, the same limit key 2 applies before it
// offers the mode.
void tuner_remote_view::fall_back()
{
    if (_mode == ModePreset && active_presets() < 2)
        _mode = ModeAuto;
}

// Walks from the top slot down and relies on ascending order. With 88.1, 95.5 and 101.5 MHz
// stored, 95.5 leads to 88.1, and 88.1 wraps to 101.5. Returns 0 when no slot is active.
int tuner_remote_view::next_lower() const
{
    const int current = frequency(band());
    int last_active = 0;
    bool any = false;
    for (int i = kPresets - 1; i >= 0; --i) {
        int f = 0;
        if (!slot_active(i, &f))
            continue;
        if (!any) {
            any = true;
            last_active = f;
        }
        if (f < current)
            return f;
    }
    // None below: round to the highest stored preset.
    return last_active;
}

// The mirror of next_lower: the first preset above the current frequency, or slot 0, which is the
// lowest because the list is sorted and packed.
int tuner_remote_view::next_higher() const
{
    const int current = frequency(band());
    for (int i = 0; i < kPresets; ++i) {
        int f = 0;
        if (slot_active(i, &f) && f > current)
            return f;
    }
    return preset_frequency(0);
}

void tuner_remote_view::store_preset()
{
    const int freq = frequency(band());
    int active = 0;
    int insert = -1;
    for (int i = 0; i < kPresets; ++i) {
        int f = 0;
        if (!slot_active(i, &f))
            continue;
        // Checked before the capacity, so a station already in a full list is reported as saved,
        // not as full.
        if (f == freq) {
            show_popup("Previously Saved");
            return;
        }
        if (insert < 0 && f > freq)
            insert = i;
        ++active;
    }
    if (active >= kPresets) {
        show_popup("Presets Full");
        return;
    }
    // No higher preset exists, so the new one goes behind the last active slot.
    if (insert < 0)
        insert = active;
    // Moves from the top down so that each value is copied before its slot is overwritten. Adding
    // 95.5 to 88.1 and 101.5: insert is 1, slot 2 receives 101.5, then slot 1 receives 95.5.
    for (int i = active; i > insert; --i)
        write_slot(i, preset_frequency(i - 1), true);
    write_slot(insert, freq, true);
    set_active_count(active + 1);
    show_popup("Preset Saved");
}

bool tuner_remote_view::delete_preset(int freq)
{
    const int active = active_presets();
    int at = -1;
    // Searching the first active slots is enough because they have no gaps.
    for (int i = 0; i < active && at < 0; ++i) {
        int f = 0;
        if (slot_active(i, &f) && f == freq)
            at = i;
    }
    if (at < 0) {
        fprintf(stderr, "Client:: Failed to remove preset freq:%d\n", freq);
        return false;
    }
    // Closes the gap from the bottom up: with three presets, deleting slot 1 copies slot 2 into it
    // and then empties slot 2.
    for (int i = at; i + 1 < active; ++i)
        write_slot(i, preset_frequency(i + 1), true);
    write_slot(active - 1, 0, false);
    set_active_count(active - 1);
    // The deletion may have left fewer than two presets for preset mode.
    fall_back();
    return true;
}

// Leaves the mode as it is; the next key 8 or 10 calls fall_back before it uses the list.
void tuner_remote_view::clear_presets()
{
    for (int i = 0; i < kPresets; ++i)
        write_slot(i, 0, false);
    set_active_count(0);
}

// Whatever is not AM goes to the FM tuner, so callers rule out marine first. Without a client the
// command is dropped.
void tuner_remote_view::control(uint8_t command, uint32_t value)
{
    if (!_client)
        return;
    if (band() == BandAM)
        _client->ClientAmTunerControl(command, value);
    else
        _client->ClientFmTunerControl(command, value);
}

// Sends the request only; the display follows when the server reports the new frequency.
void tuner_remote_view::tune(int freq)
{
    if (band() != BandMarine)
        control(kTune, static_cast<uint32_t>(freq));
}

void tuner_remote_view::scan()
{
    if (band() != BandMarine)
        control(1, 0);
}

void tuner_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    const uint8_t key = args->get_key();
    if (passed_to_root(key) || key < 2 || key > 13) {
        remote_view::handle_remote_key_event(args);
        return;
    }
    if (band() == BandMarine) {
        // Key 13 goes on to the base class, while keys without a marine function are swallowed.
        if (key == 13) {
            remote_view::handle_remote_key_event(args);
            return;
        }
        if (_client && (key == 8 || key == 10))
            _client->ClientMarineTunerControl(key == 8 ? 2 : 1, _channel);
        args->set_handled(true);
        return;
    }
    // Presets may have been deleted or cleared since the mode was chosen.
    if (key == 8 || key == 10)
        fall_back();
    switch (key) {
    case 2: {
        // Ends a running search before the mode changes; the searching flag itself falls with the
        // server's next report of kind 2.
        if (_searching)
            control(kStop, 0);
        if (_mode == ModePreset)
            _mode = ModeAuto;
        else if (_mode == ModeAuto)
            _mode = ModeManual;
        else
            _mode = active_presets() > 1 ? ModePreset : ModeAuto;
        // Indexed by the mode, so the order must match the Mode enumeration.
        static const char* const names[] = { "Preset", "Auto", "Manual" };
        set_bottom_text(names[_mode], kCentredTranslated);
        _presetTimer->restart();
        break;
    }
    case 8:
        if (_mode == ModePreset)
            control(kTune, static_cast<uint32_t>(next_lower()));
        else
            control(_mode == ModeAuto ? 3 : 4, 0);
        break;
    // Keys 9 and 11 send the auto mode commands whatever mode is selected.
    case 9:
        control(3, 0);
        break;
    case 10:
        if (_mode == ModePreset)
            control(kTune, static_cast<uint32_t>(next_higher()));
        else
            control(_mode == ModeAuto ? 1 : 2, 0);
        break;
    case 11:
        control(1, 0);
        break;
    case 12:
        control(kStop, 0);
        break;
    case 13:
        // Stops the tuner first, then lets the base class act on the key as well.
        control(kStop, 0);
        remote_view::handle_remote_key_event(args);
        return;
    }
    args->set_handled(true);
}
