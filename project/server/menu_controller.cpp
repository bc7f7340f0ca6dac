/*
 * Keeps one shared menu cursor over the model of the current source and answers what stands under
 * it. EnterMenu attaches the cursor to a model, SelectItem descends or passes an item to the
 * model, GoBack climbs one level, and GetMenuItem describes single items without moving anything.
 * The level, the position, the cached item count and the quick-search result are one shared state,
 * so these methods rely on the global lock for consistency. A quick search is handed to a second
 * thread through a semaphore; that thread takes the lock, searches the level then shown, stores
 * the result and raises an update.
 */
#include "project/server/menu_controller.h"

#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/except.h"
#include "os/log.h"
#include "os/sem.h"
#include "os/task.h"
#include "project/server/app_model.h"
#include "project/server/source_controller.h"

#include <limits.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr int kSearchPriority = 15;
constexpr unsigned int kSearchStack = 1000;
// How long the destructor waits for a search that runs.
constexpr unsigned int kStopWaitMs = 2000;
// The first step back from a match towards the first item with its key;
// each further step doubles.
constexpr int kStepBack = 10;

// Translated labels of language indexes 1 to 5; 0 is the element's name.
const char* const kLanguages[] = { "german", "dutch", "spanish", "italian", "french" };

// What selecting an item does, by its "itemtype".
enum class ItemFunction { Submenu, OnOff, Tick, Standard, Event, Data, Other };

// The type string decides both how an item is shown (KindOf) and what SelectItem does with it. An
// item without an "itemtype" counts as a submenu, so plain folder elements of a model can be
// entered; a type that is present but not in the table becomes Other.
ItemFunction Classify(Element* item)
{
    static const struct {
        const char* name;
        ItemFunction function;
    } kTypes[] = {
        { "MENU_ITEM_FUNCTION_SUBMENU", ItemFunction::Submenu },
        { "MENU_ITEM_FUNCTION_ONOFF", ItemFunction::OnOff },
        { "MENU_ITEM_FUNCTION_TICK", ItemFunction::Tick },
        { "MENU_ITEM_FUNCTION_STANDARD", ItemFunction::Standard },
        { "MENU_ITEM_FUNCTION_EVENT", ItemFunction::Event },
        { "MENU_ITEM_DATA", ItemFunction::Data },
    };
    char* type = nullptr;
    if (!item->GetStringProperty("itemtype", &type) || !type)
        return ItemFunction::Submenu;
    for (const auto& t : kTypes) {
        if (strcmp(type, t.name) == 0)
            return t.function;
    }
    return ItemFunction::Other;
}

int KindOf(ItemFunction f)
{
    switch (f) {
    case ItemFunction::OnOff:
    case ItemFunction::Tick:
        return MenuItemToggle;
    case ItemFunction::Standard:
    case ItemFunction::Event:
    case ItemFunction::Data:
        return MenuItemStandard;
    // Other is shown like a submenu, but SelectItem descends only for Submenu itself; Other goes
    // to the model's select event.
    case ItemFunction::Submenu:
    case ItemFunction::Other:
        break;
    }
    return MenuItemSubmenu;
}

// Items that leave the menu open once selected.
bool KeepsMenuOpen(ItemFunction f)
{
    return f == ItemFunction::OnOff || f == ItemFunction::Tick || f == ItemFunction::Data;
}

bool BoolOr(Element* e, const char* name, bool missing)
{
    // The property's value counts only when the call succeeds; otherwise the default given by the
    // caller is returned.
    bool value = missing;
    return e->GetBoolProperty(name, &value) ? value : missing;
}

bool IsLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only ASCII letters and digits count, so punctuation, spaces and the bytes of accented UTF-8
// characters are passed over when a key is sought.
bool IsKeyChar(char c)
{
    return IsLetter(Upper(c)) || IsDigit(c);
}

const char* SkipToKey(const char* p)
{
    while (*p && !IsKeyChar(*p))
        ++p;
    return p;
}

} // namespace

const char* const menu_controller::AlphaSearchMenu[kAlphaEntries]
    = { "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
          "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" };

menu_controller::menu_controller(SourceController* source, AppModel* app_model, data_item_cb data_items)
    : _source(source)
    , _app_model(app_model)
    , _item_count(-1)
    , _exited(false)
    , _alpha_active(false)
    , _alpha_letter(0)
    , _alpha_result(0)
    , _locked(false)
    , _owner(0)
    , _current(nullptr)
    , _selected(nullptr)
    , _position(0)
    , _alpha_threshold(kDefaultAlphaThreshold)
    , _model(nullptr)
    , _task(nullptr)
    , _search_wake(new os::semaphore(0))
    , _data_item_cb(std::move(data_items))
    , _started(false)
    , _stopping(false)
    , _stopped(new os::semaphore(0))
{
    // Created last, when every member is initialised: the task gets this and uses both semaphores
    // and the flags.
    _task = new os::task(&menu_controller::AlphaSearch, this, kSearchPriority, kSearchStack, "Search");
}

menu_controller::~menu_controller()
{
    // Set before the post, because the thread reads it right after waking: a search still pending
    // is then skipped and the thread answers on _stopped.
    _stopping = true;
    if (_started) {
        // A search that runs needs the global lock to finish.
        os::global_lock_release unlocked;
        _search_wake->post();
        _stopped->wait(kStopWaitMs);
    }
    delete _task;
    delete _search_wake;
    delete _stopped;
    ReleaseCursor();
}

void menu_controller::Lock(int id)
{
    // The first holder wins. A refused call reports nothing, so a caller learns the outcome from
    // IsLockedBy or IsLockedByOther.
    if (_locked)
        return;
    _locked = true;
    _owner = id;
}

void menu_controller::Unlock(int id)
{
    if (!_locked || id != _owner)
        return;
    _owner = 0;
    _locked = false;
}

Base_Model* menu_controller::ModelForSource(SourceType type)
{
    if (!_app_model)
        return nullptr;
    switch (type) {
    case SourceTypeAM:
        return _app_model->GetAmModel();
    case SourceTypeFM:
        return _app_model->GetFmModel();
    case SourceTypeIpod:
        return _app_model->GetIpodModel();
    case SourceTypeAux:
        return _app_model->GetAuxModel();
    case SourceTypeSirius:
        return _app_model->GetSiriusModel();
    case SourceTypeSD:
    case SourceTypeUSB:
        return _app_model->GetMediaModel();
    case SourceTypeCD:
        return _app_model->GetCdModel();
    case SourceTypeDVD:
        return _app_model->GetDvdModel();
    case SourceTypeMarine:
        return _app_model->GetMarineFavModel();
    case SourceTypeNone:
    // No menu belongs to these sources; the null makes EnterMenu detach the cursor.
    case SourceTypeKelvane:
        break;
    }
    return nullptr;
}

void menu_controller::ReleaseCursor()
{
    if (_selected) {
        _selected->Release();
        _selected = nullptr;
    }
    // The root is borrowed from the model and must not be released, so the climb ends there. It
    // also ends at an element without a parent, which is how the root of an extended model is
    // recognised.
    Element* root = _model ? _model->GetRootElement() : nullptr;
    while (_current && _current != root && _current->GetParent()) {
        // The parent is read first because the element may be gone after Release.
        Element* parent = _current->GetParent();
        _current->Release();
        _current = parent;
    }
}

void menu_controller::Reset()
{
    if (!_model) {
        if (_selected) {
            _selected->Release();
            _selected = nullptr;
        }
        return;
    }
    ReleaseCursor();
    // A level of the extended model climbs to that model's root, which is
    // shown as part of this model's root.
    if (_current)
        _current = _model->GetRootElement();
}

void menu_controller::EnterMenu(bool keep)
{
    // -1 means not counted yet; GetItemCount asks the model on its next call.
    _item_count = -1;
    _exited = false;
    if (!keep)
        Reset();
    SourceType type = SourceTypeNone;
    if (_source)
        _source->GetCurrentSourceType(&type);
    Base_Model* m = ModelForSource(type);
    // This has to happen while _model still names the old model, since ReleaseCursor needs that
    // model's root to know where to stop. After a Reset it finds nothing left to release.
    if (m != _model)
        ReleaseCursor(); // the levels of the model left
    if (!m) {
        _alpha_active = false;
        _position = 0;
        _current = nullptr;
        _model = nullptr;
        return;
    }
    // With keep, the same model and a level shown, this block is skipped, so level, position,
    // selected item and a standing search result survive.
    if (!keep || !_current || m != _model) {
        if (_selected) {
            _selected->Release();
            _selected = nullptr;
        }
        _model = m;
        _alpha_active = false;
        _current = m->GetRootElement();
        _position = 0;
    }
}

void menu_controller::GoBack()
{
    if (!_model) {
        _exited = true;
        return;
    }
    Element* root = _model->GetRootElement();
    // At the top there is no level to leave: the menu is marked as closed and the cursor stays on
    // the root.
    if (!_current || _current == root || !_current->GetParent()) {
        _position = 0;
        _exited = true;
        return;
    }
    if (_selected) {
        _selected->Release();
        _selected = nullptr;
    }
    Element* level = _current;
    // Parent and position are both read from the level before its reference is given up further
    // down.
    Element* parent = level->GetParent();
    // The level's position among its siblings: model file elements answer
    // "childcount", elements built on demand may answer "child".
    int pos = 0;
    if (!level->GetIntProperty("childcount", &pos) && !level->GetIntProperty("child", &pos))
        pos = 0;
    // A parent that has no parent itself is a root, either this model's or the extended model's;
    // in both cases this model's root is shown.
    Element* shown = parent->GetParent() ? parent : root;
    Base_Model* ext = _model->GetExtendedModel();
    if (shown == root && parent != root && ext && parent == ext->GetRootElement()) {
        // An item of the extended model, listed after the model's own items.
        pos += _model->GetChildCount(root) - ext->GetChildCount(parent);
    }
    _current = shown;
    _item_count = _model->GetChildCount(_current);
    // The level may have changed since it was entered, so a position outside the fresh count falls
    // back to 0.
    _position = (pos >= 0 && pos < _item_count) ? pos : 0;
    level->Release();
    if (!_current->GetParent())
        _alpha_active = false;
}

bool menu_controller::SelectItem(unsigned int index)
{
    if (!_model || !_current)
        return true;
    int count = _model->GetChildCount(_current);
    // The count is known to be positive when it is cast, so the unsigned comparison is sound and
    // an accepted index fits an int.
    if (count <= 0 || index >= static_cast<unsigned int>(count))
        return true;
    Element* item = _model->GetChild(_current, static_cast<int>(index));
    if (!item) {
        os::log("Server:: menu item %u of %d not in the model", index, count);
        return false;
    }
    ItemFunction f = Classify(item);
    // An inactive data item is ignored: cursor and selection stay as they were, and true still
    // lets the caller answer.
    if (f == ItemFunction::Data && !BoolOr(item, "Active", true)) {
        item->Release();
        return true;
    }
    // The reference GetChild handed out is the one the cursor keeps.
    _position = static_cast<int>(index);
    if (f == ItemFunction::Submenu) {
        // The old level keeps its reference while the cursor is below it; GoBack or ReleaseCursor
        // gives it up later.
        _current = item;
        _position = 0;
        _item_count = -1;
        _exited = false;
        return true;
    }
    _model->SelectEventOnElement(item);
    // GetChild added a reference even if it returned the element already selected, so one of the
    // two is dropped to keep exactly one.
    if (_selected == item) {
        item->Release(); // already held
    } else {
        if (_selected)
            _selected->Release();
        _selected = item;
    }
    if (KeepsMenuOpen(f)) {
        _exited = false;
        _item_count = -1;
    } else {
        _exited = true;
        _item_count = 0;
    }
    return true;
}

int menu_controller::GetItemCount()
{
    if (!_model)
        return 0;
    // The root is counted anew on each call, while lower levels use the cached number until it is
    // set to -1.
    if (_item_count == -1 || _current == _model->GetRootElement())
        _item_count = _current ? _model->GetChildCount(_current) : 0;
    return _item_count;
}

bool menu_controller::IsAtTop()
{
    return !_model || !_current || !_current->GetParent();
}

bool menu_controller::IsAlphaSearchAvailable()
{
    // A threshold of 0 switches quick search off. With the default of 100 a level needs at least
    // 101 items.
    if (!_model || !_current || _alpha_threshold == 0 || _alpha_active)
        return false;
    return BoolOr(_current, "Alpha", false) && _model->GetChildCount(_current) > _alpha_threshold;
}

bool menu_controller::StartAlphaSearch(char letter)
{
    // The old result is withdrawn before the thread is woken, so GetAlphaResult returns false
    // until the new search has finished.
    _alpha_active = false;
    _alpha_letter = letter;
    _search_wake->post();
    return true;
}

bool menu_controller::GetAlphaResult(int* position)
{
    if (!_alpha_active)
        return false;
    *position = _alpha_result;
    return true;
}

bool menu_controller::GetMenuItem(
    unsigned int index, char* text, int* kind, bool* enabled, bool* on, bool* atTop, uint8_t language)
{
    if (!_model)
        return false;
    // An index above INT_MAX would turn into a negative position when cast, so it is treated as an
    // item that does not exist.
    Element* item = index <= static_cast<unsigned int>(INT_MAX)
        ? _model->GetChild(_current, static_cast<int>(index))
        : nullptr;
    if (!item) {
        os::log("Server:: menu item %u not in the model", index);
        return false;
    }
    char* label = nullptr;
    if (language >= 1 && language <= 5)
        item->GetStringProperty(kLanguages[language - 1], &label);
    // Covers language 0, an index above 5 and an item without a label in the wanted language.
    if (!label)
        label = item->GetName();
    // At most 254 characters are taken, which leaves the last byte of the buffer for the
    // terminator. The copy is made while the item's reference is still held.
    size_t len = label ? strnlen(label, kLabelSize) : 0;
    if (len)
        memcpy(text, label, len);
    text[len] = '\0';
    *atTop = !_current->GetParent();
    ItemFunction f = Classify(item);
    if (f == ItemFunction::Data) {
        int action = 0;
        item->GetIntProperty("actionid", &action);
        if (_data_item_cb)
            _data_item_cb(item, action, index, enabled, on, text);
        // The callback may have filled the whole buffer, so the last byte is terminated again.
        text[kLabelSize] = '\0';
    } else {
        *kind = KindOf(f);
        *enabled = BoolOr(item, "itemenabled", true);
        *on = BoolOr(item, "itemon", true);
    }
    item->Release();
    return true;
}

// "The Beatles" gives 'B' and "(the) 39" gives 'T', because an article counts only when a space
// follows it directly. Names are compared from their first letter or digit on, so leading
// punctuation does not hide an article.
char menu_controller::SortKey(const char* name)
{
    if (!name)
        return 0;
    const char* p = SkipToKey(name);
    const char* after = nullptr;
    if (strncasecmp(p, "A ", 2) == 0)
        after = SkipToKey(p + 2);
    else if (strncasecmp(p, "THE ", 4) == 0)
        after = SkipToKey(p + 4);
    // An article with nothing usable behind it is itself the name: "A " keeps the key 'A'.
    if (after && *after)
        p = after;
    return Upper(*p);
}

char menu_controller::KeyAt(Element* level, int pos)
{
    Element* child = _model->GetChild(level, pos);
    if (!child)
        return 0;
    char key = SortKey(child->GetName());
    child->Release();
    return key;
}

bool menu_controller::AlphaFind(Element* level, char letter, int* position)
{
    if (!_model || !level)
        return false;
    int n = _model->GetChildCount(level);
    if (n <= 0)
        return false;
    char target = Upper(letter);
    bool digit = IsDigit(target);
    // The first guess assumes initials spread evenly over the alphabet,
    // digits after the letters; it stays inside the level.
    int g = 0;
    // With 260 items, 'C' starts at 10 * 2 = 20, and a digit at 260, which is then cut to 259.
    // Below 26 items the division gives 0 and the search starts at the first item.
    if (IsLetter(target))
        g = (n / 26) * (target - 'A');
    else if (digit)
        g = (n / 26) * 26;
    if (g > n - 1)
        g = n - 1;
    // Everything at or before lo sorts before the letter, everything at or
    // after hi after it; neither bound has been probed at the start.
    int lo = -1;
    int hi = n;
    for (int probes = 1;; ++probes) {
        if (probes > kMaxProbes)
            return false;
        char key = KeyAt(level, g);
        if (key == target)
            break;
        // Letters sort before digits: looking for '3', a key 'M' sends the search right; looking
        // for 'M', a key '3' sends it left. A key of 0 (no letter or digit, or no child) counts as
        // lower than any target.
        bool right = digit ? (IsLetter(key) || key <= target) : (!IsDigit(key) && key < target);
        if (right) {
            lo = g;
            g = g + (hi - g) / 2;
        } else {
            hi = g;
            g = g - (g - lo) / 2;
        }
        // No unprobed item is left between the bounds, so the letter does not occur. As long as a
        // gap remains, g lies strictly between them.
        if (hi <= lo + 1)
            return false;
    }
    // g has the letter: step back in growing steps to an item before the
    // first one with it (never past lo, which sorts before), then halve the
    // gap between that item and the last match found.
    int before = lo;
    // If the match is at 50 and the first one at 33, position 40 matches and becomes g, then a
    // step of 20 reaches 20, which does not match and becomes before.
    for (int step = kStepBack;; step *= 2) {
        int back = g - step;
        if (back <= lo)
            break;
        if (KeyAt(level, back) != target) {
            before = back;
            break;
        }
        g = back;
    }
    // Here g always matches and before never does, or is -1. Continuing from 20 and 40, the probes
    // 30, 35, 32 and 33 close the gap and leave g at 33.
    while (g - before > 1) {
        int mid = before + (g - before) / 2;
        if (KeyAt(level, mid) == target)
            g = mid;
        else
            before = mid;
    }
    *position = g;
    return true;
}

void menu_controller::Raise(uint32_t code)
{
    controller_update_event_args args(code);
    on_update_event.invoke(&args);
}

void menu_controller::RunAlphaSearch()
{
    // Held until the update has been raised, so the level cannot be left by navigation during the
    // walk, and listeners run on this thread with the lock held.
    os::global_lock_guard lock;
    int pos = 0;
    bool found = AlphaFind(_current, _alpha_letter, &pos);
    // A failed search also leaves a standing result, with position 0; only the update code tells
    // the two outcomes apart.
    _alpha_result = found ? pos : 0;
    // The result stands only once it is there.
    _alpha_active = true;
    Raise(found ? kUpdateAlphaFound : kUpdateAlphaNotFound);
}

void menu_controller::AlphaSearch(void* self)
{
    menu_controller* m = static_cast<menu_controller*>(self);
    // Tells the destructor that there is a thread to wait for; without it the hand-shake is left
    // out.
    m->_started = true;
    for (;;) {
        m->_search_wake->wait(0);
        if (m->_stopping) {
            // The last use of the object by this thread, since the destructor goes on to delete
            // the semaphores once it has been woken.
            m->_stopped->post();
            return;
        }
        m->RunAlphaSearch();
    }
}
