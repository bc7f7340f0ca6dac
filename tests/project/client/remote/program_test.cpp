// hx700_remote_client end to end without the real server: tovbusd with a
// scripted server on the bus, remote_sim on the serial line. The start-up
// requests in their order, the burst brought onto the display, keys turned
// into requests, the language and the mute overlay, power off and on; and
// the program's failures (no serial port, no bus).

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* kSxaConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<model_name name="sys_config_remote">
  <element title="sys_config_remote" isroot="true">
    <element title="StartSxaClient">
      <stringprop configtype="bool"/>
      <boolprop value="true"/>
    </element>
  </element>
</model_name>
)";

class RemoteProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.mkdir("usr/hx700xmls");
        root.mkdir("dev");
        for (const char* f :
            { "base_remote_model.xml", "FmPresetsModel.xml", "AmPresetsModel.xml", "languages.xml" })
            test::write_file(root.at(std::string("usr/hx700xmls/") + f),
                test::read_file(test::source_path(std::string("data/usr/hx700xmls/") + f)));
        test::write_file(root.at("sys_config_remote"),
            test::read_file(test::source_path("data/config/standard/sys_config_remote")));
    }
    // The client data store as the unit's main client leaves it.
    void write_store()
    {
        Hx700StorageDriver store(false);
        store.LockForLoading();
        uint8_t zero[4] = {};
        char name[] = "activepresets";
        store.AddSetting(1, 4, zero, name);
        store.SetNotVirgin();
    }
    void start_sim()
    {
        sim.reset(
            new test::Program(root, "sim/remote_sim", { "--no-stdin", "--log", root.at("remote.log") }));
        ASSERT_TRUE(test::wait_until([&] {
            struct stat st;
            return stat(root.at("dev/ttyAMA0.ctl").c_str(), &st) == 0;
        })) << sim->output();
    }
    std::string ctl(const std::string& line, unsigned int timeout_ms = 3000)
    {
        return test::control_line(root.at("dev/ttyAMA0.ctl"), line, timeout_ms);
    }
    // Waits until the display matches pattern.
    bool shows(const std::string& pattern, unsigned int ms = 3000)
    {
        return ctl("wait " + pattern + " " + std::to_string(ms), ms + 1000).rfind("ok", 0) == 0;
    }

    test::TempRoot root;
    std::unique_ptr<test::Program> sim;
};

TEST_F(RemoteProgram, StartUpBurstKeysLanguageMuteAndPower)
{
    write_store();
    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok()) << bus.log();
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    ASSERT_TRUE(server.connected());
    start_sim();
    test::Program client(root, "project/client/remote/hx700_remote_client");

    // The language setting (asked for while the root is built), then the
    // version and the start-up burst once the program runs.
    Bytes p;
    ASSERT_TRUE(server.receive(&p)) << client.output();
    EXPECT_EQ(p, (Bytes { 0x4B, 0x00, 0x51, 0x0D, 0x03, 0x00 }));
    // The menu screen asks for its menu id, with a seed of 0..127.
    ASSERT_TRUE(server.receive(&p));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], 0x32);
    EXPECT_LT(p[2], 0x80);
    ASSERT_TRUE(server.receive(&p));
    EXPECT_EQ(p, (Bytes { 0x01, 0x00 }));
    ASSERT_TRUE(server.receive(&p));
    EXPECT_EQ(p, (Bytes { 0x1A, 0x00 }));
    EXPECT_TRUE(test::wait_until(
        [&] { return client.output().find("Server:: Main software running remote") != std::string::npos; }));
    EXPECT_EQ(client.output().find("No client settings"), std::string::npos);

    // The burst: power on, two sources, the current one.
    server.send({ 0x05, 0x80, 0x01 });
    server.send({ 0x07, 0x80, 0x02 });
    ASSERT_TRUE(server.receive_until({ 0x08, 0x00, 0x00 }));
    ASSERT_TRUE(server.receive_until({ 0x08, 0x00, 0x01 }));
    server.send({ 0x08, 0x80, 0x00, 0x02, 0x03, 'F', 'M', 0x00 });
    server.send({ 0x08, 0x80, 0x01, 0x04, 0x04, 'A', 'U', 'X', 0x00 });
    server.send({ 0x06, 0x80, 0x00, 0x02 });
    EXPECT_TRUE(shows("power=on.top=\"      FM\"")) << ctl("show");

    // The source key: CLIENT_SET_SOURCE 1; the screen changes when the server confirms.
    EXPECT_EQ(ctl("key 0 14"), "ok key 0 14");
    ASSERT_TRUE(server.receive_until({ 0x06, 0x00, 0x01 }));
    server.send({ 0x06, 0x80, 0x01, 0x04 });
    EXPECT_TRUE(shows("top=\"     AUX\"")) << ctl("show");

    // Muted: the mute overlay; German: its text redrawn in German.
    server.send({ 0x09, 0x80, 0x01 });
    EXPECT_TRUE(shows("top=\"     MUTE\"")) << ctl("show");
    server.send({ 0x4B, 0x80, 0x51, 0x0D, 0x03, 0x00, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00 });
    EXPECT_TRUE(shows("top=\"    STUMM\"")) << ctl("show");
    server.send({ 0x09, 0x80, 0x02 });
    EXPECT_TRUE(shows("top=\"     AUX\"")) << ctl("show");

    // The power key sends CLIENT_SET_POWER_STATE 2; the server's answer turns the display off.
    EXPECT_EQ(ctl("key 0 4"), "ok key 0 4");
    ASSERT_TRUE(server.receive_until({ 0x05, 0x00, 0x02 }));
    server.send({ 0x05, 0x80, 0x02 });
    EXPECT_TRUE(shows("power=off")) << ctl("show");
    // On again: woken, then the source screen.
    server.send({ 0x05, 0x80, 0x01 });
    EXPECT_TRUE(shows("power=on.top=\"     AUX\"")) << ctl("show");
    EXPECT_TRUE(client.running());
}

TEST_F(RemoteProgram, SxaEditionAsksNoVersionAndDoesNotWaitForTheStore)
{
    test::write_file(root.at("sys_config_remote"), kSxaConfig);
    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok()) << bus.log();
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    start_sim();
    unsigned long long start = test::now_ms();
    test::Program client(root, "project/client/remote/hx700_remote_client");
    Bytes p;
    ASSERT_TRUE(server.receive(&p));
    EXPECT_EQ(p, (Bytes { 0x4B, 0x00, 0x51, 0x0D, 0x03, 0x00 }));
    ASSERT_TRUE(server.receive(&p));
    EXPECT_EQ(p[0], 0x32); // the menu id
    ASSERT_TRUE(server.receive(&p));
    EXPECT_EQ(p, (Bytes { 0x1A, 0x00 })); // no CLIENT_GET_SW_VERSION
    EXPECT_LT(test::now_ms() - start, 3000u);
}

TEST_F(RemoteProgram, FailuresOfItsSurroundings)
{
    write_store();
    // No serial port at "dev/ttyAMA0": the link cannot open it.
    {
        test::Program client(root, "project/client/remote/hx700_remote_client");
        EXPECT_EQ(client.wait_exit(5000), 3);
        EXPECT_NE(
            client.output().find("EXCEPTION: 03 occurred at:\n\nvoid remote_comm_engine::construct():190"),
            std::string::npos)
            << client.output();
    }
    // No bus: no buffers, every request refused, the program keeps running.
    start_sim();
    test::Program client(root, "project/client/remote/hx700_remote_client");
    EXPECT_TRUE(test::wait_until([&] {
        return client.output().find("Server:: Main software running remote") != std::string::npos;
    })) << client.output();
    EXPECT_EQ(client.wait_exit(300), -1);
    EXPECT_TRUE(client.running());
}

} // namespace
