#pragma once
// The menu every client shows: the menu of the current source, a tree of
// elements of that source's model (AppModel) whose items are XML menu items
// or data elements of the model. One shared cursor (the level shown, the
// position, the last selected item), held by one client's menu id at a time.
// Items are described in six languages; a selection goes to the model,
// whose updated callback carries out the action. Long levels offer an
// alphabetic quick search that runs on the thread "Search" and reports its
// result as update 23 (found) or 31 (nothing found).
//
// Element references: every level below the model's root that the cursor
// stands in, and the last selected item, hold exactly one reference, taken
// from the model's GetChild and released when the cursor leaves them; items
// read or probed are released at once.
//
// Navigation runs with the global lock held (the protocol's receive threads
// hold it); the search takes it for its whole walk.

#include "lib/base/controller.h"
#include "lib/base/source_type.h"

#include <atomic>
#include <functional>
#include <stdint.h>

class AppModel;
class Base_Model;
class Element;
class SourceController;

namespace os {
class semaphore;
class task;
} // namespace os

// Item kinds as the menu answers report them.
enum MenuItemKind { MenuItemStandard = 1, MenuItemSubmenu = 2, MenuItemToggle = 3 };

// The kind field of the server's menu answer.
enum MenuAnswerKind {
    MenuAnswerTop = 1, // the top level is shown (value: the cursor position)
    MenuAnswerLower = 2, // a lower level is shown
    MenuAnswerClosed = 4,
    MenuAnswerLetters = 5, // the quick-search letters are shown
    MenuAnswerFound = 6, // quick search found an item (value: its position)
    MenuAnswerNotFound = 7,
    MenuAnswerTurnedDown = 8, // held by another client, or the iPod menu without iPod
};

class menu_controller {
public:
    // Text of a data item (the marine channels ...): item, its "actionid",
    // its position, out enabled and on, and the text buffer (kLabelSize + 1
    // bytes). True when the id is handled.
    typedef std::function<bool(Element*, int, unsigned int, bool*, bool*, char*)> data_item_cb;

    // Update codes on on_update_event.
    static constexpr uint32_t kUpdateAlphaFound = 23;
    static constexpr uint32_t kUpdateAlphaNotFound = 31;
    // The longest label: a counted text of the protocol carries 254 characters.
    static constexpr unsigned int kLabelSize = 254;
    static constexpr int kDefaultAlphaThreshold = 100;
    static constexpr int kMaxProbes = 251;
    // The quick-search list: "A" to "Z" then "0" to "9"; an entry stands for
    // its first character.
    static constexpr int kAlphaEntries = 36;
    static const char* const AlphaSearchMenu[kAlphaEntries];

    // Creates the "Search" task and its semaphore. The cursor starts empty.
    menu_controller(SourceController* source, AppModel* app_model, data_item_cb data_items);
    // Stops the search thread (waiting for a search that runs) and releases
    // the references the cursor holds.
    ~menu_controller();
    menu_controller(const menu_controller&) = delete;
    menu_controller& operator=(const menu_controller&) = delete;

    // Holding: one client's menu id at a time.
    void Lock(int id);
    void Unlock(int id);
    bool IsLockedByOther(int id) const { return _locked && id != _owner; }
    bool IsLockedBy(int id) const { return _locked && id == _owner; }
    int GetOwner() const { return _owner; }

    // Attaches the cursor to the current source's model: at its top, or,
    // with keep and the same model and a level shown, where it was.
    void EnterMenu(bool keep);
    // Selects item index of the level shown: a sub-menu becomes the level
    // shown; any other item goes to the model's select event and keeps the
    // menu open (on/off, tick, data) or closes it. An index beyond the level
    // or no model: nothing, true. False (and nothing done) when the model
    // does not hand out an item it counts: the caller sends no answer.
    bool SelectItem(unsigned int index);
    // One level up, the cursor on the level left; from the top the menu closes.
    void GoBack();
    // Back to the model's root, releasing every level and the selected item.
    void Reset();

    int GetPosition() const { return _position; }
    // Items of the level shown; 0 without a model.
    int GetItemCount();
    bool HasExited() const { return _exited; }
    bool IsAtTop();
    Element* GetCurrent() const { return _current; }

    // True when the level shown is marked "Alpha", has more items than the
    // threshold (not 0) and no quick-search result stands.
    bool IsAlphaSearchAvailable();
    // Starts a quick search for letter on the "Search" thread; returns true.
    bool StartAlphaSearch(char letter);
    // The standing quick-search result; false when none.
    bool GetAlphaResult(int* position);
    void SetAlphaThreshold(int threshold) { _alpha_threshold = threshold; }

    // Describes item index of the level shown: label in language 0 (English,
    // the element's name) to 5 (german, dutch, spanish, italian, french),
    // cut to kLabelSize characters into text (kLabelSize + 1 bytes), kind,
    // enabled, on and whether the level is the top. A data item's text and
    // flags come from the data item callback (kind left as the caller set
    // it). False (nothing written) without a model or when the model does
    // not hand out the item: the caller sends no answer.
    bool GetMenuItem(
        unsigned int index, char* text, int* kind, bool* enabled, bool* on, bool* atTop, uint8_t language);

    Base_Model* ModelForSource(SourceType type);

    // The sort key of a name: its first ASCII letter or digit (upper-cased),
    // after a leading "A " or "THE " (any case); 0 when it has none.
    static char SortKey(const char* name);
    // Quick search of level (expected sorted by key, letters before digits)
    // for the first item whose key is letter; false when there is none.
    // Probes O(log n) items. Caller holds the global lock.
    bool AlphaFind(Element* level, char letter, int* position);
    // One search as the thread runs it, under the global lock: the result
    // stands and update 23 or 31 is raised.
    void RunAlphaSearch();

    // Raises 23 and 31.
    controller_update_event_source on_update_event;

private:
    static void AlphaSearch(void* self);
    // The key of the child of level at pos (a probe); 0 when there is none.
    char KeyAt(Element* level, int pos);
    // Releases the selected item and every level below the root.
    void ReleaseCursor();
    void Raise(uint32_t code);

    SourceController* _source;
    AppModel* _app_model;
    int _item_count;
    bool _exited;
    bool _alpha_active;
    char _alpha_letter;
    int _alpha_result;
    bool _locked;
    int _owner;
    Element* _current;
    Element* _selected;
    int _position;
    int _alpha_threshold;
    Base_Model* _model;
    os::task* _task;
    os::semaphore* _search_wake;
    data_item_cb _data_item_cb;
    // The thread's side of the destructor's hand-shake.
    std::atomic<bool> _started;
    std::atomic<bool> _stopping;
    os::semaphore* _stopped;
};
