// The menu's quick search: when it is offered, where it lands (sort keys,
// prefixes, digits, the level's ends), how many items it probes on a model
// that counts them, and the "Search" thread's updates.

#include "os/os.h"
#include "project/server/menu_controller.h"
#include "tests/project/server/menu_fixture.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>

namespace {

using test::ListModel;
using test::Node;

// Flat levels of named items are put under a real menu controller, and the search is checked on
// its own rules, on direct calls and on its thread. The plain tests look at the key a name sorts
// under, the threshold, and the position AlphaFind returns, using the model's counters to see how
// many items were probed and released. The threaded tests need the os running: they post a search
// under the global lock, let go of it so the update can arrive, then take it again to read the
// code and the result.
Node Level(const std::vector<std::string>& names, bool alpha = true)
{
    Node level { "root", "", alpha, {} };
    for (const std::string& n : names)
        level.children.push_back(Node { n, "MENU_ITEM_FUNCTION_STANDARD", false, {} });
    return level;
}

// Names with the given keys, one per character: "<key>_<n>".
std::vector<std::string> Keys(const std::string& keys)
{
    // The number is the list's size before the push, so it equals the item's position: "AAB" gives
    // A_0, A_1, B_2. The underscore after the key matters too, because "A" followed by a space
    // would be skipped as an article.
    std::vector<std::string> names;
    for (char k : keys)
        names.push_back(std::string(1, k) + "_" + std::to_string(names.size()));
    return names;
}

// A menu over one FM level.
struct Menu {
    explicit Menu(const Node& level)
        : sources(root)
        , model(level)
    {
        // EnterMenu takes the level of the source that is current at that moment, so the model has
        // to be attached and the source switched before it is called.
        app.fm = &model;
        sources.Switch(SourceTypeFM);
        menu.reset(new menu_controller(sources.controller.get(), &app, nullptr));
        menu->EnterMenu(false);
    }
    // Members are built in this order and destroyed in reverse: sources needs root, and the menu,
    // which holds pointers to the controller and the app, goes first.
    test::TempRoot root;
    test::Sources sources;
    ListModel model;
    test::FakeAppModel app;
    std::unique_ptr<menu_controller> menu;
};

TEST(MenuSearch, SortKeysSkipSignsAndLeadingArticles)
{
    // Keys are capital letters or digits, and 0 means the name has neither. An article counts only
    // as a whole word, so "Theatre" stays under T, and only if something sortable follows, so "The
    // !" falls back to T. Signs are passed over before the article as well as after it. Bytes
    // outside ASCII are passed over like signs, which puts the accented name under its first plain
    // letter, T.
    struct Case {
        const char* name;
        char key;
    } cases[] = { { "Abba", 'A' }, { "abba", 'A' }, { "A Band", 'B' }, { "a band", 'B' },
        { "The Beatles", 'B' }, { "THE CURE", 'C' }, { "the  (doors)", 'D' }, { "Theatre", 'T' },
        { "Another", 'A' }, { "\"The Who\"", 'W' }, { "(2Pac)", '2' }, { "A ", 'A' }, { "The !", 'T' },
        { "!!!", 0 }, { "", 0 }, { nullptr, 0 }, { "\xc3\x89t\xc3\xa9", 'T' } };
    for (const Case& c : cases)
        EXPECT_EQ(menu_controller::SortKey(c.name), c.key) << (c.name ? c.name : "null");
}

TEST(MenuSearch, IsOfferedOnlyAboveTheThresholdOnAlphaLevels)
{
    // The count must exceed the threshold: 100 items at 100 are not enough, 101 are. A threshold
    // of 0 switches the search off however long the level is.
    struct Case {
        int items;
        int threshold;
        bool alpha;
        bool offered;
    } cases[] = {
        { 100, 100, true, false },
        { 101, 100, true, true },
        { 101, 0, true, false }, // "Off"
        { 5000, 0, true, false },
        { 101, 100, false, false },
        { 3, 2, true, true },
        { 0, 100, true, false },
    };
    for (const Case& c : cases) {
        Menu m(Level(std::vector<std::string>(static_cast<size_t>(c.items), "Name"), c.alpha));
        m.menu->SetAlphaThreshold(c.threshold);
        EXPECT_EQ(m.menu->IsAlphaSearchAvailable(), c.offered)
            << c.items << " " << c.threshold << " " << c.alpha;
    }
}

struct FindCase {
    const char* what;
    std::vector<std::string> names;
    char letter;
    int position; // -1: not found
};

TEST(MenuSearch, FindsTheFirstItemWithTheLetter)
{
    // The keys run none, A, B, B, B, C, C, D, 2, 5. This is the order the search relies on: names
    // without a key first, then letters, then digits.
    const std::vector<std::string> prefixed = { "!!!", "Abba", "A Band", "The Beatles", "bee gees", "Cars",
        "THE CURE", "the  (doors)", "2Pac", "50 Cent" };
    // 52 items: A at 0, B from 1 to 30, C from 31 to 51.
    const std::vector<std::string> run_from_start = Keys("A" + std::string(30, 'B') + std::string(21, 'C'));
    const FindCase cases[] = {
        // 26 items: the first guess for B is 1, its item is at 0.
        { "first item", Keys("BCDEFGHIJKLMNOPQRSTUVWXYZ0"), 'B', 0 },
        { "lower case", Keys("BCDEFGHIJKLMNOPQRSTUVWXYZ0"), 'b', 0 },
        // A digit's first guess is n for n a multiple of 26: kept inside the level.
        { "digit after the letters", Keys("BCDEFGHIJKLMNOPQRSTUVWXYZ0"), '0', 25 },
        { "last letter", Keys("BCDEFGHIJKLMNOPQRSTUVWXYZ0"), 'Z', 24 },
        { "letter before all", Keys("BCDEFGHIJKLMNOPQRSTUVWXYZ0"), 'A', -1 },
        { "digit after all", Keys("BCDEFGHIJKLMNOPQRSTUVWXYZ0"), '9', -1 },
        { "articles skipped", prefixed, 'B', 2 },
        { "sign skipped", prefixed, 'A', 1 },
        { "THE in capitals", prefixed, 'C', 5 },
        { "signs after the article", prefixed, 'D', 7 },
        { "digits", prefixed, '2', 8 },
        { "second digit", prefixed, '5', 9 },
        { "missing digit", prefixed, '3', -1 },
        { "not a letter", prefixed, '#', -1 },
        // The step back passes the start: the result is the first B, not position 0.
        { "run from the start", run_from_start, 'B', 1 },
        { "after the run", run_from_start, 'C', 31 },
        { "one item", { "Zed" }, 'Z', 0 },
        { "one item, other letter", { "Zed" }, 'A', -1 },
        { "empty level", {}, 'A', -1 },
    };
    for (const FindCase& c : cases) {
        Menu m(Level(c.names));
        int pos = -1;
        // A failed search is compared as -1 whatever it left in pos, so one column of the table
        // covers both outcomes.
        bool found = m.menu->AlphaFind(m.menu->GetCurrent(), c.letter, &pos);
        EXPECT_EQ(found ? pos : -1, c.position) << c.what;
        EXPECT_EQ(m.model.stats.live, 1) << c.what; // every probe released
    }
}

TEST(MenuSearch, ProbesLogarithmicallyManyItems)
{
    struct Case {
        const char* what;
        std::string keys;
    };
    std::vector<Case> cases;
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // 36 keys in equal runs give levels of 360, 3,600 and 36,000 items.
    for (int per : { 10, 100, 1000 }) {
        std::string keys;
        for (char k : letters)
            keys += std::string(static_cast<size_t>(per), k);
        cases.push_back({ "even", keys });
    }
    // Nearly everything under one letter (an iPod's "The ..." bands, say).
    cases.push_back({ "one long run", "ABC" + std::string(9990, 'S') + "TUVWXYZ" });
    cases.push_back({ "uneven",
        std::string(50, 'A') + std::string(5000, 'M') + std::string(20, 'N') + std::string(3000, 'T')
            + std::string(7, '1') });
    for (const Case& c : cases) {
        Menu m(Level(Keys(c.keys)));
        int n = static_cast<int>(c.keys.size());
        // For the 10,000 items of the long run, 4 * log2(n) is 53.15, cut to 53, so 57 probes are
        // allowed. A search that walked through the run item by item would need thousands.
        int bound = static_cast<int>(4 * log2(static_cast<double>(n))) + 4;
        for (char letter : letters) {
            // A plain scan of the key string gives the expected position. Letters the level lacks
            // are searched as well, and a miss has to keep to the same bound.
            size_t first = c.keys.find(letter);
            // The counter keeps running over all searches on this menu, so each one is measured as
            // a difference.
            int before = m.model.stats.probes;
            int pos = -1;
            bool found = m.menu->AlphaFind(m.menu->GetCurrent(), letter, &pos);
            int probes = m.model.stats.probes - before;
            EXPECT_EQ(found ? pos : -1, first == std::string::npos ? -1 : static_cast<int>(first))
                << c.what << " " << n << " " << letter;
            EXPECT_LE(probes, bound) << c.what << " " << n << " " << letter;
        }
    }
}

// Records the menu's updates (under the global lock, where handlers run).
class Updates : public controller_update_event_handler {
public:
    void handle_controller_update_event(controller_update_event_args* a) override
    {
        codes.push_back(a->get_code());
    }
    // Takes the lock itself and is polled with the lock free, since the handler on the other
    // thread can't add a code while a test holds it.
    size_t count()
    {
        os::global_lock_guard lock;
        return codes.size();
    }
    std::vector<uint32_t> codes;
};

class MenuSearchThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }
};

TEST_F(MenuSearchThread, ReportsEachSearchAsFoundOrNothingFound)
{
    // First positions: A 0, B 2, C 5, D 7, 1 at 10 and 2 at 11.
    Menu m(Level(Keys("AABBBCCDDD12")));
    Updates updates;
    m.menu->on_update_event += &updates;
    // A search that finds nothing still ends with a result, position 0, so only the code tells it
    // from a hit on the first item.
    struct Step {
        char letter;
        uint32_t code;
        int result;
    } steps[] = { { 'C', 23, 5 }, { 'z', 31, 0 }, { '1', 23, 10 }, { 'B', 23, 2 } };
    for (const Step& s : steps) {
        // Counted before the post, so an update that comes at once is still seen as new.
        size_t seen = updates.count();
        {
            // Holding the lock over both calls keeps the search from reporting in between. From
            // the second step on, the check also shows that a new post withdraws the previous
            // result.
            os::global_lock_guard lock;
            EXPECT_TRUE(m.menu->StartAlphaSearch(s.letter));
            int pos = -1;
            EXPECT_FALSE(m.menu->GetAlphaResult(&pos)); // no result stands while it runs
        }
        ASSERT_TRUE(test::wait_until([&] { return updates.count() > seen; })) << s.letter;
        os::global_lock_guard lock;
        EXPECT_EQ(updates.codes.back(), s.code) << s.letter;
        int pos = -1;
        EXPECT_TRUE(m.menu->GetAlphaResult(&pos));
        EXPECT_EQ(pos, s.result) << s.letter;
    }
    // Two posts before the thread runs give two searches.
    size_t seen = updates.count();
    {
        // Both posts happen under one lock, so neither search can report before the second is
        // queued. Each has its own update, and the result left standing is that of the last post:
        // 11 for '2', not 7 for 'D'.
        os::global_lock_guard lock;
        m.menu->StartAlphaSearch('D');
        m.menu->StartAlphaSearch('2');
    }
    ASSERT_TRUE(test::wait_until([&] { return updates.count() == seen + 2; }));
    os::global_lock_guard lock;
    int pos = -1;
    EXPECT_TRUE(m.menu->GetAlphaResult(&pos));
    EXPECT_EQ(pos, 11);
}

TEST_F(MenuSearchThread, AMenuWithoutALevelFindsNothing)
{
    Menu m(Level(Keys("ABC")));
    Updates updates;
    m.menu->on_update_event += &updates;
    {
        // The switch, the new entry and the post share one lock, so the search can't run against a
        // half-changed menu. The old level did have an A, at position 0, so a "found" code would
        // mean that it was still being searched.
        os::global_lock_guard lock;
        m.sources.Switch(SourceTypeKelvane); // no model
        m.menu->EnterMenu(false);
        m.menu->StartAlphaSearch('A');
    }
    ASSERT_TRUE(test::wait_until([&] { return updates.count() == 1; }));
    os::global_lock_guard lock;
    EXPECT_EQ(updates.codes.back(), menu_controller::kUpdateAlphaNotFound);
    int pos = -1;
    EXPECT_TRUE(m.menu->GetAlphaResult(&pos));
    EXPECT_EQ(pos, 0);
}

} // namespace
