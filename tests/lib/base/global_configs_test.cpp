// Configuration parameters by name: lookup in any case, the type names, the
// accessors through the platform layer, and persisted values.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/global_configs.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Besides well-formed bool, int, string and array entries, the document has mixed-case type names,
// arrays whose length is absent (NoLength) or disagrees with the array (WrongLength says 3, the
// array has 2), an entry without a type and one with an unsupported type. The id on a writable
// child is the store id the value is kept under; the tests look at ids 1 and 4.
const char* kConfig = R"(
<element title="config" isroot="true">
  <element title="UseWatchDog"><stringprop configtype="bool"/><boolprop value="true"/></element>
  <element title="CapsBool"><stringprop configtype="Bool"/><boolprop value="true"/></element>
  <element title="NumZones"><stringprop configtype="int"/><intprop value="2"/></element>
  <element title="CapsInt"><stringprop configtype="Int"/><intprop value="3"/></element>
  <element title="ModelName"><stringprop configtype="string"/><stringprop value="HX700"/></element>
  <element title="Levels"><stringprop configtype="array"/><intprop arraylen="3"/>
    <writable_array id="4" arraylen="3" value0="1" value1="2" value2="3" name="value"/></element>
  <element title="CapsArray"><stringprop configtype="ARRAY"/><intprop arraylen="2"/>
    <writable_array id="5" arraylen="2" value0="9" value1="8" name="value"/></element>
  <element title="NoLength"><stringprop configtype="array"/>
    <writable_array id="6" arraylen="2" name="value"/></element>
  <element title="WrongLength"><stringprop configtype="array"/><intprop arraylen="3"/>
    <writable_array id="7" arraylen="2" name="value"/></element>
  <element title="TDX_80_AM"><stringprop configtype="int"/><writable_int id="1" value="0" name="value"/></element>
  <element title="NoType"><boolprop value="true"/></element>
  <element title="Odd"><stringprop configtype="float"/><intprop value="1"/></element>
</element>)";

enum class Op { Get, Set };

// One accessor call and its outcome. In a Set row a null value skips the read-back, while a Set
// that must fail can still give the old value to show that nothing changed, as the ModelName row
// does with "HX700".
struct ConfigCase {
    const char* name; // as the caller writes it
    Op op;
    int in; // value given to Set (as int, bool or bytes 0..)
    bool result;
    // Get: the value read back as text ("true", "2", "HX700", "1 2 3")
    const char* value;
};

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << (c.op == Op::Get ? "Get " : "Set ") << c.name;
}

// Reads the value straight from the model element, so a Set is checked without relying on the Get
// accessor. The type must be in lower case. An int that cannot be read as an int falls through to
// the string read, and "?" stands for no readable value, which matches no expected text.
std::string ReadAs(const char* type, Element* e)
{
    char* text = nullptr;
    if (strcmp(type, "bool") == 0) {
        bool b = false;
        e->GetBoolProperty("value", &b);
        return b ? "true" : "false";
    }
    int v = 0;
    if (strcmp(type, "int") == 0 && e->GetIntProperty("value", &v))
        return std::to_string(v);
    if (e->GetStringProperty("value", &text))
        return text;
    return "?";
}

class ConfigTable : public ::testing::TestWithParam<ConfigCase> {
protected:
    // The model file has to exist before GlobalConfigs is built from its path. The accessors are
    // static and reach the live instance by themselves, so plain function pointers are enough for
    // the platform layer.
    void SetUp() override
    {
        std::string path = test::WriteModel(root, "sys_config", test::Doc("sys_config", kConfig));
        configs.reset(new GlobalConfigs(path.c_str(), &store));
        os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
    }
    // The registration is held by the platform layer and would outlast the fixture, so it is
    // cleared before the instance goes away.
    void TearDown() override { os::RegisterConfigGetSet(nullptr, nullptr); }

    // Members are destroyed in reverse order: configs goes first, while the store it was given a
    // pointer to and the folder with its model file still exist.
    test::TempRoot root;
    test::FakeStorage store { 8, true };
    std::unique_ptr<GlobalConfigs> configs;
};

TEST_P(ConfigTable, NameCaseTypeCaseAndOperation)
{
    const ConfigCase& c = GetParam();
    test::StderrCapture err;
    std::string got;
    if (c.op == Op::Get) {
        // The accessor takes an untyped pointer and writes whatever the entry's type calls for, so
        // one union receives a bool, an int, a string pointer or array bytes.
        union {
            bool b;
            int i;
            char* s;
            uint8_t bytes[8];
        } out;
        // 0xEE marks bytes the accessor did not write. For Levels the buffer becomes 1, 2, 3, 0xEE
        // and so on, and the loop below stops at the fourth byte; an accessor that wrote too much
        // would add a number to the text.
        memset(&out, 0xEE, sizeof out);
        bool ok = os::GetConfigParam(c.name, &out);
        EXPECT_EQ(ok, c.result) << c.name << "\n" << err.text();
        if (!ok) {
            // The message must carry the name as the caller spelled it, even if the document
            // spells it differently.
            EXPECT_TRUE(err.contains(std::string("Error:: Failed getting ") + c.name)) << err.text();
            return;
        }
        // The expected text picks the union member to read: "true" or "false" the bool, a text
        // with a space the bytes, "HX700" the string pointer, and otherwise the int.
        std::string v = c.value;
        if (v == "true" || v == "false")
            got = out.b ? "true" : "false";
        else if (v.find(' ') != std::string::npos) {
            // Exactly "arraylen" bytes are filled in; the next one is untouched.
            for (int i = 0; i < 8 && out.bytes[i] != 0xEE; ++i)
                got += (got.empty() ? "" : " ") + std::to_string(out.bytes[i]);
        } else if (v == "HX700")
            got = out.s;
        else
            got = std::to_string(out.i);
        EXPECT_EQ(got, c.value) << c.name;
    } else {
        // With in = 5 the bytes are 5, 6, 0, 0. Four bytes cover the longest array that is set,
        // Levels with three.
        uint8_t bytes[4] = { static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in + 1), 0, 0 };
        int number = c.in;
        bool flag = c.in != 0;
        void* param = &number;
        std::string name = c.name;
        // The pointer must lead to an object of the entry's type, since the untyped parameter
        // gives the accessor no means to check it. Names are compared without case because the
        // rows vary the spelling. Names not listed here, such as Missing and Odd, get the int.
        if (strcasecmp(c.name, "usewatchdog") == 0 || strcasecmp(c.name, "capsbool") == 0)
            param = &flag;
        else if (strcasecmp(c.name, "levels") == 0 || strcasecmp(c.name, "capsarray") == 0)
            param = bytes;
        else if (strcasecmp(c.name, "modelname") == 0)
            param = const_cast<char*>("other");
        EXPECT_EQ(os::SetConfigParam(c.name, param), c.result) << c.name << "\n" << err.text();
        if (c.value) {
            XMLModel* m = configs->GetModel();
            // The lookup uses the caller's spelling too, so "USEWATCHDOG" has to find the element
            // titled "UseWatchDog".
            Element* e = m->GetChildWithName(m->GetRootElement(), c.name);
            ASSERT_NE(e, nullptr);
            char* type = nullptr;
            ASSERT_TRUE(e->GetStringProperty("configtype", &type));
            // ReadAs compares type names exactly; without lowering, the "Int" of CapsInt would
            // miss the int branch and be read as a string.
            std::string lower = type;
            for (char& ch : lower)
                ch = static_cast<char>(tolower(ch));
            EXPECT_EQ(ReadAs(lower.c_str(), e), c.value) << c.name;
        }
    }
}

// Reading and writing treat the type name differently: a Get of "Bool" or "Int" fails while a Set
// of the same entry succeeds, and "ARRAY" works both ways. A string can be read but not set. These
// rows pin that behaviour, so making the two accessors alike would break them.
INSTANTIATE_TEST_SUITE_P(Parameters, ConfigTable,
    ::testing::Values(ConfigCase { "UseWatchDog", Op::Get, 0, true, "true" },
        ConfigCase { "usewatchdog", Op::Get, 0, true, "true" },
        ConfigCase { "USEWATCHDOG", Op::Set, 0, true, "false" },
        ConfigCase { "CapsBool", Op::Get, 0, false, nullptr },
        ConfigCase { "capsbool", Op::Set, 0, true, "false" },
        ConfigCase { "numzones", Op::Get, 0, true, "2" }, ConfigCase { "NumZones", Op::Set, 3, true, "3" },
        ConfigCase { "CapsInt", Op::Get, 0, false, nullptr }, ConfigCase { "CAPSINT", Op::Set, 7, true, "7" },
        ConfigCase { "modelname", Op::Get, 0, true, "HX700" },
        ConfigCase { "ModelName", Op::Set, 0, false, "HX700" },
        ConfigCase { "LEVELS", Op::Get, 0, true, "1 2 3" },
        ConfigCase { "Levels", Op::Set, 5, true, nullptr },
        ConfigCase { "capsarray", Op::Get, 0, true, "9 8" },
        ConfigCase { "CapsArray", Op::Set, 4, true, nullptr },
        ConfigCase { "NoLength", Op::Get, 0, false, nullptr },
        ConfigCase { "WrongLength", Op::Get, 0, false, nullptr },
        ConfigCase { "Missing", Op::Get, 0, false, nullptr },
        ConfigCase { "Missing", Op::Set, 1, false, nullptr },
        ConfigCase { "NoType", Op::Get, 0, false, nullptr }, ConfigCase { "Odd", Op::Get, 0, false, nullptr },
        ConfigCase { "Odd", Op::Set, 1, false, nullptr },
        ConfigCase { "tdx_80_am", Op::Set, 1234, true, "1234" }));

// This uses the parameterised fixture only for its set-up; there is no parameter here, so
// GetParam() must not be called.
TEST_F(ConfigTable, PersistedValuesGoToTheStore)
{
    // Four different bytes make the order visible: the store must receive the most significant
    // byte first, whatever the byte order of the host.
    int v = 0x01020304;
    ASSERT_TRUE(GlobalConfigs::SetConfigParam("TDX_80_AM", &v));
    EXPECT_EQ(store.Get(1), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    uint8_t levels[3] = { 7, 8, 9 };
    ASSERT_TRUE(GlobalConfigs::SetConfigParam("Levels", levels));
    EXPECT_EQ(store.Get(4), (std::vector<uint8_t> { 7, 8, 9 }));
    // Writes of non-persisted values stay in memory.
    int writes = store.writes + store.direct_writes;
    int zones = 4;
    ASSERT_TRUE(GlobalConfigs::SetConfigParam("NumZones", &zones));
    EXPECT_EQ(store.writes + store.direct_writes, writes);
}

// The inner scope ends the instance's life. The static accessors must then return false instead of
// reaching for the destroyed object.
TEST(GlobalConfigsInstance, AnswersNothingOnceGone)
{
    test::TempRoot root;
    std::string path = test::WriteModel(root, "sys_config", test::Doc("sys_config", kConfig));
    test::FakeStorage store(8, true);
    {
        GlobalConfigs configs(path.c_str(), &store);
        int zones = 0;
        EXPECT_TRUE(GlobalConfigs::GetConfigParam("NumZones", &zones));
    }
    test::StderrCapture err;
    int zones = 0;
    EXPECT_FALSE(GlobalConfigs::GetConfigParam("NumZones", &zones));
    EXPECT_FALSE(GlobalConfigs::SetConfigParam("NumZones", &zones));
}

// The server's configuration over its system store, in two processes one
// after the other: what the first stores, the second reads.
TEST(GlobalConfigsRestart, APersistedIntSurvivesARestart)
{
    test::TempRoot root;
    root.mkdir("nv_settings");
    root.mkdir("tmp");
    test::write_file(root.at("sys_config"), test::Doc("sys_config", kConfig));
    // The exit codes name the step that failed: 10 the read, 11 a first start that does not see
    // the document's 0, 12 the write, 13 a second start without the stored value. _exit leaves the
    // child at once, without running destructors or exit handlers.
    auto run = [](bool set) {
        StorageDriver* store = CreateHx700SystemStorageDriver(true);
        GlobalConfigs configs("/sys_config", store);
        os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
        store->SetNotVirgin();
        // -1 is neither 0 nor 0x00123456, so a read that reports success without writing anything
        // is caught in both runs.
        int v = -1;
        if (!os::GetConfigParam("TDX_80_AM", &v))
            _exit(10);
        if (set) {
            if (v != 0)
                _exit(11);
            int aligned = 0x00123456;
            if (!os::SetConfigParam("TDX_80_AM", &aligned))
                _exit(12);
        } else if (v != 0x00123456) {
            _exit(13);
        }
    };
    // Separate processes share no memory, so the value can only reach the second run through files
    // under the test root, which the parent keeps until both are done. The first result is
    // asserted because the second run means nothing without it.
    test::ChildResult first = test::run_in_child([&] { run(true); });
    ASSERT_TRUE(first.exited);
    ASSERT_EQ(first.status, 0) << first.output;
    test::ChildResult second = test::run_in_child([&] { run(false); });
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.status, 0) << second.output;
}

} // namespace
