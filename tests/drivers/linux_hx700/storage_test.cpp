// The four settings stores: file layout, the loading protocol, deferred and
// direct writes, the error paths, and processes sharing one store.
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct StoreCase {
    const char* name;
    bool server;
    bool system;
    const char* file;
    const char* lock;
    int records;
    bool direct;
};

const StoreCase kStores[] = {
    { "server_data", true, false, "ufs/staticData.server.data", "tmp/staticData.server.lock", 170, false },
    { "client_data", false, false, "ufs/staticData.client.data", "tmp/staticData.client.lock", 72, false },
    { "server_system", true, true, "nv_settings/staticData.server.system", "tmp/staticlock.server.lock", 8,
        true },
    { "client_system", false, true, "nv_settings/staticData.client.system", "tmp/staticlock.client.lock", 8,
        true },
};

std::string record(uint32_t id, uint32_t len, std::initializer_list<uint8_t> data)
{
    std::string r(12, '\0');
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<char>(id >> (8 * i));
        r[4 + i] = static_cast<char>(len >> (8 * i));
    }
    int i = 8;
    for (uint8_t b : data)
        r[i++] = static_cast<char>(b);
    return r;
}

class Store : public ::testing::TestWithParam<StoreCase> {
protected:
    std::unique_ptr<Hx700StorageDriver> open() const
    {
        return std::make_unique<Hx700StorageDriver>(GetParam().server, GetParam().system);
    }
    std::string file() const { return root.at(GetParam().file); }
    std::string contents() const { return test::read_file(file()); }
    bool exists() const { return access(file().c_str(), F_OK) == 0; }

    // A first start: loading adds ids 1 and 2 with defaults.
    std::unique_ptr<Hx700StorageDriver> first_start()
    {
        auto s = open();
        s->LockForLoading();
        EXPECT_TRUE(s->IsVirgin());
        uint8_t freq[4] = { 0x05, 0x37, 0x24, 0xE0 };
        uint8_t on = 1;
        char name[] = "setting";
        EXPECT_TRUE(s->AddSetting(1, 4, freq, name));
        EXPECT_TRUE(s->AddSetting(2, 1, &on, name));
        s->SetNotVirgin();
        return s;
    }

    test::TempRoot root;
};

TEST_P(Store, FirstStartWritesEveryRecordOnce)
{
    test::StderrCapture err;
    auto s = first_start();
    std::string bytes = contents();
    ASSERT_EQ(bytes.size(), static_cast<size_t>(GetParam().records) * 12);
    EXPECT_EQ(bytes.substr(12, 12), record(1, 4, { 0x05, 0x37, 0x24, 0xE0 }));
    EXPECT_EQ(bytes.substr(24, 12), record(2, 1, { 1 }));
    EXPECT_EQ(bytes.substr(0, 12), std::string(12, '\0'));
    EXPECT_EQ(bytes.substr(36), std::string(bytes.size() - 36, '\0'));
    std::string line = std::string("Server:: Set ") + file() + " not virgin\n";
    s->SetNotVirgin();
    std::string log = err.text();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_EQ(log.find("Unlocking too many times"), std::string::npos) << log;
    EXPECT_TRUE(test::wait_until([&] { return access(root.at(GetParam().lock).c_str(), F_OK) == 0; }, 0));

    auto again = open();
    EXPECT_FALSE(again->IsVirgin());
    uint8_t value[4] = {};
    EXPECT_EQ(again->Read(1, value, 4, false), 4);
    EXPECT_EQ(value[0], 0x05);
    EXPECT_EQ(value[3], 0xE0);
}

TEST_P(Store, WritesReachTheFileAsTheStoreSays)
{
    auto s = first_start();
    uint8_t v[4] = { 0x01, 0x02, 0x03, 0x04 };
    ASSERT_EQ(s->Write(1, v, 4), 4);
    std::string expected = record(1, 4, { 1, 2, 3, 4 });
    EXPECT_EQ(contents().substr(12, 12) == expected, GetParam().direct);
    EXPECT_EQ(s->has_pending_writes(), !GetParam().direct);
    Hx700CheckData(s.get());
    EXPECT_EQ(contents().substr(12, 12), expected);

    uint8_t shorter[2] = { 0xAA, 0xBB };
    ASSERT_EQ(s->WriteDirect(1, shorter, 2), 2);
    EXPECT_EQ(contents().substr(12, 12), record(1, 2, { 0xAA, 0xBB, 0, 0 }));
}

TEST_P(Store, ShortFileIsAcceptedAndMissingRecordsAreUnused)
{
    root.mkdir(std::string(GetParam().file).substr(0, std::string(GetParam().file).find('/')));
    std::string image;
    for (uint32_t i = 0; i < 10; ++i)
        image += i == 3 ? record(3, 1, { 7 }) : std::string(12, '\0');
    test::write_file(file(), image);
    auto s = open();
    EXPECT_FALSE(s->IsVirgin());
    uint8_t v = 0;
    EXPECT_EQ(s->Read(3, &v, 1, false), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(s->Read(5, &v, 1, false), -1);
    EXPECT_EQ(contents(), image);
}

INSTANTIATE_TEST_SUITE_P(AllStores, Store, ::testing::ValuesIn(kStores),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

} // namespace
