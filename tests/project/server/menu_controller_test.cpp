// The shared menu cursor: holding by menu id, navigation through a source's
// model (the extended model's items included), item descriptions, and the
// references the cursor takes and gives back.

#include "project/server/menu_controller.h"
#include "tests/project/server/menu_fixture.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

using test::ListModel;
using test::Node;

// The marine menu of the tests: own items, then the items of the model it extends to.
const char* const kMenu
    = "<element title=\"Menu\" isroot=\"true\">"
      "<element title=\"Settings\"><stringprop german=\"Einstellungen\" french=\"Reglages\"/>"
      "<element title=\"Beep\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_ONOFF\"/>"
      "<boolprop itemon=\"false\"/></element>"
      "<element title=\"Reset\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_STANDARD\"/>"
      "<boolprop itemenabled=\"false\"/></element>"
      "<element title=\"Region\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_SUBMENU\"/>"
      "<element title=\"USA\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_TICK\"/></element>"
      "<element title=\"Europe\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_TICK\"/></element>"
      "</element></element>"
      "<element title=\"Info\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_EVENT\"/></element>"
      "<element title=\"Channel 16\"><stringprop itemtype=\"MENU_ITEM_DATA\"/>"
      "<intprop actionid=\"200008\"/><boolprop Active=\"true\"/></element>"
      "<element title=\"Off air\"><stringprop itemtype=\"MENU_ITEM_DATA\"/>"
      "<intprop actionid=\"200009\"/><boolprop Active=\"false\"/></element>"
      "<element title=\"Odd\"><stringprop itemtype=\"SOMETHING_ELSE\"/></element>"
      "</element>";
// Neither item gives an itemon value or a translation, and Audio has no itemtype. The description
// test therefore expects Repeat to be on by default, and Audio to count as a submenu because it
// has no type.
const char* const kPrefs
    = "<element title=\"Prefs\" isroot=\"true\">"
      "<element title=\"Repeat\"><stringprop itemtype=\"MENU_ITEM_FUNCTION_ONOFF\"/></element>"
      "<element title=\"Audio\"><element title=\"Loud\">"
      "<stringprop itemtype=\"MENU_ITEM_FUNCTION_ONOFF\"/></element></element>"
      "</element>";

// Builds a menu over two real XML models, one extending the other, and records select events by
// name. Tests must switch to SourceTypeMarine to reach these models, as they are set for that
// source alone.
class MenuTest : public ::testing::Test {
protected:
    MenuTest()
        : sources(root)
    {
        // The extended model is built first because menu_model takes its raw pointer. Loading
        // menu_model is enough for the tests to see both models' items: five of its own plus two
        // from prefs give the count of 7.
        std::string p = test::WriteModel(root, "prefs.xml", test::Doc("prefs.xml", kPrefs));
        std::string m = test::WriteModel(root, "menu.xml", test::Doc("menu.xml", kMenu));
        prefs.reset(new XMLModel(p.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        menu_model.reset(new XMLModel(m.c_str(), nullptr, nullptr, nullptr, nullptr, prefs.get(), nullptr));
        menu_model->LoadElements();
        // The callback is set on menu_model alone, yet the navigation test expects selecting
        // Repeat, an item of prefs, to be recorded here as well.
        menu_model->ReplaceElementUpdatedCallBack(this, &MenuTest::Selected, true);
        app.marine = menu_model.get();
        // The callback stands in for whoever describes data items. It puts the action id and the
        // position into the text, so a wrong argument shows up in the label: Channel 16, with
        // action id 200008 at position 2, becomes "CB:200008:2".
        menu.reset(new menu_controller(sources.controller.get(), &app,
            [this](Element*, int action, unsigned int pos, bool* enabled, bool* on, char* text) {
                snprintf(text, 32, "CB:%d:%u", action, pos);
                *enabled = true;
                *on = false;
                return true;
            }));
    }

    // Static because the model calls it through a plain function pointer; the fixture comes back
    // as the untyped first argument.
    static void Selected(void* self, Element* e)
    {
        static_cast<MenuTest*>(self)->selected.push_back(e->GetName());
    }

    // Packs the cursor's state into one string so that a table row can hold it and a failure
    // prints all four values together. The flags print as 0 or 1.
    std::string State()
    {
        return "pos=" + std::to_string(menu->GetPosition()) + " count=" + std::to_string(menu->GetItemCount())
            + " top=" + std::to_string(menu->IsAtTop()) + " exited=" + std::to_string(menu->HasExited());
    }

    // Declared first because sources is constructed from it, and members are initialised in
    // declaration order.
    test::TempRoot root;
    test::Sources sources;
    test::FakeAppModel app;
    std::unique_ptr<XMLModel> prefs;
    // Declared after prefs, so it is destroyed before the model it points at.
    std::unique_ptr<XMLModel> menu_model;
    // Declared after the controller, app and models it uses, so it is destroyed before them and
    // can still give its element references back.
    std::unique_ptr<menu_controller> menu;
    std::vector<std::string> selected;
};

// Walks a table of lock and unlock calls on one controller; each row starts from the state the row
// before it left, so the order of the rows matters.
TEST_F(MenuTest, OneMenuIdHoldsTheMenuAtATime)
{
    struct Step {
        enum { Lock, Unlock } op;
        int id;
        // The expected holder after the step, with 0 meaning that nobody holds the menu.
        int owner;
        // Held by another means held at all and by a different id. With owner 1, other2 is true
        // and other1 false; with no owner, both are false.
        bool by1, by2, other1, other2;
    } steps[] = {
        { Step::Lock, 1, 1, true, false, false, true },
        { Step::Lock, 2, 1, true, false, false, true }, // refused: 1 holds it
        { Step::Unlock, 2, 1, true, false, false, true }, // not the holder
        { Step::Unlock, 1, 0, false, false, false, false },
        { Step::Lock, 2, 2, false, true, true, false },
        { Step::Unlock, 2, 0, false, false, false, false },
    };
    for (const Step& s : steps) {
        if (s.op == Step::Lock)
            menu->Lock(s.id);
        else
            menu->Unlock(s.id);
        EXPECT_EQ(menu->GetOwner(), s.owner);
        EXPECT_EQ(menu->IsLockedBy(1), s.by1);
        EXPECT_EQ(menu->IsLockedBy(2), s.by2);
        // A free menu must answer false here for both ids, so this is not simply the opposite of
        // IsLockedBy.
        EXPECT_EQ(menu->IsLockedByOther(1), s.other1);
        EXPECT_EQ(menu->IsLockedByOther(2), s.other2);
    }
}

TEST(MenuModels, EachSourceTypeGetsItsModel)
{
    test::TempRoot root;
    test::Sources sources(root);
    test::FakeAppModel app;
    // The models are constructed in place in the array. A ListModel's root element keeps pointers
    // to the model's own tree and stats, so a copied or moved model would still refer to the old
    // object.
    ListModel m[9] = { ListModel(Node {}), ListModel(Node {}), ListModel(Node {}), ListModel(Node {}),
        ListModel(Node {}), ListModel(Node {}), ListModel(Node {}), ListModel(Node {}), ListModel(Node {}) };
    app.am = &m[0];
    app.fm = &m[1];
    app.ipod = &m[2];
    app.aux = &m[3];
    app.sirius = &m[4];
    app.media = &m[5];
    app.cd = &m[6];
    app.dvd = &m[7];
    app.marine = &m[8];
    // Indexed by the numeric value of the source type. Entries 6 and 7 are both &m[5], since two
    // source types share the media model; 0, 10 and 12 have no model.
    Base_Model* expected[]
        = { nullptr, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[5], &m[6], &m[7], nullptr, &m[8], nullptr };
    // The lookup takes the type as an argument, so no source has to be switched to first. The
    // callback may be null because no item is described here.
    menu_controller menu(sources.controller.get(), &app, nullptr);
    for (int t = 0; t <= 12; ++t)
        EXPECT_EQ(menu.ModelForSource(static_cast<SourceType>(t)), expected[t]) << t;
}

// One row of the navigation script: an operation, then the state and the events expected after it.
// Rows build on each other, so inserting one changes what later rows must expect.
struct NavStep {
    enum Op { Enter, EnterKeep, Select, Back, Reset } op;
    // The item index for Select; the other operations ignore it.
    unsigned int arg;
    const char* state;
    const char* selected; // select events so far, by name
};

TEST_F(MenuTest, NavigatesThroughTheModelAndTheModelItExtendsTo)
{
    // Must come before the first EnterMenu, which takes the model of the current source.
    sources.Switch(SourceTypeMarine);
    // Root level: Settings Info "Channel 16" "Off air" Odd, then Repeat Audio.
    const NavStep steps[] = {
        { NavStep::Enter, 0, "pos=0 count=7 top=1 exited=0", "" },
        { NavStep::Select, 0, "pos=0 count=3 top=0 exited=0", "" },
        { NavStep::Select, 2, "pos=0 count=2 top=0 exited=0", "" },
        { NavStep::Select, 1, "pos=1 count=2 top=0 exited=0", "Europe" },
        // Back on the level's entry in its parent.
        { NavStep::Back, 0, "pos=2 count=3 top=0 exited=0", "Europe" },
        { NavStep::Back, 0, "pos=0 count=7 top=1 exited=0", "Europe" },
        { NavStep::Select, 6, "pos=0 count=1 top=0 exited=0", "Europe" },
        // An item of the extended model is listed after the model's own five.
        { NavStep::Back, 0, "pos=6 count=7 top=1 exited=0", "Europe" },
        { NavStep::Select, 5, "pos=5 count=7 top=1 exited=0", "Europe Repeat" },
        // A data item that is not active does nothing.
        { NavStep::Select, 3, "pos=5 count=7 top=1 exited=0", "Europe Repeat" },
        { NavStep::Select, 2, "pos=2 count=7 top=1 exited=0", "Europe Repeat Channel 16" },
        { NavStep::Select, 7, "pos=2 count=7 top=1 exited=0", "Europe Repeat Channel 16" },
        { NavStep::Select, 0xFFFFFFFFu, "pos=2 count=7 top=1 exited=0", "Europe Repeat Channel 16" },
        // An event item closes the menu.
        { NavStep::Select, 1, "pos=1 count=7 top=1 exited=1", "Europe Repeat Channel 16 Info" },
        { NavStep::EnterKeep, 0, "pos=1 count=7 top=1 exited=0", "Europe Repeat Channel 16 Info" },
        { NavStep::Select, 0, "pos=0 count=3 top=0 exited=0", "Europe Repeat Channel 16 Info" },
        { NavStep::Select, 1, "pos=1 count=0 top=0 exited=1", "Europe Repeat Channel 16 Info Reset" },
        // Entering again with keep and the same source: the same level and position.
        { NavStep::EnterKeep, 0, "pos=1 count=3 top=0 exited=0", "Europe Repeat Channel 16 Info Reset" },
        { NavStep::Enter, 0, "pos=0 count=7 top=1 exited=0", "Europe Repeat Channel 16 Info Reset" },
        // Back at the top closes the menu.
        { NavStep::Back, 0, "pos=0 count=7 top=1 exited=1", "Europe Repeat Channel 16 Info Reset" },
        // Any other item type closes it too (the top level is always counted afresh).
        { NavStep::Select, 4, "pos=4 count=7 top=1 exited=1", "Europe Repeat Channel 16 Info Reset Odd" },
    };
    // Numbers the steps from 1, so a failure message points at a row of the table.
    int n = 0;
    for (const NavStep& s : steps) {
        ++n;
        switch (s.op) {
        case NavStep::Enter:
            menu->EnterMenu(false);
            break;
        case NavStep::EnterKeep:
            menu->EnterMenu(true);
            break;
        case NavStep::Select:
            // True is expected for each Select row, even where nothing happens: an inactive data
            // item, index 7 in a list of 7, or 0xFFFFFFFF. False is kept for a child the model
            // fails to hand out.
            EXPECT_TRUE(menu->SelectItem(s.arg)) << "step " << n;
            break;
        case NavStep::Back:
            menu->GoBack();
            break;
        case NavStep::Reset:
            menu->Reset();
            break;
        }
        EXPECT_EQ(State(), s.state) << "step " << n;
        // The list of events is never cleared, so the joined names grow from row to row. A row
        // that repeats the previous names proves that its step sent no event, as when a submenu is
        // opened.
        std::string names;
        for (const std::string& x : selected)
            names += (names.empty() ? "" : " ") + x;
        EXPECT_EQ(names, s.selected) << "step " << n;
    }
}

// With no model the menu is empty but still usable: it reports the top level with zero items, and
// its calls must cope without a root element.
TEST_F(MenuTest, ASourceWithoutAModelHasNoMenu)
{
    sources.Switch(SourceTypeKelvane);
    menu->EnterMenu(false);
    EXPECT_EQ(State(), "pos=0 count=0 top=1 exited=0");
    EXPECT_TRUE(menu->SelectItem(0));
    char text[menu_controller::kLabelSize + 1] = "unchanged";
    int kind = 9;
    bool enabled = false, on = false, top = false;
    // A failed description must leave the caller's text alone, which the next check confirms.
    EXPECT_FALSE(menu->GetMenuItem(0, text, &kind, &enabled, &on, &top, 0));
    EXPECT_STREQ(text, "unchanged");
    // There is no level to go up to, so going back closes the menu at once.
    menu->GoBack();
    EXPECT_TRUE(menu->HasExited());
    // Switching to a source with a model and entering with keep starts at its top.
    sources.Switch(SourceTypeMarine);
    // Keep holds the old level only while the source's model stays the same. Here there was none
    // before, so the cursor starts at the new model's top.
    menu->EnterMenu(true);
    EXPECT_EQ(State(), "pos=0 count=7 top=1 exited=0");
}

TEST_F(MenuTest, ItemsAreDescribedInTheirLanguageWithTheirKindAndFlags)
{
    sources.Switch(SourceTypeMarine);
    menu->EnterMenu(false);
    struct Case {
        // Rows that need the Settings level must come last: the loop enters it once and does not
        // go back.
        bool into_settings;
        unsigned int index;
        // 0 takes the title, 1 the German label and 5 the French one. An index without a label
        // falls back to the title.
        uint8_t language;
        const char* text;
        // By these rows, kind 1 covers event and standard items, 2 covers submenus and items with
        // a missing or unknown type, and 3 covers on/off items. The enabled and on flags default
        // to 1 when the item does not set them.
        int kind, enabled, on, top;
    } cases[] = {
        { false, 0, 0, "Settings", 2, 1, 1, 1 },
        { false, 0, 1, "Einstellungen", 2, 1, 1, 1 },
        { false, 0, 2, "Settings", 2, 1, 1, 1 }, // no dutch label
        { false, 0, 5, "Reglages", 2, 1, 1, 1 },
        { false, 0, 6, "Settings", 2, 1, 1, 1 }, // beyond the five translations
        { false, 1, 0, "Info", 1, 1, 1, 1 },
        // Data items: text and flags from the callback, the kind left as the caller set it.
        { false, 2, 0, "CB:200008:2", -1, 1, 0, 1 },
        { false, 3, 3, "CB:200009:3", -1, 1, 0, 1 },
        { false, 4, 0, "Odd", 2, 1, 1, 1 },
        { false, 5, 0, "Repeat", 3, 1, 1, 1 },
        { false, 6, 0, "Audio", 2, 1, 1, 1 },
        { true, 0, 0, "Beep", 3, 1, 0, 0 },
        { true, 1, 4, "Reset", 1, 0, 1, 0 },
        { true, 2, 0, "Region", 2, 1, 1, 0 },
    };
    bool in_settings = false;
    for (const Case& c : cases) {
        if (c.into_settings && !in_settings) {
            ASSERT_TRUE(menu->SelectItem(0));
            in_settings = true;
        }
        char text[menu_controller::kLabelSize + 1] = "";
        int kind = -1;
        // top starts as the opposite of the expected value, and kind as -1, so a value the call
        // fails to write is noticed.
        bool enabled = false, on = false, top = !c.top;
        ASSERT_TRUE(menu->GetMenuItem(c.index, text, &kind, &enabled, &on, &top, c.language)) << c.text;
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_EQ(enabled, c.enabled != 0) << c.text;
        EXPECT_EQ(on, c.on != 0) << c.text;
        EXPECT_EQ(top, c.top != 0) << c.text;
    }
}

TEST(MenuLabels, AreCutToWhatACountedTextCarries)
{
    test::TempRoot root;
    test::Sources sources(root);
    // One below the limit, exactly at it, one above and far above: 253 and 254 come through whole,
    // while 255 and 300 are cut to 254.
    for (size_t len : { 253u, 254u, 255u, 300u }) {
        Node tree { "root", "", false,
            { Node { std::string(len, 'x'), "MENU_ITEM_FUNCTION_STANDARD", false, {} } } };
        ListModel model(tree);
        test::FakeAppModel app;
        app.fm = &model;
        sources.Switch(SourceTypeFM);
        menu_controller menu(sources.controller.get(), &app, nullptr);
        menu.EnterMenu(false);
        // The extra bytes beyond the label and its terminator are filled with '#', so an overrun
        // leaves a visible trace inside the array instead of damaging its neighbours.
        char text[menu_controller::kLabelSize + 8];
        memset(text, '#', sizeof text);
        int kind = 0;
        bool enabled, on, top;
        ASSERT_TRUE(menu.GetMenuItem(0, text, &kind, &enabled, &on, &top, 0));
        EXPECT_EQ(strlen(text), len < 254 ? len : 254u) << len;
        // Nothing is written past the terminator of a 254-character label.
        EXPECT_EQ(text[menu_controller::kLabelSize + 1], '#') << len;
    }
}

// Covers a model whose count promises more than GetChild delivers. Both calls must then report
// failure and leave the cursor where it was.
TEST(MenuReferences, AChildTheModelDoesNotHandOutIsNeitherSelectedNorDescribed)
{
    test::TempRoot root;
    test::Sources sources(root);
    Node tree { "root", "", false,
        { Node { "Zero", "MENU_ITEM_FUNCTION_STANDARD", false, {} }, Node { "One", "", false, {} } } };
    ListModel model(tree);
    // The root still counts two children, but GetChild(1) now returns null.
    model.stats.hole = 1;
    test::FakeAppModel app;
    app.ipod = &model;
    sources.Switch(SourceTypeIpod);
    menu_controller menu(sources.controller.get(), &app, nullptr);
    menu.EnterMenu(false);
    ASSERT_EQ(menu.GetItemCount(), 2);
    char text[menu_controller::kLabelSize + 1] = "unchanged";
    int kind = 7;
    bool enabled = false, on = false, top = false;
    EXPECT_FALSE(menu.GetMenuItem(1, text, &kind, &enabled, &on, &top, 0));
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(kind, 7);
    // False tells this failure apart from an index out of range, for which the tests above expect
    // true.
    EXPECT_FALSE(menu.SelectItem(1));
    EXPECT_EQ(menu.GetPosition(), 0);
    EXPECT_TRUE(menu.IsAtTop());
    // The item that does exist must still be described after the two failures.
    EXPECT_TRUE(menu.GetMenuItem(0, text, &kind, &enabled, &on, &top, 0));
    EXPECT_STREQ(text, "Zero");
}

// Levels of the on-demand model below: root > A > A2 > leaves (a data item last).
Node Tree()
{
    Node leaf1 { "on", "MENU_ITEM_FUNCTION_ONOFF", false, {} };
    Node leaf2 { "tick", "MENU_ITEM_FUNCTION_TICK", false, {} };
    Node leaf3 { "go", "MENU_ITEM_FUNCTION_STANDARD", false, {} };
    Node leaf4 { "data", "MENU_ITEM_DATA", false, {} };
    // A2 has no itemtype, so selecting it opens a level.
    Node a2 { "A2", "", false, { leaf1, leaf2, leaf3, leaf4 } };
    // A2 comes second in A on purpose of position: going back from it must give 1, which a cursor
    // that merely resets to 0 would miss.
    Node a { "A", "", false, { Node { "A1", "MENU_ITEM_FUNCTION_ONOFF", false, {} }, a2 } };
    return Node { "root", "", false, { a, Node { "B", "MENU_ITEM_FUNCTION_EVENT", false, {} } } };
}

// Checks the reference balance after each operation through the number of living elements.
// Children exist only while referenced, so a leaked reference raises the count and a surplus
// release shows in over_released.
TEST(MenuReferences, TheCursorHoldsOneReferencePerLevelAndSelectedItem)
{
    test::TempRoot root;
    test::Sources sources(root);
    ListModel model(Tree());
    test::FakeAppModel app;
    app.media = &model;
    sources.Switch(SourceTypeUSB);
    int data_items = 0;
    // Held by pointer so that the last step can destroy the menu while the model is still there to
    // be counted.
    auto menu = std::make_unique<menu_controller>(sources.controller.get(), &app,
        [&](Element*, int, unsigned int, bool*, bool*, char*) { return ++data_items > 0; });
    char text[menu_controller::kLabelSize + 1];
    int kind;
    bool enabled, on, top;
    // Describing fetches each child and must release it again, so the live count has to be the
    // same before and after.
    auto describe_all = [&] {
        for (int i = 0; i < menu->GetItemCount(); ++i)
            menu->GetMenuItem(static_cast<unsigned int>(i), text, &kind, &enabled, &on, &top, 0);
    };
    struct Step {
        const char* what;
        std::function<void()> op;
        // Inside A2 that is root, A and A2, so 3; selecting "on" makes it 4. Selecting "tick" next
        // keeps it at 4, because the previous selection is released.
        int live; // root + levels held + the selected item
    } steps[] = {
        { "enter", [&] { menu->EnterMenu(false); }, 1 },
        { "describe the top", describe_all, 1 },
        { "into A", [&] { menu->SelectItem(0); }, 2 },
        { "into A2", [&] { menu->SelectItem(1); }, 3 },
        { "describe A2, its data item too", describe_all, 3 },
        { "select on", [&] { menu->SelectItem(0); }, 4 },
        { "select tick", [&] { menu->SelectItem(1); }, 4 },
        { "back to A", [&] { menu->GoBack(); }, 2 },
        { "back to the top", [&] { menu->GoBack(); }, 1 },
        { "into A again", [&] { menu->SelectItem(0); }, 2 },
        { "into A2 again", [&] { menu->SelectItem(1); }, 3 },
        { "select go", [&] { menu->SelectItem(2); }, 4 },
        { "enter from the top", [&] { menu->EnterMenu(false); }, 1 },
        { "into A", [&] { menu->SelectItem(0); }, 2 },
        { "select A1", [&] { menu->SelectItem(0); }, 3 },
        { "reset", [&] { menu->Reset(); }, 1 },
        { "into A, keep",
            [&] {
                // Entering with keep must neither drop level A nor take a second reference to it,
                // so the count stays at 2.
                menu->SelectItem(0);
                menu->EnterMenu(true);
            },
            2 },
        { "destroyed", [&] { menu.reset(); }, 1 },
    };
    for (const Step& s : steps) {
        s.op();
        EXPECT_EQ(model.stats.live, s.live) << s.what;
        EXPECT_EQ(model.stats.over_released, 0) << s.what;
    }
    // Opening A or A2 sends no event; only the leaves appear.
    EXPECT_EQ(model.selected, (std::vector<std::string> { "on", "tick", "go", "A1" }));
    // The data item is described once, in the pass over A2; the pass over the top level has no
    // data item.
    EXPECT_EQ(data_items, 1);
}

// Elements built on demand report their place through the "child" property and do not answer
// "childcount". Leaving A2 must therefore read 1 from "child" to land on its entry in A.
TEST(MenuReferences, GoingBackFindsTheLevelsPositionFromChild)
{
    test::TempRoot root;
    test::Sources sources(root);
    ListModel model(Tree());
    test::FakeAppModel app;
    app.media = &model;
    sources.Switch(SourceTypeSD);
    menu_controller menu(sources.controller.get(), &app, nullptr);
    menu.EnterMenu(false);
    menu.SelectItem(0);
    menu.SelectItem(1);
    menu.GoBack();
    EXPECT_EQ(menu.GetPosition(), 1);
    EXPECT_EQ(menu.GetItemCount(), 2);
    EXPECT_FALSE(menu.IsAtTop());
}

// Levels belong to the model they came from, so a change of model has to release them even when
// the caller asks to keep the position.
TEST(MenuReferences, LeavingAModelForAnotherReleasesItsLevels)
{
    test::TempRoot root;
    test::Sources sources(root);
    ListModel usb(Tree());
    ListModel ipod(Tree());
    test::FakeAppModel app;
    app.media = &usb;
    app.ipod = &ipod;
    sources.Switch(SourceTypeUSB);
    menu_controller menu(sources.controller.get(), &app, nullptr);
    menu.EnterMenu(false);
    menu.SelectItem(0);
    menu.SelectItem(1);
    menu.SelectItem(0);
    // Root, A, A2 and the selected "on" are alive. Without this check the later count of 1 could
    // pass with nothing ever held.
    ASSERT_EQ(usb.stats.live, 4);
    sources.Switch(SourceTypeIpod);
    // Switching the source does not pass through the menu; this call is where the new model is
    // picked up and the old levels are let go.
    menu.EnterMenu(true);
    // What remains is the root, which the model itself owns.
    EXPECT_EQ(usb.stats.live, 1);
    EXPECT_EQ(usb.stats.over_released, 0);
    EXPECT_TRUE(menu.IsAtTop());
    EXPECT_EQ(menu.GetItemCount(), 2);
}

} // namespace
