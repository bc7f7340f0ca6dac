// The audio controller over the real driver on the simulated chips, with a
// settings model from a model file in a temporary root over a store in
// memory, and a fake power controller: start-up transactions, defaults,
// persistence and updates of the setters, the layered mute, source switches
// and power-on.

#include "drivers/linux_hx700/hx700_audio_driver.h"
#include "lib/menu/xml_model.h"
#include "project/server/app_model.h"
#include "project/server/audio_controller.h"
#include "project/server/power_controller.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/sim/i2c_sim_fixture.h"
#include "tests/support/fake_config.h"
#include "tests/support/fake_storage.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Writes = std::vector<std::string>;

// What varies between the settings files of the tests. Some cases fill it by position, so the
// order of the fields counts: { 2, 1, true, false, true, true, 3, 11 } leaves out the treble
// element, sets bass 3 and treble 11, and keeps the defaults for the source and the sub-out.
struct SettingsFile {
    // Entries in each array, one for each zone. It is independent of the configured zone count, so
    // a test can make the arrays too short.
    int arraylen = 2;
    // The default 1 is a value the controller refuses.
    int lowPass = 1;
    // False leaves the whole element out of the file, which is something else than an element with
    // a default value.
    bool bass = true, treble = true, volumes = true, source = true;
    int bassValue = 7, trebleValue = 7;
    // Id 1 with type 2 is FM.
    int sourceId = 1, sourceType = 2, subOut = 0;
};

// A settings model file with the audio elements (the store ids of the unit's
// own file).
std::string SettingsXml(const SettingsFile& f)
{
    // Gives all entries the same start value: length 2 and value 8 become the attributes value0
    // and value1, both 8.
    auto array = [&](int id, int value, const char* name) {
        std::string s = "<writable_array id=\"" + std::to_string(id) + "\" arraylen=\""
            + std::to_string(f.arraylen) + "\"";
        for (int i = 0; i < f.arraylen; ++i)
            s += " value" + std::to_string(i) + "=\"" + std::to_string(value) + "\"";
        return s + " name=\"" + name + "\"/>";
    };
    auto integer = [](int id, int value, const char* name) {
        return "<writable_int id=\"" + std::to_string(id) + "\" value=\"" + std::to_string(value)
            + "\" name=\"" + name + "\"/>";
    };
    // The ids given below are the record numbers a test passes to Stored, for example 14 for the
    // volumes and 18 for the bass.
    std::string body = "<element title=\"Settings\" isroot=\"true\">";
    if (f.source)
        body += "<element title=\"SettingSource\">" + integer(1, f.sourceId, "SettingSourceid")
            + integer(2, f.sourceType, "SettingSourcetype") + "</element>";
    body += "<element title=\"SettingSuboutzone\">" + integer(11, f.subOut, "SettingSubout") + "</element>";
    body += "<element title=\"SettingSubLimit\">" + integer(12, 24, "SettingSubLimit") + "</element>";
    if (f.volumes)
        body += "<element title=\"SettingVolumeParams\">" + array(13, 24, "VolumeLimits")
            + array(14, 8, "Volumes") + "</element>";
    body += "<element title=\"SettingBalance\">" + array(15, 7, "SettingBalance") + "</element>";
    body += "<element title=\"SettingLowPass\">" + integer(16, f.lowPass, "SettingLowPass") + "</element>";
    body += "<element title=\"SettingHiPass\">" + integer(17, 1, "SettingHighPass") + "</element>";
    if (f.bass)
        body += "<element title=\"SettingBassVolume\">" + integer(18, f.bassValue, "SettingBassVolume")
            + "</element>";
    if (f.treble)
        body += "<element title=\"SettingTrebleVolume\">" + integer(19, f.trebleValue, "SettingTrebleVolume")
            + "</element>";
    return test::Doc("settings.xml", body + "</element>");
}

// The application model as the audio controller uses it: the settings model.
class SettingsAppModel : public AppModel {
public:
    // The file must exist before the model is built on its path, and the elements are loaded
    // before the store is marked as not virgin. After that the defaults can be read back: record
    // 14 gives 0808 with no setter called.
    SettingsAppModel(const test::TempRoot& root, const SettingsFile& file)
    {
        std::string path = test::WriteModel(root, "settings.xml", SettingsXml(file));
        settings.reset(new XMLModel(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &store));
        settings->LoadElements();
        store.SetNotVirgin();
    }
    // The controller gets along with null for every model but the settings.
    Base_Model* GetCdModel() override { return nullptr; }
    Base_Model* GetDvdModel() override { return nullptr; }
    Base_Model* GetIpodModel() override { return nullptr; }
    Base_Model* GetSiriusModel() override { return nullptr; }
    Base_Model* GetAuxModel() override { return nullptr; }
    Base_Model* GetMediaModel() override { return nullptr; }
    Base_Model* GetSettingsModel() override { return settings.get(); }
    Base_Model* GetSourceModel() override { return nullptr; }
    Base_Model* GetAmModel() override { return nullptr; }
    Base_Model* GetFmModel() override { return nullptr; }
    Base_Model* GetMarineFavModel() override { return nullptr; }
    StorageDriver* GetStorage() override { return &store; }
    bool IsSxaEdition() override { return false; }
    Base_Model* GetIpodPrefModel() override { return nullptr; }
    Base_Model* GetUsbPrefModel() override { return nullptr; }
    Base_Model* GetSiriusPresetsModel() override { return nullptr; }
    bool IsPlaceholder(Base_Model*) override { return false; }

    // The stored bytes of a record ("" when never stored), as hex.
    std::string Stored(uint32_t id) const
    {
        // Two digits for each byte in stored order. Volumes 12 and 8 read 0C08, one byte for each
        // zone, and an int takes four bytes with the highest first, so 4 reads 00000004.
        std::string out;
        char b[4];
        for (uint8_t v : store.Get(id)) {
            snprintf(b, sizeof b, "%02X", v);
            out += b;
        }
        return out;
    }

    // Declared before the model that holds its address, so it is built first and destroyed last.
    test::FakeStorage store;
    std::unique_ptr<XMLModel> settings;
};

// Answers with fixed values and ignores the other commands. The amplifier line is what the tests
// look at.
class FakePower : public PowerController {
public:
    void PowerOn() override { }
    void PowerOff() override { }
    int GetPowerState() override { return 1; }
    int GetIgnitionState() override { return 1; }
    int GetConstant() override { return 144; }
    void SetControl6(bool) override { }
    void SetControl7(bool) override { }
    void SetClientRunning(bool) override { }
    int GetTelemuteAction() override { return 0; }
    void SetTelemuteAction(int) override { }
    void SetAmplifierMute(bool mute) override { amplifier.push_back(mute); }
    // The calls in order, so a test can check how often the line was set as well as how.
    std::vector<bool> amplifier;
};

// Collects the update codes in the order they are posted. An empty list means that nothing was
// posted.
class Updates : public controller_update_event_handler {
public:
    void handle_controller_update_event(controller_update_event_args* a) override
    {
        codes.push_back(a->get_code());
    }
    std::vector<uint32_t> codes;
};

class AudioControllerTest : public ::testing::Test {
protected:
    // May be called again within a test. The old controller goes first, as it works on the driver
    // and the model that are replaced next, and the configuration is set before the new driver and
    // controller are made. The zone count does not change the arrays in the file: Build(4) with
    // the default file has two entries for four zones.
    void Build(int zones = 2, const SettingsFile& file = SettingsFile(), bool tda7718 = true)
    {
        config.set_int("NumZones", zones);
        config.set_bool("useTDA7718", tda7718);
        config.set_bool("StartSxaClient", false);
        audio.reset();
        driver.reset(new Hx700AudioDriver());
        model.reset(new SettingsAppModel(root, file));
        audio.reset(new AudioController(driver.get(), model.get(), &power));
        // Subscribed after construction, so the list holds nothing from the start-up.
        audio->on_update_event += &updates;
        // Counted after the start-up, so a later difference comes from the operation under test.
        writesAtStart = model->store.writes;
    }
    // Whether the processor's mute bit 5 is set on chip A.
    bool ChipMuted() { return (chips.state(0).registers[4] & 0x20) != 0; }

    test::TempRoot root;
    test::FakeConfig config;
    test::I2cSim chips { root };
    std::unique_ptr<Hx700AudioDriver> driver;
    std::unique_ptr<SettingsAppModel> model;
    std::unique_ptr<AudioController> audio;
    FakePower power;
    Updates updates;
    // The store's write count at the end of Build.
    int writesAtStart = 0;
};

// Builds the parts by hand and not through Build, to look at the bus between the steps. The writes
// are hex: the first byte is 20 plus the register, so 2C7D puts 7D into register 12, and the write
// that starts with 2D carries the levels together. The mute register comes first, so the output is
// silent before the input and the levels are set.
TEST_F(AudioControllerTest, StartUpTransactions)
{
    struct Case {
        const char* what;
        int zones;
        int lowPass;
        bool tda7718;
        Writes chipA, chipB;
    } cases[] = {
        { "shipped low pass 1 is refused", 2, 1, true,
            { "24EE", "201C", "2881", "2BBF", "29FF", "2DABABABABA5A5" }, {} },
        { "a valid low pass writes register 12", 2, 3, true,
            { "24EE", "201C", "2881", "2C7D", "2BBF", "29FF", "2DABABABABA5A5" }, {} },
        { "alternative part", 2, 5, false,
            { "247E", "203C", "289F", "2C2F", "2BBF", "299F", "2DABABABABA5A5" }, {} },
        { "three zones: every single register to both chips", 3, 2, true,
            { "24EE", "201C", "2881", "2C7C", "2BBF", "29FF", "2DABABABABA5A5" },
            { "24EE", "201C", "2881", "2C7C", "2BBF", "29FF", "2DABABE0E0" } },
    };
    for (const Case& c : cases) {
        SettingsFile f;
        // Here the arrays are as long as the zone count, so the stored values serve every zone.
        f.arraylen = c.zones;
        f.lowPass = c.lowPass;
        // Must be set before the driver and the controller are built.
        config.set_int("NumZones", c.zones);
        config.set_bool("useTDA7718", c.tda7718);
        driver.reset(new Hx700AudioDriver());
        // With nothing sent up to here, all the writes compared below come from the controller's
        // constructor.
        EXPECT_TRUE(chips.writes(0).empty()) << c.what << ": the driver writes nothing at construction";
        model.reset(new SettingsAppModel(root, f));
        int before = model->store.writes;
        Updates u;
        // Local to the loop body, so it is gone before the next case replaces the driver and the
        // model it uses.
        AudioController a(driver.get(), model.get(), &power);
        a.on_update_event += &u;
        EXPECT_EQ(chips.writes(0), c.chipA) << c.what;
        EXPECT_EQ(chips.writes(1), c.chipB) << c.what;
        EXPECT_EQ(model->store.writes, before) << c.what << ": loading persists nothing";
        // The unit starts silent: the output is muted and the master mute stands at 1 until
        // someone unmutes.
        EXPECT_TRUE(a.IsOutputMuted());
        EXPECT_EQ(a.GetMute(), 1);
        EXPECT_EQ(a.GetLowPass(), c.lowPass >= 2 ? c.lowPass : 4)
            << c.what << ": both images start at code 2";
        // Starting up leaves the amplifier line alone; that is the business of the power change.
        EXPECT_TRUE(power.amplifier.empty());
        // Clears the recorded writes, so that the next case compares a list of its own.
        chips.reset();
    }
}

// Bass and treble hang together: the file holds 3 and 11, but if either element is missing both
// read 7, the flat setting. The other defaults equal the file's values, so a missing element gives
// the same volumes, limits and levels as a present one.
TEST_F(AudioControllerTest, MissingSettingsGiveTheDefaults)
{
    struct Case {
        const char* what;
        SettingsFile file;
        int zones;
        int bass, treble;
        const char* input; // register 0 then 8
        const char* levels;
    } cases[] = {
        { "all there", SettingsFile { 2, 1, true, true, true, true, 3, 11 }, 2, 3, 11, "201C",
            "2DABABABABA5A5" },
        { "treble element missing: both flat", SettingsFile { 2, 1, true, false, true, true, 3, 11 }, 2, 7, 7,
            "201C", "2DABABABABA5A5" },
        { "bass element missing: both flat", SettingsFile { 2, 1, false, true, true, true, 3, 11 }, 2, 7, 7,
            "201C", "2DABABABABA5A5" },
        { "no source: id 0, AM", SettingsFile { 2, 1, true, true, true, false, 7, 7 }, 2, 7, 7, "201C",
            "2DABABABABA5A5" },
        { "no volume element: limit 24, volume 8", SettingsFile { 2, 1, true, true, false, true, 7, 7 }, 2, 7,
            7, "201C", "2DABABABABA5A5" },
        { "arrays shorter than the zone count", SettingsFile { 2, 1, true, true, true, true, 7, 7 }, 4, 7, 7,
            "201C", "2DABABABABA5A5" },
    };
    for (const Case& c : cases) {
        // In the last case the file has two entries for four zones; zones 3 and 4 must then get
        // limit 24, volume 8 and balance 7.
        Build(c.zones, c.file);
        EXPECT_EQ(audio->GetBass(), c.bass) << c.what;
        EXPECT_EQ(audio->GetTreble(), c.treble) << c.what;
        Writes a = chips.writes(0);
        // Stops before the list is indexed. The mute write is at 0, register 0 at 1, and the
        // levels come last.
        ASSERT_GE(a.size(), 3u) << c.what;
        EXPECT_EQ(a[1], c.input) << c.what;
        EXPECT_EQ(a.back(), c.levels) << c.what;
        for (uint8_t z = 0; z < c.zones; ++z) {
            EXPECT_EQ(audio->GetVolume(z), 8) << c.what;
            EXPECT_EQ(audio->GetVolumeLimit(z), 24) << c.what;
            EXPECT_EQ(audio->GetBalance(z), 7) << c.what;
        }
        chips.reset();
    }
    // Built once more because register 0 gets 1C for id 0 as well as for id 1, so the table cannot
    // tell the two apart. The gain in register 8 can: A4 for AM, 81 for FM.
    Build(2, SettingsFile { 2, 1, true, true, true, false, 7, 7 });
    EXPECT_EQ(chips.writes(0)[2], "28A4") << "the AM gain of the default source type";
}

// An accepted value reaches the processor, is stored and is announced; a refused one leaves no
// trace. The exceptions are in the table: zones 3 and 4 of a two-zone unit are announced but not
// stored, and the middle is accepted with neither.
TEST_F(AudioControllerTest, SettersPostPersistOrDoNothing)
{
    struct Case {
        const char* what;
        std::function<bool(AudioController&)> op;
        bool result;
        std::vector<uint32_t> updates;
        // The record that must hold the new value. With 0 the store must not have been written at
        // all.
        uint32_t record; // 0: nothing persisted
        const char* stored;
    } cases[] = {
        { "volume zone 1", [](AudioController& a) { return a.SetVolume(0, 12); }, true, { 10 }, 14, "0C08" },
        { "volume zone 2", [](AudioController& a) { return a.SetVolume(1, 3); }, true, { 11 }, 14, "0803" },
        { "volume zone 3 on a two-zone unit: posted, not persisted",
            [](AudioController& a) { return a.SetVolume(2, 5); }, true, { 32 }, 0, "" },
        { "volume zone 4", [](AudioController& a) { return a.SetVolume(3, 5); }, true, { 33 }, 0, "" },
        { "volume zone 5 refused", [](AudioController& a) { return a.SetVolume(4, 5); }, false, {}, 0, "" },
        { "volume 25 refused", [](AudioController& a) { return a.SetVolume(0, 25); }, false, {}, 0, "" },
        { "limit", [](AudioController& a) { return a.SetVolumeLimit(1, 10); }, true, { 9 }, 13, "180A" },
        { "balance", [](AudioController& a) { return a.SetBalance(0, 14); }, true, { 3 }, 15, "0E07" },
        { "balance 15 refused", [](AudioController& a) { return a.SetBalance(0, 15); }, false, {}, 0, "" },
        { "low pass", [](AudioController& a) { return a.SetLowPass(0, 4); }, true, { 4 }, 16, "00000004" },
        { "low pass 1 refused", [](AudioController& a) { return a.SetLowPass(0, 1); }, false, {}, 0, "" },
        { "high pass", [](AudioController& a) { return a.SetHighPass(0, 3); }, true, { 5 }, 17, "00000003" },
        { "sub limit", [](AudioController& a) { return a.SetSubLimit(0, 20); }, true, { 6 }, 12, "00000014" },
        { "sub-out zone", [](AudioController& a) { return a.SetSubOut(1); }, true, { 7 }, 11, "00000001" },
        { "bass and treble", [](AudioController& a) { return a.SetBassTreble(0, 2, 12); }, true, { 8 }, 18,
            "00000002" },
        { "middle passes through", [](AudioController& a) { return a.SetMiddle(0, 3); }, true, {}, 0, "" },
    };
    for (const Case& c : cases) {
        // A fresh controller for each case, so every operation starts from the defaults; that is
        // why the untouched zone still reads 08 in 0C08.
        Build();
        updates.codes.clear();
        EXPECT_EQ(c.op(*audio), c.result) << c.what;
        EXPECT_EQ(updates.codes, c.updates) << c.what;
        if (c.record) {
            EXPECT_EQ(model->Stored(c.record), c.stored) << c.what;
        } else {
            // Compares the number of writes, which also catches an unchanged value being stored
            // again.
            EXPECT_EQ(model->store.writes, writesAtStart) << c.what;
        }
        chips.reset();
    }
    // Bass and treble go into two records, but a row of the table checks one. The treble, record
    // 19, is looked at here.
    Build();
    ASSERT_TRUE(audio->SetBassTreble(0, 2, 12));
    EXPECT_EQ(model->Stored(19), "0000000C") << "treble after bass";
}

// The bus comes before the store and the listeners: if the write fails, the setter stops there,
// and neither of them learns of a value the processor did not get.
TEST_F(AudioControllerTest, FailedWriteReturnsFalsePersistsAndPostsNothing)
{
    Build();
    // Makes the next write on the first chip fail and lets the ones after it through.
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    updates.codes.clear();
    EXPECT_FALSE(audio->SetVolume(0, 16));
    EXPECT_TRUE(updates.codes.empty());
    // Both zones still have the volume 8 from the file.
    EXPECT_EQ(model->Stored(14), "0808");
    EXPECT_EQ(model->store.writes, writesAtStart);
    // Zone 2 gets the volume it already has, but the write is not left out. The levels go out
    // together, so zone 1's failed 16 is sent along as 8282, while ABAB is zone 2 at 8.
    EXPECT_TRUE(audio->SetVolume(1, 8));
    EXPECT_EQ(chips.writes(0).back(), "2D8282ABAB8888") << "zone 1's level is sent again";
    EXPECT_EQ(updates.codes, std::vector<uint32_t> { 11 });

    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    // The bass is stored first, so an unchanged record 18 shows that the failure came before any
    // storing.
    EXPECT_FALSE(audio->SetBassTreble(0, 1, 1));
    EXPECT_EQ(model->Stored(18), "00000007");
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    EXPECT_FALSE(audio->SetSource(3, SourceTypeIpod));
    EXPECT_EQ(updates.codes, std::vector<uint32_t> { 11 }) << "no update 1 after a failed input";
}

// Mute: (current source, source flags, master mute, operation) -> (result,
// output muted, updates).
TEST_F(AudioControllerTest, MuteTable)
{
    // Mode 1 mutes and 2 unmutes. Sound needs the master at 2 and, on tuner, satellite or marine
    // sources, that source's own flag at 2 as well. USB has no flag, so there the master alone
    // decides.
    struct Case {
        const char* what;
        SourceType current;
        int tuner, sirius, marine; // 0: left as at start (tuner 2, satellite 1, marine 2)
        bool unmuteFirst; // SetMute(2) before the operation
        std::function<bool(AudioController&)> op;
        bool result, muted;
        std::vector<uint32_t> updates;
    } cases[] = {
        { "mute while muted", SourceTypeUSB, 0, 0, 0, false, [](AudioController& a) { return a.SetMute(1); },
            false, true, { 2 } },
        { "unmute", SourceTypeUSB, 0, 0, 0, false, [](AudioController& a) { return a.SetMute(2); }, true,
            false, { 2 } },
        { "mute", SourceTypeUSB, 0, 0, 0, true, [](AudioController& a) { return a.SetMute(1); }, true, true,
            { 2 } },
        { "mode 0 mutes", SourceTypeUSB, 0, 0, 0, true, [](AudioController& a) { return a.SetMute(0); }, true,
            true, { 2 } },
        { "the satellite flag blocks an unmute", SourceTypeSirius, 0, 0, 0, false,
            [](AudioController& a) { return a.SetMute(2); }, false, true, { 2 } },
        { "satellite flag off", SourceTypeSirius, 0, 2, 0, false,
            [](AudioController& a) { return a.SetMute(2); }, true, false, { 2 } },
        { "the tuner flag blocks FM", SourceTypeFM, 1, 0, 0, false,
            [](AudioController& a) { return a.SetMute(2); }, false, true, { 2 } },
        { "the tuner flag blocks AM", SourceTypeAM, 1, 0, 0, false,
            [](AudioController& a) { return a.SetMute(2); }, false, true, { 2 } },
        { "the marine flag blocks marine", SourceTypeMarine, 0, 0, 1, false,
            [](AudioController& a) { return a.SetMute(2); }, false, true, { 2 } },
        { "a flag of another source does not block", SourceTypeUSB, 1, 1, 1, false,
            [](AudioController& a) { return a.SetMute(2); }, true, false, { 2 } },
        { "tuner mute on FM", SourceTypeFM, 0, 0, 0, true,
            [](AudioController& a) { return a.SetTunerMute(1); }, true, true, {} },
        { "tuner mute off FM", SourceTypeFM, 0, 0, 0, true,
            [](AudioController& a) { return a.SetTunerMute(2); }, true, false, {} },
        { "tuner mute while another source", SourceTypeUSB, 0, 0, 0, true,
            [](AudioController& a) { return a.SetTunerMute(1); }, false, false, {} },
        { "tuner unmute while the master mutes", SourceTypeFM, 1, 0, 0, false,
            [](AudioController& a) { return a.SetTunerMute(2); }, false, true, {} },
        { "satellite unmute with the master off", SourceTypeSirius, 0, 0, 0, false,
            [](AudioController& a) {
                // The master is opened first, but the satellite flag still holds the output.
                // Clearing that flag is then what unmutes it.
                a.SetMasterMute(2);
                return a.SetSiriusMute(2);
            },
            true, false, {} },
        { "satellite mute while muted", SourceTypeSirius, 0, 0, 0, false,
            [](AudioController& a) { return a.SetSiriusMute(1); }, false, true, {} },
        { "marine mute", SourceTypeMarine, 0, 0, 0, true,
            [](AudioController& a) { return a.SetMarineMute(1); }, true, true, {} },
        { "master mute posts nothing", SourceTypeUSB, 0, 0, 0, true,
            [](AudioController& a) { return a.SetMasterMute(1); }, true, true, {} },
    };
    for (const Case& c : cases) {
        Build();
        // Rests on the start-up write to register 4, before any call of the test.
        EXPECT_TRUE(ChipMuted()) << c.what << ": the output starts muted";
        // The flags are set while the output is still muted, so they change what a later unmute
        // may do but not the output itself.
        if (c.tuner)
            audio->SetTunerMute(c.tuner);
        if (c.sirius)
            audio->SetSiriusMute(c.sirius);
        if (c.marine)
            audio->SetMarineMute(c.marine);
        // The id is 3 in all cases; the type decides which flag counts.
        ASSERT_TRUE(audio->SetSource(3, c.current)) << c.what;
        // For the cases that need sound first. It must succeed, so such a case cannot also set the
        // flag that blocks its own source.
        if (c.unmuteFirst) {
            ASSERT_TRUE(audio->SetMute(2)) << c.what;
        }
        // The preparation may have posted updates of its own, and those do not belong to the
        // result.
        updates.codes.clear();
        // The result is not simply whether something changed: a mute while muted gives false, but
        // a tuner unmute while unmuted gives true. SetMute posts update 2 even when blocked; the
        // single mutes and the master mute post nothing.
        EXPECT_EQ(c.op(*audio), c.result) << c.what;
        EXPECT_EQ(audio->IsOutputMuted(), c.muted) << c.what;
        // The controller's answer and the chip's register must agree.
        EXPECT_EQ(ChipMuted(), c.muted) << c.what;
        EXPECT_EQ(updates.codes, c.updates) << c.what;
        chips.reset();
    }
}

TEST_F(AudioControllerTest, SourceSwitchesMuteAndUnmute)
{
    Build();
    // Now the tuner flag is set, the satellite flag is set from the start and the marine flag is
    // clear; the steps below rely on these three.
    audio->SetTunerMute(1);
    // The stored source is FM, but it does not block here: SetSource has not been called since
    // Build, and the tuner flag counts for the mute from that call on.
    ASSERT_TRUE(audio->SetMute(2));
    ASSERT_FALSE(audio->IsOutputMuted());
    struct Step {
        const char* what;
        SourceType type;
        bool on;
        bool muted;
    } steps[] = {
        { "USB on: nothing", SourceTypeUSB, true, false },
        { "FM on with the tuner flag set", SourceTypeFM, true, true },
        { "FM off with the master unmuted", SourceTypeFM, false, false },
        { "satellite on with its flag set", SourceTypeSirius, true, true },
        { "USB off: nothing", SourceTypeUSB, false, true },
        { "satellite off", SourceTypeSirius, false, false },
        { "marine on, flag clear", SourceTypeMarine, true, false },
    };
    // One controller goes through all steps, so each starts from the mute the step before left. A
    // source with a set flag mutes when it comes on; when it goes off, the output follows the
    // master, which is open here.
    for (const Step& s : steps) {
        source_switch_event_args args(1, s.on, s.type);
        audio->handle_source_switch_event(&args);
        EXPECT_EQ(audio->IsOutputMuted(), s.muted) << s.what;
        EXPECT_EQ(ChipMuted(), s.muted) << s.what;
    }
    // Now with the master muted: the same FM off that brought the sound back above must not do so.
    audio->SetMasterMute(1);
    source_switch_event_args off(1, false, SourceTypeFM);
    audio->handle_source_switch_event(&off);
    EXPECT_TRUE(audio->IsOutputMuted()) << "a source going off leaves the master mute";
}

TEST_F(AudioControllerTest, InputOverrideKeepsTheAuxiliaryInput)
{
    Build();
    // Drops the start-up writes, so the indexes below count from the override.
    chips.reset();
    // Two writes, register 0 for the input and register 8 for the gain.
    EXPECT_TRUE(audio->SetInputOverride(true));
    EXPECT_EQ(chips.writes(0), (Writes { "201A", "28A4" }));
    audio->SetTunerMute(1);
    // Also sends two writes, which makes four, but the input among them is still the auxiliary
    // one. The new source is taken over for the mute alone.
    ASSERT_TRUE(audio->SetSource(0, SourceTypeFM));
    EXPECT_EQ(chips.writes(0).size(), 4u);
    EXPECT_EQ(chips.writes(0)[2], "201A") << "the input stays on source id 5";
    EXPECT_FALSE(audio->SetMute(2)) << "the new type counts for the mute";
    // Goes back to a source's own input. The last two writes are register 0 and then register 8,
    // in the same order as when the override came on.
    EXPECT_TRUE(audio->SetInputOverride(false));
    EXPECT_EQ(chips.writes(0).back(), "2881") << "the input of the source stored at start (FM, id 1)";
    EXPECT_EQ(chips.writes(0)[chips.writes(0).size() - 2], "201C");
}

TEST_F(AudioControllerTest, PowerOn)
{
    struct Case {
        const char* what;
        SourceType current;
        bool masterUnmuted;
        int sirius, marine;
        bool muted;
    } cases[] = {
        { "master muted: the output stays muted", SourceTypeUSB, false, 2, 2, true },
        { "master unmuted: unmuted", SourceTypeUSB, true, 2, 2, false },
        { "satellite flag on satellite", SourceTypeSirius, true, 1, 2, true },
        { "marine flag on marine", SourceTypeMarine, true, 2, 1, true },
        { "marine flag on another source", SourceTypeUSB, true, 1, 1, false },
    };
    for (const Case& c : cases) {
        Build();
        // The fake power controller is shared by all cases, so calls from the case before are
        // dropped.
        power.amplifier.clear();
        // Playing before the power cycle; the flags set while another
        // source was current.
        audio->SetSource(3, SourceTypeUSB);
        // Must come before the flags and the switch to the tested source, while USB is current and
        // no flag can block the unmute.
        ASSERT_TRUE(audio->SetMasterMute(2)) << c.what;
        audio->SetSiriusMute(c.sirius);
        audio->SetMarineMute(c.marine);
        audio->SetSource(3, c.current);
        // Still audible even if the flag of the new source is set: SetSource does not apply the
        // mute by itself. So it is the power-on below that must find the flag and mute.
        ASSERT_FALSE(audio->IsOutputMuted()) << c.what;
        if (!c.masterUnmuted)
            audio->SetMasterMute(1);
        // Makes the first write in the list the one the power-on sends.
        chips.reset();
        test::StderrCapture err;
        audio->OnPowerState(1);
        Writes a = chips.writes(0);
        ASSERT_GE(a.size(), 2u) << c.what;
        EXPECT_EQ(a[0].substr(0, 2), "20") << c.what << ": every register first";
        // 44 hex digits are 22 bytes: the address byte and 21 register values in one transfer. The
        // levels follow in a second one.
        EXPECT_EQ(a[0].size(), 44u) << c.what;
        EXPECT_EQ(a[1].substr(0, 2), "2D") << c.what;
        EXPECT_EQ(audio->IsOutputMuted(), c.muted) << c.what;
        EXPECT_EQ(ChipMuted(), c.muted) << c.what;
        EXPECT_TRUE(err.contains("> Clear Master mute")) << c.what;
        // One call, and it opens the amplifier even where the output stays muted; the silence is
        // then up to the processor.
        EXPECT_EQ(power.amplifier, std::vector<bool> { false }) << c.what;
        // Leaving the power-on state mutes both the controller's view and the chip, whatever the
        // flags say.
        audio->OnPowerState(2);
        EXPECT_TRUE(audio->IsOutputMuted()) << c.what;
        EXPECT_TRUE(ChipMuted()) << c.what;
        chips.reset();
    }
    // Without a power controller the amplifier line is left alone.
    model.reset(new SettingsAppModel(root, SettingsFile()));
    // The power controller may be null. The list of the fake then has to stay empty through a
    // power-on.
    AudioController alone(driver.get(), model.get(), nullptr);
    power.amplifier.clear();
    alone.OnPowerState(1);
    EXPECT_TRUE(power.amplifier.empty());
}

// Stored ints beyond a byte are refused, not cut into a valid value (258
// would otherwise become type 2, FM, and sub-out zone 2).
TEST_F(AudioControllerTest, StoredValuesBeyondAByteAreRefused)
{
    // The values are chosen so that their low byte would be valid: 258 and -254 both end in 2, 257
    // in 1 and 259 in 3. Cutting them would therefore go unnoticed without this test.
    struct Case {
        const char* what;
        int sourceId, sourceType, subOut, bass;
        bool inputWritten;
        int bassRead;
    } cases[] = {
        { "in range", 1, 2, 1, 3, true, 3 },
        { "type 258", 1, 258, 0, 7, false, 7 },
        { "id 257", 257, 2, 0, 7, false, 7 },
        { "negative type", 1, -254, 0, 7, false, 7 },
        { "bass 259 is flat, not 3", 1, 2, 0, 259, true, 7 },
    };
    for (const Case& c : cases) {
        SettingsFile f;
        f.sourceId = c.sourceId;
        f.sourceType = c.sourceType;
        f.subOut = c.subOut;
        f.bassValue = c.bass;
        // Four zones, so that zone 2 is a valid sub-out and a cut 258 would be accepted.
        Build(4, f);
        Writes a = chips.writes(0);
        // A refused id or type means no input write at all, so the second write is then for
        // another register. The size is tested first, as the list may be too short to index.
        EXPECT_EQ(a.size() > 1 && a[1] == "201C", c.inputWritten) << c.what;
        EXPECT_EQ(audio->GetBass(), c.bassRead) << c.what;
        chips.reset();
    }
    // The rows above do not look at the sub-out, so it gets a build of its own.
    SettingsFile f;
    f.subOut = 258;
    Build(4, f);
    EXPECT_EQ(audio->GetSubOut(), 0) << "sub-out zone 258 refused, not zone 2";
}

TEST_F(AudioControllerTest, FailedMuteWriteIsNoSuccess)
{
    Build();
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    updates.codes.clear();
    // Unlike a failed setter, a failed unmute still posts its update, as the next check shows.
    // Listeners must not take update 2 for a success.
    EXPECT_FALSE(audio->SetMute(2)) << "the unmute did not reach the processor";
    EXPECT_EQ(updates.codes, std::vector<uint32_t> { 2 });
    EXPECT_TRUE(ChipMuted());
    // A mute on a muted output normally returns false and writes nothing. After the failed unmute
    // the driver's copy says unmuted, so the mute counts as a change and is sent.
    EXPECT_TRUE(audio->SetMute(1)) << "the shadow holds the unmute: the mute is written";
    EXPECT_TRUE(ChipMuted());
    // This failure is used up by the source switch, whose result is not looked at. The unmute
    // after it gets through, and a new failure is set for the tuner mute.
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    audio->SetSource(3, SourceTypeFM);
    ASSERT_TRUE(audio->SetMute(2));
    ASSERT_EQ(chips.control(0, "fail-writes 1"), "ok");
    EXPECT_FALSE(audio->SetTunerMute(1));
}

TEST_F(AudioControllerTest, FirstBusMissingFailsEveryOperationWithoutCrashing)
{
    // Set before Build, as the driver and the controller are made there and must both cope with
    // the missing bus.
    ASSERT_EQ(chips.control(0, "fail-open"), "ok");
    Build(9);
    // The configured 9 zones read back as 2.
    EXPECT_EQ(audio->GetZoneCount(), 2);
    EXPECT_FALSE(audio->SetVolume(0, 3));
    EXPECT_FALSE(audio->SetSource(1, SourceTypeFM));
    // Has no result to check; what counts is that it returns, and that the two checks below find
    // neither a stored value nor a write on the bus.
    audio->OnPowerState(1);
    EXPECT_EQ(model->store.writes, writesAtStart);
    EXPECT_TRUE(chips.writes(0).empty());
}

} // namespace
