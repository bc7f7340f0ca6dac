// The wired remote's overlays end to end: hx700_server starts
// hx700_remote_client, remote_sim plays the remotes and shows the display,
// the server's answers are watched on the bus.

#include "tests/project/client/remote/remote_unit_fixture.h"
#include "tests/support/mountd_fixture.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"
#include "tests/support/unit_root.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class ScreensUnit : public remote_test::RemoteUnitFixture { };

TEST_F(ScreensUnit, VolumeMuteMenuAndSubLimitThroughTheServer)
{
    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok()) << bus.log();
    test::MountdSim mountd(root);
    // The power manager: ignition on, so the unit powers up.
    test::Program pman(root, "sim/pman_sim", { "--root", root.path() });
    ASSERT_TRUE(test::wait_until([&] {
        struct stat st;
        return stat(root.at("dev/pman").c_str(), &st) == 0;
    })) << pman.output();
    test::Program sim(root, "sim/remote_sim", { "--no-stdin", "--log", root.at("remote_sim.hex") });
    ASSERT_TRUE(test::wait_until([&] {
        struct stat st;
        return stat(root.at("dev/ttyAMA0.ctl").c_str(), &st) == 0;
    }));
    // The audio processors, which a source switch drives.
    test::Program chips(root, "sim/i2c_sim", { "--root", root.path() });
    ASSERT_TRUE(test::wait_until([&] {
        struct stat st;
        return stat(root.at("dev/i2c-1.ctl").c_str(), &st) == 0;
    })) << chips.output();
    test::Program server(root, "project/server/hx700_server");
    ASSERT_TRUE(bus.wait_for_server()) << server.output();
    test::TovbusPeer watcher; // sees every server message

    // The current source's name on the display once the burst is in.
    ASSERT_TRUE(shows("power=on top=\"      FM\"", 20000)) << ctl("show") << server.output();

    // Remote 1's first volume key raises the zone screen; the next changes zone 1.
    EXPECT_EQ(ctl("key 1 5"), "ok key 1 5");
    EXPECT_TRUE(shows("top=\"    VOLUME\" bottom=\"\\*Z1 08  Z2 08\"")) << ctl("show");
    EXPECT_EQ(ctl("key 1 5"), "ok key 1 5");
    EXPECT_TRUE(watcher.receive_until({ 0x18, 0x80, 0x01, 0x09 }, 5000));
    EXPECT_TRUE(shows("bottom=\" Z1 08 \\*Z2 09\"")) << ctl("show");

    // Mute, from the remote and from the bus; power off unmutes first.
    EXPECT_EQ(ctl("key 1 3"), "ok key 1 3");
    EXPECT_TRUE(shows("top=\"     MUTE\" bottom=\"      ON\"")) << ctl("show");
    EXPECT_EQ(ctl("key 1 3"), "ok key 1 3");
    EXPECT_TRUE(watcher.receive_until({ 0x09, 0x80, 0x02 }, 5000));
    ASSERT_EQ(tovctl({ "send", "CLIENT_SET_MUTE", "1" }), 0);
    EXPECT_TRUE(shows("top=\"     MUTE\" bottom=\"      ON\"")) << ctl("show");
    EXPECT_EQ(ctl("key 1 4"), "ok key 1 4");
    EXPECT_TRUE(watcher.receive_until({ 0x09, 0x80, 0x02 }, 5000));
    EXPECT_TRUE(watcher.receive_until({ 0x05, 0x80, 0x02 }, 5000));
    EXPECT_TRUE(shows("power=off")) << ctl("show");
    ASSERT_EQ(tovctl({ "send", "CLIENT_SET_POWER_STATE", "1" }), 0);
    EXPECT_TRUE(shows("power=on top=\"      FM\"")) << ctl("show");

    // The menu: the server's items, then the remote's own; the
    // subwoofer-limit screen sets the server's limit.
    EXPECT_EQ(ctl("key 1 13"), "ok key 1 13");
    EXPECT_TRUE(shows("top=\"     MENU\" bottom=\"..+\"")) << ctl("show");
    bool found = false;
    for (int i = 0; i < 40 && !found; ++i) {
        ctl("key 1 5");
        found = shows("bottom=\"  SUB LIMIT\"", 300);
    }
    ASSERT_TRUE(found) << ctl("show");
    EXPECT_EQ(ctl("key 1 7"), "ok key 1 7");
    EXPECT_TRUE(shows("top=\"  SUB LIMIT\" bottom=\" *[0-9]+\"")) << ctl("show");
    // Down one step from the server's limit (up would stop at 24).
    EXPECT_EQ(ctl("key 1 6"), "ok key 1 6");
    Bytes p;
    bool limit = false;
    for (int i = 0; i < 50 && !limit && watcher.receive(&p, 2000); ++i)
        limit = p.size() == 4 && p[0] == 0x15 && p[1] == 0x80;
    EXPECT_TRUE(limit) << ctl("show");
    EXPECT_TRUE(server.running());
}

} // namespace
