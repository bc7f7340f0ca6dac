// The tuner driver against the simulated tuner, its timers on a fake clock.
// os::start() is never called here, so the RDS and reset threads never run:
// everything seen comes from polling and from the operations
// (tuner_driver_thread_test.cpp covers the threads).

#include "drivers/linux_hx700/hx700_tuner_driver.h"
#include "lib/base/byte_order.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/except.h"
#include "tests/drivers/linux_hx700/tuner_sim_process.h"
#include "tests/support/test_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The fake time in milliseconds. Advance() moves it forward and no test sets it back, because the
// timer manager that reads it is shared by all tests in the program.
uint32_t g_now = 100000;
uint32_t fake_clock()
{
    return g_now;
}

timed_callback_manager* manager()
{
    // The static initialiser sets the fake clock once, on the first call. Tests call manager()
    // before they create a driver, so no driver timer is measured against real time.
    static timed_callback_manager* mgr = [] {
        timed_callback_manager* m = singleton<timed_callback_manager>::instance();
        m->set_clock(fake_clock);
        return m;
    }();
    return mgr;
}

class TunerDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager();
        ASSERT_TRUE(sim.ok()) << sim.output();
    }
    void TearDown() override
    {
        // The driver is destroyed here, under the global lock and while the simulator still runs.
        // Left to the member's destructor, it would go without the lock.
        os::global_lock_guard lock;
        driver.reset();
    }

    void Make(int hz, TunerDriver::Region region, TunerDriver::Band band)
    {
        os::global_lock_guard lock;
        // The old driver has to go first. In the next line alone, Create() would run before
        // reset() deleted the old one, and two drivers would have the tuner open at the same time.
        // Tests that call Make() in a loop depend on this.
        driver.reset();
        driver.reset(Hx700TunerDriver::Create(hz, region, band));
        ASSERT_TRUE(driver);
        driver->SetupCallback(OnEvent, this);
    }
    // The driver passes back the context given to SetupCallback(), which is the fixture, so
    // reports are collected in the order they arrive.
    static void OnEvent(uint32_t bits, void* context)
    {
        static_cast<TunerDriverTest*>(context)->events.push_back(bits);
    }

    // Moves the fake clock on and runs the timers that came due.
    void Advance(uint32_t ms)
    {
        // Time moves in steps of at most 50 ms, with run_due() after each, so a 100 ms timer gets
        // its three turns in 300 ms instead of one late turn. Advance(120) steps 50, 50 and 20,
        // and Advance(0) runs nothing.
        for (uint32_t step = 0; step < ms; step += 50) {
            g_now += ms - step < 50 ? ms - step : 50;
            manager()->run_due();
        }
    }
    std::vector<uint32_t> TakeEvents()
    {
        std::vector<uint32_t> e;
        // The swap empties the list, so each call returns just the reports since the previous one.
        e.swap(events);
        return e;
    }

    // The order of the members matters: sim is built inside root, and destruction runs in reverse,
    // so the simulator goes before its directory.
    test::TempRoot root;
    test::TunerSimProcess sim { root };
    std::unique_ptr<Hx700TunerDriver> driver;
    std::vector<uint32_t> events;
};

TEST(TunerDriverOpen, NothingAtThePathOrAPlainFileGivesNoDriver)
{
    manager();
    test::TempRoot root;
    root.mkdir("dev");
    // The directory exists but holds no tuner. Create() answers with null here and for the plain
    // file below, so callers must check the result.
    EXPECT_EQ(Hx700TunerDriver::Create(98100000, TunerDriver::RegionUSA, TunerDriver::BandFM), nullptr);
    test::write_file(root.at("dev/tda7705"), "not a device");
    EXPECT_EQ(Hx700TunerDriver::Create(98100000, TunerDriver::RegionUSA, TunerDriver::BandFM), nullptr);
}

TEST_F(TunerDriverTest, ConstructionInitialisesReadsTheStatusAndRegistersForResets)
{
    Make(98100000, TunerDriver::RegionEurope, TunerDriver::BandFM);
    // Reading the requests also empties the simulator's list. Later checks therefore see only what
    // was sent since the last call, and a bare sim.requests() is used to discard what came before.
    EXPECT_EQ(sim.requests(), "init status register");
    // The simulator speaks kHz while the driver's interface speaks Hz, hence 98100 here and
    // 98100000 below.
    EXPECT_EQ(sim.control("status"), "ok freq=98100 band=1 region=1 level=0 scanning=0");
    EXPECT_EQ(driver->GetFrequency(), 98100000u);
    EXPECT_EQ(driver->GetBand(), TunerDriver::BandFM);
    EXPECT_EQ(driver->GetRegion(), TunerDriver::RegionEurope);
    EXPECT_EQ(driver->GetMinFreq(), 87500000u);
    EXPECT_EQ(driver->GetMaxFreq(), 108000000u);
    EXPECT_EQ(driver->GetStep(), 50000u);
    // Timers are not started by construction.
    Advance(2000);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(sim.requests(), "");
}

TEST_F(TunerDriverTest, PollingReportsWhatChangedAndOnceASecondWithoutChange)
{
    sim.control("station 98100 50");
    sim.control("station 98300 50");
    Make(98100000, TunerDriver::RegionEurope, TunerDriver::BandFM);
    test::StderrCapture err;

    enum class Act { None, Level, Tune, FailStatus, Deactivate };
    struct Step {
        const char* what;
        Act act;
        uint32_t advance;
        std::vector<uint32_t> events;
    };
    // The steps build on one another and must stay in this order. After the first report, polls at
    // 300, 600 and 900 ms find nothing new and stay silent. The one at 1200 ms is the first past a
    // second and reports 0, meaning no change.
    const Step steps[] = {
        { "first poll: a second has passed since the last report", Act::None, 300, { 0 } },
        { "unchanged", Act::None, 300, {} },
        { "unchanged", Act::None, 300, {} },
        { "unchanged", Act::None, 300, {} },
        { "unchanged for more than a second", Act::None, 300, { 0 } },
        { "signal level", Act::Level, 300, { 4 } },
        { "frequency, polled at once by SetFrequency", Act::Tune, 0, { 1 } },
        { "a failed status read reports nothing", Act::FailStatus, 300, {} },
        { "inactive: no polling at all", Act::Deactivate, 3000, {} },
    };
    {
        os::global_lock_guard lock;
        driver->Activate();
    }
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        {
            // The lock covers the operation alone and is released before Advance() runs the
            // timers.
            os::global_lock_guard lock;
            switch (s.act) {
            case Act::None:
                break;
            case Act::Level:
                ASSERT_EQ(sim.control("station 98100 70"), "ok station 98100");
                // The second station is raised together with the first, so the later tuning to it
                // changes the frequency but not the level. It then reports 1 and not 1 | 4.
                ASSERT_EQ(sim.control("station 98300 70"), "ok station 98300");
                break;
            case Act::Tune:
                EXPECT_TRUE(driver->SetFrequency(98300000));
                break;
            case Act::FailStatus:
                ASSERT_EQ(sim.control("fail status"), "ok");
                break;
            case Act::Deactivate:
                driver->Deactivate();
                break;
            }
        }
        Advance(s.advance);
        EXPECT_EQ(TakeEvents(), s.events);
    }
    EXPECT_TRUE(err.contains("Error:: Error getting TDA7705_GET_STATUS"));
    // The failed status read left the values of the last good poll in place.
    EXPECT_EQ(driver->GetSignalLevel(), 70);
    EXPECT_EQ(driver->GetFrequency(), 98300000u);
}

TEST_F(TunerDriverTest, AnEndingSeekReportsBitTwoAndPollingGoesBackTo300Ms)
{
    sim.control("station 98100 50");
    Make(98100000, TunerDriver::RegionEurope, TunerDriver::BandFM);
    {
        os::global_lock_guard lock;
        driver->Activate();
    }
    // Takes the first poll's report and requests out of the way, so everything below comes from
    // the seek.
    Advance(300);
    TakeEvents();
    sim.requests();

    {
        os::global_lock_guard lock;
        driver->ScanForward();
    }
    EXPECT_EQ(sim.requests(), "seek_up");
    Advance(100);
    // The start of a seek has no bit of its own. The changed flag triggers a report at once,
    // without waiting for the second to pass, but its value is 0.
    EXPECT_EQ(TakeEvents(), std::vector<uint32_t>({ 0 })); // the scanning flag changed
    EXPECT_TRUE(driver->IsScanning());
    Advance(200);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(sim.requests(), "status status status") << "the scan timer polls every 100 ms";

    // The only station: the sweep comes back to it, so only the seek's end is new.
    ASSERT_EQ(sim.control("finish"), "ok freq=98100");
    // The frequency is 98100 as before, so bit 1 must stay clear and only 2 is reported.
    Advance(100);
    EXPECT_EQ(TakeEvents(), std::vector<uint32_t>({ 2 }));
    EXPECT_FALSE(driver->IsScanning());
    sim.requests();
    // A scan timer still running would have polled twice in these 200 ms. Silence now and one poll
    // after 300 ms show that it stopped and the slower timer took over.
    Advance(200);
    EXPECT_EQ(sim.requests(), "");
    Advance(100);
    EXPECT_EQ(sim.requests(), "status") << "back on the 300 ms timer";

    // To another station: frequency and the seek's end together.
    sim.control("station 97000 50");
    {
        os::global_lock_guard lock;
        driver->ScanBackward();
    }
    Advance(100);
    TakeEvents();
    ASSERT_EQ(sim.control("finish"), "ok freq=97000");
    Advance(100);
    // Both changes are found by the same poll, so they arrive as one report of 3, not as two.
    EXPECT_EQ(TakeEvents(), std::vector<uint32_t>({ 1 | 2 }));
}

TEST_F(TunerDriverTest, EachOperationSendsItsRequests)
{
    // The band, active and powered fields describe the state prepared before op runs. Requests
    // sent while preparing are discarded, so the expected string holds those of op alone.
    struct Case {
        const char* what;
        TunerDriver::Band band;
        bool active;
        bool powered;
        std::function<void(Hx700TunerDriver&)> op;
        std::string requests;
    };
    // Alignment values are handed to the driver as four big-endian bytes.
    auto be = [](uint32_t v) {
        std::vector<uint8_t> b(4);
        put_be32(b.data(), v);
        return b;
    };
    const std::vector<Case> cases = {
        { "band while off: nothing", TunerDriver::BandFM, false, false,
            [](Hx700TunerDriver& d) { d.SetBand(TunerDriver::BandAM, 530000); }, "" },
        { "band inactive", TunerDriver::BandFM, false, true,
            [](Hx700TunerDriver& d) { d.SetBand(TunerDriver::BandAM, 530000); }, "set_band status" },
        { "band active", TunerDriver::BandAM, true, true,
            [](Hx700TunerDriver& d) { d.SetBand(TunerDriver::BandMarine, 156800000); }, "set_band status" },
        { "region", TunerDriver::BandAM, false, true,
            [](Hx700TunerDriver& d) { d.SetRegion(TunerDriver::RegionJapan); },
            "stop_rds set_region status" },
        { "frequency active", TunerDriver::BandFM, true, true,
            [](Hx700TunerDriver& d) { d.SetFrequency(99500000); }, "set_freq:99500 status" },
        { "frequency inactive", TunerDriver::BandFM, false, true,
            [](Hx700TunerDriver& d) { d.SetFrequency(99500000); }, "set_freq:99500 status" },
        { "seek up", TunerDriver::BandAM, true, true, [](Hx700TunerDriver& d) { d.ScanForward(); },
            "seek_up" },
        { "seek down", TunerDriver::BandFM, true, true, [](Hx700TunerDriver& d) { d.ScanBackward(); },
            "seek_down" },
        { "stop seek", TunerDriver::BandFM, true, true, [](Hx700TunerDriver& d) { d.StopScaning(); },
            "stop_seek status" },
        { "no seeks on marine", TunerDriver::BandMarine, true, true,
            [](Hx700TunerDriver& d) {
                // All three operations are called in one row, so an empty result proves that none
                // of them sends anything on this band.
                d.ScanForward();
                d.ScanBackward();
                d.StopScaning();
            },
            "" },
        { "power off while active", TunerDriver::BandAM, true, true,
            [](Hx700TunerDriver& d) { d.SetPowerState(TunerDriver::PowerOff); }, "stop_rds" },
        { "power on when it was on: no initialise", TunerDriver::BandAM, true, true,
            [](Hx700TunerDriver& d) { d.SetPowerState(TunerDriver::PowerOn); }, "status" },
        { "power on after off", TunerDriver::BandAM, true, false,
            [](Hx700TunerDriver& d) { d.SetPowerState(TunerDriver::PowerOn); }, "init status" },
        { "deactivate", TunerDriver::BandAM, true, true, [](Hx700TunerDriver& d) { d.Deactivate(); },
            "stop_rds" },
        { "alignment writes", TunerDriver::BandFM, false, true,
            [&](Hx700TunerDriver& d) {
                // Indexes 1, 3 and 5 each send their value with a request of their own, and index
                // 2 takes no data and sends init. Index 4 and a length of 3 are refused before
                // anything is sent, so the expected string has four requests for six calls.
                std::vector<uint8_t> v = be(7419106);
                EXPECT_TRUE(d.SetAlignment(1, v.data(), 4));
                v = be(88850);
                EXPECT_TRUE(d.SetAlignment(3, v.data(), 4));
                v = be(5);
                EXPECT_TRUE(d.SetAlignment(5, v.data(), 4));
                EXPECT_TRUE(d.SetAlignment(2, nullptr, 0));
                EXPECT_FALSE(d.SetAlignment(4, v.data(), 4));
                EXPECT_FALSE(d.SetAlignment(1, v.data(), 3));
            },
            "align_write:7419106 align_start:88850 align_write2:5 init" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each band starts from a frequency of its own: 530 kHz for AM, 98.1 MHz for FM and 156.8
        // MHz for marine.
        Make(c.band == TunerDriver::BandAM      ? 530000
                : c.band == TunerDriver::BandFM ? 98100000
                                                : 156800000,
            TunerDriver::RegionUSA, c.band);
        // Taken after Make(), which locks and unlocks by itself, and held through the preparation
        // and the operation.
        os::global_lock_guard lock;
        if (c.active)
            driver->Activate();
        // A new driver starts powered on, so only the unpowered rows need a call. Activation comes
        // first, which lets the "power on after off" row show an active driver being initialised
        // and polled again.
        if (!c.powered)
            driver->SetPowerState(TunerDriver::PowerOff);
        sim.requests();
        c.op(*driver);
        EXPECT_EQ(sim.requests(), c.requests);
    }
}

TEST_F(TunerDriverTest, BandAndRegionBlocksCarryTheTablesLimits)
{
    Make(98100000, TunerDriver::RegionUSA, TunerDriver::BandFM);
    os::global_lock_guard lock;
    driver->SetBand(TunerDriver::BandAM, 1000000);
    EXPECT_EQ(sim.control("status"), "ok freq=1000 band=2 region=0 level=0 scanning=0");
    EXPECT_EQ(driver->GetMinFreq(), 530000u);
    EXPECT_EQ(driver->GetStep(), 10000u);
    // A region change tunes the band minimum of the new region.
    driver->SetRegion(TunerDriver::RegionEurope);
    // The frequency drops to 522 although 1000 lies inside the new region's range too: a region
    // change does not keep the old tuning.
    EXPECT_EQ(sim.control("status"), "ok freq=522 band=2 region=1 level=0 scanning=0");
    EXPECT_EQ(driver->GetStep(), 9000u);
    // An unknown band goes out as none.
    driver->SetBand(static_cast<TunerDriver::Band>(7), 1000000);
    // Only the band is replaced by 0. The frequency still goes out as given.
    EXPECT_EQ(sim.control("status"), "ok freq=1000 band=0 region=1 level=0 scanning=0");
}

TEST_F(TunerDriverTest, RegionChangeReportsBitEightAtOnce)
{
    Make(98100000, TunerDriver::RegionUSA, TunerDriver::BandAM);
    os::global_lock_guard lock;
    driver->SetRegion(TunerDriver::RegionJapan);
    // No time is advanced and the driver is not even active, so the report must come from inside
    // SetRegion() and not from a poll.
    EXPECT_EQ(TakeEvents(), std::vector<uint32_t>({ 8 }));
}

TEST_F(TunerDriverTest, AFailedFrequencyKeepsPolling)
{
    sim.control("station 98100 40");
    Make(98100000, TunerDriver::RegionEurope, TunerDriver::BandFM);
    {
        os::global_lock_guard lock;
        driver->Activate();
    }
    Advance(300);
    sim.requests();
    {
        os::global_lock_guard lock;
        // Makes the simulator reject the next set_freq request.
        sim.control("fail set_freq");
        EXPECT_FALSE(driver->SetFrequency(99000000));
    }
    // A successful change is followed at once by a status request. After the rejected one there is
    // none, and the next status comes from the timer, which must have survived the failure.
    EXPECT_EQ(sim.requests(), "set_freq:99000");
    Advance(300);
    EXPECT_EQ(sim.requests(), "status");
}

TEST_F(TunerDriverTest, AlignmentMeasurementIsReadBigEndian)
{
    Make(98100000, TunerDriver::RegionEurope, TunerDriver::BandFM);
    sim.control("measure 0x00123456");
    uint8_t buf[4] = {};
    os::global_lock_guard lock;
    // Reading accepts index 0 with exactly 4 bytes. A wrong length or another index gives false,
    // as does a request that the tuner fails, tested last.
    EXPECT_FALSE(driver->GetAlignment(0, buf, 3));
    EXPECT_FALSE(driver->GetAlignment(1, buf, 4));
    ASSERT_TRUE(driver->GetAlignment(0, buf, 4));
    // The measurement arrives as the bytes 00 12 34 56, highest first, whatever the byte order of
    // the machine.
    EXPECT_EQ(get_be32(buf), 0x00123456u);
    sim.control("fail align_read");
    EXPECT_FALSE(driver->GetAlignment(0, buf, 4));
}

} // namespace
