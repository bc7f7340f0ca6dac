// The tuner driver's threads against the simulated tuner, on the real clock:
// the RDS thread's text and its life over band changes, and the reset
// signal arriving in bursts while the driver polls, reads RDS and serves
// requests. Run under ASan and TSan too.

#include "drivers/linux_hx700/hx700_tuner_driver.h"
#include "os/except.h"
#include "os/os.h"
#include "tests/drivers/linux_hx700/tuner_sim_process.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Threads of this process with the given name.
int threads_named(const std::string& name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = test::read_file(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            ++n;
    }
    closedir(d);
    return n;
}

class TunerThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }

    void SetUp() override { ASSERT_TRUE(sim.ok()) << sim.output(); }
    void TearDown() override
    {
        os::global_lock_guard lock;
        driver.reset();
    }

    void Make(int hz, TunerDriver::Band band)
    {
        os::global_lock_guard lock;
        driver.reset(Hx700TunerDriver::Create(hz, TunerDriver::RegionEurope, band));
        ASSERT_TRUE(driver);
        driver->SetupCallback(OnEvent, this);
        driver->Activate();
    }
    // Called with the global lock held (every path of the driver takes it).
    static void OnEvent(uint32_t bits, void* context)
    {
        TunerThreadTest* t = static_cast<TunerThreadTest*>(context);
        if (bits & TunerDriver::kEventRdsOrRegion)
            t->texts.push_back(t->driver ? t->driver->GetRdsText() : "");
        if (bits & TunerDriver::kEventReset)
            ++t->resets;
    }
    std::vector<std::string> Texts()
    {
        os::global_lock_guard lock;
        return texts;
    }
    int Resets()
    {
        os::global_lock_guard lock;
        return resets;
    }
    size_t ReadsSoFar(std::string* log)
    {
        *log += " " + sim.requests();
        return test::count_of(*log, "read_rds");
    }

    test::TempRoot root;
    test::TunerSimProcess sim { root };
    std::unique_ptr<Hx700TunerDriver> driver;
    std::vector<std::string> texts;
    int resets = 0;
};

TEST_F(TunerThreadTest, RdsTextIsReportedOncePerChange)
{
    struct Step {
        const char* station; // the control command for 98100
        const char* quality; // then this quality, when given
        std::string text; // what the driver then holds
    };
    const Step steps[] = {
        { "station 98100 50 ROCK5", nullptr, "ROCK5" }, { "station 98100 50 EIGHTCHR", nullptr, "EIGHTCHR" },
        { "station 98100 50 TWELVECHARSX", nullptr, "TWELVECH" },
        { "station 98100 50 QUALITY1", "quality 98100 1000", "QUALITY1" },
        { "station 98100 50 QUALITY1", "quality 98100 1001", "" },
        { "station 98100 50 AGAIN", nullptr, "AGAIN" },
        { "station 98100 50", nullptr, "" }, // a block of length 0
    };
    Make(98100000, TunerDriver::BandFM);
    std::string log;
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.station);
        ASSERT_EQ(sim.control(s.station).substr(0, 2), "ok");
        if (s.quality) {
            ASSERT_EQ(sim.control(s.quality), "ok");
        }
        expected.push_back(s.text);
        ASSERT_TRUE(test::wait_until([&] { return Texts() == expected; }))
            << ::testing::PrintToString(Texts());
        // Several more blocks with the same text add no report.
        size_t reads = ReadsSoFar(&log);
        ASSERT_TRUE(test::wait_until([&] { return ReadsSoFar(&log) >= reads + 3; }));
        EXPECT_EQ(Texts(), expected);
    }
}

TEST_F(TunerThreadTest, BandChangesKeepOneRdsThreadAlsoMidRead)
{
    ASSERT_EQ(sim.control("station 98100 50 STATION1").substr(0, 2), "ok");
    Make(98100000, TunerDriver::BandFM);
    ASSERT_TRUE(test::wait_until([&] { return !Texts().empty(); }));
    ASSERT_TRUE(test::wait_until([] { return threads_named("RDS") == 1; }));

    // To AM: the thread ends after its current read.
    {
        os::global_lock_guard lock;
        driver->SetBand(TunerDriver::BandAM, 1000000);
    }
    EXPECT_TRUE(test::wait_until([] { return threads_named("RDS") == 0; }));

    // FM, AM, FM in a row, faster than one read: still one thread, and it reports.
    for (int round = 0; round < 5; ++round) {
        os::global_lock_guard lock;
        driver->SetBand(TunerDriver::BandFM, 98100000);
        driver->SetBand(TunerDriver::BandAM, 1000000);
        driver->SetBand(TunerDriver::BandFM, 98100000);
        EXPECT_LE(threads_named("RDS"), 2) << "a stale thread may still be inside its read";
    }
    ASSERT_TRUE(test::wait_until([] { return threads_named("RDS") == 1; }));
    {
        os::global_lock_guard lock;
        texts.clear();
    }
    ASSERT_EQ(sim.control("station 98100 50 STATION2").substr(0, 2), "ok");
    ASSERT_TRUE(test::wait_until([&] { return Texts() == std::vector<std::string>({ "STATION2" }); }))
        << ::testing::PrintToString(Texts());
    EXPECT_EQ(threads_named("RDS"), 1);
}

// Bursts of the reset signal while the timers poll, the RDS thread reads and
// another thread keeps sending requests: each burst gives at least one reset
// report, handled under the global lock on the reset thread.
void reset_bursts(TunerThreadTest* t, test::TunerSimProcess& sim, std::unique_ptr<Hx700TunerDriver>& driver,
    int& resets_seen, const std::function<int()>& resets)
{
    std::atomic<bool> stop { false };
    std::thread requester([&] {
        uint32_t hz = 98100000;
        while (!stop) {
            os::global_lock_guard lock;
            driver->SetFrequency(hz);
            hz = hz == 98100000 ? 98300000 : 98100000;
            (void)driver->GetRdsText();
        }
    });
    for (int burst = 0; burst < 5; ++burst) {
        SCOPED_TRACE(burst);
        int before = resets();
        for (int i = 0; i < 20; ++i)
            kill(getpid(), tda7705::RESET_SIGNAL);
        if (burst % 2) {
            EXPECT_EQ(sim.control("reset").substr(0, 2), "ok");
        }
        ASSERT_TRUE(test::wait_until([&] { return resets() > before; }));
        os::global_lock_guard lock;
        EXPECT_FALSE(driver->IsActive());
        driver->SetAlignment(TunerDriver::kAlignReinitialise, nullptr, 0);
        driver->Activate();
    }
    stop = true;
    requester.join();
    (void)t;
    resets_seen = resets();
}

TEST_F(TunerThreadTest, ResetBurstsOnFmWhilePollingReadingAndServing)
{
    ASSERT_EQ(sim.control("station 98100 50 STATION1").substr(0, 2), "ok");
    Make(98100000, TunerDriver::BandFM);
    int seen = 0;
    reset_bursts(this, sim, driver, seen, [this] { return Resets(); });
    EXPECT_GE(seen, 5);
}

TEST_F(TunerThreadTest, ResetOnAmBeforeAnyFmUseIsSeen)
{
    Make(1000000, TunerDriver::BandAM);
    EXPECT_EQ(threads_named("RDS"), 0);
    int seen = 0;
    reset_bursts(this, sim, driver, seen, [this] { return Resets(); });
    EXPECT_GE(seen, 5);
}

// A stand-in that stops answering fails the request within two seconds
// instead of holding the caller; once it answers again, so does the driver.
TEST_F(TunerThreadTest, AStalledTunerFailsTheRequestInsteadOfHanging)
{
    Make(98100000, TunerDriver::BandAM);
    uint8_t word[4];
    ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
    const unsigned long long start = test::now_ms();
    {
        os::global_lock_guard lock;
        EXPECT_FALSE(driver->GetAlignment(TunerDriver::kAlignReadMeasurement, word, sizeof word));
    }
    EXPECT_LT(test::now_ms() - start, 4000u);
    ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
    os::global_lock_guard lock;
    EXPECT_TRUE(driver->GetAlignment(TunerDriver::kAlignReadMeasurement, word, sizeof word));
}

} // namespace
