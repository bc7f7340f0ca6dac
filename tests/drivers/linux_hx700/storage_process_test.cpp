// Settings stores used by real processes: a writer killed at random
// instants, and two processes changing one store at the same time.
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "drivers/linux_hx700/settings_file.h"
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kIds = 20;

void be32(uint32_t v, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// The server data store with ids 1 .. kIds holding 0.
void create_store()
{
    Hx700StorageDriver s(true, false);
    s.LockForLoading();
    char name[] = "generation";
    uint8_t zero[4] = {};
    for (uint32_t id = 1; id <= kIds; ++id)
        s.AddSetting(id, 4, zero, name);
    s.SetNotVirgin();
}

// Empty when the file is one complete version: the store's exact size,
// ids 1 .. kIds all holding the same generation, everything else zero.
std::string check_file(const std::string& path, uint32_t* generation)
{
    std::string bytes = test::read_file(path);
    if (bytes.size() != 170 * settings_file::kRecordSize)
        return "size " + std::to_string(bytes.size());
    const uint8_t* image = reinterpret_cast<const uint8_t*>(bytes.data());
    for (uint32_t i = 0; i < 170; ++i) {
        settings_file::Record r = settings_file::decode_record(image + i * settings_file::kRecordSize);
        bool want = i >= 1 && i <= kIds;
        if (settings_file::is_used(r, i) != want)
            return "record " + std::to_string(i) + " used=" + std::to_string(!want);
        if (!want)
            continue;
        uint32_t v = settings_file::value_of(r);
        if (i == 1)
            *generation = v;
        else if (v != *generation)
            return "mixed generations " + std::to_string(*generation) + " and " + std::to_string(v);
    }
    return "";
}

bool wait_readable(int fd, int timeout_ms)
{
    pollfd p { fd, POLLIN, 0 };
    return poll(&p, 1, timeout_ms) == 1;
}

TEST(StoreProcesses, WriterKilledAtAnyInstantLeavesACompleteFile)
{
    test::TempRoot root;
    create_store();
    std::string path = root.at("ufs/staticData.server.data");
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    uint32_t last_generation = 0;
    int newer = 0; // kills after a further complete write of the round
    int first_only = 0; // kills before the round's second write completed
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        uint32_t start = last_generation + 1;
        test::ChildResult r = test::run_in_child(
            [&] {
                close(ready[0]);
                Hx700StorageDriver s(true, false);
                uint8_t v[4];
                for (uint32_t g = start;; ++g) {
                    be32(g, v);
                    for (uint32_t id = 1; id <= kIds; ++id)
                        s.Write(id, v, 4);
                    Hx700CheckData(&s);
                    // The kill comes after the first complete write, at a
                    // random instant of the ones that follow.
                    if (g == start && write(ready[1], "r", 1) != 1)
                        _exit(1);
                }
            },
            10000,
            [&](pid_t pid) {
                close(ready[1]);
                // The instant of the kill is what is random here; nothing
                // waits on it.
                if (wait_readable(ready[0], 5000)) {
                    timespec d { 0, delay_us(random) * 1000L };
                    nanosleep(&d, nullptr);
                }
                kill(pid, SIGKILL);
            });
        close(ready[0]);
        ASSERT_FALSE(r.exited) << r.output;
        ASSERT_EQ(r.signal, SIGKILL);
        uint32_t generation = 0;
        std::string fault = check_file(path, &generation);
        ASSERT_EQ(fault, "") << "round " << round;
        // A write that completed is never lost by a later one cut short.
        ASSERT_GE(generation, start) << "round " << round;
        if (generation > start)
            ++newer;
        else
            ++first_only;
        if (generation != 0)
            last_generation = generation;
    }
    // The kills met the writer at different points: some inside the write
    // that followed the first, some after further complete writes.
    EXPECT_GT(newer, 0);
    EXPECT_GT(first_only, 0);
    printf("%d of 200 kills came after a further complete write, %d before; last generation %u\n", newer,
        first_only, last_generation);
}

TEST(StoreProcesses, TwoProcessesWritingInTheSameSecondBothPersist)
{
    test::TempRoot root;
    {
        Hx700StorageDriver s(false, false);
        s.LockForLoading();
        char name[] = "x";
        uint8_t zero = 0;
        s.AddSetting(1, 1, &zero, name);
        s.AddSetting(2, 1, &zero, name);
        s.SetNotVirgin();
    }
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // Both load the store and change their setting in memory; only then
    // do both flush, so the second flush finds a file it has not seen.
    auto writer = [&](uint32_t id) {
        return test::run_in_child([&, id] {
            Hx700StorageDriver s(false, false);
            uint8_t v = static_cast<uint8_t>(10 * id);
            s.Write(id, &v, 1);
            char c;
            if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(1);
            Hx700CheckData(&s);
        });
    };
    test::ChildResult r1, r2;
    std::thread t1([&] { r1 = writer(1); });
    std::thread t2([&] { r2 = writer(2); });
    char c;
    bool both_ready = wait_readable(ready[0], 5000) && read(ready[0], &c, 1) == 1
        && wait_readable(ready[0], 5000) && read(ready[0], &c, 1) == 1;
    EXPECT_EQ(write(go[1], "gg", 2), 2);
    t1.join();
    t2.join();
    for (int fd : { ready[0], ready[1], go[0], go[1] })
        close(fd);
    ASSERT_TRUE(both_ready);
    ASSERT_TRUE(r1.exited && r1.status == 0) << r1.output;
    ASSERT_TRUE(r2.exited && r2.status == 0) << r2.output;

    Hx700StorageDriver s(false, false);
    uint8_t v = 0;
    EXPECT_EQ(s.Read(1, &v, 1, false), 1);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(s.Read(2, &v, 1, false), 1);
    EXPECT_EQ(v, 20);
}

} // namespace
