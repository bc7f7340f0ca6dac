/*
 * Implements the remote's menu, zone volume, subwoofer limit, mute and parental code screens. They
 * share one pattern: a key sends a request to the menu engine or the client, and the shown value
 * changes when the answer comes back through a method such as menu_item, set_volume or
 * set_sub_limit. The parental screen differs, as it collects four digits locally and checks them
 * itself. Timers close screens left idle, and release() hands the display back to the view below.
 * Text buffers are members because the lines keep only pointers to them.
 */
#include "project/client/remote/settings_screens.h"

#include "lib/base/singleton.h"
#include "lib/base/timer.h"
#include "os/log.h"
#include "os/os.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_menu_interface.h"
#include "project/client/remote/remote_text.h"
#include "project/client/remote/remote_timer_ids.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint16_t kCentredTranslated = remote_view::kCentre | remote_view::kTranslate;

// Key codes as remote_key_event_args carries them. Some switches below use bare numbers from the
// same set: 7 is KeySelect and 13 is KeyMenu.
enum Key : uint8_t {
    KeyPowerOff = 4,
    KeyMute = 3,
    KeyUp = 5,
    KeyDown = 6,
    KeySelect = 7,
    KeyMenu = 13,
    KeyPowerOff2 = 16,
};

// The second argument of GotoMenu: what to do at the given index.
enum MenuAction : uint8_t { ActionOpen = 1, ActionSelect = 2, ActionBack = 3, ActionLeave = 6 };

} // namespace

// ---------------------------------------------------------------- menu

menu_remote_view::menu_remote_view(remote_view* parent, RemoteMenuInterface* menu)
    : remote_view(parent)
    , _closeTimer(nullptr)
    , _failedTimer(nullptr)
    , _menu(menu)
    , _count(0)
    , _index(0)
    , _failedIndex(0)
    , _subLimit(nullptr)
    , _uniqueId(kNoId)
    , _seed(0)
    , _tickTitle {}
    , _itemText {}
    , _childShown(false)
{
    focus_source() += this;
    _closeTimer = new timer(kCloseTimerId, kClosePeriodMs, false, "CLOSE_TIMER_ID");
    *_closeTimer += this;
    _failedTimer = new timer(remote_timer::kMenuFailedTimerId, kFailedPauseMs, false, "Menu failed");
    *_failedTimer += this;
    // The screen is registered before the id is requested below, so it is in place when the answer
    // arrives.
    if (_menu)
        _menu->SetMenuScreen(this);
    srandom(os::ticks());
    // random() yields 31 bits, so the shift leaves a seed of 0 to 127.
    _seed = static_cast<uint8_t>(random() >> 24);
    fprintf(stderr, "Remote:: GetUniqueId %i\n", _seed);
    if (_menu)
        _menu->ClientGetUniqueId(_seed);
}

menu_remote_view::~menu_remote_view()
{
    delete _failedTimer;
    delete _closeTimer;
}

// The screen is not owned here. As long as none is linked, a request for it in menu_status is only
// logged.
bool menu_remote_view::link_sub_limit_screen(remote_view* screen)
{
    _subLimit = screen;
    return true;
}

// The seed tells this screen's answer from one meant for another requester. The id then goes out
// with each menu request, and answers carrying a different id are ignored.
void menu_remote_view::unique_id(uint8_t seed, uint8_t id)
{
    if (seed == _seed)
        _uniqueId = id;
}

// Gaining the focus opens the menu at the last _index, so a return from the subwoofer screen comes
// back to the same place. Losing it leaves the menu, except when this screen has itself opened a
// child: then the menu session and the timers go on.
void menu_remote_view::handle_focus_event(focus_event_args* args)
{
    if (args->gained()) {
        _closeTimer->start();
        set_top_text("Menu", kCentredTranslated);
        set_bottom_text(nullptr, 0);
        if (_menu)
            _menu->GotoMenu(_index, ActionOpen, 0, _uniqueId);
    } else if (!_childShown) {
        if (_menu)
            _menu->GotoMenu(_index, ActionLeave, 0, _uniqueId);
        _closeTimer->stop_locked();
        _failedTimer->stop_locked();
    }
    // The flag covers a single focus change; left set, it would suppress the leave request the
    // next time the menu is closed.
    _childShown = false;
}

void menu_remote_view::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kCloseTimerId) {
        // The close timer keeps running behind a child screen, so it can fire while another view
        // has the focus.
        if (!has_focus())
            return;
        if (_menu)
            _menu->GotoMenu(_index, ActionLeave, 0, _uniqueId);
        release();
    } else if (args->get_id() == remote_timer::kMenuFailedTimerId) {
        // The end of the "Failed" pause: the level is loaded again.
        if (has_focus())
            open_level(_failedIndex, "Menu");
    }
}

// Up and down only ask for the neighbouring item; _index moves when menu_item delivers it. The
// range checks therefore use the item last received and keep requests within 0 to _count - 1. Keys
// without a case go to the parent.
void menu_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    // Any key counts as activity, even one already handled.
    _closeTimer->restart();
    if (args->is_handled())
        return;
    switch (args->get_key()) {
    case KeyUp:
        if (_menu && _index < _count - 1)
            _menu->GetMenuItem(_index + 1, _uniqueId);
        break;
    case KeyDown:
        if (_menu && _index > 0)
            _menu->GetMenuItem(_index - 1, _uniqueId);
        break;
    case KeySelect:
        if (_menu)
            _menu->GotoMenu(_index, ActionSelect, 0, _uniqueId);
        break;
    case KeyMenu:
        if (_menu)
            _menu->GotoMenu(_index, ActionBack, 0, _uniqueId);
        break;
    default:
        remote_view::handle_remote_key_event(args);
        return;
    }
    args->set_handled(true);
}

// The item is requested again instead of translating the stored lines, because its text comes from
// the menu engine and the tick title is a finished string without a translation key. The answer
// makes menu_item rebuild both lines.
void menu_remote_view::handle_locale_update_event(event_args*)
{
    if (has_focus() && _menu)
        _menu->GetMenuItem(_index, _uniqueId);
}

// Starts the loading chain: the count arrives in menu_item_count, which asks for the item at
// _index, which menu_item then shows.
void menu_remote_view::open_level(int index, const char* title)
{
    set_top_text(title, kCentredTranslated);
    _index = index;
    if (_menu)
        _menu->GetMenuItemCount(_uniqueId);
}

// Handles the engine's answer to a GotoMenu request. Kinds 1, 2, 5 and 6 load a level, 3 fetches
// one item, 4 and 8 close the screen, 7 reports a failure and 9 asks for a separate screen.
void menu_remote_view::menu_status(int index, uint8_t kind, uint32_t, uint8_t id)
{
    if (id != _uniqueId)
        return;
    // A pending close takes precedence over the reported kind, so no further level is loaded.
    if (_menu && _menu->IsMenuClosePending()) {
        _menu->GotoMenu(0, ActionLeave, 0, _uniqueId);
        release();
        return;
    }
    switch (kind) {
    case 1:
    case 2:
    case 6:
        open_level(index, "Menu");
        break;
    case 3:
        if (_menu)
            _menu->GetMenuItem(index, _uniqueId);
        break;
    case 4:
    case 8:
        release();
        break;
    case 5:
        open_level(index, "Search");
        break;
    case 7:
        // Shown for a while, then the level is loaded again (the timer:
        // the caller's thread is not held up).
        set_bottom_text("Failed", kCentredTranslated);
        // Kept apart from _index until the timer event, which passes it to open_level.
        _failedIndex = index;
        _failedTimer->restart();
        break;
    case 9: {
        int screen = 0;
        if (!_menu || !_menu->GetScreenId(&screen)) {
            fprintf(stderr, "Remote:: Failed getting screen id\n");
            break;
        }
        if (screen == kSubLimitScreenId && _subLimit) {
            // Must be set before set_focus, which calls this view's focus-lost handler before it
            // returns.
            _childShown = true;
            _subLimit->set_focus();
        } else {
            os::log("Remote:: no screen %d", screen);
        }
        break;
    }
    default:
        break;
    }
}

void menu_remote_view::menu_item_count(int count, uint8_t id)
{
    if (id != _uniqueId)
        return;
    // The chain ends here for an empty level, as there is no item to ask for.
    if (count == 0) {
        set_bottom_text("No Items", kCentredTranslated);
        return;
    }
    _count = count;
    if (_menu)
        _menu->GetMenuItem(_index, _uniqueId);
}

// Places the title as centrally as the three-character tick box at the right edge allows, 14
// characters in total. "Menu" gives left 5 and right 5: five spaces, the title, two spaces and the
// box.
void menu_remote_view::build_tick_title(const char* menu, bool on, char out[kTickTitleSize])
{
    const int width = static_cast<int>(remote_text::kVisibleWidth);
    const char* t = menu ? menu : "";
    int n = static_cast<int>(strnlen(t, kTickTitleSize));
    int left = (width - n) / 2;
    int right = width - n - left;
    // The box needs three columns on the right, so the title moves left to make room. Ten
    // characters give left 2 and right 2, which become 1 and 3. Twelve give 1 and 1, which is too
    // tight, so the title is cut to 11 and starts at the edge.
    if (right < 3) {
        if (right == 2 && left >= 1) {
            left -= 1;
            right = 3;
        } else if (right == 1 && left >= 2) {
            left -= 2;
            right = 3;
        } else {
            left = 0;
            n = width - 3;
            right = 3;
        }
    }
    int o = 0;
    for (int i = 0; i < left; ++i)
        out[o++] = ' ';
    for (int i = 0; i < n; ++i)
        out[o++] = t[i];
    for (int i = 0; i < right - 3; ++i)
        out[o++] = ' ';
    memcpy(out + o, on ? "(*)" : "( )", 3);
    out[o + 3] = 0;
}

// Converts UTF-8 for the display and shows a character cut off at the end of the text as "?";
// utf8_to_single_byte alone would drop it without a trace.
size_t menu_remote_view::convert_text(const char* in, char* out, size_t size)
{
    const char* text = in ? in : "";
    size_t len = strlen(text);
    // A lead byte within the last three whose sequence the end cuts short.
    size_t cut = len;
    // Three bytes back are enough, since the longest sequence has four bytes and an incomplete one
    // at most three. For "abc" followed by E2 82, the loop skips 82, finds that E2 needs 3 bytes
    // but has 2, and sets cut to 3; the result is "abc?".
    for (size_t back = 1; back <= 3 && back <= len; ++back) {
        const uint8_t b = static_cast<uint8_t>(text[len - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        size_t need = 0;
        if ((b & 0xE0) == 0xC0)
            need = 2;
        else if ((b & 0xF0) == 0xE0)
            need = 3;
        else if ((b & 0xF8) == 0xF0)
            need = 4;
        if (need > back)
            cut = len - back;
        break;
    }
    if (cut == len)
        return remote_text::utf8_to_single_byte(text, out, size);
    char head[kItemTextSize];
    const size_t keep = cut < sizeof head - 1 ? cut : sizeof head - 1;
    memcpy(head, text, keep);
    head[keep] = 0;
    size_t n = remote_text::utf8_to_single_byte(head, out, size);
    // The mark is added only if the whole text before the cut fitted into head and out still has
    // room for it and the terminator.
    if (keep == cut && n + 1 < size) {
        out[n++] = '?';
        out[n] = 0;
    }
    return n;
}

void menu_remote_view::menu_item(int index, uint8_t flags, uint8_t kind, const char* text, uint8_t id)
{
    // An item that arrives after the screen lost the focus is dropped, so it moves neither _index
    // nor the lines.
    if (id != _uniqueId || !has_focus())
        return;
    // Items of kinds 3 and 4 have an on/off state, taken from bit 1 of flags. It is shown in the
    // title, which leaves the whole bottom line to the item's text.
    if (kind == 3 || kind == 4) {
        build_tick_title(
            singleton<locale_manager>::instance()->translate("Menu"), (flags & 2) != 0, _tickTitle);
        set_top_text(_tickTitle, 0);
    } else {
        set_top_text("Menu", kCentredTranslated);
    }
    _index = index;
    const size_t n = convert_text(text, _itemText, sizeof _itemText);
    // centre pads texts of up to 13 characters, so 14 and 15 start at the left edge even with the
    // flag set.
    set_bottom_text(_itemText, n <= 15 ? kCentre : 0);
}

// ---------------------------------------------------------------- zone volume

zone_remote_view::zone_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _closeTimer(nullptr)
    , _zone(0)
    , _ready(true)
    , _volumes {}
    , _threeZones(false)
    , _line {}
{
    // If the parameter cannot be read, the two-zone layout is used.
    if (!os::GetConfigParam("StartSxaClient", &_threeZones))
        _threeZones = false;
    focus_source() += this;
    _closeTimer = new timer(kCloseTimerId, kClosePeriodMs, false, "CLOSE_TIMER_ID remoteview");
    *_closeTimer += this;
    set_top_text("Volume", kCentredTranslated);
    format_line();
}

zone_remote_view::~zone_remote_view()
{
    delete _closeTimer;
}

// The star marks the zone of the remote that last sent a key; numbers beyond the listed zones star
// all of them. It takes the place of a space, so the columns stay put: "*Z1 05  Z2 12" and " Z1 05
// *Z2 12" both have 13 characters.
void zone_remote_view::format_line()
{
    const unsigned v0 = _volumes[0], v1 = _volumes[1], v2 = _volumes[2];
    if (!_threeZones) {
        const char* format = _zone == 0 ? "*Z1 %02u  Z2 %02u"
            : _zone == 1                ? " Z1 %02u *Z2 %02u"
                                        : "*Z1 %02u *Z2 %02u";
        snprintf(_line, sizeof _line, format, v0, v1);
    } else {
        const char* format = _zone == 0 ? "*%02u  %02u  %02u"
            : _zone == 1                ? " %02u *%02u  %02u"
            : _zone == 2                ? " %02u  %02u *%02u"
                                        : "*%02u *%02u *%02u";
        snprintf(_line, sizeof _line, format, v0, v1, v2);
    }
    set_bottom_text(_line, kCentre);
}

void zone_remote_view::set_volume(uint8_t zone, uint8_t volume)
{
    if (zone >= kZones)
        return;
    // While _ready is false the key handler ignores keys, so none computes a new volume from a
    // half-finished update.
    _ready = false;
    _volumes[zone] = volume;
    format_line();
    _ready = true;
}

// The timer is not stopped when the focus is lost; handle_timer_event ignores it then.
void zone_remote_view::handle_focus_event(focus_event_args* args)
{
    if (args->gained())
        _closeTimer->restart();
}

void zone_remote_view::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kCloseTimerId && has_focus())
        release();
}

// Remotes 0 to 2 change the zone of their own number, higher ones all displayed zones. Each zone
// steps from its own volume, so differences remain: 10 and 20 become requests for 11 and 21.
// _volumes itself changes only in set_volume.
void zone_remote_view::change(remote_key_event_args* args, int step)
{
    if (!_client)
        return;
    const uint8_t remote = args->get_remote();
    if (remote < 3) {
        _client->ClientSetVolume(remote, static_cast<uint8_t>(_volumes[remote] + step));
        return;
    }
    const int zones = _threeZones ? 3 : 2;
    for (int z = 0; z < zones; ++z)
        _client->ClientSetVolume(static_cast<uint8_t>(z), static_cast<uint8_t>(_volumes[z] + step));
}

void zone_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    _closeTimer->restart();
    if (!_ready)
        return;
    // Remembered for the star, which moves when format_line next runs, normally with the volume
    // that comes back.
    _zone = args->get_remote();
    switch (args->get_key()) {
    case KeyUp:
        change(args, 1);
        break;
    case KeyDown:
        change(args, -1);
        break;
    // These keys only close the screen. They are marked handled below, so the parent does not act
    // on them as well.
    case 2:
    case 7:
    case 8:
    case 10:
    case 13:
    case 14:
        release();
        break;
    default:
        remote_view::handle_remote_key_event(args);
        return;
    }
    args->set_handled(true);
}

// ---------------------------------------------------------------- subwoofer limit

sub_limit_remote_view::sub_limit_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _closeTimer(nullptr)
    , _level(0)
    , _zone(0)
    , _levelText {}
{
    focus_source() += this;
    _closeTimer = new timer(kCloseTimerId, kClosePeriodMs, false, "Sub");
    *_closeTimer += this;
    set_top_text("Sub Limit", kCentredTranslated);
}

sub_limit_remote_view::~sub_limit_remote_view()
{
    delete _closeTimer;
}

// Sets the zone that later key presses refer to, together with its level; the keys have no zone of
// their own here.
void sub_limit_remote_view::set_sub_limit(uint8_t zone, uint8_t level)
{
    _zone = zone;
    _level = level;
    snprintf(_levelText, sizeof _levelText, "%u", static_cast<unsigned>(level));
    set_bottom_text(_levelText, kCentre);
}

void sub_limit_remote_view::handle_focus_event(focus_event_args* args)
{
    if (args->gained())
        _closeTimer->restart();
    else
        _closeTimer->stop_locked();
}

void sub_limit_remote_view::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kCloseTimerId && has_focus())
        release();
}

// The level stops at 0 and kMaxLevel without wrapping. At an end the key still counts as handled
// but sends nothing, and the number on the display waits for set_sub_limit.
void sub_limit_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    _closeTimer->restart();
    if (args->is_handled())
        return;
    switch (args->get_key()) {
    case KeyUp:
        if (_level < kMaxLevel && _client)
            _client->ClientSetSubLimit(_zone, static_cast<uint8_t>(_level + 1));
        break;
    case KeyDown:
        if (_level > 0 && _client)
            _client->ClientSetSubLimit(_zone, static_cast<uint8_t>(_level - 1));
        break;
    case KeySelect:
    case KeyMenu:
        // Gives the focus back to the view below; if that is the menu, its focus handler opens it
        // again at the old position.
        release();
        break;
    default:
        remote_view::handle_remote_key_event(args);
        return;
    }
    args->set_handled(true);
}

// ---------------------------------------------------------------- mute

mute_remote_view::mute_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
{
    (void)_client;
    set_top_text("Mute", kCentredTranslated);
    set_bottom_text("On", kCentredTranslated);
}

// Lets through only the keys that the parent has to act on while muted. The others are marked
// handled without effect, so nothing changes unnoticed behind this screen.
void mute_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    if (args->is_handled())
        return;
    switch (args->get_key()) {
    case 1:
    case KeyMute:
    case 15:
        remote_view::handle_remote_key_event(args);
        return;
    case KeyPowerOff:
    case KeyPowerOff2: {
        // Unmuted first (the root releases this screen), then powered off.
        remote_key_event_args mute(1, KeyMute);
        remote_view::handle_remote_key_event(&mute);
        remote_view::handle_remote_key_event(args);
        return;
    }
    default:
        args->set_handled(true);
        return;
    }
}

// ---------------------------------------------------------------- parental code

sirius_parental_remote_view::sirius_parental_remote_view(remote_view* parent, KP350Client* client)
    : remote_view(parent)
    , _client(client)
    , _timer(nullptr)
    , _resultTimer(nullptr)
    , _slots {}
    , _code(0)
    , _digits {}
    , _newCode(0)
    , _verifyOnly(true)
    , _channelCheck(false)
    , _step(StepOldCode)
    , _cursor(0)
    , _codeLine {}
    , _after(AfterNothing)
    , _command(0)
    , _sendCode(0)
{
    _timer = new timer(kTimerId, kPeriodMs, false, "");
    *_timer += this;
    _resultTimer = new timer(remote_timer::kParentalResultTimerId, kResultMs, false, "Parental result");
    *_resultTimer += this;
    focus_source() += this;
    reset_digits();
}

sirius_parental_remote_view::~sirius_parental_remote_view()
{
    delete _resultTimer;
    delete _timer;
}

// The code holds one decimal digit in each group of four bits, so 1234 is 0x1234. Values outside
// the range, such as 0x0000 and 0x9999, leave the previous code in place.
void sirius_parental_remote_view::set_lock_code(uint16_t code)
{
    if (code >= 0x0001 && code <= 0x9998)
        _code = code;
}

// Digits and display characters are separate, because a confirmed slot shows "*" while _digits
// keeps the value for complete().
void sirius_parental_remote_view::reset_digits()
{
    for (int i = 0; i < 4; ++i) {
        _digits[i] = 0;
        _slots[i][0] = '0';
        _slots[i][1] = 0;
    }
    _cursor = 0;
}

void sirius_parental_remote_view::draw()
{
    // With its spaces the line is exactly 14 characters long, so it needs no centring.
    snprintf(_codeLine, sizeof _codeLine, "  %c  %c  %c  %c  ", _slots[0][0], _slots[1][0], _slots[2][0],
        _slots[3][0]);
    set_bottom_text(_codeLine, 0);
}

void sirius_parental_remote_view::handle_focus_event(focus_event_args* args)
{
    // The mode fields are left alone here, so a mode chosen before set_focus still holds. Losing
    // the focus puts them back to a plain check of the code, which keeps an abandoned PIN change
    // from carrying over to the next use.
    if (args->gained()) {
        set_top_text("Enter Code", kCentredTranslated);
        _timer->start();
        reset_digits();
        draw();
    } else {
        _verifyOnly = true;
        _channelCheck = false;
        _step = StepOldCode;
        _timer->stop_locked();
        _resultTimer->stop_locked();
        _after = AfterNothing;
    }
}

void sirius_parental_remote_view::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kTimerId) {
        release();
    } else if (args->get_id() == remote_timer::kParentalResultTimerId) {
        result_done();
    }
}

// Shows a message and notes what follows when the result timer fires. Until then a value of _after
// other than AfterNothing also blocks the keys. The command and code matter only for AfterSend.
void sirius_parental_remote_view::show_result(const char* text, After after, uint8_t command, uint16_t code)
{
    set_top_text(text, kCentredTranslated);
    set_bottom_text(nullptr, 0);
    _after = after;
    _command = command;
    _sendCode = code;
    _resultTimer->restart();
}

void sirius_parental_remote_view::result_done()
{
    const After after = _after;
    // Cleared before acting, so keys are accepted again in the next step and another timer event
    // would do nothing.
    _after = AfterNothing;
    switch (after) {
    case AfterSend:
        if (_client)
            _client->ClientSetSiriusParental(_command, _sendCode);
        release();
        break;
    case AfterRelease:
        release();
        break;
    case AfterNewCode:
        _step = StepNewCode;
        set_top_text("Enter new PIN", kCentredTranslated);
        reset_digits();
        draw();
        // complete() stopped the entry timer, so each new entry has to start it again.
        _timer->start();
        break;
    case AfterRepeat:
        // The top line keeps "Reenter PIN".
        _step = StepRepeat;
        reset_digits();
        draw();
        _timer->start();
        break;
    case AfterNothing:
        break;
    }
}

// Runs when the fourth digit is confirmed. In check mode either outcome is reported to the client;
// otherwise the PIN change goes through old code, new code and repeat, one call for each step.
void sirius_parental_remote_view::complete()
{
    if (!_timer->try_stop())
        return; // the entry timer is firing: the screen is being released
    _slots[3][0] = '*';
    draw();
    // Packs the digits in the same form as _code: 1, 2, 3, 4 give 0x1000 | 0x200 | 0x30 | 0x4 =
    // 0x1234.
    const uint16_t entered
        = static_cast<uint16_t>(_digits[0] << 12 | _digits[1] << 8 | _digits[2] << 4 | _digits[3]);
    if (_verifyOnly) {
        const bool right = entered == _code;
        // The command carries the outcome and also tells a channel check from a lock check, so the
        // code sent with it is 0.
        const uint8_t command
            = _channelCheck ? (right ? kChannelRight : kChannelWrong) : (right ? kLockRight : kLockWrong);
        show_result(right ? "Correct" : "Incorrect", AfterSend, command, 0);
        return;
    }
    switch (_step) {
    case StepOldCode:
        if (entered != _code)
            show_result("Incorrect", AfterRelease);
        else
            show_result("Correct", AfterNewCode);
        break;
    case StepNewCode:
        _newCode = entered;
        show_result("Reenter PIN", AfterRepeat);
        break;
    case StepRepeat:
        // The new PIN goes to the client only after both entries agree. _code is not changed here;
        // it follows through set_lock_code.
        if (entered == _newCode)
            show_result("New PIN saved", AfterSend, kNewCode, _newCode);
        else
            show_result("PINs not match", AfterRelease);
        break;
    }
}

void sirius_parental_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    // Marked at once, so no key reaches the parent while a code is being entered.
    args->set_handled(true);
    // While a result shows, the keys wait as they did behind the pause.
    if (_after != AfterNothing)
        return;
    _timer->restart();
    const uint8_t key = args->get_key();
    if ((key == KeyUp || key == KeyDown) && _cursor <= 3) {
        uint8_t& d = _digits[_cursor];
        // The digit wraps at both ends: KeyUp takes 0 to 9, KeyDown takes 9 to 0.
        if (key == KeyUp)
            d = d == 0 ? 9 : d - 1;
        else
            d = d == 9 ? 0 : d + 1;
        _slots[_cursor][0] = static_cast<char>('0' + d);
        draw();
        return;
    }
    if (key == KeySelect) {
        // The cursor advances only to 3; confirming there leaves it in place and evaluates the
        // entry.
        if (_cursor < 3) {
            _slots[_cursor][0] = '*';
            draw();
            ++_cursor;
        } else {
            complete();
        }
        return;
    }
    if (key == KeyUp || key == KeyDown)
        return;
    // Any other key abandons the entry. The release triggers the focus handler, which resets mode
    // and step.
    _timer->stop_locked();
    release();
}
