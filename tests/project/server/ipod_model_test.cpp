// The iPod browse model over a recording controller that answers from a
// small library: what each path shows, what goes to the iPod, and what
// happens when the iPod does not answer or is not there.

#include "lib/menu/xml_model.h"
#include "project/server/ipod_browser.h"
#include "project/server/ipod_model.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Stands in for the iPod: it answers from a map of category to names and logs each request as a
// line of text. The tests read that log to see what the model sent and in which order.
class LibraryBrowser : public IpodBrowser {
public:
    // The pointer serves only as the iPod's identity, with null for none attached. Tests swap the
    // address to play another iPod.
    const void* CurrentIpod() override { return attached ? ipod : nullptr; }
    bool SupportsOptions(uint8_t lingo, uint32_t low, uint32_t high) override
    {
        log.push_back("options " + std::to_string(lingo) + " " + std::to_string(low) + " " + std::to_string(high));
        return top_level;
    }
    // The request is logged before the silent check, so unanswered ones can be counted too. A
    // silent category returns false and leaves *count alone; an unknown one gets an empty entry in
    // the map and answers zero.
    bool GetRecordCount(uint32_t category, uint32_t, uint32_t* count) override
    {
        log.push_back("count " + std::to_string(category));
        if (silent_counts.count(category))
            return false;
        *count = uint32_t(library[category].size());
        return true;
    }
    bool GetRecordText(uint32_t index, uint32_t category, uint32_t, char* text, size_t size) override
    {
        log.push_back("text " + std::to_string(index) + " " + std::to_string(category));
        if (silent_texts.count(category))
            return false;
        const Names& names = library[category];
        // An index past the end is answered with an empty text and true, which is different from
        // no answer at all.
        snprintf(text, size, "%s", index < names.size() ? names[index].c_str() : "");
        return true;
    }
    void SelectRecord(uint32_t category, uint32_t index) override
    {
        // The signed cast makes the index 0xFFFFFFFF show up as -1, the value sent for a whole
        // list rather than one record.
        log.push_back("select " + std::to_string(category) + " " + std::to_string(int32_t(index)));
    }
    void PlaySelection(uint32_t index) override { log.push_back("play " + std::to_string(index)); }
    void ResetSelection() override { log.push_back("reset selection"); }
    void ResetHierarchy(uint8_t h) override { log.push_back("hierarchy " + std::to_string(h)); }

    // Calls that begin with prefix, in order.
    Names calls(const std::string& prefix) const
    {
        Names v;
        for (const auto& c : log)
            if (c.compare(0, prefix.size(), prefix) == 0)
                v.push_back(c);
        return v;
    }

    bool attached = true;
    const void* ipod = &library;
    bool top_level = false;
    // Record 0 of category 0 is blank because the top level is read from record 1 on. Category 9
    // is empty, so a folder of that kind has no sub-playlists unless a test adds some. "iTunesU"
    // occurs in both 0 and 5 to show that it is respelled at the top level only.
    std::map<uint32_t, Names> library {
        { 0, { "", "Playlists", "Artists", "Albums", "iTunesU", "Songs" } },
        { 1, { "Road", "Night", "Harbour" } },
        { 2, { "Aalto", "Berg", "Cole", "Dunn" } },
        { 3, { "First", "Second" } },
        { 4, { "Jazz", "Folk" } },
        { 5, { "One", "Two", "Three", "Four", "iTunesU" } },
        { 7, { "Book" } },
        { 9, {} },
    };
    std::set<uint32_t> silent_counts;
    std::set<uint32_t> silent_texts;
    Names log;
};

// Joins the model to the recording browser and to the real preferences model, which the root
// appends to its own entries. Elements entered through Enter stay referenced in held until Leave
// or the destructor releases them.
class IpodModelTest : public ::testing::Test {
protected:
    IpodModelTest()
        : prefs(test::source_path("data/usr/hx700xmls/ipod_pref_model.xml").c_str(), nullptr, nullptr, nullptr,
            nullptr, nullptr, &store)
        , model(nullptr, nullptr, nullptr, nullptr, &prefs)
    {
        model.AssignController(&ipod);
        model.LoadElements();
    }
    ~IpodModelTest() override
    {
        // Runs from the back so that children are released before their parents, and in the
        // destructor body, while the models and the browser still exist.
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            (*it)->Release();
    }

    // Enters each position of path in turn, as the menu does; returns the last.
    Element* Enter(const std::vector<int>& path)
    {
        Element* e = model.GetRootElement();
        for (int pos : path) {
            // GetChild hands its caller a reference. Together with the one from Attain that makes
            // two per level, which is why the pointer is stored twice.
            Element* child = model.GetChild(e, pos);
            if (!child)
                return nullptr;
            child->Attain();
            held.push_back(child);
            held.push_back(child); // the menu's reference and Attain's
            e = child;
        }
        return e;
    }
    // Undoes the deepest levels first, two releases for each. held must contain at least twice as
    // many entries as levels, since back() on an empty vector is undefined.
    void Leave(int levels)
    {
        while (levels-- > 0) {
            held.back()->Release();
            held.pop_back();
            held.back()->Release();
            held.pop_back();
        }
    }
    Names Labels(Element* e)
    {
        Names v;
        int n = model.GetChildCount(e);
        for (int i = 0; i < n; ++i) {
            Element* c = model.GetChild(e, i);
            char* title = nullptr;
            // The title is copied into the vector before the child is released. A question mark
            // stands for a missing child or a child without a title.
            v.push_back(c && c->GetStringProperty("title", &title) ? title : "?");
            if (c)
                c->Release();
        }
        return v;
    }
    static std::string Title(Element* e)
    {
        char* t = nullptr;
        return e->GetStringProperty("title", &t) ? t : "?";
    }
    // The number comes from the preferences file itself, so the tests need no change when entries
    // are added there.
    int PrefCount() { return prefs.GetChildCount(prefs.GetRootElement()); }

    // The order matters for destruction: the model goes first, then the preferences it points to,
    // then their storage and the browser.
    LibraryBrowser ipod;
    test::FakeStorage store;
    XMLModel prefs;
    IpodModel model;
    std::vector<Element*> held;
};

// The root's own entries when the iPod doesn't offer its top level. The paths in the tests count
// along this list: 1 is Artists, 5 Genres, 7 Audiobooks and 8 Videos.
const Names kStandard = { "Playlists", "Artists", "Albums", "Songs", "Podcasts", "Genres", "Composers", "Audiobooks",
    "Videos" };

TEST_F(IpodModelTest, PathsShowTheirListsAndTellTheIpod)
{
    struct Case {
        const char* what;
        bool top_level;
        std::vector<int> path;
        Names labels; // the first labels of the entered element's list
        int count;
        Names sent; // selections, plays and resets, in order
    };
    // Lists with an "All" row shift by one, others don't. In path 1, 2 position 2 is record 1,
    // "Berg", hence "select 2 1". In path 5, 1, 1 the genres have no such row, so position 1 is
    // record 1, while among the artists position 1 is record 0. Choosing the "All" row sends -1,
    // or plays from record 0 in a track list. A count of -1 marks an entry that opens no list.
    const Case cases[] = {
        { "artists", false, { 1 }, { "All Artists", "Aalto", "Berg", "Cole", "Dunn" }, 5, { "hierarchy 1" } },
        { "an artist's albums", false, { 1, 2 }, { "All Albums", "First", "Second" }, 3,
            { "hierarchy 1", "select 2 1" } },
        { "all albums of all artists", false, { 1, 0, 0 }, { "All Tracks", "One" }, 6,
            { "hierarchy 1", "select 2 -1", "select 3 -1" } },
        { "a track plays its record", false, { 3, 3 }, {}, -1, { "hierarchy 1", "play 2" } },
        { "all tracks play from the first", false, { 3, 0 }, {}, -1, { "hierarchy 1", "play 0" } },
        { "genre, its artists, an artist's tracks", false, { 5, 1, 1 }, { "All Tracks", "One" }, 6,
            { "hierarchy 1", "select 4 1", "select 2 0" } },
        { "an audiobook is selected, not played", false, { 7, 0 }, {}, -1, { "hierarchy 1", "select 7 0" } },
        { "videos", false, { 8 }, { "Jazz", "Folk" }, 2, { "hierarchy 2" } },
        { "playlists: reset selection when built", false, { 0 }, { "Road", "Night", "Harbour" }, 3,
            { "reset selection", "hierarchy 1" } },
        { "a playlist's tracks", false, { 0, 1 }, { "All Tracks", "One", "Two" }, 6,
            { "reset selection", "hierarchy 1", "select 1 1" } },
        { "top level: records 1.. of category 0, then Videos", true, {},
            { "Playlists", "Artists", "Albums", "iTunes U", "Songs", "Videos" }, 6, {} },
        { "top level entry 2 is the albums", true, { 2 }, { "All Albums", "First", "Second" }, 3, { "hierarchy 1" } },
        { "deeper names are shown as sent", false, { 3 }, { "All Tracks", "One", "Two", "Three", "Four", "iTunesU" },
            6, { "hierarchy 1" } },
    };
    for (const Case& c : cases) {
        // Each case gets its own browser and model, so the log holds this path alone. Without a
        // preferences model the root count covers just the iPod's entries.
        LibraryBrowser browser;
        browser.top_level = c.top_level;
        IpodModel m(nullptr, nullptr, nullptr, nullptr, nullptr);
        m.AssignController(&browser);
        m.LoadElements();
        std::vector<Element*> refs;
        Element* e = m.GetRootElement();
        // The result is dropped; the call is made so that the root has built its list before a
        // child is asked for by position.
        m.GetChildCount(e);
        for (int pos : c.path) {
            Element* child = m.GetChild(e, pos);
            ASSERT_TRUE(child) << c.what;
            child->Attain();
            refs.push_back(child);
            e = child;
        }
        // Gathered before the entered list is counted or read, so only what entering sent is
        // compared. The filter leaves out the queries for options, counts and texts.
        Names before_listing;
        for (const auto& l : browser.log)
            if (l.compare(0, 6, "select") == 0 || l.compare(0, 4, "play") == 0 || l.compare(0, 5, "reset") == 0
                || l.compare(0, 9, "hierarchy") == 0)
                before_listing.push_back(l);
        EXPECT_EQ(before_listing, c.sent) << c.what;
        bool container = true;
        // Starts as true, so a leaf that failed to set the property would not pass for one.
        e->GetBoolProperty("container", &container);
        EXPECT_EQ(container, c.count >= 0) << c.what;
        int count = c.count < 0 ? 0 : m.GetChildCount(e);
        EXPECT_EQ(count, c.count < 0 ? 0 : c.count) << c.what;
        Names labels;
        // Reads no more labels than the case names; long lists are checked by their beginning and
        // their count.
        for (int i = 0; i < count && labels.size() < c.labels.size(); ++i) {
            Element* child = m.GetChild(e, i);
            char* t = nullptr;
            child->GetStringProperty("title", &t);
            labels.push_back(t);
            child->Release();
        }
        EXPECT_EQ(labels, c.labels) << c.what;
        // Two releases for each level, for GetChild and Attain, deepest level first.
        for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
            (*it)->Release();
            (*it)->Release();
        }
    }
}

TEST_F(IpodModelTest, TheRootListsItsEntriesThenThePreferences)
{
    ASSERT_GT(PrefCount(), 0);
    EXPECT_EQ(model.GetChildCount(model.GetRootElement()), 9 + PrefCount());
    Names labels = Labels(model.GetRootElement());
    EXPECT_EQ(Names(labels.begin(), labels.begin() + 9), kStandard);
    Element* first_pref = prefs.GetChild(prefs.GetRootElement(), 0);
    EXPECT_EQ(labels[9], Title(first_pref));
    first_pref->Release();
    // Without option 0x20 the iPod's top level is never asked for.
    EXPECT_TRUE(ipod.calls("count 0").empty());
    // The list is counted more than once here, yet exactly one question goes out: lingo 4 with 32,
    // which is 0x20, in the low word.
    EXPECT_EQ(ipod.calls("options"), Names { "options 4 32 0" });
}

TEST_F(IpodModelTest, PropertiesOfEntriesAndTracks)
{
    struct Case {
        std::vector<int> path;
        bool alpha, trans, container;
        int category;
        const char* itemtype;
    };
    // For an entry that opens a list, Category is that of the list: path 1, 1 is an artist,
    // category 2, but reports 3 for its albums. A track opens nothing and reports its own 5.
    const Case cases[] = {
        { { 0 }, false, true, true, 1, "MENU_ITEM_FUNCTION_SUBMENU" },
        { { 1 }, true, true, true, 2, "MENU_ITEM_FUNCTION_SUBMENU" },
        { { 2 }, true, true, true, 3, "MENU_ITEM_FUNCTION_SUBMENU" },
        { { 3 }, true, true, true, 5, "MENU_ITEM_FUNCTION_SUBMENU" },
        { { 5 }, false, true, true, 4, "MENU_ITEM_FUNCTION_SUBMENU" },
        { { 1, 1 }, false, false, true, 3, "MENU_ITEM_FUNCTION_SUBMENU" },
        { { 3, 2 }, false, false, false, 5, "MENU_ITEM_FUNCTION_STANDARD" },
    };
    for (const Case& c : cases) {
        Element* e = Enter(c.path);
        ASSERT_TRUE(e);
        bool b = false;
        int i = -1;
        char* s = nullptr;
        EXPECT_TRUE(e->GetBoolProperty("ALPHA", &b));
        // The return value is checked before each comparison because b and i are reused; an unset
        // property would otherwise pass with the value left by the one before.
        EXPECT_EQ(b, c.alpha) << c.path.size() << " " << c.path.back();
        EXPECT_TRUE(e->GetBoolProperty("trans", &b));
        EXPECT_EQ(b, c.trans);
        EXPECT_TRUE(e->GetBoolProperty("container", &b));
        EXPECT_EQ(b, c.container);
        EXPECT_TRUE(e->GetIntProperty("Category", &i));
        EXPECT_EQ(i, c.category);
        EXPECT_TRUE(e->GetIntProperty("child", &i));
        // This is the position in the parent's list, with an "All" row counted, and not the record
        // number.
        EXPECT_EQ(i, c.path.back());
        EXPECT_TRUE(e->GetStringProperty("itemtype", &s));
        EXPECT_STREQ(s, c.itemtype);
        // Titles can't be set from outside, and an unknown property name is answered with false.
        EXPECT_FALSE(e->SetStringProperty("title", s));
        EXPECT_FALSE(e->GetIntProperty("missing", &i));
        Leave(int(c.path.size()));
    }
}

TEST_F(IpodModelTest, ReleasesSelectTheParentsRecordAgain)
{
    Enter({ 0, 2 }); // Playlists, "Harbour"
    ipod.log.clear();
    // Leaving one level is two releases, and each sends the selection of "Harbour", record 2 of
    // category 1, again.
    Leave(1);
    EXPECT_EQ(ipod.calls("select"), (Names { "select 1 2", "select 1 2" })) << "one per reference";

    // Under a nested-playlist folder (top-level record 9), the whole
    // selection is reset instead.
    ipod.top_level = true;
    // Twelve records make eleven entries, since record 0 is skipped, and Videos makes the twelfth.
    // Position 8 is therefore record 9, the folder, whose two names in category 9 become its list.
    ipod.library[0] = Names(12, "");
    ipod.library[9] = { "Sub", "Other" };
    // The copy takes over the library and the flags, and also the identity pointer, which still
    // refers to the original's map. That is enough, as the pointer is only compared.
    LibraryBrowser other = ipod;
    other.log.clear();
    IpodModel m(nullptr, nullptr, nullptr, nullptr, nullptr);
    m.AssignController(&other);
    ASSERT_EQ(m.GetChildCount(m.GetRootElement()), 12);
    Element* folder = m.GetChild(m.GetRootElement(), 8);
    folder->Attain();
    ASSERT_EQ(m.GetChildCount(folder), 2);
    Element* sub = m.GetChild(folder, 1);
    EXPECT_EQ(Title(sub), "Other");
    sub->Attain();
    other.log.clear();
    sub->Release();
    sub->Release();
    // For a child of the folder, each release sends -1 in place of the child's own record 1.
    EXPECT_EQ(other.calls("select"), (Names { "select 9 -1", "select 9 -1" }));
    folder->Release();
    folder->Release();
}

TEST_F(IpodModelTest, NestedPlaylistFoldersAndTheirNames)
{
    // Set after the constructor's LoadElements and still in time, because the root asks for the
    // top level only when its children are first counted.
    ipod.top_level = true;
    ipod.library[0] = { "", "", "", "", "", "", "", "", "", "", "iTunesU", "x" };
    // Positions 0..10 are records 1..11 of category 0 with kinds 1..11; 11 is "Videos".
    ASSERT_EQ(model.GetChildCount(model.GetRootElement()), 12 + PrefCount());
    Names labels = Labels(model.GetRootElement());
    EXPECT_EQ(labels[8], "Nested Playlist"); // empty name in category 9
    EXPECT_EQ(labels[9], "iTunes U");
    EXPECT_EQ(labels[10], "x");
    EXPECT_EQ(labels[11], "Videos");
    // Only the folder kind gets a substitute for an empty name; other kinds show the empty text.
    EXPECT_EQ(labels[0], "");

    // The folder (kind 9) without sub-playlists lists its tracks.
    Element* folder = Enter({ 8 });
    // Six is the "All Tracks" row and the five songs: category 9 answered zero, so the folder
    // falls back to category 5.
    EXPECT_EQ(model.GetChildCount(folder), 6);
    Names tracks = Labels(folder);
    EXPECT_EQ(tracks[0], "All Tracks");
    EXPECT_EQ(tracks[1], "One");
}

TEST_F(IpodModelTest, UnansweredCountsAndTexts)
{
    struct Case {
        const char* what;
        bool top_level;
        std::set<uint32_t> silent_counts, silent_texts;
        std::vector<int> path; // then the child at pos of the entered element
        int pos;
        int count; // of the entered element
        const char* name;
        const char* log;
        size_t texts_asked;
    };
    // A silent root count falls back to the nine standard entries. A silent list count gives zero,
    // yet child 0 is still "All Artists", which needs no text from the iPod. Below the root a text
    // is asked for three times before the error label appears, at the top level once. The logged
    // number is the position after "item" and the record after "id": playlist position 1 is record
    // 1, top-level position 2 is record 3.
    const Case cases[] = {
        { "root count unanswered: the nine", true, { 0 }, {}, {}, 0, 9, "Playlists", nullptr, 0 },
        { "list count unanswered", false, { 2 }, {}, { 1 }, 0, 0, "All Artists", nullptr, 0 },
        { "artist text thrice unanswered", false, {}, { 2 }, { 1 }, 2, 5, "ipod comms error",
            "> get_browse_item_text fail item 2", 3 },
        { "playlist text thrice unanswered", false, {}, { 1 }, { 0 }, 1, 3, "ipod comms error",
            "> get_browse_item_text fail id 1", 3 },
        { "top-level text: empty, once", true, {}, { 0 }, {}, 2, 6, "", "> get_browse_item_text fail id 3", 1 },
    };
    for (const Case& c : cases) {
        LibraryBrowser browser;
        browser.top_level = c.top_level;
        browser.silent_counts = c.silent_counts;
        IpodModel m(nullptr, nullptr, nullptr, nullptr, nullptr);
        m.AssignController(&browser);
        std::vector<Element*> refs;
        Element* e = m.GetRootElement();
        m.GetChildCount(e);
        for (int pos : c.path) {
            e = m.GetChild(e, pos);
            refs.push_back(e);
        }
        EXPECT_EQ(m.GetChildCount(e), c.count) << c.what;
        // Silenced only now, so that walking the path and counting the list ran normally. With the
        // log cleared as well, the text requests left are those of the one child below.
        browser.silent_texts = c.silent_texts;
        browser.log.clear();
        test::StderrCapture err;
        Element* child = e->GetChild(c.pos);
        ASSERT_TRUE(child) << c.what;
        EXPECT_EQ(Title(child), c.name) << c.what;
        if (c.log) {
            // The same number serves for both checks, since each failed try writes one line to
            // stderr.
            EXPECT_EQ(test::count_of(err.text(), c.log), c.texts_asked) << c.what << err.text();
        }
        EXPECT_EQ(browser.calls("text").size(), c.texts_asked) << c.what;
        child->Release();
        for (auto it = refs.rbegin(); it != refs.rend(); ++it)
            (*it)->Release();
    }
}

TEST_F(IpodModelTest, WithoutAnIpodNothingIsSentAndThePreferencesStayWhole)
{
    ipod.attached = false;
    Element* root = model.GetRootElement();
    EXPECT_EQ(model.GetChildCount(root), PrefCount()) << "no entry of the preferences hidden";
    Element* first = model.GetChild(root, 0);
    Element* first_pref = prefs.GetChild(prefs.GetRootElement(), 0);
    // The very same element comes back, not a copy: the root passes the preferences' own children
    // through.
    EXPECT_EQ(first, first_pref);
    first->Release();
    first_pref->Release();
    // An element built before the iPod went away.
    ipod.attached = true;
    model.GetChildCount(root);
    Element* artists = model.GetChild(root, 1);
    ipod.attached = false;
    ipod.log.clear();
    // The element was built with an iPod present, so it must check again on each use. It then
    // counts zero and labels its child with the error text, and entering and leaving send nothing,
    // as the empty log at the end shows.
    EXPECT_EQ(artists->GetChildCount(), 0);
    Element* artist = artists->GetChild(1);
    EXPECT_EQ(Title(artist), "ipod comms error");
    artist->Attain();
    artist->Release();
    artist->Release();
    artists->Attain();
    artists->Release();
    artists->Release();
    EXPECT_EQ(ipod.log, Names {});
}

TEST_F(IpodModelTest, AnotherIpodGetsItsOwnRoot)
{
    Element* root = model.GetRootElement();
    EXPECT_EQ(model.GetChildCount(root), 9 + PrefCount());
    int other = 0;
    // The address of a local int will do as a new identity, because the model never looks behind
    // the pointer.
    ipod.ipod = &other;
    ipod.top_level = true;
    // The changed pointer makes the root rebuild its list and ask for options again: five
    // top-level records and Videos, where there were nine entries before.
    EXPECT_EQ(model.GetChildCount(root), 6 + PrefCount());
    ipod.log.clear();
    EXPECT_EQ(model.GetChildCount(root), 6 + PrefCount());
    EXPECT_TRUE(ipod.log.empty()) << "kept while the same iPod stays";
}

TEST_F(IpodModelTest, EnteringVideosThenMusicSwitchesTheHierarchy)
{
    Enter({ 8 });
    Leave(1);
    Enter({ 1 });
    Leave(1);
    // Entering Videos has switched the iPod to hierarchy 2 again after the music entry. Attaining
    // the genre once more must not repeat the switch, as the hierarchy already fits.
    Element* video = Enter({ 8, 0 }); // a genre under Videos
    ipod.log.clear();
    video->Attain(); // entered again, coming back from below
    video->Release();
    EXPECT_TRUE(ipod.calls("hierarchy").empty()) << "stays in the video hierarchy";
}

TEST_F(IpodModelTest, RootEntriesTellTheIpodTheirHierarchyEachTime)
{
    Enter({ 8 });
    Leave(1);
    Enter({ 1 });
    Leave(1);
    Enter({ 8 });
    Leave(1);
    // The exact list shows that entering sends one line each time, even for an entry visited
    // before, and that leaving sends none.
    EXPECT_EQ(ipod.calls("hierarchy"), (Names { "hierarchy 2", "hierarchy 1", "hierarchy 2" }));
}

} // namespace
