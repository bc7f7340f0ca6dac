// The source controller over a source model that extends to a settings
// model, both from model files in a temporary root, over a store in memory.

#include "lib/menu/xml_model.h"
#include "project/server/source_controller.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ids 0, 2 and 260 leave gaps, so 1 and 7 can serve as ids that no source has. The "type" string
// holds the name that ConvertToTypeFromString() turns into a SourceType.
const char* const kSources
    = "<element title=\"Sources\" isroot=\"true\">"
      "<element title=\"AM\"><stringprop type=\"SourceTypeAM\"/><intprop id=\"0\"/></element>"
      "<element title=\"VHF\"><stringprop type=\"SourceTypeMarine\"/><intprop id=\"2\"/></element>"
      "<element title=\"USB\"><stringprop type=\"SourceTypeUSB\"/><intprop id=\"260\"/></element>"
      "</element>";

// The settings the source model extends to: "SettingSource" and an element
// that carries an "id" of its own but is no source.
std::string Settings(bool with_source_id)
{
    // The brackets around the conditional are needed, as + binds tighter than ?:. The preset
    // values 2 and 11 are the id and type of the VHF source, so a controller over these settings
    // starts on VHF. Items 1 and 2 are the store ids that Models::Stored() reads back.
    return std::string("<element title=\"Settings\" isroot=\"true\"><element title=\"SettingSource\">")
        + (with_source_id ? "<writable_int id=\"1\" value=\"2\" name=\"SettingSourceid\"/>" : "")
        + "<writable_int id=\"2\" value=\"11\" name=\"SettingSourcetype\"/></element>"
          "<element title=\"SettingOther\"><intprop id=\"9\"/></element></element>";
}

// Records every notification as "on:<id>:<type>" or "off:<id>:<type>".
class Recorder : public source_switch_event_handler {
public:
    // The name goes in front of each event, dash included ("a-on:2:11"), so two recorders can
    // share one log and their order stays visible. The log is not owned and must outlive the
    // recorder.
    Recorder(const char* name, std::vector<std::string>* log)
        : _name(name)
        , _log(log)
    {
    }
    void handle_source_switch_event(source_switch_event_args* a) override
    {
        // This handler never marks the event as handled, so the flag must still be clear when the
        // second recorder gets it.
        EXPECT_FALSE(a->is_handled());
        _log->push_back(_name + (a->is_on() ? "on:" : "off:") + std::to_string(a->get_id()) + ":"
            + std::to_string(a->get_type()));
    }

private:
    std::string _name;
    std::vector<std::string>* _log;
};

// The member order matters: members are destroyed in reverse, so the source model goes before the
// settings model it points to, and both go before the store they were given.
struct Models {
    explicit Models(const test::TempRoot& root, const std::string& sources = kSources, bool stored_id = true)
    {
        std::string s
            = test::WriteModel(root, "settings.xml", test::Doc("settings.xml", Settings(stored_id)));
        std::string m = test::WriteModel(root, "sources.xml", test::Doc("sources.xml", sources));
        // The settings model must exist first, because the source model takes a pointer to it.
        settings.reset(new XMLModel(s.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &store));
        source.reset(new XMLModel(m.c_str(), nullptr, nullptr, nullptr, nullptr, settings.get(), &store));
        source->LoadElements();
        store.SetNotVirgin();
    }
    // Reads a stored value as four bytes, highest first: 00 00 00 0B gives 11. An entry of any
    // other size gives -1, which is what a missing "SettingSourceid" looks like.
    int Stored(uint32_t id) const
    {
        std::vector<uint8_t> b = store.Get(id);
        return b.size() == 4 ? (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]) : -1;
    }
    test::FakeStorage store;
    std::unique_ptr<XMLModel> settings;
    std::unique_ptr<XMLModel> source;
};

std::string Joined(const std::vector<std::string>& v)
{
    // An empty list gives "", the expected text of a case without events.
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

TEST(SourceController, ListsOnlyTheSourceModelsOwnChildren)
{
    test::TempRoot root;
    Models m(root);
    SourceController sc(m.source.get());
    // The settings model adds two root children to the source model's listing.
    EXPECT_EQ(m.source->GetChildCount(m.source->GetRootElement()), 5);
    // Of the five root children, "SettingSource" and "SettingOther" come from the settings, which
    // leaves three sources.
    EXPECT_EQ(sc.GetSourceCount(), 3);
    struct Case {
        uint8_t id;
        const char* name;
        SourceType type;
    } cases[] = {
        { 0, "AM", SourceTypeAM },
        { 2, "VHF", SourceTypeMarine },
        // "id" is a byte: 260 is source 4.
        { 4, "USB", SourceTypeUSB },
        { 1, "", SourceTypeNone },
        // An element of the settings with an "id" is no source.
        { 9, "", SourceTypeNone },
        { 0xFF, "", SourceTypeNone },
    };
    // Both results start with values that no case expects, a null name and the Kelvane type. A
    // lookup that left them untouched for an unknown id would fail, as it has to write "" and
    // SourceTypeNone.
    for (const Case& c : cases) {
        char* name = nullptr;
        SourceType type = SourceTypeKelvane;
        sc.GetSourceInfo(c.id, &name, &type);
        EXPECT_STREQ(name, c.name) << int(c.id);
        EXPECT_EQ(type, c.type) << int(c.id);
    }
}

struct SwitchCase {
    const char* what;
    bool stored_id; // "SettingSourceid" in the settings (stored: 2, the VHF)
    std::vector<uint8_t> switches;
    const char* events; // of two handlers, a and b
    // A change of source writes the id and the type, so "A to B" with two switches expects 4.
    // Without "SettingSourceid" a switch writes the type alone, and two switches expect 2.
    int writes; // store writes
    int current_id;
    SourceType current_type;
};

TEST(SourceController, SwitchesTellOffBeforeOnAndStoreTheNewSource)
{
    const SwitchCase cases[] = {
        { "first switch to the stored source", true, { 2 }, "a-on:2:11 b-on:2:11", 2, 2, SourceTypeMarine },
        { "first switch elsewhere: no off yet", true, { 0 }, "a-on:0:1 b-on:0:1", 2, 0, SourceTypeAM },
        { "A to B", true, { 2, 0 }, "a-on:2:11 b-on:2:11 a-off:2:11 b-off:2:11 a-on:0:1 b-on:0:1", 4, 0,
            SourceTypeAM },
        { "the current source again: one on, nothing written", true, { 0, 0 },
            "a-on:0:1 b-on:0:1 a-on:0:1 b-on:0:1", 2, 0, SourceTypeAM },
        { "an unknown id changes nothing", true, { 0, 7, 9 }, "a-on:0:1 b-on:0:1", 2, 0, SourceTypeAM },
        { "unknown first", true, { 7 }, "", 0, 2, SourceTypeMarine },
        // Without "SettingSourceid" only the type can be stored.
        { "nothing stored: no off at the first switch", false, { 4, 0 },
            "a-on:4:7 b-on:4:7 a-off:4:7 b-off:4:7 a-on:0:1 b-on:0:1", 2, 0, SourceTypeAM },
    };
    for (const SwitchCase& c : cases) {
        test::TempRoot root;
        Models m(root, kSources, c.stored_id);
        std::vector<std::string> log;
        Recorder a("a-", &log), b("b-", &log);
        SourceController sc(m.source.get());
        // Checked before any switch: the stored id already counts as current, though no event has
        // announced it.
        EXPECT_EQ(sc.GetCurrentSourceId(), c.stored_id ? 2 : SourceController::kNoSource) << c.what;
        // Handlers are told in the order they were added. The "off" goes to both before the "on"
        // goes to either.
        sc += &a;
        sc += &b;
        // Taken after the setup, so that writes made while building the models and the controller
        // are not counted.
        int writes_before = m.store.writes + m.store.direct_writes;
        for (uint8_t id : c.switches)
            sc.SwitchSource(id);
        EXPECT_EQ(Joined(log), c.events) << c.what;
        EXPECT_EQ(m.store.writes + m.store.direct_writes - writes_before, c.writes) << c.what;
        EXPECT_EQ(sc.GetCurrentSourceId(), c.current_id) << c.what;
        // In "unknown first" no switch succeeds, so the marine type expected here can only come
        // from the settings.
        SourceType t = SourceTypeNone;
        sc.GetCurrentSourceType(&t);
        EXPECT_EQ(t, c.current_type) << c.what;
        // With no write expected there are no stored bytes to compare. Otherwise the type is
        // stored as its number, 11 for marine, and id 1 stays absent (-1) where the settings have
        // no element for it.
        if (c.writes > 0) {
            EXPECT_EQ(m.Stored(1), c.stored_id ? c.current_id : -1) << c.what;
            EXPECT_EQ(m.Stored(2), c.current_type) << c.what;
        }
    }
}

TEST(SourceController, TypeNamesAreExactOrFatal)
{
    struct Case {
        const char* name;
        SourceType type; // SourceTypeNone: fatal
    } cases[] = {
        { "SourceTypeAM", SourceTypeAM },
        { "SourceTypeMarine", SourceTypeMarine },
        { "SourceTypeKelvane", SourceTypeKelvane },
        { "SourceTypeam", SourceTypeNone },
        { "SourceTypeAM ", SourceTypeNone },
        { "", SourceTypeNone },
        { nullptr, SourceTypeNone },
    };
    // Names are compared with case and without trimming: "SourceTypeam" and "SourceTypeAM" with a
    // blank behind it both end the program, just as "" and null do.
    for (const Case& c : cases) {
        if (c.type != SourceTypeNone) {
            EXPECT_EQ(SourceController::ConvertToTypeFromString(c.name), c.type);
            continue;
        }
        // The fatal path ends the process, so it runs in a child whose exit status and output can
        // be examined here.
        test::ChildResult r = test::run_in_child([&] { SourceController::ConvertToTypeFromString(c.name); });
        EXPECT_TRUE(r.exited && r.status == 3) << (c.name ? c.name : "null") << r.output;
        EXPECT_NE(r.output.find("EXCEPTION: 06"), std::string::npos) << r.output;
    }
}

TEST(SourceController, ASourceWithABadTypeEndsTheProgramAtItsFirstLookup)
{
    test::TempRoot root;
    test::ChildResult r = test::run_in_child([&] {
        // "FM" lacks the "SourceType" prefix and so is no type name, while id 1 is a proper id.
        // The lookup therefore finds the source and fails on its type.
        Models m(root,
            "<element title=\"Sources\" isroot=\"true\">"
            "<element title=\"FM\"><stringprop type=\"FM\"/><intprop id=\"1\"/></element></element>");
        SourceController sc(m.source.get());
        // The two printed lines show how far the child got: past the constructor, which does not
        // convert the types, but not past the first switch.
        printf("constructed\n");
        sc.SwitchSource(1);
        printf("switched\n");
    });
    EXPECT_TRUE(r.exited && r.status == 3) << r.output;
    EXPECT_NE(r.output.find("constructed\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("switched\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error:: unknown source type FM"), std::string::npos) << r.output;
}

} // namespace
