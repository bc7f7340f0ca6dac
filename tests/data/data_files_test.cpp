// The unit's shipped model and configuration files, loaded through the real
// loader the way the programs open them: what each program reads is there,
// with the right type, and the persisted ids fit their stores.

#include "lib/base/global_configs.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <ctype.h>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The path is relative, so it resolves only while a UnitRoot has the working directory at the top
// of its tree. Repeated slashes count as one in a POSIX path, and the trailing pair lets a bare
// file name be appended.
const std::string kModels = "usr//hx700xmls//";

// A unit root laid out from data/ as the launcher does, the working directory
// at its top (model files are opened relative to it).
class UnitRoot {
public:
    // The edition names a directory under data/config that supplies sys_config and
    // sys_config_remote. The model files and sys_config_sxa come from the same place for both
    // editions, so tests that load just models can use either one.
    explicit UnitRoot(const std::string& edition)
    {
        std::string data = test::source_path("data");
        root.mkdir("usr/hx700xmls");
        for (const std::string& f : List(data + "/usr/hx700xmls"))
            test::write_file(root.at("usr/hx700xmls/" + f), test::read_file(data + "/usr/hx700xmls/" + f));
        for (const char* f : { "sys_config", "sys_config_remote" })
            test::write_file(root.at(f), test::read_file(data + "/config/" + edition + "/" + f));
        test::write_file(root.at("sys_config_sxa"), test::read_file(data + "/config/sys_config_sxa"));
        char cwd[4096];
        // If getcwd fails, "." is stored, so the destructor's chdir stays where it is instead of
        // failing on an empty path.
        _cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(chdir(root.path().c_str()), 0);
    }
    // The body runs before the members are destroyed, so the process has left the temporary tree
    // while root still exists. Tests that return early through an ASSERT also get their old
    // directory back this way.
    ~UnitRoot() { EXPECT_EQ(chdir(_cwd.c_str()), 0); }

    // Names come back without the directory and in readdir order, which is unsorted, so callers
    // that compare lists put them into a set. Names starting with a dot, including "." and "..",
    // are skipped. A directory that can't be opened gives an empty list, not a failure.
    static std::vector<std::string> List(const std::string& dir)
    {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        if (!d)
            return names;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(d);
        return names;
    }

    test::TempRoot root;

private:
    std::string _cwd;
};

// Loads a model file with no file error allowed.
std::unique_ptr<XMLModel> Load(const std::string& path, StorageDriver* store)
{
    // The error recorder is in place before the model is built, so it spans construction as well
    // as LoadElements. The checks here are EXPECTs: a failed load still returns a model, and
    // callers that go on to use its root have to check that for null themselves.
    test::FileErrors errors;
    std::unique_ptr<XMLModel> m(
        new XMLModel(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, store));
    m->LoadElements();
    EXPECT_EQ(errors.first(), 0) << path;
    EXPECT_NE(m->GetRootElement(), nullptr) << path;
    return m;
}

// Follows child positions from e: { 0, 1 } means the second child of the first child. Once a step
// gives null the rest of the path is skipped and null is returned, so one check on the result
// covers the whole path.
Element* At(Element* e, std::initializer_list<int> path)
{
    for (int i : path)
        e = e ? e->GetChild(i) : nullptr;
    return e;
}

// A missing property records a test failure here, so calling this and ignoring the result is
// itself the check that the property exists as an int. EXPECT is used because ASSERT needs a
// function returning void. The value -999999 then makes a following comparison fail too.
int Int(Element* e, const char* name)
{
    int v = -999999;
    EXPECT_TRUE(e && e->GetIntProperty(name, &v)) << (e ? e->GetName() : "(null)") << " lacks int " << name;
    return v;
}

// A missing property yields false, which would satisfy an EXPECT_FALSE around the call; the
// failure recorded in here is what catches that case.
bool Bool(Element* e, const char* name)
{
    bool v = false;
    EXPECT_TRUE(e && e->GetBoolProperty(name, &v)) << (e ? e->GetName() : "(null)") << " lacks bool " << name;
    return v;
}

// Unlike Int and Bool this records no failure. A null element, a missing property, a null value
// and an empty text all come back as an empty string, so callers decide whether empty is
// acceptable.
std::string Str(Element* e, const char* name)
{
    char* v = nullptr;
    if (!e || !e->GetStringProperty(name, &v) || !v)
        return std::string();
    return v;
}

// Every element below e, depth first.
void Walk(Element* e, const std::function<void(Element*)>& visit)
{
    if (!e)
        return;
    // The starting element is visited too, before its children, so properties on a root are seen
    // by the visitor as well.
    visit(e);
    for (int i = 0; i < e->GetChildCount(); ++i)
        Walk(e->GetChild(i), visit);
}

// The files loaded together into one store: the budget is its record count.
struct StoreSet {
    const char* what;
    // Chooses the configuration directory for UnitRoot. It makes a difference just for sys_config
    // and sys_config_remote, which is why those two are listed once for each edition.
    const char* edition;
    std::vector<std::string> files;
    int records; // 0: the files have no store
};

// Files in one set are loaded into the same store, so their persisted ids must not overlap; files
// in different sets may reuse ids. A new model file has to be added to a set here, or the
// comparison at the end of LoadAndFitTheirStores fails.
std::vector<StoreSet> StoreSets()
{
    return {
        { "standard server data", "standard",
            { kModels + "hx700_settings.xml", kModels + "SiriusPresetsParental.xml",
                kModels + "usb_pref_model.xml", kModels + "SourceModel_hx700.xml",
                kModels + "ipod_pref_model.xml", kModels + "MarineFavModel.xml" },
            170 },
        { "Sxa server data", "sxa",
            { kModels + "sxa_settings.xml", kModels + "base_tuner_model.xml", kModels + "SourceModel_sxa.xml",
                kModels + "ipod_pref_model_sxa.xml", kModels + "MarineFavModel.xml" },
            170 },
        { "client data", "standard", { kModels + "FmPresetsModel.xml", kModels + "AmPresetsModel.xml" }, 72 },
        { "server system (standard)", "standard", { "/sys_config" }, 8 },
        { "server system (Sxa)", "sxa", { "/sys_config" }, 8 },
        { "client system", "standard", { "/sys_config_sxa" }, 8 },
        { "no store", "standard",
            { kModels + "languages.xml", kModels + "base_remote_model.xml", "/sys_config_remote" }, 0 },
        { "no store (Sxa)", "sxa", { "/sys_config_remote" }, 0 },
    };
}

TEST(ShippedFiles, LoadAndFitTheirStores)
{
    // Bare file names gathered over all sets. A file used by both editions, such as
    // MarineFavModel.xml, is inserted twice but counts once.
    std::set<std::string> covered;
    for (const StoreSet& set : StoreSets()) {
        UnitRoot unit(set.edition);
        // A set without a store still gets a one-record object so that the checks below need no
        // special case; the loader is given null, and the store is expected to stay empty.
        test::FakeStorage store(set.records ? set.records : 1, true);
        // The models are kept alive together, as the store has to see the ids of the whole set to
        // find a clash between two files. Being declared after the store, they are also destroyed
        // before it.
        std::vector<std::unique_ptr<XMLModel>> models;
        for (const std::string& f : set.files) {
            models.push_back(Load(f, set.records ? &store : nullptr));
            covered.insert(f.substr(f.find_last_of('/') + 1));
        }
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(store.duplicates.empty())
            << set.what << ": id " << store.duplicates.front() << " used twice";
        for (const auto& a : store.added) {
            // Record 0 may not be used, so a store of 8 records takes ids 1 to 7 and one of 170
            // takes 1 to 169. A persisted value may occupy at most 4 bytes.
            EXPECT_GE(a.id, 1u) << set.what << " " << a.name;
            EXPECT_LT(a.id, static_cast<uint32_t>(set.records)) << set.what << " " << a.name;
            EXPECT_LE(a.len, 4u) << set.what << " " << a.name;
        }
        if (!set.records) {
            EXPECT_TRUE(store.added.empty()) << set.what;
        }
        // The total leaves out record 0, so a store of 170 records is reported as 169 available.
        printf(
            "%s: %zu of %d records used\n", set.what, store.added.size(), set.records ? set.records - 1 : 0);
    }
    // Every shipped file belongs to one of the sets above.
    std::set<std::string> shipped;
    // Comparing whole sets works in both directions: a file added to the data directory without a
    // place in StoreSets fails, and so does a listed file that is not shipped.
    for (const std::string& f : UnitRoot::List(test::source_path("data/usr/hx700xmls")))
        shipped.insert(f);
    for (const char* f : { "sys_config", "sys_config_remote", "sys_config_sxa" })
        shipped.insert(f);
    EXPECT_EQ(covered, shipped);
}

// Parameters each program reads, by configuration file.
struct Param {
    const char* file;
    const char* name;
    const char* type;
    // True when setting the parameter must reach the store. The table is also the full list of
    // persisted parameters: the test counts these flags for each file and expects the store to
    // hold exactly that many.
    bool persisted;
};

// Rows are matched by file as well as by name, since StartSxaClient appears in both /sys_config
// and /sys_config_remote.
const Param kParams[] = {
    { "/sys_config", "StartHx700Client", "bool", false },
    { "/sys_config", "KelvaneRemote", "bool", false },
    { "/sys_config", "KelvaneClient", "bool", false },
    { "/sys_config", "KelvaneServer", "bool", false },
    { "/sys_config", "StartSxaClient", "bool", false },
    { "/sys_config", "StartKP350Client", "bool", false },
    { "/sys_config", "UseWatchDog", "bool", false },
    { "/sys_config", "DoDeepSleep", "bool", false },
    { "/sys_config", "NumZones", "int", false },
    { "/sys_config", "useTDA7718", "bool", false },
    { "/sys_config", "enableSirius", "bool", false },
    { "/sys_config", "TDX_80_AM", "int", true },
    { "/sys_config", "TDY_0_FM", "int", true },
    { "/sys_config", "GetCoverArt", "bool", false },
    { "/sys_config", "SendIpodLogo", "bool", false },
    { "/sys_config", "AllowIpodAudioExternalDecoding", "bool", false },
    { "/sys_config", "MaxCovertArtWidth", "int", false },
    { "/sys_config", "ManufacturerName", "string", false },
    { "/sys_config", "ModelName", "string", false },
    { "/sys_config", "ProductName", "string", false },
    { "/sys_config", "SerialNumber", "string", false },
    { "/sys_config_remote", "StartSxaClient", "bool", false },
    { "/sys_config_sxa", "TalvikSerial", "int", true },
    { "/sys_config_sxa", "SystemVorsk", "bool", true },
    { "/sys_config_sxa", "DeviceInstanceLower", "int", true },
    { "/sys_config_sxa", "DeviceInstanceUpper", "int", true },
    { "/sys_config_sxa", "SystemInstance", "int", true },
};

TEST(ShippedFiles, ConfigurationsHoldEveryParameterTheProgramsRead)
{
    for (const char* edition : { "standard", "sxa" }) {
        UnitRoot unit(edition);
        for (const char* file : { "/sys_config", "/sys_config_remote", "/sys_config_sxa" }) {
            // The remote's configuration is opened without a store, so none of its parameters can
            // be persisted and the expected record count at the end is 0.
            bool withStore = strcmp(file, "/sys_config_remote") != 0;
            test::FakeStorage store(8, true);
            test::FileErrors errors;
            GlobalConfigs configs(file, withStore ? &store : nullptr);
            ASSERT_EQ(errors.first(), 0) << edition << " " << file;
            store.SetNotVirgin();
            // The os calls below are answered by whatever functions are registered, so this
            // connects them to GlobalConfigs and the parameters are read and set through the os
            // layer.
            os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
            XMLModel* m = configs.GetModel();
            // Type names are written in lower case (only "array" would be found in any case).
            Element* root = m->GetRootElement();
            ASSERT_NE(root, nullptr) << file;
            for (int i = 0; i < root->GetChildCount(); ++i) {
                std::string type = Str(root->GetChild(i), "configtype");
                EXPECT_TRUE(type == "bool" || type == "int" || type == "string")
                    << file << " " << root->GetChild(i)->GetName() << " " << type;
            }
            for (const Param& p : kParams) {
                if (strcmp(p.file, file) != 0)
                    continue;
                Element* e = m->GetChildWithName(root, p.name);
                ASSERT_NE(e, nullptr) << edition << " " << file << " lacks " << p.name;
                // Pins the exact spelling, upper and lower case included, which a lookup that
                // ignores case would let slip.
                EXPECT_STREQ(e->GetName(), p.name);
                EXPECT_EQ(Str(e, "configtype"), p.type) << p.name;
                // The accessors take an untyped pointer, and the parameter's type decides which
                // member is filled. The same union is handed back to SetConfigParam, so the test
                // sets each value to what it just read.
                union {
                    bool b;
                    int i;
                    char* s;
                } out;
                EXPECT_TRUE(os::GetConfigParam(p.name, &out)) << edition << " " << p.name;
                // A persisted value is written through to the store when set.
                if (strcmp(p.type, "string") == 0)
                    continue;
                // Both kinds of write are added up, so it doesn't matter which route a value takes
                // to the store. A persisted parameter must raise the sum by exactly 1, even though
                // the value set equals the one read, and any other parameter must leave it alone.
                int writes = store.writes + store.direct_writes;
                EXPECT_TRUE(os::SetConfigParam(p.name, &out)) << p.name;
                EXPECT_EQ(store.writes + store.direct_writes - writes, p.persisted ? 1 : 0)
                    << edition << " " << p.name;
            }
            // The functions are unregistered while configs is still alive, since it goes out of
            // scope at the end of this pass.
            os::RegisterConfigGetSet(nullptr, nullptr);
            // Nothing else is persisted.
            size_t persisted = 0;
            // Each matching row adds 1 to the count. That gives 2 for /sys_config, 5 for
            // /sys_config_sxa and 0 for the remote, so a parameter marked as persisted in a file
            // but not in kParams shows up as one record too many.
            for (const Param& p : kParams)
                persisted += strcmp(p.file, file) == 0 && p.persisted;
            EXPECT_EQ(store.added.size(), withStore ? persisted : 0u) << edition << " " << file;
        }
    }
}

// Values that differ between the editions, read as the programs read them.
TEST(ShippedFiles, EditionsDifferInTheirSwitchesAndZones)
{
    struct Expect {
        const char* edition;
        bool sxa;
        int zones;
        bool sirius;
    } editions[] = { { "standard", false, 2, true }, { "sxa", true, 3, false } };
    for (const Expect& x : editions) {
        UnitRoot unit(x.edition);
        test::FakeStorage store(8, true);
        {
            GlobalConfigs server("/sys_config", &store);
            // The variables start with the opposite of the expected value, and zones with a count
            // neither edition has, so a getter that returns true without writing its result is
            // caught.
            bool sxa = !x.sxa, sirius = !x.sirius;
            int zones = 0;
            EXPECT_TRUE(GlobalConfigs::GetConfigParam("StartSxaClient", &sxa));
            EXPECT_TRUE(GlobalConfigs::GetConfigParam("NumZones", &zones));
            EXPECT_TRUE(GlobalConfigs::GetConfigParam("enableSirius", &sirius));
            EXPECT_EQ(sxa, x.sxa);
            EXPECT_EQ(zones, x.zones);
            EXPECT_EQ(sirius, x.sirius);
        }
        // The server's GlobalConfigs has gone with the block above. GetConfigParam is static and
        // names no file, so the two configurations are kept from being open at the same time.
        GlobalConfigs remote("/sys_config_remote", nullptr);
        bool sxa = !x.sxa;
        EXPECT_TRUE(GlobalConfigs::GetConfigParam("StartSxaClient", &sxa));
        EXPECT_EQ(sxa, x.sxa) << "the wired-remote client runs in the same edition";
    }
}

const char* const kSourceTypes[]
    = { "SourceTypeAM", "SourceTypeFM", "SourceTypeIpod", "SourceTypeAux", "SourceTypeSirius", "SourceTypeSD",
          "SourceTypeUSB", "SourceTypeCD", "SourceTypeDVD", "SourceTypeKelvane", "SourceTypeMarine" };

TEST(ShippedFiles, SourceIdsFollowTheAudioInputsOfTheEdition)
{
    // The audio processor picks its input by source id: in the standard
    // edition ids 0-2 are the tuner, 3 and 4 the decoded digital audio (iPod,
    // USB), 5 the aux jack, 6 the satellite module; in the Sxa edition 0-1
    // the tuner, 2-3 digital audio, 4 and 5 the two line inputs. Id 5 is the
    // aux source the server switches to for the telephone.
    struct Source {
        int id;
        const char* type;
    };
    struct Edition {
        const char* file;
        std::vector<Source> sources;
    } editions[] = {
        { "SourceModel_hx700.xml",
            { { 0, "SourceTypeAM" }, { 1, "SourceTypeFM" }, { 2, "SourceTypeMarine" },
                { 3, "SourceTypeIpod" }, { 4, "SourceTypeUSB" }, { 5, "SourceTypeAux" },
                { 6, "SourceTypeSirius" } } },
        { "SourceModel_sxa.xml",
            { { 0, "SourceTypeAM" }, { 1, "SourceTypeFM" }, { 2, "SourceTypeIpod" }, { 3, "SourceTypeUSB" },
                { 4, "SourceTypeAux" }, { 5, "SourceTypeAux" } } },
    };
    UnitRoot unit("standard");
    for (const Edition& ed : editions) {
        // Each source model gets a fresh store because the two belong to different editions and
        // may use the same record ids.
        test::FakeStorage store(170, true);
        auto m = Load(kModels + ed.file, &store);
        Element* root = m->GetRootElement();
        ASSERT_NE(root, nullptr);
        // This has to be an ASSERT: the loop below indexes ed.sources by child position and would
        // run past its end if the file held more sources than the table.
        ASSERT_EQ(root->GetChildCount(), static_cast<int>(ed.sources.size())) << ed.file;
        for (int i = 0; i < root->GetChildCount(); ++i) {
            Element* s = root->GetChild(i);
            // The order of the children is checked along with the ids: in both tables the id
            // equals the position, so the child at position 3 must have id 3.
            EXPECT_EQ(Int(s, "id"), ed.sources[i].id) << ed.file << " " << s->GetName();
            std::string type = Str(s, "type");
            EXPECT_EQ(type, ed.sources[i].type) << ed.file << " " << s->GetName();
            EXPECT_NE(
                std::find(std::begin(kSourceTypes), std::end(kSourceTypes), type), std::end(kSourceTypes));
            EXPECT_GT(strlen(s->GetName()), 0u);
        }
    }
}

// Setting elements and their properties read by the controllers; byte arrays
// hold one byte per zone.
TEST(ShippedFiles, SettingsHoldWhatTheControllersRead)
{
    struct Edition {
        const char* file;
        // The number of bytes requested for the array properties. The counts 2 and 3 agree with
        // the NumZones values that the edition test expects.
        int zones;
    } editions[] = { { "hx700_settings.xml", 2 }, { "sxa_settings.xml", 3 } };
    struct Setting {
        const char* element;
        const char* property;
        char kind; // i int, b bool, a array of zones
    } settings[] = {
        { "SettingSource", "SettingSourceid", 'i' },
        { "SettingSource", "SettingSourcetype", 'i' },
        { "SettingTuner", "SettingBand", 'i' },
        { "SettingTuner", "SettingCurrentFreqFM", 'i' },
        { "SettingTuner", "SettingCurrentFreqAM", 'i' },
        { "SettingTuner", "SettingCurrentFreqMarine", 'i' },
        { "SettingTuner", "SettingTunerRegion", 'i' },
        { "SettingTuner", "SettingMarineRegion", 'i' },
        { "SettingTuner", "SettingSquelch", 'i' },
        { "SettingTuner", "SettingFavourite", 'b' },
        { "SettingTuner", "SettingCurrentMarine", 'i' },
        { "SettingSuboutzone", "SettingSubout", 'i' },
        { "SettingSubLimit", "SettingSubLimit", 'i' },
        { "SettingVolumeParams", "VolumeLimits", 'a' },
        { "SettingVolumeParams", "Volumes", 'a' },
        { "SettingBalance", "SettingBalance", 'a' },
        { "SettingLowPass", "SettingLowPass", 'i' },
        { "SettingHiPass", "SettingHighPass", 'i' },
        { "SettingBassVolume", "SettingBassVolume", 'i' },
        { "SettingTrebleVolume", "SettingTrebleVolume", 'i' },
        { "SettingPowerOn", "SettingPowerOn", 'b' },
        { "TelemuteAction", "TelemuteAction", 'i' },
        { "Language", "Language", 'i' },
        { "Kelvane", "Kelvane", 'i' },
    };
    UnitRoot unit("standard");
    for (const Edition& ed : editions) {
        test::FakeStorage store(170, true);
        auto m = Load(kModels + ed.file, &store);
        for (const Setting& s : settings) {
            Element* e = m->GetChildWithName(m->GetRootElement(), s.element);
            ASSERT_NE(e, nullptr) << ed.file << " lacks " << s.element;
            // The returned values are dropped on purpose: Int and Bool record a failure when the
            // property is missing or can't be read as that type, and the shipped value itself is
            // not pinned here.
            if (s.kind == 'i')
                Int(e, s.property);
            else if (s.kind == 'b')
                Bool(e, s.property);
            else {
                uint8_t bytes[8];
                EXPECT_TRUE(e->GetByteArray(s.property, bytes, ed.zones)) << ed.file << " " << s.property;
            }
        }
    }
}

const std::set<std::string> kItemTypes = { "MENU_ITEM_FUNCTION_SUBMENU", "MENU_ITEM_FUNCTION_ONOFF",
    "MENU_ITEM_FUNCTION_TICK", "MENU_ITEM_FUNCTION_STANDARD", "MENU_ITEM_FUNCTION_EVENT", "MENU_ITEM_DATA",
    "MENU_ITEM_FUNCTION_SCREEN" };

// Menu items use the menu vocabulary; lists of choices have one item on.
TEST(ShippedFiles, MenusUseTheItemVocabulary)
{
    // Action ids and which of them form a list of choices (exactly one on).
    const std::set<int> serverActions
        = { 200001, 200002, 200003, 200004, 200007, 200008, 200009, 200011, 200012, 200013, 200014, 200015,
              200018, 200019, 100600, 100601, 100602, 100603, 100604, 100605, 100610 };
    const std::set<int> remoteActions = { 100005, 100007, 100008, 100012 };
    // These ids are also in serverActions and absent from remoteActions, so a valid list of
    // choices can occur only in a server menu.
    const std::set<int> choices = { 200001, 200002, 200003, 200004, 200011, 200012, 200018, 200019 };
    UnitRoot unit("standard");
    // The directory is listed instead of naming the files, so a model added later is checked as
    // well. The relative path works because UnitRoot has already changed the working directory.
    for (const std::string& f : UnitRoot::List("usr/hx700xmls")) {
        if (f == "languages.xml")
            continue;
        test::FakeStorage store(f == "FmPresetsModel.xml" || f == "AmPresetsModel.xml" ? 72 : 170, true);
        bool remote = f == "FmPresetsModel.xml" || f == "AmPresetsModel.xml" || f == "base_remote_model.xml";
        auto m = Load(kModels + f, f == "base_remote_model.xml" ? nullptr : &store);
        Walk(m->GetRootElement(), [&](Element* e) {
            std::string type = Str(e, "itemtype");
            // Elements without an item type, such as plain data nodes, are accepted; only a type
            // that is present must be in the vocabulary.
            if (!type.empty()) {
                EXPECT_TRUE(kItemTypes.count(type)) << f << " " << e->GetName() << " " << type;
            }
            if (type == "MENU_ITEM_FUNCTION_SCREEN") {
                EXPECT_TRUE(remote) << "only the remotes show screens of their own";
            }
            int action = 0;
            if (e->GetIntProperty("actionid", &action)) {
                EXPECT_TRUE((remote ? remoteActions : serverActions).count(action))
                    << f << " " << e->GetName() << " " << action;
            }
            // A list of choices: its items carry the same choice action and exactly one is on.
            int on = 0, items = 0, first = 0;
            for (int i = 0; i < e->GetChildCount(); ++i) {
                Element* c = e->GetChild(i);
                int a = 0;
                if (c->GetIntProperty("actionid", &a) && choices.count(a)) {
                    first = first ? first : a;
                    EXPECT_EQ(a, first) << f << " " << e->GetName();
                    ++items;
                    on += Bool(c, "itemon");
                }
            }
            if (items) {
                EXPECT_EQ(on, 1) << f << " " << e->GetName();
            }
        });
    }
}

TEST(ShippedFiles, ListsHaveTheShapeTheirUsersWalk)
{
    UnitRoot unit("standard");
    // The stores are sized like the server and client sets and outlive the models below. The Sxa
    // tuner menu is loaded next to standard files here, which LoadAndFitTheirStores never does;
    // this test looks at shape and not at id clashes.
    test::FakeStorage server(170, true), client(72, true);

    // Marine favourites: the root's first child's second child, 15 entries.
    auto marine = Load(kModels + "MarineFavModel.xml", &server);
    Element* favs = At(marine->GetRootElement(), { 0, 1 });
    ASSERT_NE(favs, nullptr);
    EXPECT_EQ(Int(favs, "ActiveFav"), 0);
    ASSERT_EQ(favs->GetChildCount(), 15);
    for (int i = 0; i < 15; ++i) {
        Int(favs->GetChild(i), "Channel");
        EXPECT_FALSE(Bool(favs->GetChild(i), "Active"));
    }
    // Remove items name a position in that list, through their grandparent.
    Element* remove = At(marine->GetRootElement(), { 0, 0 });
    ASSERT_NE(remove, nullptr);
    ASSERT_EQ(remove->GetChildCount(), 15);
    for (int i = 0; i < 15; ++i) {
        Element* item = remove->GetChild(i);
        EXPECT_EQ(Int(item, "actionid"), 200009);
        // The item's parent is the remove list, that list's parent is the node holding both lists,
        // and its child 1 is the favourites. Swapping the two lists in the file would break this
        // path.
        EXPECT_EQ(item->GetParent()->GetParent()->GetChild(1), favs);
        EXPECT_EQ(Int(item, "Channel"), i);
    }

    // Satellite presets: values on the root, 30 slots from child 2 of the container.
    auto sirius = Load(kModels + "SiriusPresetsParental.xml", &server);
    Element* settings = sirius->GetRootElement();
    ASSERT_NE(settings, nullptr);
    for (const char* p : { "activepresets", "last_serviceid", "lock_code" })
        Int(settings, p);
    Element* container = settings->GetChild(0);
    ASSERT_NE(container, nullptr);
    // Two other children come first, so the slots are children 2 to 31 and the total is 30 + 2 =
    // 32. The sirius_id of 32 checked on each slot is a kind and has nothing to do with this
    // count.
    ASSERT_EQ(container->GetChildCount(), 32);
    for (int i = 0; i < 30; ++i) {
        Element* slot = container->GetChild(i + 2);
        EXPECT_EQ(Int(slot, "sirius_id"), 32);
        Int(slot, "Channel");
        Int(slot, "Service");
        EXPECT_FALSE(Bool(slot, "Active"));
    }
    int refs = 0;
    Walk(settings, [&](Element* e) {
        int id = 0;
        if (!e->GetIntProperty("sirius_id", &id) || id != 33)
            return;
        int p = Int(e, "preset");
        // The grandparent check means that each of these items sits directly under a child of the
        // container. Its preset number runs from 0 to 29 and so counts slots without the two
        // leading children.
        EXPECT_EQ(e->GetParent()->GetParent(), container);
        EXPECT_TRUE(p >= 0 && p < 30);
        ++refs;
    });
    EXPECT_EQ(refs, 30);
    std::set<int> kinds;
    Walk(settings, [&](Element* e) {
        int id = 0;
        if (e->GetIntProperty("sirius_id", &id))
            kinds.insert(id);
    });
    // The set must match exactly, so introducing another sirius_id in the file requires a change
    // here too.
    EXPECT_EQ(kinds, (std::set<int> { 7, 16, 17, 18, 32, 33 }));
    bool on = true;
    Walk(settings, [&](Element* e) {
        int id = 0;
        if (e->GetIntProperty("sirius_id", &id) && id == 16) {
            EXPECT_TRUE(e->GetBoolProperty("itemon", &on)) << "the lock flag is shown as its tick";
        }
    });

    // Remote presets: "activepresets" on the root and 15 entries.
    for (const char* f : { "FmPresetsModel.xml", "AmPresetsModel.xml" }) {
        auto presets = Load(kModels + f, &client);
        Element* root = presets->GetRootElement();
        ASSERT_NE(root, nullptr) << f;
        EXPECT_EQ(Int(root, "activepresets"), 0);
        ASSERT_EQ(root->GetChildCount(), 15) << f;
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(Int(root->GetChild(i), "Freq"), 0);
            EXPECT_FALSE(Bool(root->GetChild(i), "Active"));
        }
    }

    // Sxa tuner menu: the region list is the root's first child's first child,
    // one item for each tuner region, found by its name (any case).
    auto tuner = Load(kModels + "base_tuner_model.xml", &server);
    Element* regions = At(tuner->GetRootElement(), { 0, 0 });
    ASSERT_NE(regions, nullptr);
    std::set<std::string> names;
    for (int i = 0; i < regions->GetChildCount(); ++i) {
        std::string name = regions->GetChild(i)->GetName();
        // The names are brought to upper case before they are compared. The cast to unsigned char
        // is needed because toupper is undefined for negative values other than EOF, which a plain
        // char can hold.
        for (char& c : name)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        names.insert(name);
        EXPECT_EQ(Int(regions->GetChild(i), "actionid"), 200018) << name;
    }
    EXPECT_EQ(names, (std::set<std::string> { "USA", "EUROPE", "JAPAN", "AUSTRALASIA" }));
    // Equal sizes prove that no region occurs twice when case is ignored: "Usa" beside "USA" would
    // leave 4 names for 5 children.
    EXPECT_EQ(names.size(), static_cast<size_t>(regions->GetChildCount()));

    // USB preferences: two on/off items.
    auto usb = Load(kModels + "usb_pref_model.xml", &server);
    ASSERT_NE(usb->GetRootElement(), nullptr);
    ASSERT_EQ(usb->GetRootElement()->GetChildCount(), 2);
    // Neither 200013 nor 200014 is among the choice actions of the vocabulary test, so the two
    // items are independent and may both be on or both be off.
    EXPECT_EQ(Int(usb->GetRootElement()->GetChild(0), "actionid"), 200013);
    EXPECT_EQ(Int(usb->GetRootElement()->GetChild(1), "actionid"), 200014);
}

TEST(ShippedFiles, LanguagesTranslateTheRemotesTexts)
{
    UnitRoot unit("standard");
    auto m = Load(kModels + "languages.xml", nullptr);
    // Texts the remote screens show, looked up by their English text in any case.
    for (const char* text : { "Menu", "MHz", "kHz", "Channel", "Wx", "Searching...", "No USB drive",
             "Presets Full", "Previously Saved", "NOT CONNECTED", "Wait for module" }) {
        Element* e = m->GetChildWithName(m->GetRootElement(), text);
        ASSERT_NE(e, nullptr) << text;
        for (const char* lang : { "german", "dutch", "spanish", "italian", "french" })
            EXPECT_FALSE(Str(e, lang).empty()) << text << " " << lang;
    }
    std::set<std::string> titles;
    Element* root = m->GetRootElement();
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < root->GetChildCount(); ++i)
        EXPECT_TRUE(titles.insert(root->GetChild(i)->GetName()).second)
            << "twice: " << root->GetChild(i)->GetName();
}

} // namespace
