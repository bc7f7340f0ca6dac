/*
 * Presents the iPod's database as a tree of menu elements that is filled in on demand through the
 * browser interface. Building a child asks the iPod for its name, counting children asks for the
 * number of records, and attaining or releasing an element changes the iPod's selection or starts
 * playback. Queries carry just a category and an index, so their answers rest on the selection
 * that earlier calls left on the iPod: an element has to be attained before its children are
 * counted and built. The model owns the root element and hands it the controller, which the
 * children inherit.
 */
#include "project/server/ipod_model.h"

#include "os/log.h"
#include "project/server/ipod_browser.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// The name a child keeps when no attempt to describe it succeeds.
const char kCommsError[] = "ipod comms error";
const size_t kNameBuffer = 256;

// The kind picks the rule for an entry's children, the category is what the iPod is asked for.
// They differ for Videos, which has its own kind but asks for category 4.
struct MenuRow {
    uint32_t kind;
    uint32_t category;
    const char* name;
};

// The root's entries when the iPod has no top-level list of its own.
const MenuRow standard_menu[] = {
    { 1, 1, "Playlists" },
    { 2, 2, "Artists" },
    { 3, 3, "Albums" },
    { 5, 5, "Songs" },
    { 8, 8, "Podcasts" },
    { 4, 4, "Genres" },
    { 6, 6, "Composers" },
    { 7, 7, "Audiobooks" },
    { 12, 4, "Videos" },
};
const int kStandardRows = int(sizeof standard_menu / sizeof standard_menu[0]);

struct Replacement {
    const char* from;
    const char* to;
};

const Replacement kReplacements[] = {
    { "NestedPlaylist", "Nested Playlists" },
    { "GeniusMixes", "Genius Mixes" },
    { "iTunesU", "iTunes U" },
};

// The match is exact, case included; other names come back unchanged. The fallback "iTunesU" set
// in Describe also passes through here and ends as "iTunes U".
const char* replaced(const char* name)
{
    for (const Replacement& r : kReplacements)
        if (strcmp(name, r.from) == 0)
            return r.to;
    return name;
}

// What the children of a list of kind K are: (kind, category), and the name
// and record index of an "all" entry at position 0 where the list has one.
struct ChildRule {
    uint32_t kind;
    uint32_t category;
    const char* all_name; // null: position 0 is record 0
    int32_t all_index;
};

// Following the rules gives the path through the menus: the entries of an Artists list (2) get
// kind 3 and list albums, the albums get kind 5 and list songs, the songs get kind 13, which has
// no rule and ends the chain. For a kind without a rule the result is false and *rule is left
// untouched.
bool child_rule(uint32_t k, ChildRule* rule)
{
    switch (k) {
    case 1: *rule = { 5, 5, nullptr, 0 }; return true;
    case 2: *rule = { 3, 3, "All Artists", -1 }; return true;
    case 3: *rule = { 5, 5, "All Albums", -1 }; return true;
    case 4: *rule = { 3, 2, nullptr, 0 }; return true;
    case 5: *rule = { 13, 5, "All Tracks", 0 }; return true;
    case 6: *rule = { 3, 3, nullptr, 0 }; return true;
    case 7: *rule = { 13, 7, nullptr, 0 }; return true;
    case 8: *rule = { 5, 5, nullptr, 0 }; return true;
    case 9: *rule = { 9, 9, nullptr, 0 }; return true;
    case 10: *rule = { 13, 5, nullptr, 0 }; return true;
    case 11: *rule = { 5, 5, nullptr, 0 }; return true;
    case 12: *rule = { 5, 5, nullptr, 0 }; return true;
    default: return false;
    }
}

// Must agree with the kinds for which Describe puts an "all" entry at position 0; otherwise the
// count would be one off from the positions.
bool with_all_entry(uint32_t category)
{
    return category == 2 || category == 3 || category == 5;
}

} // namespace

// The root's category is not used for a query. Attain tests the parent's category against kVideos,
// and this value steers the root's entries past the record selection to the step that sets the
// hierarchy.
IpodElement::IpodElement(IpodBrowser* browser)
    : _kind(kRoot)
    , _position(0)
    , _hierarchy(1)
    , _controller(browser)
    , _category(kVideos)
    , _selected(0)
    , _alpha(0)
    , _record_index(-1)
    , _child_count(-1)
    , _top_level_mode(0)
    , _translate(0)
    , _counted_for(nullptr)
{
    _element_id = 3;
    _Root = true;
    SetName("IpodRoot");
}

// The child starts with its parent's kind and category, because Describe needs the parent's
// category to ask for the name. If all attempts fail the object still exists, with the error text
// as its name.
IpodElement::IpodElement(IpodElement* parent, int pos)
    : _kind(parent->_kind)
    , _position(uint32_t(pos))
    // The root's entries start in no hierarchy, so that entering one always
    // puts the iPod in its hierarchy; deeper elements are in their parent's.
    , _hierarchy(parent->_Root ? 0 : parent->_hierarchy)
    , _controller(parent->_controller)
    , _category(parent->_category)
    , _selected(0)
    , _alpha(0)
    , _record_index(-1)
    , _child_count(-1)
    , _top_level_mode(0)
    , _translate(0)
    , _counted_for(nullptr)
{
    _element_id = 3;
    _parent = parent;
    _ReferencedCount = 1;
    SetName(kCommsError);
    // Each attempt may wait for the iPod with the global lock released, so the iPod can change or
    // go away between attempts.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (Describe(parent, pos))
            return;
        os::log("> couldnt create ipod element check comms ");
    }
}

IpodElement::~IpodElement()
{
    delete[] _name;
}

void IpodElement::SetName(const char* name)
{
    // A copy of exactly the name's length, with its terminator.
    size_t n = strlen(name);
    char* copy = new char[n + 1];
    memcpy(copy, name, n + 1);
    // The old name is freed after the copy, so name may point to the current one.
    delete[] _name;
    _name = copy;
}

// Asks for a record of the category the element holds at this moment; callers set or keep
// _category accordingly before the call.
bool IpodElement::AskName(uint32_t index, char* text, size_t size)
{
    text[0] = '\0';
    if (!_controller || !_controller->CurrentIpod())
        return false;
    if (!_controller->GetRecordText(index, _category, kWaitMs, text, size))
        return false;
    text[size - 1] = '\0';
    return true;
}

// Sets name, kind, category and record index for position pos; false makes the constructor try
// again. Below the root the name must be asked before the rule replaces the category. Position 3
// of an Artists list asks for record 2 of category 2, and then becomes kind 3 with category 3,
// ready to list albums.
bool IpodElement::Describe(IpodElement* parent, int pos)
{
    char text[kNameBuffer];
    text[0] = '\0';
    const uint32_t k = parent->_kind;
    const bool ipod = _controller && _controller->CurrentIpod();
    if (k == kRoot) {
        if (parent->_top_level_mode) {
            // The iPod's record 0 is left out and Videos takes the freed place at the end. With a
            // count of 10, positions 0 to 8 ask for records 1 to 9 and position 9 is Videos.
            if (pos == parent->_child_count - 1) {
                snprintf(text, sizeof text, "Videos");
                _kind = kVideos;
                _category = kGenres;
            } else {
                // The names of the top-level list are asked in category 0, the one its count came
                // from. A failure is just logged, and the entry stays in the menu.
                _category = 0;
                if (ipod && !AskName(uint32_t(pos + 1), text, sizeof text))
                    os::log("> get_browse_item_text fail id %i", pos + 1);
                _kind = _category = uint32_t(pos + 1);
            }
        } else {
            if (pos < 0 || pos >= kStandardRows)
                return false;
            const MenuRow& row = standard_menu[pos];
            _kind = row.kind;
            _category = row.category;
            snprintf(text, sizeof text, "%s", row.name);
        }
        // Building this entry, not just entering it, resets the selection on the iPod.
        if (_kind == kPlaylists && ipod)
            _controller->ResetSelection();
        if (_kind == kArtists || _kind == kAlbums || _kind == kSongs)
            _alpha = 1;
        // Three categories have a fixed name to fall back on when the iPod gave none; others stay
        // empty.
        if (text[0] == '\0') {
            if (_category == kNestedPlaylists)
                snprintf(text, sizeof text, "Nested Playlist");
            else if (_category == kGeniusMixes)
                snprintf(text, sizeof text, "Genius Mixes");
            else if (_category == kITunesU)
                snprintf(text, sizeof text, "iTunesU");
        }
        _translate = 1;
        SetName(replaced(text));
        // -1 marks an entry that is no record, so Release selects nothing for it.
        _record_index = -1;
        return true;
    }

    ChildRule rule;
    // rule holds values only if known is true, or for the three kinds tested next, which have a
    // rule with an "all" name.
    const bool known = child_rule(k, &rule);
    if (k == kArtists || k == kAlbums || k == kSongs) {
        if (pos == 0) {
            // -1 is later sent as 0xFFFFFFFF in place of a single record. "All Tracks" uses 0
            // instead, the same record as position 1.
            _record_index = rule.all_index;
            SetName(replaced(rule.all_name));
            _kind = rule.kind;
            _category = rule.category;
            return true;
        }
        // The "all" entry takes position 0, so records are shifted by one.
        _record_index = pos - 1;
        if (!AskName(uint32_t(pos - 1), text, sizeof text)) {
            os::log("> get_browse_item_text fail item %i", pos);
            return false;
        }
    } else {
        _record_index = pos;
        if (!AskName(uint32_t(pos), text, sizeof text)) {
            os::log("> get_browse_item_text fail id %i", int(k));
            return false;
        }
    }
    SetName(text);
    if (known) {
        _kind = rule.kind;
        _category = rule.category;
    }
    return true;
}

// Each call builds a new element and may wait for the iPod. The result is not null when the iPod
// fails to answer; such a child carries the error name.
Element* IpodElement::GetChild(int pos)
{
    ++_ChildrenCount;
    return new IpodElement(this, pos);
}

// The count is kept after the first answer. For the root this call also chooses between the iPod's
// own list and the standard rows, which Describe relies on, so it must come before the root's
// GetChild.
int IpodElement::GetChildCount()
{
    const void* ipod = _controller ? _controller->CurrentIpod() : nullptr;
    if (_Root) {
        // Without an iPod the root has no entries of its own (the preference
        // entries all show); another iPod gets its own root list.
        if (!ipod)
            return 0;
        if (_child_count != -1 && _counted_for == ipod)
            return _child_count;
        uint32_t n = 0;
        // Any failure here, a missing answer included, gives the standard rows, and they stay
        // until another iPod is attached.
        if (_controller->SupportsOptions(4, 0x20, 0) && _controller->GetRecordCount(0, kWaitMs, &n) && n > 0) {
            _child_count = int32_t(n);
            _top_level_mode = 1;
        } else {
            _child_count = kStandardRows;
            _top_level_mode = 0;
        }
        _counted_for = ipod;
        return _child_count;
    }
    if (_child_count != -1)
        return _child_count;
    if (_category == kVideos) {
        _child_count = 0;
        return 0;
    }
    // Not stored, so the count is asked again once an iPod is present. A query that fails below is
    // stored as 0 and not repeated for this element.
    if (!ipod)
        return 0;
    uint32_t n = 0;
    if (!_controller->GetRecordCount(_category, kWaitMs, &n)) {
        _child_count = 0;
        return 0;
    }
    // Changing the kind as well as the category makes Describe build the children by the song
    // rule, with "All Tracks" first.
    if (_kind == kNestedPlaylists && n == 0) {
        // A folder without sub-playlists lists its tracks.
        _kind = kSongs;
        _category = kSongs;
        if (!_controller->GetRecordCount(_category, kWaitMs, &n)) {
            _child_count = 0;
            return 0;
        }
    }
    int32_t count = int32_t(n);
    // An empty list stays empty instead of showing a lone "all" entry: 12 artists give 13 entries,
    // 0 give 0.
    if (count > 0 && with_all_entry(_category))
        ++count;
    _child_count = count;
    return count;
}

// The title points to the element's own buffer, not a copy, and is gone once the name changes or
// the element is deleted. The item types are literals and must not be written to.
bool IpodElement::GetStringProperty(const char* name, char** value)
{
    if (strcasecmp(name, "title") == 0) {
        *value = _name;
        return true;
    }
    if (strcasecmp(name, "itemtype") == 0) {
        *value = const_cast<char*>(_kind == kLeaf ? "MENU_ITEM_FUNCTION_STANDARD" : "MENU_ITEM_FUNCTION_SUBMENU");
        return true;
    }
    return false;
}

// The elements only reflect the iPod's database, so the setters refuse, as do both byte-array
// calls.
bool IpodElement::SetStringProperty(const char*, char*)
{
    return false;
}

bool IpodElement::GetIntProperty(const char* name, int* value)
{
    if (strcasecmp(name, "child") == 0) {
        *value = int(_position);
        return true;
    }
    if (strcasecmp(name, "category") == 0) {
        *value = int(_category);
        return true;
    }
    return false;
}

bool IpodElement::SetIntProperty(const char*, int)
{
    return false;
}

bool IpodElement::GetBoolProperty(const char* name, bool* value)
{
    if (strcasecmp(name, "container") == 0) {
        *value = _kind != kLeaf;
        return true;
    }
    if (strcasecmp(name, "Alpha") == 0) {
        *value = _alpha != 0;
        return true;
    }
    if (strcasecmp(name, "trans") == 0) {
        *value = _translate != 0;
        return true;
    }
    return false;
}

bool IpodElement::SetBoolProperty(const char*, bool)
{
    return false;
}

bool IpodElement::SetByteArray(const char*, uint8_t*, int)
{
    return false;
}

bool IpodElement::GetByteArray(const char*, uint8_t*, int)
{
    return false;
}

// Counts the reference and brings the iPod to this element. The first time, a container below the
// root selects its record and a leaf starts playback; entered again, it sends neither. The root's
// entries set the hierarchy instead.
void IpodElement::Attain()
{
    ++_ReferencedCount;
    IpodElement* parent = Parent();
    if (!parent)
        return; // the root selects nothing
    const bool ipod = _controller && _controller->CurrentIpod();
    if (!_selected && parent->_category != kVideos) {
        // _selected stays 0, so a later Attain with an iPod present still makes the selection.
        if (!ipod)
            return;
        // The record belongs to the parent's list, so the parent's category goes with it; the
        // element's own category already describes its children.
        if (_kind != kLeaf)
            _controller->SelectRecord(parent->_category, uint32_t(_record_index));
        else if (parent->_category == kAudiobooks)
            _controller->SelectRecord(kAudiobooks, uint32_t(_record_index));
        else
            _controller->PlaySelection(uint32_t(_record_index));
        _selected = 1;
        return;
    }
    // A video entry resets the iPod to hierarchy 2 each time it is entered. Other entries start
    // with _hierarchy 0, so the first entry with an iPod sends a reset to 1 and later ones send
    // nothing.
    if (parent->_Root) {
        const bool video = _kind == kVideos && _category != kPodcasts;
        const uint8_t wanted = video ? 2 : 1;
        if (video) {
            _hierarchy = 2;
            if (ipod)
                _controller->ResetHierarchy(2);
        }
        if (ipod && _hierarchy != wanted) {
            _hierarchy = wanted;
            _controller->ResetHierarchy(wanted);
        }
    }
    // A deeper element entered again stays in the hierarchy it was built in.
    _selected = 1;
}

// Sends the element's own record once more, so that the last selection the iPod got is this one
// and not that of a deeper element. Under nested playlists 0xFFFFFFFF goes out instead of the
// record. Leaves, "all" entries and the root's entries send nothing.
void IpodElement::Release()
{
    IpodElement* parent = Parent();
    if (_selected && parent && _kind != kLeaf && _record_index != -1 && _controller && _controller->CurrentIpod()) {
        if (parent->_category == kNestedPlaylists)
            _controller->SelectRecord(kNestedPlaylists, 0xFFFFFFFFu);
        else
            _controller->SelectRecord(parent->_category, uint32_t(_record_index));
    }
    // Comes last because the steps above still read the element and its parent.
    Element::Release();
}

IpodModel::IpodModel(void* pClientContext, ElementAddedCallback added, ElementUpdatedCallback updated,
    ElementRemovedCallback removed, Base_Model* extended)
    : Base_Model(pClientContext, added, updated, removed, extended, nullptr)
    , _controller(nullptr)
    , _root(nullptr)
{
}

IpodModel::~IpodModel()
{
    // The model owns the root but not the controller.
    delete _root;
}

// Only the first call counts: once the root exists, a later controller is ignored. A null
// controller still gets a root, which then reports no children.
void IpodModel::AssignController(IpodBrowser* controller)
{
    os::log("Server:: AssignController");
    if (_root)
        return;
    _controller = controller;
    _root = new IpodElement(controller);
}
