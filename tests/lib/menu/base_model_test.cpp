// Model navigation over elements built on demand: the supported filter, the
// extended model, and the reference counting that frees what nobody holds.

#include "lib/menu/base_model.h"

#include <gtest/gtest.h>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// An element built on demand, like the iPod's records: every GetChild makes a
// new child with one reference, counted in the parent's _ChildrenCount. Its
// children are described by a shared layout (child names by depth), and the
// class counts live instances and reference calls.
class CountingElement : public Element {
public:
    // One Stats serves a whole tree, because every child gets its parent's pointer. live counts
    // the root too, so 1 means that no child is left.
    struct Stats {
        int live = 0;
        int attains = 0;
        int releases = 0;
    };

    CountingElement(CountingElement* parent, std::string name,
        const std::vector<std::vector<std::string>>* layout, int depth, Stats* stats)
        : _label(std::move(name))
        , _layout(layout)
        , _depth(depth)
        , _stats(stats)
    {
        _parent = parent;
        // _name points into the buffer of _label, so _label must not change while the element
        // lives.
        _name = &_label[0];
        _ReferencedCount = 1;
        ++_stats->live;
    }
    ~CountingElement() override { --_stats->live; }

    static CountingElement* MakeRoot(const std::vector<std::vector<std::string>>* layout, Stats* stats)
    {
        CountingElement* root = new CountingElement(nullptr, "root", layout, 0, stats);
        root->_Root = true;
        return root;
    }

    Element* GetChild(int pos) override
    {
        // The position is checked before the count goes up; otherwise a refused position would
        // leave the parent counting a child that was never made.
        if (pos < 0 || pos >= GetChildCount())
            return nullptr;
        ++_ChildrenCount;
        // The child takes its name from the row of this depth and its own children from the next
        // row. With { { "a" }, { "x" } } the root yields "a", "a" yields "x", and "x" at depth 2
        // has no row and so no children.
        return new CountingElement(this, (*_layout)[_depth][pos], _layout, _depth + 1, _stats);
    }
    int GetChildCount() override
    {
        return _depth < static_cast<int>(_layout->size()) ? static_cast<int>((*_layout)[_depth].size()) : 0;
    }
    // Names starting with "dir" are containers; "skip" marks unsupported ones.
    bool GetBoolProperty(const char* name, bool* value) override
    {
        if (strcasecmp(name, "container") != 0)
            return false;
        *value = _label.compare(0, 3, "dir") == 0;
        return true;
    }
    void Attain() override
    {
        ++_stats->attains;
        Element::Attain();
    }
    void Release() override
    {
        // Counted before the base call, which can delete this object and the _stats member with
        // it.
        ++_stats->releases;
        Element::Release();
    }

private:
    std::string _label;
    const std::vector<std::vector<std::string>>* _layout;
    int _depth;
    Stats* _stats;
};

class TreeModel : public Base_Model {
public:
    TreeModel(std::vector<std::vector<std::string>> layout, Base_Model* extended = nullptr)
        : Base_Model(nullptr, nullptr, nullptr, nullptr, extended, nullptr)
        , _layout(std::move(layout))
        , _root(CountingElement::MakeRoot(&_layout, &stats))
    {
    }
    // This body runs before the members are destroyed, so the root's destructor still finds stats.
    // Children must be released by then, since they point to their parent.
    ~TreeModel() override { delete _root; }
    Element* GetRootElement() override { return _root; }

    CountingElement::Stats stats;

private:
    std::vector<std::vector<std::string>> _layout;
    // Must stay declared after stats and _layout: members are initialised in declaration order,
    // and MakeRoot takes the address of both and counts the root in stats.
    CountingElement* _root;
};

bool SupportedUnlessSkip(void*, Element* e)
{
    return std::string(e->GetName()).find("skip") == std::string::npos;
}

// Lists the children as the model presents them. GetName points into the child, so the name is
// copied before the Release that may free it. "(null)" exposes a position that is counted but not
// delivered.
std::vector<std::string> Names(Base_Model& m, Element* e)
{
    std::vector<std::string> names;
    int n = m.GetChildCount(e);
    for (int i = 0; i < n; ++i) {
        Element* c = m.GetChild(e, i);
        names.push_back(c ? c->GetName() : "(null)");
        if (c)
            c->Release();
    }
    return names;
}

TEST(Navigation, SupportedFilterCountsSupportedItemsAndContainers)
{
    TreeModel m({ { "a", "skip b", "dir skip c", "d" }, { "x" } });
    Element* root = m.GetRootElement();
    EXPECT_EQ(Names(m, root), (std::vector<std::string> { "a", "skip b", "dir skip c", "d" }));
    m.ReplaceElementSupportedCallBack(nullptr, SupportedUnlessSkip, false);
    // "skip b" is dropped, but "dir skip c" stays although the callback rejects it, because it is
    // a container. The positions close up: "d" moves from 3 to 2, and 3 is now past the end.
    EXPECT_EQ(m.GetChildCount(root), 3);
    EXPECT_EQ(Names(m, root), (std::vector<std::string> { "a", "dir skip c", "d" }));
    EXPECT_EQ(m.GetChild(root, 3), nullptr);
    EXPECT_EQ(m.GetChild(root, -1), nullptr);
    EXPECT_EQ(m.stats.live, 1) << "every child examined or handed out was freed";
    EXPECT_EQ(m.stats.attains, 0);
}

TEST(Navigation, ExtendedModelFollowsTheRootChildrenOnly)
{
    TreeModel prefs({ { "Shuffle", "Repeat" }, { "Off", "On" } });
    TreeModel m({ { "Playlists", "Artists" }, { "one" } }, &prefs);
    Element* root = m.GetRootElement();
    EXPECT_EQ(Names(m, root), (std::vector<std::string> { "Playlists", "Artists", "Shuffle", "Repeat" }));
    EXPECT_EQ(m.GetChild(root, 4), nullptr);
    Element* playlists = m.GetChild(root, 0);
    EXPECT_EQ(Names(m, playlists), (std::vector<std::string> { "one" })) << "no extension below the root";
    Element* repeat = m.GetChildWithName(root, "REPEAT");
    ASSERT_NE(repeat, nullptr);
    EXPECT_STREQ(repeat->GetName(), "Repeat");
    // An element of the extended model is navigated through the outer model.
    EXPECT_EQ(Names(m, repeat), (std::vector<std::string> { "Off", "On" }));
    EXPECT_EQ(m.GetChildWithName(root, "Albums"), nullptr);
    repeat->Release();
    playlists->Release();
    EXPECT_EQ(m.stats.live, 1);
    EXPECT_EQ(prefs.stats.live, 1);

    // With a filter, the extension comes after the supported children.
    TreeModel filtered({ { "skip a", "b" } }, &prefs);
    filtered.ReplaceElementSupportedCallBack(nullptr, SupportedUnlessSkip, false);
    EXPECT_EQ(
        Names(filtered, filtered.GetRootElement()), (std::vector<std::string> { "b", "Shuffle", "Repeat" }));
    EXPECT_EQ(filtered.stats.live, 1);
    EXPECT_EQ(prefs.stats.live, 1);
}

TEST(Navigation, AChildKeepsItsParentAliveUntilBothAreReleased)
{
    TreeModel m({ { "artist" }, { "album" }, { "song" } });
    Element* artist = m.GetChild(m.GetRootElement(), 0);
    Element* album = m.GetChild(artist, 0);
    Element* song = m.GetChild(album, 0);
    EXPECT_EQ(m.stats.live, 4);
    artist->Release();
    album->Release();
    EXPECT_EQ(m.stats.live, 4) << "the song still holds its branch";
    // album was released above, yet the pointer is still valid because song counts as its child.
    EXPECT_EQ(song->GetParent(), album);
    song->Attain();
    song->Release();
    EXPECT_EQ(m.stats.live, 4);
    song->Release();
    EXPECT_EQ(m.stats.live, 1) << "releasing the last leaf frees the whole branch";
    EXPECT_EQ(m.stats.attains, 1);
    // The four are the calls made in this test. Artist and album are freed along with the song
    // without a further Release, which would have raised this count.
    EXPECT_EQ(m.stats.releases, 4);
}

TEST(Navigation, CallbacksAreReplacedAlongTheExtendedModels)
{
    TreeModel inner({ { "x" } });
    TreeModel outer({ { "y" } }, &inner);
    // Static, because a lambda that converts to a plain function pointer cannot capture a local.
    // It is cleared first since its contents survive a repeated run of the test.
    static std::vector<std::string> seen;
    seen.clear();
    auto updated = [](void* ctx, Element* e) {
        seen.push_back(std::string(static_cast<const char*>(ctx)) + e->GetName());
    };
    char tag[] = "outer:";
    // With true the callback reaches inner as well, so selecting x through either model reports
    // "outer:x". x sits at position 1, after outer's own "y".
    outer.ReplaceElementUpdatedCallBack(tag, updated, true);
    Element* x = outer.GetChild(outer.GetRootElement(), 1);
    ASSERT_NE(x, nullptr);
    inner.SelectEventOnElement(x);
    outer.SelectEventOnElement(x);
    x->Release();
    EXPECT_EQ(seen, (std::vector<std::string> { "outer:x", "outer:x" }));
    TreeModel alone({ { "z" } });
    alone.SelectEventOnElement(alone.GetRootElement());
    EXPECT_EQ(seen.size(), 2u) << "no callback, nothing called";
}

} // namespace
