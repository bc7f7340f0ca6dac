/*
 * Merges the server's menu with a client-side element tree and tracks the position in both for the
 * menu screen. Item requests are split by index: at the top menu those from the server's item
 * count on, and all of them while a local level is open, are handled here; the rest go to the
 * server. Server replies update the position first and then reach the screen. Entering a local
 * level pushes its index and keeps the element's reference, and going back pops and releases it,
 * so the depth, the current element and the local flag have to change together.
 */
#include "project/client/remote/remote_menu_interface.h"

#include "lib/base/singleton.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/except.h"
#include "os/log.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/settings_screens.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr int kExceptionContract = 6;

// Menu kinds of SERVER_MENU and SERVER_MENU_ITEM.
enum Kind : uint8_t {
    // Status kinds and item kinds are separate number spaces, so 1, 3 and 5 appear twice: 3 is
    // KindChanged in a status but KindTick in an item.
    KindTop = 1,
    KindSubmenu = 2,
    KindChanged = 3,
    KindFinished = 4,
    KindSearch = 5,
    KindStandard = 1,
    KindTick = 3,
    KindScreen = 5,
    KindData = 6,
    KindShowScreen = 9,
};

// Actions of CLIENT_GOTO_MENU.
enum Action : uint8_t { ActionSelect = 2, ActionLeaveLocal = 4, ActionLeave = 6 };

enum ActionId {
    FmPreset = 100007,
    FmPresetReference = 100010,
    AmPreset = 100012,
    AmPresetReference = 100013,
};

// A missing type reads as "", which matches no type name, so such an element ends up treated as a
// submenu.
const char* item_type(Element* e)
{
    char* type = nullptr;
    if (!e->GetStringProperty("itemtype", &type) || !type)
        return "";
    return type;
}

bool is_type(const char* type, const char* name)
{
    return strcasecmp(type, name) == 0;
}

// An item without the property counts as true, so a model only has to state the exceptions.
bool bool_or_true(Element* e, const char* name)
{
    bool v = true;
    if (!e->GetBoolProperty(name, &v))
        return true;
    return v;
}

} // namespace

RemoteMenuInterface::RemoteMenuInterface(Transport* transport)
    : TovClient(transport)
    , _menuScreen(nullptr)
    , _atTop(false)
    , _local(false)
    , _serverCount(0)
    , _lastLocal(0)
    , _model(nullptr)
    , _current(nullptr)
    , _stack {}
    , _depth(-1)
    , _closeMark(false)
{
}

// Gives 0 while no menu screen is set.
uint8_t RemoteMenuInterface::screen_id() const
{
    return _menuScreen ? _menuScreen->get_unique_id() : 0;
}

void RemoteMenuInterface::status(int index, uint8_t kind, uint8_t id)
{
    if (_menuScreen)
        _menuScreen->menu_status(index, kind, 0, id);
}

void RemoteMenuInterface::OnMenu(uint32_t index, uint8_t kind, uint32_t value, uint8_t id)
{
    if (kind == KindTop) {
        if (_model) {
            // A server top menu ends whatever local level was open.
            if (_local || _depth >= 0)
                leave_local();
            _current = _model->GetRootElement();
        }
        _atTop = true;
        _depth = -1;
        _local = false;
    } else if (kind == KindSubmenu || kind == KindSearch) {
        _atTop = false;
    }
    if (_menuScreen)
        _menuScreen->menu_status(static_cast<int>(index), kind, value, id);
}

void RemoteMenuInterface::OnMenuItemCount(uint32_t count, uint8_t id)
{
    // An unknown count (0xFFFFFFFF, or anything an int cannot hold) counts
    // as none: taken raw, every client-side index would shift.
    int n = count > 0x7FFFFFFFu ? 0 : static_cast<int>(count);
    if (count > 0x7FFFFFFFu && count != 0xFFFFFFFFu)
        os::log("Remote:: menu item count %u taken as 0", count);
    // Stored before the client-side children are added, because it marks the border between the
    // two lists. With 5 server items and 3 root children the screen is told 8, and index 5 is the
    // first client-side child.
    _serverCount = n;
    if (_local && _model && _current) {
        n = _model->GetChildCount(_current);
    } else if (_atTop && _model) {
        _current = _model->GetRootElement();
        if (_current)
            n += _model->GetChildCount(_current);
    }
    if (_menuScreen)
        _menuScreen->menu_item_count(n, id);
}

void RemoteMenuInterface::OnMenuItem(
    uint32_t index, uint8_t flags, uint8_t kind, const char* text, uint8_t id)
{
    if (_menuScreen)
        _menuScreen->menu_item(static_cast<int>(index), flags, kind, text, id);
}

void RemoteMenuInterface::OnUniqueId(uint8_t seed, uint8_t id)
{
    if (_menuScreen)
        _menuScreen->unique_id(seed, id);
}

bool RemoteMenuInterface::GetMenuItemCount(uint8_t id)
{
    if (_model && _local) {
        // No server items precede the children of a local level. The value stays 0 until the next
        // OnMenuItemCount.
        _serverCount = 0;
        const int n = _current ? _model->GetChildCount(_current) : 0;
        if (_menuScreen)
            _menuScreen->menu_item_count(n, screen_id());
        return true;
    }
    return ClientGetMenuItemCount(id);
}

bool RemoteMenuInterface::GetMenuItem(int index, uint8_t id)
{
    if ((_atTop && index >= _serverCount) || _local) {
        answer_item(index, id);
        return true;
    }
    return ClientGetMenuItem(static_cast<uint32_t>(index), id,
        static_cast<uint8_t>(singleton<locale_manager>::instance()->get_language()));
}

// Returns what the server request returns, or true when the action was handled locally. Selecting
// a client-side item opens or triggers it. Inside a local level, ActionLeaveLocal drops all local
// levels and returns false without a request, ActionLeave drops them and still goes to the server,
// and other actions go back one level. Without a model everything goes to the server.
bool RemoteMenuInterface::GotoMenu(int index, uint8_t action, uint8_t argument, uint8_t id)
{
    _closeMark = false;
    if (_model) {
        const bool client_side = (_atTop && index >= _serverCount) || _local;
        if (action == ActionSelect && client_side)
            return GoToSettingElement(index);
        if (_local) {
            if (action == ActionLeaveLocal) {
                leave_local();
                return false;
            }
            if (action != ActionLeave) {
                go_back(id);
                return true;
            }
        }
        if (action == ActionLeave)
            leave_local();
    }
    return ClientGotoMenu(static_cast<uint32_t>(index), action, argument, id);
}

bool RemoteMenuInterface::GetScreenId(int* id)
{
    if (!_model || !_current || !id)
        return false;
    return _current->GetIntProperty("screenid", id);
}

Element* RemoteMenuInterface::pick_child(int index, int* number)
{
    if (!_model || !_current) {
        os::log("Remote:: no client-side menu for item %d", index);
        return nullptr;
    }
    // Only the root shares its list with the server's items, and the root is the element without a
    // parent. With 5 server items, index 7 at the root is child 2, while in a submenu index 2 is
    // child 2 directly.
    const int n = _current->GetParent() ? index : index - _serverCount;
    *number = n;
    Element* child = n >= 0 ? _model->GetChild(_current, n) : nullptr;
    if (!child)
        os::log("Remote:: client-side menu has no item %d", n);
    return child;
}

// Takes over the caller's reference to child: it is held as the current element until go_back or
// leave_local releases it, or released at once when the stack is full. The index is stored as the
// screen counts it, so that the same row can be selected again on return.
void RemoteMenuInterface::enter(Element* child, int index, uint8_t kind, uint8_t id)
{
    if (_depth + 1 >= kStackDepth) {
        os::log("Remote:: client-side menu deeper than %d levels not entered", kStackDepth);
        child->Release();
        return;
    }
    _current = child;
    _stack[++_depth] = index;
    _local = true;
    status(0, kind, id);
}

// Acts on the chosen child by its type: screens and submenus are entered and keep the reference,
// while toggles and events release it and report the row as changed. The result is true in each
// case, even for a missing child, so the selection is not passed on to the server.
bool RemoteMenuInterface::GoToSettingElement(int index)
{
    const uint8_t id = screen_id();
    int number = 0;
    Element* child = pick_child(index, &number);
    if (!child)
        return true;
    _lastLocal = number;
    const char* type = item_type(child);
    if (is_type(type, "MENU_ITEM_FUNCTION_SCREEN")) {
        enter(child, index, KindShowScreen, id);
        return true;
    }
    if (is_type(type, "MENU_ITEM_FUNCTION_ONOFF") || is_type(type, "MENU_ITEM_FUNCTION_TICK")) {
        bool on = false;
        // A toggle must carry a readable and writable "itemon"; a model that breaks this goes to
        // the global exception handler.
        if (!child->GetBoolProperty("itemon", &on))
            global_except_handler(
                kExceptionContract, "bool RemoteMenuInterface::GoToSettingElement(int)", 310);
        if (!_model->SetBoolProperty(child, "itemon", !on))
            global_except_handler(
                kExceptionContract, "bool RemoteMenuInterface::GoToSettingElement(int)", 315);
        child->Release();
        status(index, KindChanged, id);
        return true;
    }
    if (is_type(type, "MENU_ITEM_FUNCTION_EVENT") || is_type(type, "MENU_ITEM_DATA")) {
        bool active = true;
        // Only a data item that explicitly says it is not active is ignored; one without the
        // property still triggers its event.
        if (is_type(type, "MENU_ITEM_DATA") && child->GetBoolProperty("Active", &active) && !active) {
            child->Release();
            return true;
        }
        _model->SelectEventOnElement(child);
        child->Release();
        status(index, KindChanged, id);
        return true;
    }
    enter(child, index, KindSubmenu, id);
    return true;
}

// Closes one local level. With no level left to close, it resets the position to the top and
// reports KindFinished instead.
void RemoteMenuInterface::go_back(uint8_t id)
{
    if (!_current || !_current->GetParent() || _depth < 0) {
        _depth = -1;
        _atTop = true;
        _local = false;
        status(0, KindFinished, id);
        return;
    }
    Element* old = _current;
    // The parent is fetched before the release, since old may not be used afterwards.
    _current = old->GetParent();
    old->Release();
    // The popped index is the row that was selected to enter the closed level, so the screen
    // returns to it.
    _lastLocal = _stack[_depth--];
    if (!_current->GetParent()) {
        _atTop = true;
        // Through the own notification: it ends the local mode and shows
        // the merged top menu with the item selected.
        OnMenu(static_cast<uint32_t>(_lastLocal), KindTop, 0, id);
    } else {
        _atTop = false;
        status(_lastLocal, KindSubmenu, id);
    }
}

void RemoteMenuInterface::leave_local()
{
    // Each entered level holds one reference, the root none.
    while (_current && _current->GetParent() && _depth >= 0) {
        Element* old = _current;
        _current = old->GetParent();
        old->Release();
        --_depth;
    }
    _depth = -1;
    _local = false;
    _atTop = true;
    if (_model)
        _current = _model->GetRootElement();
}

// Formats a preset's frequency into out, which must hold kDataLabelSize bytes. False means the
// item is no preset or its reference leads nowhere. The caller keeps ownership of child.
bool RemoteMenuInterface::data_label(Element* child, char* out)
{
    int action = 0;
    // Without the property action stays 0, which is none of the preset actions, and the function
    // returns false.
    child->GetIntProperty("actionid", &action);
    Element* slot = child;
    Element* list = nullptr;
    bool reference = action == FmPresetReference || action == AmPresetReference;
    if (reference) {
        int preset = 0;
        Element* parent = child->GetParent();
        Element* grand = parent ? parent->GetParent() : nullptr;
        if (!child->GetIntProperty("preset", &preset) || !grand) {
            os::log("Remote:: preset reference without its preset list");
            return false;
        }
        // A reference item holds only a slot number. The slot itself is in the second child of its
        // grandparent, at the position "preset" gives.
        list = _model->GetChild(grand, 1);
        slot = list ? _model->GetChild(list, preset) : nullptr;
        if (!slot) {
            os::log("Remote:: preset reference to missing slot %d", preset);
            if (list)
                list->Release();
            return false;
        }
    } else if (action != FmPreset && action != AmPreset) {
        return false;
    }
    int freq = 0;
    bool active = false;
    slot->GetIntProperty("Freq", &freq);
    slot->GetBoolProperty("Active", &active);
    // Only a reference fetched slot and list through GetChild; otherwise slot is child itself,
    // which the caller releases. The frequency has to be read before this.
    if (reference) {
        slot->Release();
        list->Release();
    }
    locale_manager* locale = singleton<locale_manager>::instance();
    const bool fm = action == FmPreset || action == FmPresetReference;
    if (active && fm) {
        // Frequencies are in Hz and cut to two decimals: 101700000 gives 101, then 10170 - 100 *
        // 101 = 70, so the label reads 101.70 and the unit.
        snprintf(out, kDataLabelSize, "%d.%02d %s", freq / 1000000, freq / 10000 - 100 * (freq / 1000000),
            locale->translate("MHz"));
    } else if (active) {
        snprintf(out, kDataLabelSize, "%d %s", freq / 1000, locale->translate("kHz"));
    } else {
        const char* empty = action == FmPreset ? "--"
            : action == FmPresetReference      ? "     --     "
                                               : "    --    ";
        snprintf(out, kDataLabelSize, "%s", empty);
    }
    return true;
}

// Builds the answer for one client-side item and hands it to the screen under the index the screen
// asked for, not the child number. A data item gets its label from data_label, and others a
// translated name.
void RemoteMenuInterface::answer_item(int index, uint8_t id)
{
    (void)id;
    int number = 0;
    Element* child = pick_child(index, &number);
    if (!child)
        return;
    const char* type = item_type(child);
    char label[kMaxLabel + 1] = {};
    uint8_t kind = KindSubmenu;
    uint8_t flags = 3;
    if (is_type(type, "MENU_ITEM_DATA")) {
        const bool ok = data_label(child, label);
        child->Release();
        if (ok && _menuScreen)
            _menuScreen->menu_item(index, 3, KindData, label, screen_id());
        return;
    }
    const char* text = nullptr;
    const char* property = locale_manager::property_of(singleton<locale_manager>::instance()->get_language());
    char* translated = nullptr;
    if (property && child->GetStringProperty(property, &translated) && translated)
        text = translated;
    // Falls back to the element's own name, then to an empty label, when the current language has
    // no text.
    if (!text)
        text = child->GetName() ? child->GetName() : "";
    // Copies the text while the child's reference is still held, and cuts it to kMaxLabel
    // characters.
    snprintf(label, sizeof label, "%s", text);
    // A type not matched here stays KindSubmenu, in line with GoToSettingElement, which enters
    // such an element as a submenu.
    if (is_type(type, "MENU_ITEM_FUNCTION_SUBMENU"))
        kind = KindSubmenu;
    else if (is_type(type, "MENU_ITEM_FUNCTION_TICK") || is_type(type, "MENU_ITEM_FUNCTION_ONOFF"))
        kind = KindTick;
    else if (is_type(type, "MENU_ITEM_FUNCTION_STANDARD") || is_type(type, "MENU_ITEM_FUNCTION_EVENT"))
        kind = KindStandard;
    else if (is_type(type, "MENU_ITEM_FUNCTION_SCREEN"))
        kind = KindScreen;
    // Bit 0 is enabled and bit 1 is on: an enabled item that is switched off gives 1, and an item
    // with neither property gives 3.
    flags = static_cast<uint8_t>(
        (bool_or_true(child, "itemenabled") ? 1 : 0) | (bool_or_true(child, "itemon") ? 2 : 0));
    child->Release();
    if (_menuScreen)
        _menuScreen->menu_item(index, flags, kind, label, screen_id());
}
