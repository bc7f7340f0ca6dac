// The removable media model over real folders under a test root: what the
// USB menu shows, in which order, with which properties, and that elements
// built on demand are freed exactly when nobody holds them.

#include "project/server/linux_file_struct_element.h"
#include "project/server/linux_removable_media_model.h"
#include "tests/project/server/media_test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// The USB preferences model: a root with fixed items that live as long as it.
class FixedElement : public Element {
public:
    explicit FixedElement(const char* name)
        : _label(name)
    {
        // _name points into the buffer of this object's own _label, so the label must not change
        // after this, and a copied element would still point at the name of the one it was copied
        // from.
        _name = &_label[0];
        _element_id = 7;
    }
    // A position outside 0..size-1 gives nullptr, so an empty list has no valid position at all.
    Element* GetChild(int pos) override { return pos >= 0 && pos < static_cast<int>(items.size()) ? items[pos] : nullptr; }
    int GetChildCount() override { return static_cast<int>(items.size()); }
    // Release and Attain count nothing because these elements are members of PrefsModel. That lets
    // names() release whatever child it gets without asking where it came from.
    void Release() override { }
    void Attain() override { }
    void ChildReleased() override { }
    std::vector<Element*> items;

private:
    std::string _label;
};

class PrefsModel : public Base_Model {
public:
    PrefsModel()
        : Base_Model(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
        , _root("USB")
        , _repeat("Repeat")
        , _shuffle("Shuffle")
    {
        // The list holds addresses of sibling members, so a PrefsModel has to stay where it was
        // built.
        _root.items = {&_repeat, &_shuffle};
    }
    Element* GetRootElement() override { return &_root; }

private:
    FixedElement _root, _repeat, _shuffle;
};

struct Fixture {
    test::TempRoot root;
    PrefsModel prefs;
    // Declaration order matters here: the model takes the address of prefs, so it is built after
    // prefs and the root folder and destroyed before them.
    LinuxRemovableMediaModel model {nullptr, nullptr, nullptr, nullptr, &prefs};
    // Read after the model exists, so the model's own root element is already in the baseline. A
    // test that released what it took must come back to exactly this number.
    int live_at_start = LinuxFileStructElement::LiveCount();

    Fixture() { model.AddFileType("mp3"); }
    void file(const std::string& unit_path, const std::string& contents = "x") const
    {
        // Tests write paths as the unit sees them. Dropping the leading slash turns
        // "/media/sda1/x.mp3" into "media/sda1/x.mp3" below the test root, and PutFile makes the
        // folders. An empty path would make substr throw.
        test::PutFile(root, unit_path.substr(1), contents);
    }
    void folder(const std::string& unit_path) const { root.mkdir(unit_path.substr(1)); }

    // The names of e's children as the model lists them.
    std::vector<std::string> names(Element* e)
    {
        std::vector<std::string> out;
        int n = model.GetChildCount(e);
        for (int i = 0; i < n; ++i) {
            Element* c = model.GetChild(e, i);
            // A missing child and a child without a name get different markers, so a failed
            // comparison tells which one happened.
            out.push_back(c ? (c->GetName() ? c->GetName() : "<null>") : "<none>");
            if (c)
                c->Release();
        }
        return out;
    }
    // The caller holds the element returned and must release it, or the LiveCount check at the end
    // of the test fails.
    Element* child(Element* e, const char* name) { return model.GetChildWithName(e, name); }
    std::string text(Element* e, const char* property)
    {
        char* v = nullptr;
        // Keeps two answers apart: "<false>" means the element refuses the property, "<null>" that
        // it accepts it but has no value. A folder's "Title" gives the first, an untagged file's
        // the second.
        if (!e->GetStringProperty(property, &v))
            return "<false>";
        return v ? v : "<null>";
    }
};

using Names = std::vector<std::string>;

TEST(RemovableMediaModel, RootListsDevicesInNameOrderThenPreferences)
{
    Fixture f;
    f.folder("/media/sdb1");
    // Made after sdb1 although it sorts before it, so creation order alone would not give the
    // expected list.
    f.folder("/media/sda1");
    f.folder("/media/.hidden");
    EXPECT_EQ(f.names(f.model.GetRootElement()), (Names {"sda1", "sdb1", "Repeat", "Shuffle"}));
    // A device that goes is gone at the next count.
    rmdir(f.root.at("media/sdb1").c_str());
    EXPECT_EQ(f.names(f.model.GetRootElement()), (Names {"sda1", "Repeat", "Shuffle"}));
    EXPECT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start);
}

TEST(RemovableMediaModel, FolderShowsFoldersAndRegisteredTypesOnly)
{
    Fixture f;
    // Of these eight files three are listed: "song.MP3" fails on case, "c.mp3x" on the longer
    // ending, ".dot.mp3" as a hidden name, while "my.mp3.mp3" counts by its last extension.
    for (const char* name : {"b.mp3", "song.MP3", "track.flac", "README", ".dot.mp3", "a.mp3", "c.mp3x", "my.mp3.mp3"})
        f.file(std::string("/media/sda1/") + name);
    f.folder("/media/sda1/sub");
    // The link's target exists and is itself listed, so the link is left out for being a link, not
    // for being broken.
    symlink("a.mp3", f.root.at("media/sda1/link.mp3").c_str());
    mkfifo(f.root.at("media/sda1/pipe.mp3").c_str(), 0600);
    Element* dev = f.child(f.model.GetRootElement(), "sda1");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(f.names(dev), (Names {"a.mp3", "b.mp3", "my.mp3.mp3", "sub"}));
    EXPECT_EQ(f.child(dev, "SONG.MP3"), nullptr);
    EXPECT_EQ(f.child(dev, "A.mp3"), nullptr); // names are matched exactly
    dev->Release();
    EXPECT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start);
}

TEST(RemovableMediaModel, PropertiesOfFilesAndFolders)
{
    Fixture f;
    // The length 5 is needed because the text starts with a zero byte, the ID3 mark for Latin-1,
    // which would otherwise end the literal at once.
    f.file("/media/sda1/Music/x.mp3", test::Id3Tag(3, test::Id3Frame(3, "TIT2", std::string("\0Tune", 5))));
    f.file("/media/sda1/Music/y.mp3", test::SilentMp3(1));
    Element* dev = f.child(f.model.GetRootElement(), "sda1");
    Element* music = f.child(dev, "Music");
    Element* x = f.model.GetChild(music, 0);
    Element* y = f.model.GetChild(music, 1);
    ASSERT_TRUE(x && y);
    // "path" is the folder that holds the element, "fullpath" adds its own name. The keys vary in
    // case on purpose of the lookup: "title" and "Title" are both answered for files.
    struct Row {
        Element* e;
        const char* property;
        std::string value;
    } rows[] = {
        {music, "ext", "FOLDER"}, {music, "TYPE", "filestruct"}, {music, "path", "/media/sda1"},
        {music, "fullpath", "/media/sda1/Music"}, {music, "itemtype", "MENU_ITEM_FUNCTION_SUBMENU"},
        {music, "Title", "<false>"}, {x, "ext", "mp3"}, {x, "filename", "x.mp3"},
        {x, "fullpath", "/media/sda1/Music/x.mp3"}, {x, "itemtype", "MENU_ITEM_FUNCTION_STANDARD"},
        {x, "title", "Tune"}, {x, "Artist", "<null>"}, {y, "Title", "<null>"}, {x, "nothing", "<false>"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(f.text(r.e, r.property), r.value) << r.property;
    bool b = false;
    int i = -1;
    // The getter runs before b is read, as && goes left to right. The next line needs the call to
    // succeed and still deliver false.
    EXPECT_TRUE(music->GetBoolProperty("container", &b) && b);
    EXPECT_TRUE(x->GetBoolProperty("container", &b) && !b);
    EXPECT_TRUE(music->GetBoolProperty("child_count", &b) && b);
    EXPECT_TRUE(x->GetBoolProperty("Valid Element", &b) && b);
    // "child" is the position among the siblings, counted from 0: x.mp3 is 0, y.mp3 is 1.
    EXPECT_TRUE(y->GetIntProperty("child", &i) && i == 1);
    EXPECT_FALSE(x->SetStringProperty("filename", const_cast<char*>("z")));
    EXPECT_EQ(f.model.GetRootElement()->GetName(), std::string("REMOVABLE MEDIA"));
    // dev goes before music, its child, so music has to stay usable after the test gives up its
    // parent.
    for (Element* e : {y, x, dev, music})
        e->Release();
    EXPECT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start);
}

TEST(RemovableMediaModel, NamesAreUtf8AndCutAtCharacters)
{
    // The 200-byte limit applies to the raw name, not to its UTF-8 form: the last name has 190 raw
    // bytes and stays valid though its converted form is longer. It shows 92 + 53 * 2 = 198 bytes,
    // since one more two-byte character would make 200.
    struct Case {
        std::string raw;
        bool valid;
        std::string shown;
    } cases[] = {
        {"caf\xE9.mp3", true, "caf\xC3\xA9.mp3"},
        {std::string(195, 'a') + ".mp3", true, std::string(195, 'a') + ".mp3"}, // 199 bytes
        {std::string(196, 'a') + ".mp3", false, ""}, // 200 bytes
        {std::string(251, 'a') + ".mp3", false, ""}, // 255 bytes
        // 190 bytes, 98 of them above 0x7F: 288 UTF-8 bytes, cut to 199 at a character.
        {std::string(92, 'b') + std::string(94, '\xE9') + ".mp3", true,
            std::string(92, 'b') + [] { std::string s; for (int i = 0; i < 53; ++i) s += "\xC3\xA9"; return s; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.size());
        Fixture f;
        f.file("/media/sda1/" + c.raw);
        // Sorts after each case's name, so the name under test is child 0 and this one child 1.
        f.file("/media/sda1/zz.mp3");
        Element* dev = f.child(f.model.GetRootElement(), "sda1");
        ASSERT_EQ(f.model.GetChildCount(dev), 2);
        Element* e = f.model.GetChild(dev, 0);
        Element* sibling = f.model.GetChild(dev, 1);
        // Starts as the opposite of the expected value, so a getter that leaves it untouched fails
        // the check.
        bool valid = !c.valid;
        ASSERT_TRUE(e->GetBoolProperty("Valid Element", &valid));
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(std::string(e->GetName()), c.shown);
        // The extension survives the cut: the last case still answers "mp3" although its shown
        // name no longer ends in it.
        EXPECT_EQ(f.text(e, "ext"), c.valid ? "mp3" : "");
        // An invalid element holds its parent like any other: releasing it
        // first must leave the parent to its live sibling.
        e->Release();
        dev->Release();
        EXPECT_EQ(f.text(sibling, "fullpath"), "/media/sda1/zz.mp3");
        sibling->Release();
        EXPECT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start);
    }
}

TEST(RemovableMediaModel, PathsUpTo349Characters)
{
    // "/media/d/" + 150 + "/" + n: 160 + n characters.
    std::string deep = "/media/d/" + std::string(150, 'p');
    // 160 + 189 = 349 still fits, 160 + 190 = 350 does not. Both names stay below 200 bytes, so
    // only the path length decides.
    struct Case {
        int n;
        bool valid;
    } cases[] = {{189, true}, {190, false}};
    for (const Case& c : cases) {
        Fixture f;
        std::string name = std::string(c.n - 4, 'q') + ".mp3";
        f.file(deep + "/" + name);
        Element* d = f.child(f.model.GetRootElement(), "d");
        Element* p = f.child(d, std::string(150, 'p').c_str());
        Element* e = f.child(p, name.c_str());
        ASSERT_NE(e, nullptr);
        bool valid = !c.valid;
        e->GetBoolProperty("Valid Element", &valid);
        EXPECT_EQ(valid, c.valid) << c.n;
        // Size 0 means an empty string was delivered; the markers "<null>" and "<false>" would
        // count 6 and 7.
        EXPECT_EQ(f.text(e, "fullpath").size(), c.valid ? 349u : 0u);
        for (Element* x : {p, e, d})
            x->Release();
        EXPECT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start);
    }
}

TEST(RemovableMediaModel, ReleasedInAnyOrder)
{
    Fixture f;
    f.file("/media/sda1/A/one.mp3");
    f.file("/media/sda1/A/two.mp3");
    // 224 bytes, too long to be valid, so one of the leaves is an invalid element. It sorts after
    // "A" and is therefore child 1 of the device.
    f.file("/media/sda1/" + std::string(220, 'L') + ".mp3");
    // Take a branch and two leaves, release them in every order.
    std::vector<int> order = {0, 1, 2, 3, 4};
    // The order starts sorted, so next_permutation goes through all 5! = 120 orders before it
    // returns false. The elements are taken anew in each round.
    do {
        Element* dev = f.child(f.model.GetRootElement(), "sda1");
        Element* a = f.child(dev, "A");
        Element* one = f.model.GetChild(a, 0);
        Element* two = f.model.GetChild(a, 1);
        Element* bad = f.model.GetChild(dev, 1);
        ASSERT_TRUE(dev && a && one && two && bad);
        Element* held[] = {dev, a, one, two, bad};
        for (int k = 0; k < 5; ++k) {
            held[order[k]]->Release();
            // Whatever is still held reads its own data.
            for (int j = k + 1; j < 5; ++j)
                EXPECT_NE(f.text(held[order[j]], "path"), "<false>");
        }
        ASSERT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(RemovableMediaModel, UnreadableFoldersHaveNoEntries)
{
    Fixture f;
    f.file("/media/sda1/gone/x.mp3");
    f.file("/media/sda1/list/1.mp3");
    f.file("/media/sda1/list/2.mp3");
    f.file("/media/sda1/list/3.mp3");
    Element* dev = f.child(f.model.GetRootElement(), "sda1");
    Element* gone = f.child(dev, "gone");
    ASSERT_NE(gone, nullptr);
    // The folder vanishes between listing and opening (as when a stick is pulled).
    unlink(f.root.at("media/sda1/gone/x.mp3").c_str());
    // Works only after the unlink, as rmdir refuses a folder that still has entries.
    rmdir(f.root.at("media/sda1/gone").c_str());
    EXPECT_EQ(f.model.GetChildCount(gone), 0);
    EXPECT_EQ(f.model.GetChild(gone, 0), nullptr);
    // Counting a folder below does not move the preference items of the root.
    EXPECT_EQ(f.model.GetChildCount(f.model.GetRootElement()), 3);
    Element* list = f.child(dev, "list");
    EXPECT_EQ(f.model.GetChildCount(list), 3);
    // The root has one device, so position 1 is preference item 0. Had the count of 3 just taken
    // for "list" replaced the root's, position 1 would no longer lead to "Repeat".
    Element* item = f.model.GetChild(f.model.GetRootElement(), 1);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->GetName(), "Repeat");
    // Preference items are found regardless of case, unlike file names, and the element returned
    // is the preferences model's own, not a wrapper.
    EXPECT_EQ(f.model.GetChildWithName(f.model.GetRootElement(), "shuffle"), f.prefs.GetRootElement()->GetChild(1));
    for (Element* e : {gone, list, dev})
        e->Release();
    // Without "/media" the root shows the preference items alone.
    test::TempRoot empty;
    LinuxRemovableMediaModel bare(nullptr, nullptr, nullptr, nullptr, &f.prefs);
    EXPECT_EQ(bare.GetChildCount(bare.GetRootElement()), 2);
    // With no devices the preference items start at position 0.
    Element* first = bare.GetChild(bare.GetRootElement(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "Repeat");
    EXPECT_EQ(LinuxFileStructElement::LiveCount(), f.live_at_start + 1); // the second model's root
}

} // namespace
