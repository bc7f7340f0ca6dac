// Models over the unit's real settings store: what reaches the file, and
// models created and dropped at run time.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/menu/xml_model.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/support/test_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using test::Doc;

// Two persisted properties: the int "a" under id 3 and a second one of the
// given kind and id.
std::string Body(int secondId, const char* secondKind = "writable_bool")
{
    return std::string(
               "<element title=\"r\" isroot=\"true\"><writable_int id=\"3\" value=\"5\" name=\"a\"/><")
        + secondKind + " id=\"" + std::to_string(secondId) + "\" value=\""
        + (std::string(secondKind) == "writable_bool" ? "true" : "7") + "\" name=\"b\"/></element>";
}

class StoreModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.mkdir("ufs");
        root.mkdir("tmp");
    }
    // Loads the model over a fresh server data store, as the server does.
    void LoadOnce(int secondId, const char* secondKind = "writable_bool")
    {
        std::string path = test::WriteModel(root, "m.xml", Doc("m.xml", Body(secondId, secondKind)));
        StorageDriver* store = CreateHx700StorageDriver(true);
        store->LockForLoading();
        {
            XMLModel m(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, store);
            m.LoadElements();
        }
        store->SetNotVirgin();
        delete store;
    }
    std::string File() { return test::read_file(root.at("ufs/staticData.server.data")); }

    test::TempRoot root;
};

// Bytes of record id of a settings file: id, length, data (little-endian words).
std::string Record(const std::string& file, int id)
{
    return file.size() >= static_cast<size_t>(12 * (id + 1)) ? file.substr(12 * id, 12) : std::string();
}

TEST_F(StoreModel, AnIdNewToAnExistingFileIsWrittenAtOnce)
{
    LoadOnce(4);
    std::string first = File();
    ASSERT_EQ(first.size(), 170u * 12);
    EXPECT_EQ(Record(first, 3), std::string("\x03\0\0\0\x04\0\0\0\0\0\0\x05", 12));
    EXPECT_EQ(Record(first, 9), std::string(12, '\0'));
    // The next version of the file brings a boolean under id 9.
    std::string path = test::WriteModel(root, "m.xml", Doc("m.xml", Body(9)));
    StorageDriver* store = CreateHx700StorageDriver(true);
    XMLModel m(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, store);
    m.LoadElements();
    // Without SetNotVirgin or a flush: the addition is in the file already.
    EXPECT_EQ(Record(File(), 9), std::string("\x09\0\0\0\x01\0\0\0\x01\0\0\0", 12));
    delete store;
}

TEST_F(StoreModel, ADuplicateIdIsFatalOnlyOnAFirstStart)
{
    // Two ints under id 3.
    test::ChildResult first = test::run_in_child([&] { LoadOnce(3, "writable_int"); });
    EXPECT_TRUE(first.exited);
    EXPECT_EQ(first.status, 3) << first.output;
    EXPECT_NE(first.output.find("EXCEPTION: 06"), std::string::npos) << first.output;
    // A file written by the version without the duplicate is read back as it is.
    LoadOnce(4);
    test::ChildResult later = test::run_in_child([&] { LoadOnce(3, "writable_int"); });
    EXPECT_TRUE(later.exited);
    EXPECT_EQ(later.status, 0) << later.output;
}

int OpenDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST_F(StoreModel, ModelsAndStoresOpenedPerRequestLeaveNothingBehind)
{
    test::WriteModel(root, "sys_config_sxa", Doc("sys_config_sxa", Body(4)));
    root.mkdir("nv_settings");
    LoadOnce(4);
    int before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) {
        StorageDriver* store = CreateHx700SystemStorageDriver(false);
        XMLModel* m
            = new XMLModel("/models/sys_config_sxa", nullptr, nullptr, nullptr, nullptr, nullptr, store);
        m->LoadElements();
        store->SetNotVirgin();
        m->SetIntProperty(m->GetRootElement(), "a", i);
        delete m;
        delete store;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
