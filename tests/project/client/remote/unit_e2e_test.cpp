// The unit end to end: hx700_server starts hx700_remote_client, which shows
// the server's state on the remotes of remote_sim; keys on the remotes and
// requests from tovctl go through the server and come back on the display.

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

class RemoteUnit : public remote_test::RemoteUnitFixture { };

TEST_F(RemoteUnit, SourcesKeysLanguageMuteAndPowerThroughTheServer)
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

    // A USB medium, so that the USB source can play; the server takes it
    // once the media-mount daemon has reported it.
    root.mkdir("media/STICK");
    EXPECT_TRUE(test::wait_until(
        [&] {
            tovctl({ "send", "CLIENT_SET_SOURCE", "4" });
            return shows("top=\"     USB\"", 300);
        },
        10000))
        << ctl("show");

    // The source key: the client asks for source 5, the server switches.
    EXPECT_EQ(ctl("key 0 14"), "ok key 0 14");
    EXPECT_TRUE(watcher.receive_until({ 0x06, 0x80, 0x05, 0x04 }, 5000));
    EXPECT_TRUE(shows("top=\"     AUX\"")) << ctl("show");

    // Muted: the overlay; the language from the server's setting: German.
    ASSERT_EQ(tovctl({ "send", "CLIENT_SET_MUTE", "1" }), 0);
    EXPECT_TRUE(shows("top=\"     MUTE\"")) << ctl("show");
    ASSERT_EQ(tovctl({ "send", "CLIENT_SET_SETTING", "200017", "u32:1" }), 0);
    EXPECT_TRUE(shows("top=\"    STUMM\"")) << ctl("show");
    ASSERT_EQ(tovctl({ "send", "CLIENT_SET_MUTE", "2" }), 0);
    EXPECT_TRUE(shows("top=\"     AUX\"")) << ctl("show");

    // The power key: off (0xA6); on again: woken (0xA8) before the text.
    std::string before = ctl("counters");
    EXPECT_EQ(ctl("key 0 4"), "ok key 0 4");
    EXPECT_TRUE(shows("power=off")) << ctl("show");
    ASSERT_EQ(tovctl({ "send", "CLIENT_SET_POWER_STATE", "1" }), 0);
    EXPECT_TRUE(shows("power=on top=\"     AUX\"")) << ctl("show");
    std::string log = test::read_file(root.at("remote_sim.hex"));
    size_t off = log.rfind("rx FF 00 20 02 A6 39");
    size_t wake = log.find("rx FF 00 20 02 A8 37", off);
    size_t text = log.find("rx FF 00 20", wake + 1);
    EXPECT_NE(off, std::string::npos);
    EXPECT_NE(wake, std::string::npos);
    EXPECT_NE(text, std::string::npos);
    EXPECT_TRUE(server.running());
}

} // namespace
