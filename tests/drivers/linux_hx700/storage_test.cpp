// The four settings stores: file layout, the loading protocol, deferred and
// direct writes, the error paths, and processes sharing one store.
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "tests/drivers/linux_hx700/record_bytes.h"
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row per store. The paths are relative to the test root, and server and system are the two
// constructor arguments that select the store.
struct StoreCase {
    const char* name;
    bool server;
    bool system;
    const char* file;
    const char* lock;
    // Count of 12-byte records. Ids run from 0 to records - 1, so with 170 records the last id is
    // 169 and a full file has 2040 bytes.
    int records;
    // True where Write() reaches the file before it returns, false where the change stays in
    // memory until Hx700CheckData() runs.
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

using test::record;

// Each test runs once per row of kStores, with a fresh root each time, so no file or lock carries
// over from one run to the next.
class Store : public ::testing::TestWithParam<StoreCase> {
protected:
    // Every call builds a separate driver on the same file. A second one alive beside the first
    // plays another user of the store, and a later one plays a restart.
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
        // The order is the loading protocol: lock, add the settings, then SetNotVirgin(), which
        // ends the loading and releases the lock. Callers can rely on ids 1 and 2 being in the
        // file afterwards, with lengths 4 and 1.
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
    // The capture has to begin before first_start(), because the line looked for below is logged
    // by the SetNotVirgin() call in there.
    test::StderrCapture err;
    auto s = first_start();
    std::string bytes = contents();
    ASSERT_EQ(bytes.size(), static_cast<size_t>(GetParam().records) * 12);
    // Record i starts at byte i * 12, so id 1 is at 12 and id 2 at 24. Record 0 and everything
    // from byte 36 on were never added and must be zero.
    EXPECT_EQ(bytes.substr(12, 12), record(1, 4, { 0x05, 0x37, 0x24, 0xE0 }));
    EXPECT_EQ(bytes.substr(24, 12), record(2, 1, { 1 }));
    EXPECT_EQ(bytes.substr(0, 12), std::string(12, '\0'));
    EXPECT_EQ(bytes.substr(36), std::string(bytes.size() - 36, '\0'));
    std::string line = std::string("Server:: Set ") + file() + " not virgin\n";
    // A second call on a store that is no longer virgin must stay silent. Finding the same
    // position from the front and from the back proves that the line was logged exactly once.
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
    // Comparing the match with the direct flag covers both kinds in one line: a direct store
    // already shows the new bytes, a deferred one must still show the old ones and report a
    // pending write.
    EXPECT_EQ(contents().substr(12, 12) == expected, GetParam().direct);
    EXPECT_EQ(s->has_pending_writes(), !GetParam().direct);
    Hx700CheckData(s.get());
    EXPECT_EQ(contents().substr(12, 12), expected);

    uint8_t shorter[2] = { 0xAA, 0xBB };
    // WriteDirect() lands without Hx700CheckData() in deferred stores too. The record takes the
    // new length 2 and its last two bytes become zero, so nothing of the earlier 3 and 4 remains.
    ASSERT_EQ(s->WriteDirect(1, shorter, 2), 2);
    EXPECT_EQ(contents().substr(12, 12), record(1, 2, { 0xAA, 0xBB, 0, 0 }));
}

TEST_P(Store, ShortFileIsAcceptedAndMissingRecordsAreUnused)
{
    // The part before the slash is the store's directory, for example "ufs". It must exist before
    // the test can put a file there itself.
    root.mkdir(std::string(GetParam().file).substr(0, std::string(GetParam().file).find('/')));
    std::string image;
    // Ten records are fewer than the 170 and 72 of the data stores but more than the 8 of the
    // system stores. Both must load, so a file need not have the store's own count.
    for (uint32_t i = 0; i < 10; ++i)
        image += i == 3 ? record(3, 1, { 7 }) : std::string(12, '\0');
    test::write_file(file(), image);
    auto s = open();
    EXPECT_FALSE(s->IsVirgin());
    uint8_t v = 0;
    EXPECT_EQ(s->Read(3, &v, 1, false), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(s->Read(5, &v, 1, false), -1);
    // Opening and reading must not fill up or rewrite the file.
    EXPECT_EQ(contents(), image);
}

TEST_P(Store, WrongLengthDeletesTheFileAndReAddingEndsTheProcess)
{
    // Runs in a child because the last call is expected to end the process with status 3, which
    // would take the test program with it.
    test::ChildResult r = test::run_in_child([&] {
        auto s = first_start();
        uint8_t v[4] = {};
        // Id 2 was stored with length 1, so asking for 4 bytes is the mismatch. The read returns
        // -1 and the file is moved to the .bad name, which is why exists() gives 0 right after it.
        int got = s->Read(2, v, 4, false);
        printf("read=%d exists=%d\n", got, exists() ? 1 : 0);
        // Flushed before the call that ends the process, so the line is not lost if the process
        // goes without flushing stdio.
        fflush(stdout);
        char name[] = "on";
        s->AddSetting(2, 4, v, name);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find("Server:: Error reading bad len:4 != data_len:1\nServer:: Kept the faulty file "
                  + file() + " as " + file() + ".bad\nread=-1 exists=0\n"),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("setting already used:2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("EXCEPTION: 06"), std::string::npos) << r.output;
    EXPECT_FALSE(exists());
    // The user's settings are still there for a support engineer.
    EXPECT_EQ(test::read_file(file() + ".bad").substr(12, 24),
        record(1, 4, { 0x05, 0x37, 0x24, 0xE0 }) + record(2, 1, { 1 }));
}

TEST_P(Store, IdsAreCheckedAgainstTheStoresOwnCount)
{
    auto s = first_start();
    // The highest valid id is used successfully first, so the refusals below show that the limit
    // lies exactly one above it: 169 works and 170 does not in a store of 170.
    uint32_t last = static_cast<uint32_t>(GetParam().records) - 1;
    uint8_t v = 5;
    char name[] = "last";
    EXPECT_TRUE(s->AddSetting(last, 1, &v, name));
    EXPECT_EQ(s->WriteDirect(last, &v, 1), 1);
    std::string before = contents();
    struct Case {
        const char* op;
        std::string message;
    } cases[] = {
        { "read",
            "Server:: Error id:" + std::to_string(last + 1) + " >= " + std::to_string(last + 1) + "\n" },
        { "write",
            "Server:: Error id:" + std::to_string(last + 1) + " >= " + std::to_string(last + 1) + "\n" },
        { "add", "id:" + std::to_string(last + 1) + " >= " + std::to_string(last + 1) + "\n" },
    };
    for (const Case& c : cases) {
        // Each case leaves the store's file gone, so the snapshot is put back before the next one.
        // Without it the later cases would start from a virgin store.
        test::write_file(file(), before);
        test::ChildResult r = test::run_in_child([&] {
            auto t = open();
            uint8_t b = 1;
            if (std::string(c.op) == "read")
                t->Read(last + 1, &b, 1, false);
            else if (std::string(c.op) == "write")
                t->Write(last + 1, &b, 1);
            else
                t->AddSetting(last + 1, 1, &b, name);
        });
        ASSERT_TRUE(r.exited) << c.op << r.output;
        EXPECT_EQ(r.status, 3) << c.op;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.op << r.output;
        EXPECT_FALSE(exists()) << c.op;
    }
}

TEST_P(Store, InvalidRecordCountEndsTheProcessAndKeepsTheFileAside)
{
    // The last is a sparse file whose record count, cut to 32 bits, is 1.
    const uint64_t sizes[] = { 0, 11, 171 * 12, 12 * (uint64_t(1) << 32) + 12 };
    root.mkdir(std::string(GetParam().file).substr(0, std::string(GetParam().file).find('/')));
    for (uint64_t size : sizes) {
        // Sizes below 4096 are written in full. The huge one gets only 12 real bytes, and
        // truncate() then extends it with a hole that needs no disk space for its data.
        const std::string bytes(size < 4096 ? static_cast<size_t>(size) : 12, '\x01');
        test::write_file(file(), bytes);
        ASSERT_EQ(0, truncate(file().c_str(), static_cast<off_t>(size)));
        test::ChildResult r = test::run_in_child([&] { open(); });
        ASSERT_TRUE(r.exited) << size << r.output;
        EXPECT_EQ(r.status, 3) << size;
        // The count in the message is the size divided by 12, rounded down: 0, 0, 171 and
        // 4294967297. The last one shows that the count is not cut to 32 bits before it is
        // checked, where it would pass as 1.
        EXPECT_NE(
            r.output.find("invalid setting count:" + std::to_string(size / 12) + "\n"), std::string::npos)
            << r.output;
        EXPECT_FALSE(exists()) << size;
        struct stat st { };
        ASSERT_EQ(0, stat((file() + ".bad").c_str(), &st)) << size;
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
        EXPECT_NE(r.output.find("Server:: Kept the faulty file " + file() + " as " + file() + ".bad\n"),
            std::string::npos)
            << r.output;
    }
}

// A FIFO at the store's path would block the open until a writer came.
TEST_P(Store, ANonRegularFileIsRefusedWithoutWaitingOnIt)
{
    root.mkdir(std::string(GetParam().file).substr(0, std::string(GetParam().file).find('/')));
    ASSERT_EQ(0, mkfifo(file().c_str(), 0600));
    // The time limit turns a blocked open into a failed assertion instead of a test run that
    // hangs.
    test::ChildResult r = test::run_in_child([&] { open(); }, 5000);
    ASSERT_FALSE(r.timed_out) << "the store waited on the FIFO";
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find("Server:: Error reading file:" + file() + " is not a regular file\n"),
        std::string::npos)
        << r.output;
    EXPECT_FALSE(exists());
}

TEST_P(Store, CorruptRecordsCountAsUnusedAndAreNeitherFatalNorWiped)
{
    root.mkdir(std::string(GetParam().file).substr(0, std::string(GetParam().file).find('/')));
    // Only ids 1 and 5 are usable. Record 2 claims 9 bytes where a value has room for 4, slot 3
    // holds id 77, and record 4 has length 0. Record 5 is valid with length 1 but carries three
    // stray bytes.
    std::string image = std::string(12, '\0') + record(1, 1, { 9 }) + record(2, 9, { 1, 2, 3, 4 })
        + record(77, 1, { 1 }) + record(4, 0, {}) + record(5, 1, { 9, 8, 7, 6 });
    image += std::string(static_cast<size_t>(GetParam().records) * 12 - image.size(), '\0');
    test::write_file(file(), image);
    test::StderrCapture err;
    auto s = open();
    uint8_t v[4] = {};
    for (uint32_t id : { 2u, 3u, 4u })
        EXPECT_EQ(s->Read(id, v, 1, false), -1) << id;
    EXPECT_TRUE(err.contains("reading from unitialised id:3 : _settings.id:77")) << err.text();
    // The failed reads must not have changed the file, which still holds the corrupt records at
    // this point.
    EXPECT_EQ(contents(), image);
    EXPECT_EQ(s->Read(1, v, 1, false), 1);
    EXPECT_EQ(v[0], 9);
    // The model adds two of them again with their defaults. The file it
    // writes holds what can be read: the unreadable record left over is all
    // zero, and a value has no bytes past its length.
    char name[] = "again";
    uint8_t d[2] = { 0x12, 0x34 };
    // Ids 2 and 3 count as unused, so AddSetting() accepts them instead of ending the process as
    // it does for an id in use.
    for (uint32_t id : { 2u, 3u })
        EXPECT_TRUE(s->AddSetting(id, 2, d, name)) << id;
    // These 60 bytes are ids 1 to 5. No flush is called first, so adding a setting outside a
    // loading reaches the file by itself, even in a deferred store.
    EXPECT_EQ(contents().substr(12, 60),
        record(1, 1, { 9 }) + record(2, 2, { 0x12, 0x34 }) + record(3, 2, { 0x12, 0x34 })
            + std::string(12, '\0') + record(5, 1, { 9 }));
    EXPECT_EQ(s->Read(5, v, 1, false), 1);
    EXPECT_EQ(v[0], 9);
}

TEST_P(Store, ClearingAtLoadingWritesEveryDefaultAgain)
{
    // The returned driver is destroyed at the end of this statement. Only the file it wrote is
    // wanted.
    first_start();
    auto s = open();
    s->LockForLoading();
    EXPECT_FALSE(s->IsVirgin());
    // Clearing removes the file at once and makes the store virgin again, so the AddSetting()
    // below succeeds for an id that was in use a moment before.
    s->ClearStoredData();
    EXPECT_FALSE(exists());
    EXPECT_TRUE(s->IsVirgin());
    uint8_t freq[4] = { 0, 0, 0, 42 };
    char name[] = "default";
    EXPECT_TRUE(s->AddSetting(1, 4, freq, name));
    test::StderrCapture err;
    s->SetNotVirgin();
    EXPECT_TRUE(err.contains("not virgin")) << err.text();
    // Id 2 was not added again after the clearing, so its record is zero: no old value comes back.
    EXPECT_EQ(contents().substr(12, 24), record(1, 4, { 0, 0, 0, 42 }) + std::string(12, '\0'));
}

// Whether another process could take the store's lock now.
bool lock_is_free(const std::string& lock_file)
{
    // flock() locks belong to the open file description, so this separate open conflicts with a
    // lock the driver holds even though both are in the same process.
    int fd = ::open(lock_file.c_str(), O_RDWR);
    // A lock file that is missing counts as not free, so a wrong path cannot pass for a released
    // lock.
    if (fd < 0)
        return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the descriptor drops the lock if the probe got it, so probing never leaves the store
    // locked.
    close(fd);
    return free;
}

TEST_P(Store, LoadingHoldsTheLockAndEndingItReleasesOnlyThat)
{
    std::string lock = root.at(GetParam().lock);
    auto s = first_start();
    EXPECT_TRUE(lock_is_free(lock));
    s->LockForLoading();
    EXPECT_FALSE(lock_is_free(lock));
    uint8_t v[4];
    // A read in the middle of a loading must not release the lock that the loading holds, which
    // the next line checks.
    EXPECT_EQ(s->Read(1, v, 4, false), 4);
    EXPECT_FALSE(lock_is_free(lock));
    s->SetNotVirgin();
    EXPECT_TRUE(lock_is_free(lock));

    // Ending a loading that was never started: nothing to release, no
    // complaint, and the lock is still taken for the writes that follow.
    test::StderrCapture err;
    s->SetNotVirgin();
    s->SetNotVirgin();
    EXPECT_FALSE(err.contains("Unlocking too many times")) << err.text();
    EXPECT_TRUE(lock_is_free(lock));
}

TEST_P(Store, StaleTemporaryFileIsRemovedAtStart)
{
    first_start();
    std::string temp = file() + ".tmp";
    // The name is the store's path with .tmp added. Opening must delete this file and still load
    // the real one beside it, so the store is not virgin.
    test::write_file(temp, "half a file");
    auto s = open();
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
    EXPECT_FALSE(s->IsVirgin());
}

TEST_P(Store, ChangesOfTwoUsersWithinOneSecondBothPersist)
{
    first_start();
    // Both drivers are open before either writes, so b starts with the old value of id 1. Its
    // flush has to keep a's change rather than put its own older copy back. In direct stores the
    // same is asked of Write() itself.
    auto a = open();
    auto b = open();
    uint8_t one[4] = { 0, 0, 0, 1 };
    uint8_t two = 0;
    ASSERT_EQ(a->Write(1, one, 4), 4);
    ASSERT_EQ(b->Write(2, &two, 1), 1);
    Hx700CheckData(a.get());
    Hx700CheckData(b.get());
    // Each sees the other's change at its next read.
    uint8_t v[4] = {};
    EXPECT_EQ(b->Read(1, v, 4, false), 4);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(a->Read(2, v, 1, false), 1);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(contents().substr(12, 24), record(1, 4, { 0, 0, 0, 1 }) + record(2, 1, { 0 }));
}

TEST_P(Store, ReloadKeepsUnwrittenChanges)
{
    // A direct store has no unwritten changes that a reload could lose.
    if (GetParam().direct)
        GTEST_SKIP() << "every write of a system store lands at once";
    first_start();
    auto a = open();
    auto b = open();
    uint8_t mine[4] = { 0, 0, 0, 7 };
    uint8_t theirs = 0;
    ASSERT_EQ(a->Write(1, mine, 4), 4);
    // This changes the file behind a's back while a still has a pending write to id 1, so a's next
    // read must combine the two.
    ASSERT_EQ(b->WriteDirect(2, &theirs, 1), 1);
    // a reloads (the file changed) but keeps its own unwritten change.
    uint8_t v[4] = {};
    EXPECT_EQ(a->Read(2, v, 1, false), 1);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(a->Read(1, v, 4, false), 4);
    EXPECT_EQ(v[3], 7);
    EXPECT_TRUE(a->has_pending_writes());
}

// GoogleTest finds this by argument-dependent lookup and shows the store's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const StoreCase& c, std::ostream* os)
{
    *os << c.name;
}

// The row's name becomes the end of the test name, as in
// AllStores/Store.ReloadKeepsUnwrittenChanges/client_data, so names in kStores must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllStores, Store, ::testing::ValuesIn(kStores),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

} // namespace
