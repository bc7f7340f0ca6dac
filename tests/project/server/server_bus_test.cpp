// The server program on the bus with its stand-ins: menu sessions of two
// clients (also through tovctl's menu walker), the media-mount daemon's
// messages, the Sxa edition's zones and "clearnvdata".

#include "tests/project/server/server_unit.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace server_test {
namespace {

using Lines = std::vector<std::string>;

Bytes Goto(uint32_t index, uint8_t action, uint8_t menuId)
{
    return Request(tov::CLIENT_GOTO_MENU, { index, action, 0, menuId });
}

// tovctl's menu walker as a second program on the bus.
std::string Walk(const test::TempRoot& root, uint8_t menuId, std::vector<std::string> steps)
{
    std::vector<std::string> args = { "menu", "--menu-id", std::to_string(menuId), "--timeout", "2000" };
    args.insert(args.end(), steps.begin(), steps.end());
    test::Program walker(root, "tools/tovctl", args);
    EXPECT_EQ(walker.wait_exit(10000), 0) << walker.output();
    return walker.output();
}

TEST(ServerBus, MenuSessionsOfTwoClients)
{
    test::TempRoot root;
    ServerUnit unit(root);
    ASSERT_TRUE(unit.Start()) << unit.Output();
    UnitClient a;
    ASSERT_TRUE(a.connected());
    // The marine source's menu, held by menu id 1.
    a.Call(Request(tov::CLIENT_SET_SOURCE, { 2 }));
    EXPECT_EQ(Walk(root, 1, { "enter", "list" }),
        "menu index=0 kind=1 top level\nitems 3\n0: Favourites (on) kind=2\n1: Marine Region (on) kind=2\n"
        "2: Channels (on) kind=2\n");
    // Another client is turned down, by tovctl and by a raw request.
    EXPECT_EQ(
        Walk(root, 2, { "list", "enter" }), "menu index=0 kind=8 refused\nmenu index=0 kind=8 refused\n");
    a.Flush(); // the answers to the walkers, which every client hears
    EXPECT_EQ(Describe(a.Call(Request(tov::CLIENT_GET_MENU_ITEM, { 0, 2, 0 })).at(0)), "8011 0 8 0 2");
    // The holder goes down and up again; at the top, back closes the menu and gives it back.
    EXPECT_EQ(Walk(root, 1, { "select 0", "back", "back" }),
        "menu index=0 kind=2 lower level\nmenu index=0 kind=1 top level\nmenu index=0 kind=4 closed\n");
    EXPECT_EQ(Walk(root, 2, { "enter" }), "menu index=0 kind=1 top level\n");
    // An item that is not there: no answer, and the log says why.
    a.Flush();
    EXPECT_EQ(a.Call(Request(tov::CLIENT_GET_MENU_ITEM, { 5, 2, 0 })), std::vector<Bytes> {});
    EXPECT_TRUE(test::wait_until([&] {
        return unit.Output().find("Server:: Error 5 items 3\n") != std::string::npos;
    })) << unit.Output();
}

// A medium removed while the USB source is current closes the holder's menu
// first; the media-mount daemon reports the folders of <root>/media.
TEST(ServerBus, MediaRemovalThroughTheMountDaemonClosesTheMenu)
{
    test::TempRoot root;
    ServerUnit unit(root);
    ASSERT_TRUE(unit.Start()) << unit.Output();
    ASSERT_TRUE(unit.Mountd().WaitForLog("watching")) << unit.Mountd().Log();
    UnitClient a;
    a.Call(Request(tov::CLIENT_SET_SOURCE, { 4 }));
    EXPECT_EQ(Describe(a.Call(Goto(0, 1, 3)).at(0)), "8011 0 1 0 3");
    root.mkdir("media/STICK");
    ASSERT_TRUE(unit.Mountd().WaitForLog("sent \"MOUNTING->/media/STICK\"")) << unit.Mountd().Log();
    ASSERT_EQ(rmdir(root.at("media/STICK").c_str()), 0);
    Bytes closed;
    ASSERT_TRUE(a.WaitFor(tov::SERVER_MENU, &closed)) << unit.Output();
    EXPECT_EQ(Describe(closed), "8011 0 4 0 3");
    // An iPod removal is logged, and its status (none) is sent.
    std::string answer;
    EXPECT_EQ(unit.Mountd().Ctl({ "ipod", "remove", "/dev/hidraw0" }, &answer), 0) << answer;
    Bytes ipod;
    ASSERT_TRUE(a.WaitFor(tov::SERVER_IPOD, &ipod)) << unit.Output();
    EXPECT_EQ(Describe(ipod), "800d 0 0 0 0 0");
    EXPECT_NE(unit.Output().find("Server:: got IPOD_REMOVE->\n"), std::string::npos);
}

// The telephone line with the telemute action 1: to the auxiliary input
// while it is active, back to the user's source when it ends; the unit beats
// its heart while it is on.
TEST(ServerBus, TelephoneLineSwitchesToTheAuxiliaryInputAndBack)
{
    test::TempRoot root;
    UnitOptions options;
    options.power_manager = true;
    ServerUnit unit(root, options);
    ASSERT_TRUE(unit.Start()) << unit.Output();
    UnitClient a;
    EXPECT_EQ(Describe(a.Call(Request(tov::CLIENT_GET_POWER_STATE, {})).at(0)), "8005 1");
    a.Call(SettingRequest(tov::CLIENT_SET_SETTING, 200016, tov::SETTING_TYPE_U32, U32(1)));
    a.Call(Request(tov::CLIENT_SET_SOURCE, { 2 }));
    EXPECT_EQ(unit.PmanCtl("telemute on").compare(0, 2, "ok"), 0);
    Bytes source;
    ASSERT_TRUE(a.WaitFor(tov::SERVER_SOURCE, &source)) << unit.Output();
    EXPECT_EQ(Describe(source), "8006 5 4");
    EXPECT_EQ(unit.PmanCtl("telemute off").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(a.WaitFor(tov::SERVER_SOURCE, &source)) << unit.Output();
    EXPECT_EQ(Describe(source), "8006 2 11");
}

TEST(ServerBus, SxaEditionAnswersThreeZones)
{
    test::TempRoot root;
    UnitOptions options;
    options.edition = "sxa";
    ServerUnit unit(root, options);
    ASSERT_TRUE(unit.Start()) << unit.Output();
    UnitClient a;
    EXPECT_EQ(Describe(a.Call(Request(tov::CLIENT_GET_ZONE_COUNT, {})).at(0)), "8014 3");
}

// With the sharing program the shared (third) zone plays at a fixed level:
// its processor gets other registers than without.
TEST(ServerBus, SharingProgramFixesTheSharedZonesOutput)
{
    auto registers = [](bool sharing, const std::string& differing_from) {
        test::TempRoot root;
        UnitOptions options;
        options.switches["KelvaneServer"] = sharing;
        options.ints["NumZones"] = 3;
        ServerUnit unit(root, options);
        EXPECT_TRUE(unit.Start()) << unit.Output();
        UnitClient a;
        a.Flush();
        std::string now = unit.I2cCtl("i2c-1", "registers");
        if (!differing_from.empty())
            test::wait_until([&] { return (now = unit.I2cCtl("i2c-1", "registers")) != differing_from; });
        return now;
    };
    const std::string plain = registers(false, "");
    ASSERT_EQ(plain.compare(0, 3, "ok "), 0) << plain;
    EXPECT_NE(registers(true, plain), plain);
}

// The source chosen last is the one the unit starts with.
TEST(ServerBus, StoredSourceIsTheStartupSource)
{
    test::TempRoot root;
    ServerUnit unit(root);
    ASSERT_TRUE(unit.Start()) << unit.Output();
    const std::string store = root.at("ufs/staticData.server.data");
    const std::string before = test::read_file(store);
    {
        UnitClient a;
        EXPECT_EQ(Describe(a.Call(Request(tov::CLIENT_SET_SOURCE, { 5 })).at(0)), "8006 5 4");
    }
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(store) != before; }, 8000));
    unit.StopServer();
    ASSERT_TRUE(unit.Start()) << unit.Output();
    UnitClient b;
    Lines burst;
    for (const Bytes& p : b.Call(Request(tov::CLIENT_GET_STARTUPINFO, {})))
        burst.push_back(Describe(p));
    EXPECT_NE(std::find(burst.begin(), burst.end(), "8006 5 4"), burst.end());
}

// "clearnvdata" starts from the model files' defaults again.
TEST(ServerBus, ClearNvDataRewritesTheStoreWithTheDefaults)
{
    test::TempRoot root;
    ServerUnit unit(root);
    ASSERT_TRUE(unit.Start()) << unit.Output();
    const std::string store = root.at("ufs/staticData.server.data");
    const std::string defaults = test::read_file(store);
    {
        UnitClient a;
        a.Call(Request(tov::CLIENT_SET_VOLUME, { 1, 3 }));
    }
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(store) != defaults; }, 8000));
    unit.StopServer();
    ASSERT_TRUE(unit.Start({ "clearnvdata" })) << unit.Output();
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(store) == defaults; }, 8000));
    UnitClient b;
    bool found = false;
    for (const Bytes& p : b.Call(Request(tov::CLIENT_GET_STARTUPINFO, {}))) {
        if (Describe(p).compare(0, 7, "8018 1 ") == 0) {
            EXPECT_EQ(Describe(p), "8018 1 8");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace server_test
