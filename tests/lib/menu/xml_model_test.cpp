// The model file loader: syntax and its error paths, properties and their
// storage, navigation of what was loaded.

#include "lib/menu/xml_model.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test::Doc;
using test::FakeStorage;
using test::FileErrors;

// Builds a chain of elements, each inside the one before, with only the outermost marked as root.
// Nest(2) gives e0 with isroot and e1 within it. The closing tags are all alike, so they need no
// reversed order.
std::string Nest(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<element title=\"e" + std::to_string(i) + "\"" + (i == 0 ? " isroot=\"true\"" : "") + ">";
        close += "</element>";
    }
    return open + close;
}

// Only the opening tag: whoever uses it has to append the closing "</element>". As a plain pointer
// it also needs a std::string on one side of the first +.
const char* kRoot = "<element title=\"root\" isroot=\"true\">";

struct ParseCase {
    const char* what;
    const char* file; // name of the model file
    std::string xml; // whole document
    int code; // file error expected, 0 for none
    bool storage = true; // the model has a (virgin, 170 records) storage
};

// GoogleTest finds this overload by the argument's type and prints the description with a failing
// case instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.what;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseTable, LoadsOrRefuses)
{
    const ParseCase& c = GetParam();
    test::TempRoot root;
    // Has to exist before the model loads: without a recording handler the first file error would
    // end the whole test program.
    FileErrors errors;
    test::StderrCapture err;
    // Declared before the model, so it is destroyed after the model that holds a pointer to it.
    FakeStorage store;
    std::string path = test::WriteModel(root, c.file, c.xml);
    XMLModel model(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, c.storage ? &store : nullptr);
    model.LoadElements();
    // Only the first code is compared, so follow-up errors from the same document do not matter.
    // The captured stderr is added to explain a mismatch.
    EXPECT_EQ(errors.first(), c.code) << c.what << "\n" << err.text();
    EXPECT_EQ(model.Failed(), c.code != 0) << c.what;
    // For a refused file nothing is claimed about the root; it may or may not have been read
    // before the error.
    if (c.code == 0) {
        EXPECT_NE(model.GetRootElement(), nullptr) << c.what;
    }
}

std::vector<ParseCase> ParseCases()
{
    const std::string el = kRoot;
    // Limits are tested from both sides: 7 and 8 nested elements, ids 169 and 170, array lengths
    // 25 and 26, values 255 and 256, and 4 and 5 bytes for a persisted array. The arrays of 25 and
    // 26 bytes use id -1, which keeps the 4-byte record limit out of the way, so only the general
    // array limit can decide. Attribute order matters too: arraylen has to come before the first
    // value.
    return {
        { "model name matches the base name in any case", "Radio.xml", Doc("rADIO.XML", el + "</element>"),
            0 },
        { "a directory in the model name does not match", "radio.xml",
            Doc("models/radio.xml", el + "</element>"), 7 },
        { "another model name", "radio.xml", Doc("tuner.xml", el + "</element>"), 7 },
        { "an element before any model name", "radio.xml", "<element title=\"x\"/>", 7 },
        { "tag and attribute names in any case", "radio.xml",
            "<MODEL_NAME NAME=\"radio.xml\"><Element Title=\"r\" IsRoot=\"TRUE\"><INTPROP a=\"1\"/>"
            "<Writable_Int ID=\"3\" Value=\"1\" Name=\"n\"/></Element></MODEL_NAME>",
            0 },
        { "an unknown tag", "radio.xml", Doc("radio.xml", el + "<colour/></element>"), 7 },
        { "is_writable is ignored", "radio.xml", Doc("radio.xml", el + "<is_writable/></element>"), 0 },
        { "unknown attributes of an element are ignored", "radio.xml",
            Doc("radio.xml", "<element title=\"r\" isroot=\"true\" colour=\"red\"/>"), 0 },
        { "an unknown attribute of writable_int", "radio.xml",
            Doc("radio.xml", el + "<writable_int id=\"3\" value=\"1\" name=\"n\" colour=\"red\"/></element>"),
            7 },
        { "an unknown attribute of writable_bool", "radio.xml",
            Doc("radio.xml",
                el + "<writable_bool id=\"3\" value=\"true\" name=\"n\" arraylen=\"2\"/></element>"),
            7 },
        { "seven nested elements", "radio.xml", Doc("radio.xml", Nest(7)), 0 },
        { "eight nested elements", "radio.xml", Doc("radio.xml", Nest(8)), 7 },
        { "a property outside any element", "radio.xml", Doc("radio.xml", "<intprop a=\"1\"/>"), 7 },
        { "a persisted property outside any element", "radio.xml",
            Doc("radio.xml", "<writable_int id=\"3\" value=\"1\" name=\"n\"/>"), 7 },
        { "a persisted property without an id", "radio.xml",
            Doc("radio.xml", el + "<writable_int value=\"1\" name=\"n\"/></element>"), 7 },
        { "a persisted property without a name", "radio.xml",
            Doc("radio.xml", el + "<writable_bool id=\"3\" value=\"true\"/></element>"), 7 },
        { "a persisted property without a storage", "radio.xml",
            Doc("radio.xml", el + "<writable_int id=\"3\" value=\"1\" name=\"n\"/></element>"), 7, false },
        { "id 0 marks unused records", "radio.xml",
            Doc("radio.xml", el + "<writable_int id=\"0\" value=\"1\" name=\"n\"/></element>"), 7 },
        { "an id beyond the store's records", "radio.xml",
            Doc("radio.xml", el + "<writable_int id=\"170\" value=\"1\" name=\"n\"/></element>"), 7 },
        { "the last record of the store", "radio.xml",
            Doc("radio.xml", el + "<writable_int id=\"169\" value=\"1\" name=\"n\"/></element>"), 0 },
        { "id -1 is not persisted and needs no storage", "radio.xml",
            Doc("radio.xml", el + "<writable_int id=\"-1\" value=\"1\" name=\"n\"/></element>"), 0 },
        { "a number that is not one", "radio.xml", Doc("radio.xml", el + "<intprop a=\"12x\"/></element>"),
            7 },
        { "an array of four persisted bytes", "radio.xml",
            Doc("radio.xml",
                el
                    + "<writable_array id=\"3\" arraylen=\"4\" value0=\"1\" value1=\"255\" "
                      "name=\"a\"/></element>"),
            0 },
        { "surplus array values", "radio.xml",
            Doc("radio.xml",
                el
                    + "<writable_array id=\"3\" arraylen=\"1\" value0=\"1\" value1=\"2\" "
                      "name=\"a\"/></element>"),
            7 },
        { "an array value before arraylen", "radio.xml",
            Doc("radio.xml",
                el + "<writable_array id=\"3\" value0=\"1\" arraylen=\"2\" name=\"a\"/></element>"),
            7 },
        { "an array without arraylen", "radio.xml",
            Doc("radio.xml", el + "<writable_array id=\"3\" name=\"a\"/></element>"), 7 },
        { "arraylen 0", "radio.xml",
            Doc("radio.xml", el + "<writable_array id=\"3\" arraylen=\"0\" name=\"a\"/></element>"), 7 },
        { "arraylen 26", "radio.xml",
            Doc("radio.xml", el + "<writable_array id=\"-1\" arraylen=\"26\" name=\"a\"/></element>"), 7 },
        { "an array value above 255", "radio.xml",
            Doc("radio.xml",
                el + "<writable_array id=\"3\" arraylen=\"2\" value0=\"256\" name=\"a\"/></element>"),
            7 },
        { "a persisted array longer than a settings record", "radio.xml",
            Doc("radio.xml", el + "<writable_array id=\"3\" arraylen=\"5\" name=\"a\"/></element>"), 7 },
        { "an array of 25 bytes that is not persisted", "radio.xml",
            Doc("radio.xml", el + "<writable_array id=\"-1\" arraylen=\"25\" name=\"a\"/></element>"), 0 },
    };
}

INSTANTIATE_TEST_SUITE_P(ModelFiles, ParseTable, ::testing::ValuesIn(ParseCases()));

// Faults the loader meets are named with the file and the line.
TEST(ModelFileFaults, AreNamedWithFileAndLine)
{
    // Code 0 marks faults that are only reported: a missing root and an id of -1 produce a
    // message, but the load still counts as good. A second root is both reported and refused.
    const struct {
        const char* what;
        std::string body;
        int code;
        std::string said; // after "Server:: <file>"
    } cases[] = {
        { "two roots", std::string(kRoot) + "</element>\n\n<element title=\"b\" isroot=\"true\"/>", 7,
            " line 3: a second root element (the first is at line 1)" },
        { "no root", "<element title=\"a\"/>", 0, ": no element is marked isroot" },
        { "id -1 of a persisted property", std::string(kRoot) + "\n<writable_int id=\"-1\" value=\"1\" name=\"n\"/></element>",
            0, " line 2: writable_int n has id -1: kept in memory, not stored" },
    };
    // Everything is made anew for each case, so a message or code left by one case cannot satisfy
    // the next.
    for (const auto& c : cases) {
        test::TempRoot root;
        FileErrors errors;
        test::StderrCapture err;
        FakeStorage store;
        std::string path = test::WriteModel(root, "radio.xml", "<model_name name=\"radio.xml\">" + c.body + "</model_name>");
        XMLModel model(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &store);
        model.LoadElements();
        EXPECT_EQ(errors.first(), c.code) << c.what;
        EXPECT_TRUE(err.contains("Server:: " + path + c.said)) << c.what << "\n" << err.text();
    }
}

// The fixture of most tests below: a model file in a temporary root, loaded
// over a fake store, with file errors recorded.
class ModelTest : public ::testing::Test {
protected:
    // Loads the model and returns its root.
    Element* Load(const std::string& body, StorageDriver* storage, const char* file = "m.xml")
    {
        std::string path = test::WriteModel(root, file, Doc(file, body));
        // The fixture passes itself as the callback context, which is how the static Added and
        // Updated find their vectors. Replacing the model also destroys one loaded earlier in the
        // same test.
        model.reset(new XMLModel(
            path.c_str(), this, &ModelTest::Added, &ModelTest::Updated, nullptr, nullptr, storage));
        model->LoadElements();
        return model->GetRootElement();
    }
    Element* Child(Element* e, int pos) { return model->GetChild(e, pos); }
    Element* Root() { return model->GetRootElement(); }
    int Int(Element* e, const char* name)
    {
        // An unlikely start value: if the property is missing, the EXPECT fails and the caller's
        // comparison fails as well, instead of passing on a stray 0.
        int v = -12345;
        EXPECT_TRUE(e->GetIntProperty(name, &v)) << name;
        return v;
    }

    // Static, since the model takes plain function pointers. The name is copied when the event
    // arrives, so a later rename does not alter what was recorded.
    static void Added(void* ctx, Element* e) { static_cast<ModelTest*>(ctx)->added.push_back(e->GetName()); }
    static void Updated(void* ctx, Element* e)
    {
        static_cast<ModelTest*>(ctx)->updated.push_back(e->GetName());
    }

    test::TempRoot root;
    FileErrors errors;
    std::unique_ptr<XMLModel> model;
    std::vector<std::string> added;
    std::vector<std::string> updated;
};

TEST_F(ModelTest, EveryAttributeOfAPropertyTagBecomesAProperty)
{
    FakeStorage store;
    Element* r = Load(std::string(kRoot)
            + "<intprop a=\"1\" b=\"-7\" big=\"4294967295\"/>"
              "<stringprop s=\"text\" empty=\"\"/>"
              "<boolprop t=\"TRUE\" f=\"yes\"/></element>",
        &store);
    // Stops the test here if the load gave no root, because the lines below dereference it.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Int(r, "a"), 1);
    EXPECT_EQ(Int(r, "b"), -7);
    // 4294967295 is 0xFFFFFFFF. The loader accepts the full unsigned 32-bit range and keeps the
    // bits, which read as -1 in an int.
    EXPECT_EQ(Int(r, "big"), -1);
    char* s = nullptr;
    ASSERT_TRUE(r->GetStringProperty("s", &s));
    EXPECT_STREQ(s, "text");
    ASSERT_TRUE(r->GetStringProperty("empty", &s));
    EXPECT_STREQ(s, "");
    bool b = false;
    ASSERT_TRUE(r->GetBoolProperty("t", &b));
    EXPECT_TRUE(b);
    // "yes" is a valid value but means false; "TRUE" above shows that the word true counts in any
    // case.
    ASSERT_TRUE(r->GetBoolProperty("f", &b));
    EXPECT_FALSE(b);
    // Properties are found only among those of the asked type, by exact name.
    EXPECT_FALSE(r->GetStringProperty("a", &s));
    int v = 0;
    EXPECT_FALSE(r->GetIntProperty("A", &v));
    EXPECT_EQ(store.touches(), 0) << "properties that are not persisted stay out of the store";
}

TEST_F(ModelTest, ChildrenKeepTheirPositionAndFileOrder)
{
    FakeStorage store;
    Load(std::string(kRoot)
            + "<element title=\"a\"/><element title=\"b\"><element title=\"b0\"/></element>"
              "<element title=\"c\"/></element>",
        &store);
    Element* r = Root();
    ASSERT_EQ(model->GetChildCount(r), 3);
    const char* names[] = { "a", "b", "c" };
    for (int i = 0; i < 3; ++i) {
        Element* c = Child(r, i);
        EXPECT_STREQ(c->GetName(), names[i]);
        // Despite its name, "childcount" holds the element's position among its siblings: c has no
        // children and reads 2, while the root has three and reads 0.
        EXPECT_EQ(Int(c, "childcount"), i);
        EXPECT_EQ(c->GetParent(), r);
    }
    EXPECT_EQ(Int(r, "childcount"), 0);
    EXPECT_EQ(Int(Child(Child(r, 1), 0), "childcount"), 0);
    EXPECT_EQ(Child(r, 3), nullptr);
    EXPECT_EQ(Child(r, -1), nullptr);
    // The element itself refuses a position past the end, not only the model in front of it.
    EXPECT_EQ(r->GetChild(3), nullptr);
    // Each element is reported when it ends: children before their parent.
    EXPECT_EQ(added, (std::vector<std::string> { "a", "b0", "b", "c", "root" }));
}

TEST_F(ModelTest, ALaterPropertyHidesAnEarlierOneOfTheSameType)
{
    FakeStorage store;
    Element* r = Load(std::string(kRoot)
            + "<intprop x=\"1\"/><boolprop x=\"true\"/><intprop x=\"2\"/><stringprop x=\"s\"/></element>",
        &store);
    // The search takes the newest property of the asked type. It passes over the later string x,
    // finds the int 2 before the int 1, and leaves the bool x reachable under the same name.
    EXPECT_EQ(Int(r, "x"), 2);
    bool b = false;
    ASSERT_TRUE(r->GetBoolProperty("x", &b));
    EXPECT_TRUE(b);
}

TEST_F(ModelTest, NamesAreKeptWholeAndPropertyNamesToThirtyCharacters)
{
    FakeStorage store;
    std::string title(300, 'T');
    std::string prop(40, 'p');
    Element* r = Load(
        "<element title=\"" + title + "\" isroot=\"true\"><intprop " + prop + "=\"9\"/></element>", &store);
    EXPECT_EQ(std::string(r->GetName()), title);
    // The first 30 characters and the full 40 both find the value, so two properties of an element
    // have to differ within their first 30 characters to be told apart.
    EXPECT_EQ(Int(r, prop.substr(0, 30).c_str()), 9);
    EXPECT_EQ(Int(r, prop.c_str()), 9);
    char rename[] = "Renamed";
    // Setting "name" in any case renames the element, unlike ordinary properties, whose names have
    // to match exactly. The update callback runs after the change, as it already sees "Renamed".
    EXPECT_TRUE(model->SetStringProperty(r, "NAME", rename));
    EXPECT_STREQ(r->GetName(), "Renamed");
    EXPECT_EQ(updated, (std::vector<std::string> { "Renamed" }));
}

TEST_F(ModelTest, SettersOfMissingPropertiesFailAndSayWhich)
{
    FakeStorage store;
    Element* r = Load(std::string(kRoot) + "<intprop i=\"1\"/></element>", &store);
    // Capturing starts after the load, so only messages of the setters can match below.
    test::StderrCapture err;
    char text[] = "x";
    EXPECT_FALSE(model->SetIntProperty(r, "j", 1));
    // "i" exists, but as an int. A setter of another type treats it as missing and neither
    // converts nor replaces it, just as the setter above treats the unknown "j".
    EXPECT_FALSE(model->SetBoolProperty(r, "i", true));
    EXPECT_FALSE(model->SetStringProperty(r, "i", text));
    uint8_t bytes[1] = {};
    EXPECT_FALSE(model->SetByteArray(r, "i", bytes, 1));
    EXPECT_TRUE(err.contains("Error:: XMLElement::SetIntProperty failed - j"));
    EXPECT_TRUE(err.contains("Error:: XMLElement::SetBoolProperty failed - i"));
    EXPECT_TRUE(err.contains("Error:: XMLElement::SetStringProperty failed - i"));
    EXPECT_TRUE(updated.empty()) << "failed sets are not reported";
    EXPECT_TRUE(model->SetIntProperty(r, "i", 5));
    EXPECT_EQ(Int(r, "i"), 5);
    // The one entry comes from the successful set; the four refused ones left no trace.
    EXPECT_EQ(updated.size(), 1u);
}

TEST_F(ModelTest, VirginStoreGetsTheDefaultsMostSignificantByteFirst)
{
    FakeStorage store(170, true);
    Element* r = Load(std::string(kRoot)
            + "<writable_int id=\"3\" value=\"5\" name=\"five\"/>"
              "<writable_int id=\"4\" value=\"-2\" name=\"neg\"/>"
              "<writable_bool id=\"5\" value=\"TRUE\" name=\"on\"/>"
              "<writable_array id=\"6\" arraylen=\"3\" value0=\"7\" value1=\"8\" name=\"arr\"/>"
              "</element>",
        &store);
    EXPECT_EQ(store.Get(3), (std::vector<uint8_t> { 0, 0, 0, 5 }));
    // -2 is 0xFFFFFFFE in two's complement, written from the top byte down. The 5 above ends in
    // the last byte for the same reason.
    EXPECT_EQ(store.Get(4), (std::vector<uint8_t> { 0xFF, 0xFF, 0xFF, 0xFE }));
    EXPECT_EQ(store.Get(5), (std::vector<uint8_t> { 1 }));
    // arraylen is 3 but only two values are given, so the third byte is filled with 0.
    EXPECT_EQ(store.Get(6), (std::vector<uint8_t> { 7, 8, 0 }));
    EXPECT_EQ(store.reads, 0) << "a virgin store is not read";
    EXPECT_EQ(Int(r, "five"), 5);
    EXPECT_EQ(Int(r, "neg"), -2);
}

TEST_F(ModelTest, StoredValuesWinAndMissingIdsGetTheirDefault)
{
    // Not virgin: records 3 and 5 are present and id 4 is absent, which gives one load both a read
    // and an addition.
    FakeStorage store(170, false);
    store.Put(3, { 0, 0, 0x01, 0x02 });
    store.Put(5, { 0 });
    Element* r = Load(std::string(kRoot)
            + "<writable_int id=\"3\" value=\"5\" name=\"stored\"/>"
              "<writable_int id=\"4\" value=\"6\" name=\"missing\"/>"
              "<writable_bool id=\"5\" value=\"true\" name=\"on\"/></element>",
        &store);
    // The bytes 0, 0, 1, 2 make 1 * 256 + 2 = 258, which replaces the 5 from the file.
    EXPECT_EQ(Int(r, "stored"), 0x102);
    EXPECT_EQ(Int(r, "missing"), 6);
    // Starts as true, the file's default, so false can only come from the stored 0.
    bool on = true;
    ASSERT_TRUE(r->GetBoolProperty("on", &on));
    EXPECT_FALSE(on);
    ASSERT_EQ(store.added.size(), 1u);
    // Only the absent id is added, together with its property name. The stored ones are read and
    // not written again.
    EXPECT_EQ(store.added[0].id, 4u);
    EXPECT_EQ(store.added[0].name, "missing");
    EXPECT_EQ(store.Get(4), (std::vector<uint8_t> { 0, 0, 0, 6 }));
}

TEST_F(ModelTest, SharedAndShareallPropertiesRereadTheStore)
{
    FakeStorage store(170, false);
    // Sharing is set in two ways: the attribute shared on a single property, and shareall on an
    // element, which covers the properties of the elements inside it. The store starts empty, so
    // loading first adds the defaults.
    Load(std::string(kRoot)
            + "<element title=\"own\"><writable_int id=\"1\" value=\"1\" name=\"shared\" shared=\"\"/>"
              "<writable_int id=\"2\" value=\"2\" name=\"plain\"/></element>"
              "<element title=\"group\" shareall=\"yes\"><element title=\"member\">"
              "<writable_int id=\"3\" value=\"3\" name=\"v\"/><writable_bool id=\"4\" name=\"b\"/>"
              "</element></element></element>",
        &store);
    Element* own = Child(Root(), 0);
    Element* member = Child(Child(Root(), 1), 0);
    // Another process changes the file.
    store.Put(1, { 0, 0, 0, 11 });
    // The record changes here too, but "plain" is not shared and goes on answering from memory
    // with 2.
    store.Put(2, { 0, 0, 0, 22 });
    store.Put(3, { 0, 0, 0, 33 });
    store.Put(4, { 1 });
    EXPECT_EQ(Int(own, "shared"), 11);
    EXPECT_EQ(Int(own, "plain"), 2) << "a value that is not shared stays as loaded";
    EXPECT_EQ(Int(member, "v"), 33);
    bool b = false;
    ASSERT_TRUE(member->GetBoolProperty("b", &b));
    EXPECT_TRUE(b);
    bool volatileChildren = false;
    // shareall also marks the element itself as having children whose values can change between
    // reads.
    ASSERT_TRUE(Child(Root(), 1)->GetBoolProperty("ChildrenVolatile", &volatileChildren));
    EXPECT_TRUE(volatileChildren);
    // A shared value that has gone from the store cannot be read.
    store.values.erase(1);
    int v = 0;
    // The read fails rather than falling back to the last value seen, so callers of a shared
    // property have to check the result.
    EXPECT_FALSE(own->GetIntProperty("shared", &v));
}

TEST_F(ModelTest, WritesGoThroughTheStoreDirectlyWhenAsked)
{
    FakeStorage store(170, true);
    Element* r = Load(std::string(kRoot)
            + "<writable_int id=\"1\" value=\"1\" name=\"deferred\"/>"
              "<writable_bool id=\"2\" name=\"direct\" directwrite=\"true\"/></element>",
        &store);
    // Four different bytes make the order visible: 0x01020304 has to be stored as 1, 2, 3, 4.
    EXPECT_TRUE(model->SetIntProperty(r, "deferred", 0x01020304));
    EXPECT_TRUE(model->SetBoolProperty(r, "direct", true));
    // One ordinary and one direct write, counted separately. The defaults stored while loading the
    // virgin store appear in neither counter.
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(store.direct_writes, 1);
    EXPECT_EQ(store.Get(1), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    EXPECT_EQ(store.Get(2), (std::vector<uint8_t> { 1 }));
}

TEST_F(ModelTest, ByteArraysOfAnotherLengthAreRefusedWithoutTouchingAnything)
{
    FakeStorage store(170, true);
    Element* r = Load(std::string(kRoot)
            + "<writable_array id=\"7\" arraylen=\"2\" value0=\"24\" value1=\"24\" "
              "name=\"Volumes\"/></element>",
        &store);
    // Taken after the load, which uses the store itself, so that only the refused calls are
    // measured.
    int touches = store.touches();
    uint8_t big[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The filler shows any byte that is written: a refused read has to leave it alone, and a good
    // read of two bytes must not reach out[2].
    uint8_t out[8] = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
    // The array holds 2 bytes. The lengths tried are just below and just above that, far above,
    // zero and negative; only an exact match is accepted.
    for (int len : { 0, 1, 3, 8, -1 }) {
        EXPECT_FALSE(r->SetByteArray("Volumes", big, len)) << len;
        EXPECT_FALSE(r->GetByteArray("Volumes", out, len)) << len;
    }
    EXPECT_EQ(store.touches(), touches);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(store.Get(7), (std::vector<uint8_t> { 24, 24 }));
    uint8_t two[2] = { 9, 10 };
    EXPECT_TRUE(model->SetByteArray(r, "Volumes", two, 2));
    EXPECT_TRUE(r->GetByteArray("Volumes", out, 2));
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_EQ(store.Get(7), (std::vector<uint8_t> { 9, 10 }));
}

TEST_F(ModelTest, AnIdTheStoreCannotHoldStopsTheFileBeforeTheStoreIsTouched)
{
    // A system store of 8 records: id 8 would be lost or, past 169, wipe the store.
    FakeStorage store(8, false);
    // A value already in the store, which has to survive the refused load unchanged.
    store.Put(1, { 0, 0, 0, 42 });
    Load(std::string(kRoot) + "<writable_int id=\"8\" value=\"1\" name=\"TalvikSerial\"/></element>", &store);
    EXPECT_EQ(errors.first(), 7);
    // The valid ids of 8 records end at 7. The check comes before any read or write, so not even a
    // look at record 8 is allowed.
    EXPECT_EQ(store.touches(), 0);
    EXPECT_EQ(store.Get(1), (std::vector<uint8_t> { 0, 0, 0, 42 }));
}

TEST_F(ModelTest, ASyntaxErrorKeepsWhatWasReadAndSaysWhere)
{
    FakeStorage store;
    test::StderrCapture err;
    std::string path = test::WriteModel(root, "m.xml",
        "<model_name name=\"m.xml\">" + std::string(kRoot)
            + "<element title=\"a\"/>\n<element title=\"b\" <oops");
    XMLModel m(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &store);
    m.LoadElements();
    EXPECT_EQ(errors.first(), 0) << "a syntax error is not a file error";
    ASSERT_NE(m.GetRootElement(), nullptr);
    // Element a was complete and stays. The broken tag of b adds nothing, and the root is usable
    // although its end was never read.
    EXPECT_EQ(m.GetChildCount(m.GetRootElement()), 1);
    EXPECT_TRUE(err.contains("/models/m.xml line 2")) << err.text();
}

TEST_F(ModelTest, LargeFilesAreReadInBlocks)
{
    FakeStorage store;
    std::string body = kRoot;
    // Each item takes at least 50 bytes, so the file exceeds 25,000 bytes. Text lost or doubled
    // between two blocks would upset the count or the value of the last item.
    for (int i = 0; i < 500; ++i)
        body += "<element title=\"item " + std::to_string(i) + "\"><intprop n=\"" + std::to_string(i)
            + "\"/></element>";
    Load(body + "</element>", &store);
    ASSERT_EQ(model->GetChildCount(Root()), 500);
    EXPECT_EQ(Int(Child(Root(), 499), "n"), 499);
    // Parsing again would add the same children once more and give 1000.
    model->LoadElements();
    EXPECT_EQ(model->GetChildCount(Root()), 500) << "a second load does nothing";
}

TEST_F(ModelTest, AModelWithoutRootIsEmptyButNavigable)
{
    FakeStorage store;
    Load("", &store);
    EXPECT_EQ(errors.first(), 0);
    EXPECT_EQ(model->GetRootElement(), nullptr);
    // GetRootElement returns null for such a model, so the navigation calls and setters have to
    // accept a null element. Callers can then go on without checking the root first.
    EXPECT_EQ(model->GetChildCount(nullptr), 0);
    EXPECT_EQ(model->GetChild(nullptr, 0), nullptr);
    EXPECT_EQ(model->GetChildWithName(nullptr, "x"), nullptr);
    EXPECT_FALSE(model->SetIntProperty(nullptr, "x", 1));
    // Loaded means that the load has been done, not that there is anything in the model.
    EXPECT_TRUE(model->IsLoaded());
}

TEST(MissingModelFile, IsFatalUnlessTheOwnerCarriesOnWithAnEmptyModel)
{
    test::TempRoot root;
    struct Case {
        XMLModel::MissingFile missing;
        int code;
    } cases[] = { { XMLModel::MissingFile::Fatal, 6 }, { XMLModel::MissingFile::Empty, 0 } };
    // Both rounds ask for the same absent file and both print the message; only the error code
    // depends on the chosen mode. The new FileErrors in each round clears the codes of the one
    // before.
    for (const Case& c : cases) {
        FileErrors errors;
        test::StderrCapture err;
        XMLModel m("/models/none.xml", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, c.missing);
        m.LoadElements();
        EXPECT_EQ(errors.first(), c.code);
        EXPECT_TRUE(err.contains("> cant open xml file /models/none.xml"));
        EXPECT_EQ(m.GetRootElement(), nullptr);
        EXPECT_EQ(m.GetChildCount(m.GetRootElement()), 0);
    }
}

// Without a handler installed, a file error ends the program the usual way.
TEST(FileError, EndsTheProgramWithCode7)
{
    test::TempRoot root;
    std::string path = test::WriteModel(root, "m.xml", Doc("other.xml", kRoot + std::string("</element>")));
    // Runs in a child process because the error ends the process. No FileErrors is installed here,
    // so the default handling is what gets tested.
    test::ChildResult r = test::run_in_child([&] {
        XMLModel m(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m.LoadElements();
    });
    EXPECT_TRUE(r.exited);
    // The exit status is 3; the file error code 7 appears only in the output, as "EXCEPTION: 07".
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find("Server:: Check this model name vs file name /models/m.xml"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("EXCEPTION: 07"), std::string::npos) << r.output;
}

} // namespace
