/*
 * Turns satellite module reports into two stacked screens on the wired remote. A state report
 * picks the lower screen's status text and browse mode, then may request the channel's texts,
 * which come back through the update methods and land on the bottom line. While the module is
 * ready, the same report also decides whether the alert screen is raised, rewritten or released.
 * The alert works from its own state number, which must be set before it takes focus, because
 * gaining focus picks the timers from it.
 */
#include "project/client/remote/sirius_screens.h"

#include "lib/base/timer.h"
#include "project/client/remote/kp350_client.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr uint16_t kCentredTranslated = remote_view::kCentre | remote_view::kTranslate;
constexpr uint8_t kSelect = 7;

// Only these three reported states are tested outside the switch in state_update; the remaining
// ones appear there as plain numbers.
enum ModuleState { Ready = 6, Browsing = 8, Updating = 4 };

struct AlertLines {
    const char* top;
    const char* bottom;
};

// Indexed directly by the alert state, so the order matters and the empty entry 0 keeps states 1
// to 9 aligned. A new row also needs the upper bound in show_lines raised.
const AlertLines kAlertLines[] = {
    { nullptr, nullptr },
    { "SUBSCRIPTION", "UPDATED" },
    { "GCI UPDATE", "0% COMPLETE" },
    { "ANTENNA", "NOT DETECTED" },
    { "Call 1-888-539-SIRIUS", "TO SUBSCRIBE" },
    { "CHANNEL", "INVALID" },
    { "ACQUIRING", "SIGNAL" },
    { "CATEGORY", "UNAVAILABLE" },
    { "PRESET", "ADDED" },
    { "PRESET", "REMOVED" },
};

} // namespace

// ---------------------------------------------------------------- alert

sirius_alert_remote_view::sirius_alert_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _state(kNone)
    , _percent(0)
    , _keysEnabled(false)
    , _closeTimer(nullptr)
    , _keyLockTimer(nullptr)
    , _progress {}
    , _satelliteFocus(this)
{
    (void)_client;
    focus_source() += this;
    _closeTimer = new timer(kCloseTimerId, kClosePeriodMs, false, "");
    *_closeTimer += this;
    _keyLockTimer = new timer(kKeyLockTimerId, kKeyLockPeriodMs, false, "");
    *_keyLockTimer += this;
}

sirius_alert_remote_view::~sirius_alert_remote_view()
{
    delete _keyLockTimer;
    delete _closeTimer;
}

void sirius_alert_remote_view::show_lines()
{
    // Guards the table index. The none value, 14, falls out here too and leaves the lines as they
    // were.
    if (_state < 1 || _state > 9)
        return;
    set_top_text(kAlertLines[_state].top, kCentredTranslated);
    set_bottom_text(kAlertLines[_state].bottom, kCentredTranslated);
}

void sirius_alert_remote_view::set_alert_state(int state)
{
    _state = state;
    show_lines();
}

void sirius_alert_remote_view::set_progress(uint8_t percent)
{
    _percent = percent;
    // Coming from another state, both lines are redrawn first so that the top line matches; later
    // calls replace only the bottom one.
    if (_state != 2) {
        _state = 2;
        show_lines();
    }
    // 42 gives "42% COMPLETE" and leaves the keys as they are. From 100 up, the text stays at
    // 100%, the keys open at once and the 10-second close timer starts.
    if (percent < 100) {
        snprintf(_progress, sizeof _progress, "%i%% COMPLETE", percent);
    } else {
        snprintf(_progress, sizeof _progress, "100%% COMPLETE");
        _keysEnabled = true;
        _closeTimer->start();
    }
    set_bottom_text(_progress, kCentre);
}

void sirius_alert_remote_view::handle_focus_event(focus_event_args* args)
{
    if (!args->gained()) {
        lost();
        return;
    }
    // States 7 to 9 accept keys after 3 seconds and close by themselves after 10. State 1 gets the
    // key delay only, so it waits for select. The others start no timer here; state 2 gets its
    // keys and close timer from set_progress.
    if (_state == 7 || _state == 8 || _state == 9) {
        _closeTimer->start();
        _keyLockTimer->start();
    } else if (_state == 1) {
        _keyLockTimer->start();
    }
    show_lines();
}

// Puts timers and key lock back to their starting condition but keeps the state. It runs for the
// alert's own focus loss and for that of the screen below, so it must stay harmless when repeated.
void sirius_alert_remote_view::lost()
{
    _closeTimer->stop_locked();
    _keyLockTimer->stop_locked();
    _closeTimer->set_interval(kClosePeriodMs);
    _closeTimer->set_repeat(false);
    _keysEnabled = false;
    _percent = 0;
}

void sirius_alert_remote_view::satellite_focus::handle_focus_event(focus_event_args* args)
{
    // The satellite-radio screen left the top: the alert starts afresh
    // when it is shown next.
    if (!args->gained())
        _alert->lost();
}

void sirius_alert_remote_view::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kCloseTimerId) {
        // Releases only while on top, so an expiry that arrives after the focus has moved does
        // nothing.
        if (has_focus())
            release();
    } else if (args->get_id() == kKeyLockTimerId) {
        _keysEnabled = true;
    }
}

void sirius_alert_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    if (!_keysEnabled)
        return; // dropped: neither taken nor passed on
    const bool select = args->get_key() == kSelect;
    // States 1, 2 and 7 swallow every key and close on select. States 8 and 9 take only select and
    // let other keys continue to the base class.
    switch (_state) {
    case 1:
    case 2:
    case 7:
        if (select)
            release();
        args->set_handled(true);
        return;
    case 8:
    case 9:
        if (select) {
            release();
            args->set_handled(true);
            return;
        }
        break;
    default:
        break;
    }
    remote_view::handle_remote_key_event(args);
}

// ---------------------------------------------------------------- satellite radio

sirius_remote_view::sirius_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _state(1)
    , _shown(9)
    , _browse(0)
    , _channel(255)
    , _alertValue(sirius_alert_remote_view::kNone)
    , _lastAlert(sirius_alert_remote_view::kNone)
    , _texts {}
    , _alert(nullptr)
{
    set_title("Sirius");
    focus_source() += this;
    _alert = new sirius_alert_remote_view(this, client);
    focus_source() += _alert->satellite_focus_handler();
}

// Compares the new value with the last reported one, which need not be the one on display. A shown
// alert gives way to a lower number, or to anything if the last value was 3 or 6: after 7, a 4
// replaces it but an 8 does not. The value is recorded even when nothing was raised, so repeating
// it has no effect.
void sirius_remote_view::alert_rules(int v)
{
    if (v == _lastAlert)
        return;
    const bool shown = _alert->has_focus();
    if (v == 2) {
        if (!shown && has_focus()) {
            _alert->set_alert_state(2);
            _alert->set_focus();
        }
    } else if (v == sirius_alert_remote_view::kNone) {
        // Only these conditions end with the report that clears them; other alerts stay up when
        // the value returns to none.
        if ((_lastAlert == 3 || _lastAlert == 4 || _lastAlert == 6) && shown)
            _alert->release();
    } else if (shown) {
        if (v < _lastAlert || _lastAlert == 3 || _lastAlert == 6)
            _alert->set_alert_state(v);
    } else if (has_focus()) {
        _alert->set_alert_state(v);
        _alert->set_focus();
    }
    _lastAlert = v;
}

void sirius_remote_view::state_update(uint8_t state, uint8_t alert, uint8_t channel, bool last)
{
    _state = state;
    _alertValue = alert;
    // The focus handler sets the shown state to 9, outside the reported range, so the first report
    // after regaining focus counts as a change and redraws the text.
    const bool changed = _state != _shown;
    if (changed) {
        switch (_state) {
        case 1:
            set_bottom_text("Connecting", kCentredTranslated);
            _browse = 1;
            break;
        case 2:
            set_bottom_text("Comm error", kCentredTranslated);
            _browse = 1;
            break;
        case 3:
            set_bottom_text("Wait for module", kCentredTranslated);
            _browse = 1;
            break;
        case 5:
            set_bottom_text("Loading...", kCentredTranslated);
            _browse = 1;
            break;
        case Updating:
            set_bottom_text("Firmware update", kCentredTranslated);
            break;
        case Ready:
            _browse = 2;
            break;
        case 7:
            set_bottom_text("Not ready", kCentredTranslated);
            _browse = 0;
            break;
        case Browsing:
            _browse = 3;
            break;
        default:
            break;
        }
        _shown = _state;
    }
    if (_state == Ready)
        alert_rules(alert);
    // Texts are requested for a new channel or on entering the ready state, but not while browsing
    // or when the flag is set. The channel is remembered only when this passes, so a skipped one
    // still counts as new in the next report.
    if ((channel != _channel || (_state == Ready && changed)) && _browse != 3 && !last) {
        _channel = channel;
        if (_client) {
            _client->ClientGetSiriusChannel(channel);
            _client->ClientGetSiriusTitle(channel);
        }
    }
}

void sirius_remote_view::store_text(int buffer, const char* text)
{
    if (_state != Ready && _state != Browsing)
        return;
    // Cut to the buffer: 63 characters.
    snprintf(_texts[buffer], sizeof _texts[buffer], "%s", text ? text : "");
    // The title wins over the channel text; an empty or null title falls back to the channel text.
    set_bottom_text(_texts[1][0] ? _texts[1] : _texts[0], 0);
}

void sirius_remote_view::channel_update(uint8_t, const char* text)
{
    store_text(0, text);
}

void sirius_remote_view::title_update(uint8_t, const char* text)
{
    store_text(1, text);
}

void sirius_remote_view::show_gci_progress(uint8_t percent)
{
    if (_alert->has_focus()) {
        _alert->set_progress(percent);
        return;
    }
    // Raised first: the focus change resets the alert, the percent then
    // decides its keys and its close timer.
    _alert->set_alert_state(2);
    _alert->set_focus();
    _alert->set_progress(percent);
}

void sirius_remote_view::handle_focus_event(focus_event_args* args)
{
    if (!args->gained())
        return;
    _channel = 255;
    _shown = 9;
    if ((_state == Ready || _state == Browsing) && _client) {
        _client->ClientGetSiriusChannel(255);
        _client->ClientGetSiriusTitle(255);
    }
}

void sirius_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    const uint8_t key = args->get_key();
    // During an update every key is swallowed, so none reaches the module or the base class.
    if (_state == Updating || _alertValue == 2) {
        args->set_handled(true);
        return;
    }
    int command = -1;
    switch (key) {
    case 2:
        break;
    case 8:
        command = _browse == 3 ? 5 : 2;
        break;
    case 9:
        // Browse mode is entered here without waiting for the module's report, so a following 8,
        // 10 or 12 already sends 5. Pressing 9 again is taken but sends nothing.
        if (_browse != 3) {
            _browse = 3;
            command = 4;
        }
        break;
    case 10:
        command = _browse == 3 ? 5 : 1;
        break;
    case 11:
        if (_browse != 3) {
            _browse = 3;
            command = 3;
        }
        break;
    case 12:
        if (_browse == 3)
            command = 5;
        break;
    default:
        remote_view::handle_remote_key_event(args);
        return;
    }
    // Outside the ready and browsing states the key is still taken, but no command goes out.
    if (command >= 0 && _client && (_state == Ready || _state == Browsing))
        _client->ClientSetSirius(static_cast<uint8_t>(command));
    args->set_handled(true);
}
