// hx700-audio on a fresh root with the simulated processors (the i2c_sim
// program) for both editions and two to four zones: the state file holds
// exactly the writes of loading and of the operations given, and a second run
// starts from what the first one stored.

#include "tests/sim/i2c_sim_fixture.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Writes = std::vector<std::string>;

// A unit root: the model files, the edition's configuration with the zone
// count, and the folders of the stores.
void LayOut(const test::TempRoot& root, const std::string& edition, int zones)
{
    for (const char* d : { "ufs", "nv_settings", "tmp", "var/run", "dev", "usr/hx700xmls" })
        root.mkdir(d);
    for (const char* f : { "MarineFavModel.xml", "SiriusPresetsParental.xml", "SourceModel_hx700.xml",
             "SourceModel_sxa.xml", "base_tuner_model.xml", "hx700_settings.xml", "ipod_pref_model.xml",
             "ipod_pref_model_sxa.xml", "sxa_settings.xml", "usb_pref_model.xml" })
        test::write_file(root.at(std::string("usr/hx700xmls/") + f),
            test::read_file(test::source_path(std::string("data/usr/hx700xmls/") + f)));
    std::string config = test::read_file(test::source_path("data/config/" + edition + "/sys_config"));
    const std::string value = "<intprop value=\"";
    // Starts at the NumZones element, so the first integer property after it is the one changed.
    // If the element is missing, the search from npos finds nothing and the assertion fails.
    size_t at = config.find(value, config.find("<element title=\"NumZones\">"));
    ASSERT_NE(at, std::string::npos);
    at += value.size();
    // Replaces everything up to the closing quote, whatever the length of the old number.
    config.replace(at, config.find('"', at) - at, std::to_string(zones));
    test::write_file(root.at("sys_config"), config);
}

struct ToolRun {
    int status;
    std::string output;
};

// Waits up to ten seconds for the tool to end and only then takes its output, so the text is
// complete.
ToolRun RunTool(const test::TempRoot& root, const std::vector<std::string>& args)
{
    test::Program tool(root, "tools/hx700-audio", args, root.path().c_str());
    int status = tool.wait_exit(10000);
    return { status, tool.output() };
}

// One combination of edition and zone count with the exact writes expected on both chips. With two
// zones loadB and opsB are empty: chip B must receive nothing.
struct Case {
    const char* edition;
    int zones;
    bool arraysFit; // the settings file's per-zone arrays have the zone count's length
    // Chip A, chip B: the writes of loading, then of the operations.
    Writes loadA, loadB, opsA, opsB;
};

// The last operation selects source id 2, whose input the editions map differently.
const std::vector<std::string> OPERATIONS
    = { "SetVolume:0:12", "SetBassTreble:0:3:11", "SetMute:2", "SetVolume:2:5", "SetSource:2:3" };

// Each case gets a root and a simulator of its own. The tool runs with the operations, its writes
// and its store file are checked, then the simulator is restarted and the tool runs without
// operations to show what was kept.
TEST(AudioTool, FreshRootBothEditionsTwoToFourZones)
{
    // Both editions' configurations choose the TDA7718.
    const Writes start = { "24EE", "201C", "2881", "2BBF", "29FF" };
    // Takes w by value, so start can be reused for every row.
    auto with = [](Writes w, const Writes& more) {
        w.insert(w.end(), more.begin(), more.end());
        return w;
    };
    // The editions differ in the first of these two writes only.
    const Writes standardInput = { "201C", "28A4" }, sxaInput = { "2018", "28A4" };
    // The five operations give seven writes: one for the first volume, two for bass and treble,
    // one for mute, one for the second volume and two for the source. Indexes 2 and 4 of opsA,
    // used further down, are therefore the treble and the second volume. In the two-zone rows the
    // write at index 4 repeats the one at index 0, as SetVolume:2:5 names a zone beyond the two.
    const Case cases[] = {
        { "standard", 2, true, with(start, { "2DABABABABA5A5" }), {},
            with({ "2D9B9BABAB9595", "2BAB", "29FB", "24CF", "2D9B9BABAB9595" }, standardInput), {} },
        { "standard", 3, false, with(start, { "2DABABABABA5A5" }), with(start, { "2DABABE0E0" }),
            with({ "2D9B9BABABA5A5", "2BAB", "29FB", "24CF", "2D9B9BABABB2B2" }, standardInput),
            with({ "2DABABE0E0", "2BAB", "29FB", "24CF", "2DB8B8E0E0" }, standardInput) },
        { "standard", 4, false, with(start, { "2DABABABABA5A5" }), with(start, { "2DABABABAB" }),
            with({ "2D9B9BABAB9595", "2BAB", "29FB", "24CF", "2D9B9BABAB9595" }, standardInput),
            with({ "2DABABABAB", "2BAB", "29FB", "24CF", "2DB8B8ABAB" }, standardInput) },
        { "sxa", 2, false, with(start, { "2DABABABABA5A5" }), {},
            with({ "2D9B9BABAB9595", "2BAB", "29FB", "24CF", "2D9B9BABAB9595" }, sxaInput), {} },
        { "sxa", 3, true, with(start, { "2DABABABABA5A5" }), with(start, { "2DABABE0E0" }),
            with({ "2D9B9BABABA5A5", "2BAB", "29FB", "24CF", "2D9B9BABABB2B2" }, sxaInput),
            with({ "2DABABE0E0", "2BAB", "29FB", "24CF", "2DB8B8E0E0" }, sxaInput) },
        { "sxa", 4, false, with(start, { "2DABABABABA5A5" }), with(start, { "2DABABABAB" }),
            with({ "2D9B9BABAB9595", "2BAB", "29FB", "24CF", "2D9B9BABAB9595" }, sxaInput),
            with({ "2DABABABAB", "2BAB", "29FB", "24CF", "2DB8B8ABAB" }, sxaInput) },
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.edition) + ", " + std::to_string(c.zones) + " zones";
        test::TempRoot root;
        LayOut(root, c.edition, c.zones);
        test::Program chips(root, "sim/i2c_sim", { "--root", root.path() }, root.path().c_str());
        // The tool must not start before the simulated devices are there, or it could not open
        // them.
        ASSERT_TRUE(test::wait_until([&] { return access(root.at("dev/i2c-1.ctl").c_str(), F_OK) == 0; }))
            << chips.output();

        ToolRun first = RunTool(root, OPERATIONS);
        ASSERT_EQ(first.status, 0) << what << first.output;
        for (const std::string& op : OPERATIONS)
            EXPECT_NE(first.output.find(op + " true\n"), std::string::npos) << what << first.output;
        // Read after the tool has ended, when no more writes of this run can come.
        std::string json = test::read_file(root.at("var/run/i2c_sim.json"));
        test::I2cBusState a, b;
        ASSERT_TRUE(test::parse_i2c_state(json, "i2c-0", &a)) << json;
        ASSERT_TRUE(test::parse_i2c_state(json, "i2c-1", &b)) << json;
        Writes wa, wb;
        for (const test::I2cWrite& w : a.writes) {
            EXPECT_TRUE(w.ok && w.addr == 0x44) << what;
            wa.push_back(w.data);
        }
        for (const test::I2cWrite& w : b.writes)
            wb.push_back(w.data);
        // Loading comes before the operations. The comparison is for equality, so a missing,
        // additional or reordered write fails the test.
        Writes expectA = c.loadA, expectB = c.loadB;
        expectA.insert(expectA.end(), c.opsA.begin(), c.opsA.end());
        expectB.insert(expectB.end(), c.opsB.begin(), c.opsB.end());
        EXPECT_EQ(wa, expectA) << what;
        EXPECT_EQ(wb, expectB) << what;

        // What the first run stored.
        test::Program dump(root, "tools/hx700-settings", { "dump", root.at("ufs/staticData.server.data") });
        ASSERT_EQ(dump.wait_exit(), 0) << dump.output();
        std::string stored = dump.output();
        // These are the 3 and 11 of SetBassTreble:0:3:11, stored as four bytes with the most
        // significant first.
        EXPECT_NE(stored.find("id 18 len 4 data 00 00 00 03 int 3\n"), std::string::npos) << what << stored;
        EXPECT_NE(stored.find("id 19 len 4 data 00 00 00 0B int 11\n"), std::string::npos) << what << stored;
        // 0C is the 12 of SetVolume:0:12 and 05 the 5 of SetVolume:2:5; the 08 between them
        // belongs to the zone no operation touched. Two zones leave no place for the third byte.
        const char* volumes = c.zones == 2 ? "id 14 len 2 data 0C 08 " : "id 14 len 3 data 0C 08 05 ";
        // Checks both directions: where the arrays do not fit, the volumes must be absent from the
        // store.
        EXPECT_EQ(stored.find(volumes) != std::string::npos, c.arraysFit) << what << stored;

        // A second run with no operation starts from the stored settings.
        chips.stop();
        test::Program again(root, "sim/i2c_sim", { "--root", root.path() }, root.path().c_str());
        // The control file may be left from the first simulator, so its presence alone proves
        // nothing. An empty list of writes shows that the new one has replaced the state file;
        // otherwise writes of the first run could be counted as those of the second.
        ASSERT_TRUE(test::wait_until([&] {
            return test::read_file(root.at("var/run/i2c_sim.json")).find("\"writes\": [{")
                == std::string::npos
                && access(root.at("dev/i2c-1.ctl").c_str(), F_OK) == 0;
        })) << again.output();
        ToolRun second = RunTool(root, {});
        ASSERT_EQ(second.status, 0) << what << second.output;
        ASSERT_TRUE(test::parse_i2c_state(test::read_file(root.at("var/run/i2c_sim.json")), "i2c-0", &a));
        // Must be an assertion that ends the test, because the lines below index into the list.
        ASSERT_EQ(a.writes.size(), c.loadA.size()) << what;
        // On the fresh root this position held 2BBF, and the treble after it 29FF; the stored
        // settings now give 2BAB and 29FB.
        EXPECT_EQ(a.writes[3].data, "2BAB") << what << ": the stored bass";
        EXPECT_EQ(a.writes[4].data, c.opsA[2]) << what << ": the stored treble";
        // For the standard edition with two zones this is 2D9B9BABAB9595 instead of the fresh
        // 2DABABABABA5A5. Where the arrays do not fit, the volumes load as on a fresh root.
        EXPECT_EQ(a.writes.back().data, c.arraysFit ? c.opsA[4] : c.loadA.back())
            << what << ": the stored volumes, where the file's arrays fit the zone count";
    }
}

TEST(AudioTool, RefusesArgumentsThatAreNoOperation)
{
    test::TempRoot root;
    LayOut(root, "standard", 2);
    // Among these are missing, surplus and empty fields, text for a number, values just outside 0
    // to 255, an unknown name and a wrong letter case.
    for (const char* bad :
        { "SetVolume", "SetVolume:0", "SetVolume:0:1:2", "SetVolume:0:x", "SetVolume:0:256", "SetVolume:0:-1",
            "SetVolume::1", "Bogus:1", "setvolume:0:1", "SetInputOverride:2" }) {
        // The valid operation stands first to show that all arguments are checked before any is
        // carried out.
        ToolRun r = RunTool(root, { "SetMute:2", bad });
        EXPECT_EQ(r.status, 2) << bad << r.output;
        EXPECT_NE(r.output.find("hx700-audio: "), std::string::npos) << bad << r.output;
        // The trailing space matches a result line such as "SetMute:2 true", but not a bare
        // mention of the argument.
        EXPECT_EQ(r.output.find("SetMute:2 "), std::string::npos) << bad << ": nothing done";
    }
    // Without the processors every operation fails, and the program still ends.
    ToolRun r = RunTool(root, { "SetVolume:0:3", "OnPowerState:1" });
    // The exit status does not tell of failed operations; only the "false" in the output does.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("SetVolume:0:3 false\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error:: Audio: cannot open /dev/i2c-0"), std::string::npos) << r.output;
}

} // namespace
