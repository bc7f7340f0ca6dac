// The application model of each edition, built from the shipped model files
// in a unit root the way the server builds it at start. Every construction
// runs in a child process, as in the server it happens once per process (the
// device registry and the flush timer are process-wide); the child prints
// what it found and the parent compares.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "drivers/linux_hx700/settings_file.h"
#include "lib/base/device_manager.h"
#include "lib/base/serial_driver.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "os/paths.h"
#include "project/server/hx700_app_model.h"
#include "project/server/linux_removable_media_model.h"
#include "project/server/menu_controller.h"
#include "project/server/source_controller.h"
#include "tests/support/test_util.h"

#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the configuration answers for "StartSxaClient".
enum class Edition { Standard, Sxa, Unreadable };
// Set in the child by InChild and read by GetConfig. The child is a separate process, so the
// parent's copy stays Standard and one case cannot leak into the next.
Edition g_edition = Edition::Standard;

// Returns false for an unknown key and for the unreadable edition, and leaves the value untouched
// then. The one key it answers is a bool, so the caller must pass a pointer to a bool.
bool GetConfig(const char* name, void* value)
{
    if (strcmp(name, "StartSxaClient") != 0 || g_edition == Edition::Unreadable)
        return false;
    *static_cast<bool*>(value) = g_edition == Edition::Sxa;
    return true;
}

// Refuses every write, so the edition stays what the test chose.
bool SetConfig(const char*, void*)
{
    return false;
}

// The time in milliseconds that the timer manager sees. It moves when a test assigns it, so
// deadlines can be hit to the millisecond without waiting.
uint32_t g_now = 0;
// Installed by InChild as the timer manager's clock before the model exists, so the flush timer
// counts from g_now from its start.
uint32_t FakeClock()
{
    return g_now;
}

// A unit root with the shipped model files, the working directory at its top.
class AppModelTest : public ::testing::Test {
protected:
    // The directories come first, as the copies are written into them. The change of directory
    // comes last and matters to the models: they open relative paths such as
    // usr//hx700xmls//SourceModel_hx700.xml.
    void SetUp() override
    {
        root.mkdir("usr/hx700xmls");
        root.mkdir("ufs");
        root.mkdir("tmp");
        std::string data = test::source_path("data/usr/hx700xmls");
        DIR* d = opendir(data.c_str());
        ASSERT_NE(d, nullptr);
        // Copies the shipped files, so a test may delete or change its own without touching the
        // source tree. Names with a leading dot are skipped, which also leaves out the entries for
        // the directory itself and its parent.
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                test::write_file(root.at(std::string("usr/hx700xmls/") + e->d_name),
                    test::read_file(data + "/" + e->d_name));
        }
        closedir(d);
        char cwd[4096];
        // Remembered before the change of directory, for TearDown to go back to. If it cannot be
        // read, the dot makes TearDown stay where it is.
        _cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        ASSERT_EQ(chdir(root.path().c_str()), 0);
    }
    // Goes back before the root member is destroyed, so the process does not stay in a temporary
    // directory, and the next test starts from the usual place.
    void TearDown() override { EXPECT_EQ(chdir(_cwd.c_str()), 0); }

    // Runs body in a child with the edition's configuration and the fake
    // clock installed; returns everything the child printed.
    std::string InChild(Edition edition, const std::function<void()>& body)
    {
        // The configuration and the clock are installed before the body runs, because the body
        // builds the model and both must be in place by then. Changes to globals end with the
        // child, but files written under the root stay, and tests use this to play several starts
        // in a row.
        test::ChildResult r = test::run_in_child([&] {
            g_edition = edition;
            os::RegisterConfigGetSet(SetConfig, GetConfig);
            singleton<timed_callback_manager>::instance()->set_clock(FakeClock);
            body();
        });
        // An EXPECT, as an ASSERT cannot be used in a function that returns a value. A crash or a
        // non-zero exit fails the test here and shows what the child had printed, and the caller's
        // comparison still runs.
        EXPECT_TRUE(r.exited && r.status == 0) << r.output;
        return r.output;
    }

    // The settings store as a path under the temporary root. Parent and child can both use it, to
    // look for the file or to remove it between two starts.
    std::string StoreFile() const { return root.at("ufs/staticData.server.data"); }

    test::TempRoot root;

private:
    std::string _cwd;
};

// "<file>" for a model file, "+" when loaded, "/ext:<what it extends to>",
// "removable_media" for the USB media, "placeholder" for a placeholder over
// its preference model, "-" for none.
std::string Describe(AppModel* am, Base_Model* m)
{
    // Ends the description for an absent model, such as the CD model in both editions.
    if (!m)
        return "-";
    std::string s;
    // The class is tried first, and the application model is asked about placeholders after that.
    // A model that fits none of the three gives a question mark, which no expected text contains.
    if (XMLModel* x = dynamic_cast<XMLModel*>(m)) {
        std::string f = x->GetFileName();
        // Keeps what follows the last slash. Without a slash, find_last_of gives npos, adding one
        // wraps to 0, and the whole name is kept.
        s = f.substr(f.find_last_of('/') + 1);
    } else if (dynamic_cast<LinuxRemovableMediaModel*>(m)) {
        s = "removable_media";
    } else if (am->IsPlaceholder(m)) {
        s = "placeholder";
    } else {
        s = "?";
    }
    // The plus is added before the extension, so it belongs to the model named directly before it.
    // In "MarineFavModel.xml/ext:base_tuner_model.xml+" the tuner is loaded and the favourites are
    // not.
    if (m->IsLoaded())
        s += "+";
    // Calls itself for the extended model and so follows the chain until a model extends nothing.
    if (m->GetExtendedModel())
        s += "/ext:" + Describe(am, m->GetExtendedModel());
    return s;
}

// Prints one line for each row, in the order of the table. The expected texts are compared whole,
// so a new or moved row needs the same change in both editions' texts.
void PrintModels(Hx700AppModel& am)
{
    struct {
        const char* name;
        Base_Model* m;
    } rows[] = { { "cd", am.GetCdModel() }, { "dvd", am.GetDvdModel() }, { "aux", am.GetAuxModel() },
        { "ipod", am.GetIpodModel() }, { "sirius", am.GetSiriusModel() }, { "media", am.GetMediaModel() },
        { "settings", am.GetSettingsModel() }, { "source", am.GetSourceModel() }, { "am", am.GetAmModel() },
        { "fm", am.GetFmModel() }, { "fav", am.GetMarineFavModel() },
        { "presets", am.GetSiriusPresetsModel() } };
    for (auto& r : rows)
        printf("%s=%s\n", r.name, Describe(&am, r.m).c_str());
    // Compares pointers. The standard edition has neither model, and two null pointers also print
    // 1.
    printf("same_am_fm=%d\n", am.GetAmModel() == am.GetFmModel());
    device* port = singleton<device_manager>::instance()->find_by_friendly_name("sirius_comm_port");
    printf("port=%s\n", port ? port->GetType() : "-");
    // The port found by name must be the one the model hands out. In the SXA edition both are
    // null, which prints 1 as well, so the port line above tells the two situations apart.
    printf("port_is_model_port=%d\n", port == am.GetSiriusPort());
    printf("sxa=%d\n", am.IsSxaEdition());
}

// An edition and the complete text PrintModels must give for it.
struct EditionCase {
    Edition edition;
    const char* expected;
};

// The plus signs carry the claim of the test: after construction alone they stand at the presets
// in the standard edition and at the base tuner model in the SXA edition. The other models are
// still waiting for LoadElements.
TEST_F(AppModelTest, EachEditionBuildsItsModelsAndLoadsOnlyTheTunerAndThePresets)
{
    const char* standard = "cd=-\ndvd=-\naux=-\n"
                           "ipod=placeholder/ext:ipod_pref_model.xml\n"
                           "sirius=placeholder/ext:SiriusPresetsParental.xml+\n"
                           "media=removable_media/ext:usb_pref_model.xml\n"
                           "settings=hx700_settings.xml\n"
                           "source=SourceModel_hx700.xml/ext:hx700_settings.xml\n"
                           "am=-\nfm=-\nfav=MarineFavModel.xml\n"
                           "presets=SiriusPresetsParental.xml+\n"
                           "same_am_fm=1\nport=serial\nport_is_model_port=1\nsxa=0\n";
    const EditionCase cases[] = {
        { Edition::Standard, standard },
        // A key that cannot be read counts as false.
        { Edition::Unreadable, standard },
        { Edition::Sxa,
            "cd=-\ndvd=-\naux=-\n"
            "ipod=placeholder/ext:ipod_pref_model_sxa.xml\n"
            "sirius=-\n"
            "media=removable_media\n"
            "settings=sxa_settings.xml\n"
            "source=SourceModel_sxa.xml/ext:sxa_settings.xml\n"
            "am=base_tuner_model.xml+\nfm=base_tuner_model.xml+\n"
            "fav=MarineFavModel.xml/ext:base_tuner_model.xml+\n"
            "presets=-\n"
            "same_am_fm=1\nport=-\nport_is_model_port=1\nsxa=1\n" },
    };
    for (const EditionCase& c : cases) {
        // Construction may print messages of its own. The marker line separates them from the
        // model list, and stderr is flushed first so that nothing from construction lands behind
        // the marker.
        std::string out = InChild(c.edition, [] {
            Hx700AppModel am(false);
            fflush(stderr);
            printf("---\n");
            PrintModels(am);
        });
        // Skips the marker, which is four characters long with its line end, and compares
        // everything after it.
        EXPECT_EQ(out.substr(out.find("---\n") + 4), c.expected) << static_cast<int>(c.edition);
    }
}

// A placeholder has no items of its own: loading it loads the preference model, and its children
// are those of the preference model, not copies.
TEST_F(AppModelTest, PlaceholdersShowTheirPreferenceItemsOnceLoaded)
{
    std::string out = InChild(Edition::Standard, [] {
        Hx700AppModel am(false);
        Base_Model* ipod = am.GetIpodModel();
        Base_Model* prefs = am.GetIpodPrefModel();
        // Loads through the placeholder and not through the preference model, so prefs_loaded=1
        // shows that the call was passed on.
        ipod->LoadElements();
        printf("prefs_loaded=%d\n", prefs->IsLoaded());
        int own = prefs->GetChildCount(prefs->GetRootElement());
        // Two empty models would match as well, so the count must also be above zero.
        printf("counts_match=%d nonzero=%d\n", ipod->GetChildCount(ipod->GetRootElement()) == own, own > 0);
        // Compares the addresses of the first children. The test for null keeps two missing
        // children from passing as the same one.
        Element* first = ipod->GetChild(ipod->GetRootElement(), 0);
        Element* expected = prefs->GetChild(prefs->GetRootElement(), 0);
        printf("first_is_pref=%d\n", first && first == expected);
    });
    EXPECT_NE(out.find("prefs_loaded=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("counts_match=1 nonzero=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("first_is_pref=1\n"), std::string::npos) << out;
}

// The two files cover both moments of loading: the presets are read during construction, the
// source model when LoadElements is called. Either way the failure is a message and a model
// without a root, and the models that follow are still built.
TEST_F(AppModelTest, AMissingModelFileLeavesAnEmptyModelAndStartUpGoesOn)
{
    ASSERT_EQ(unlink(root.at("usr/hx700xmls/SourceModel_hx700.xml").c_str()), 0);
    ASSERT_EQ(unlink(root.at("usr/hx700xmls/SiriusPresetsParental.xml").c_str()), 0);
    std::string out = InChild(Edition::Standard, [] {
        Hx700AppModel am(false);
        Base_Model* src = am.GetSourceModel();
        // Without this call the missing source file would not be noticed, as construction leaves
        // that model unloaded.
        src->LoadElements();
        // The source model extends to the settings, which are still there.
        printf("source_root=%d sirius_root=%d fav=%d\n", src->GetRootElement() != nullptr,
            am.GetSiriusPresetsModel()->GetRootElement() != nullptr, am.GetMarineFavModel() != nullptr);
    });
    // The doubled slashes are part of the message, as the path is printed the way it was put
    // together.
    EXPECT_NE(out.find("> cant open xml file usr//hx700xmls//SourceModel_hx700.xml"), std::string::npos)
        << out;
    EXPECT_NE(out.find("> cant open xml file usr//hx700xmls//SiriusPresetsParental.xml"), std::string::npos)
        << out;
    // The source model's root stays null although the settings it extends to are there: a missing
    // file is not covered by the extension.
    EXPECT_NE(out.find("source_root=0 sirius_root=0 fav=1\n"), std::string::npos) << out;
}

// The stored "SettingSourceid" (setting 1) as another reader of the file sees it.
int StoredSourceId()
{
    // Reads the file afresh on each call and does not ask the model, so a change that is still
    // pending does not show.
    std::string image = test::read_file(os::fixed_path("/ufs/staticData.server.data"));
    settings_file::Record records[settings_file::kMaxRecords];
    uint32_t n = settings_file::decode_image(
        reinterpret_cast<const uint8_t*>(image.data()), image.size(), records, settings_file::kMaxRecords);
    // Setting 1 is expected in slot 1, so at least two records must have been decoded. With fewer,
    // or when the slot is not in use for setting 1, the answer is -1, which none of the tests
    // stores.
    if (n < 2 || !settings_file::is_used(records[1], 1))
        return -1;
    return static_cast<int>(settings_file::value_of(records[1]));
}

// Sets "SettingSourceid" through the settings model (a deferred write).
void SetSourceId(Hx700AppModel& am, int id)
{
    // The settings model must have been loaded, or there is no element to find.
    Base_Model* settings = am.GetSettingsModel();
    Element* e = settings->GetChildWithName(settings->GetRootElement(), "SettingSource");
    // A failure is printed, as this runs in the child. The extra line breaks up the consecutive
    // lines the flush test looks for.
    if (!e || !settings->SetIntProperty(e, "SettingSourceid", id))
        printf("set failed\n");
}

// With P for the period, the timer is due at 1000 + P, 1000 + 2P and so on. Ids 5, 6 and 7 are set
// in turn, so the id found in the file tells which of the changes has been written.
TEST_F(AppModelTest, FlushTimerWritesPendingSettingsOnlyOnceTheStoreIsNotVirgin)
{
    std::string store = StoreFile();
    std::string out = InChild(Edition::Standard, [&] {
        struct stat st;
        timed_callback_manager* mgr = singleton<timed_callback_manager>::instance();
        // Set before construction, as the first deadline counts from the clock at that moment.
        g_now = 1000;
        Hx700AppModel am(false);
        am.GetSettingsModel()->LoadElements();
        SetSourceId(am, 5);
        // Virgin: the timer fires every period and writes nothing.
        for (int i = 1; i <= 3; ++i) {
            // Steps exactly onto the next deadline, so run_due reports one timer each time.
            g_now = 1000 + i * Hx700AppModel::kFlushPeriodMs;
            unsigned int fired = mgr->run_due();
            printf("virgin fired=%u file=%d\n", fired, stat(store.c_str(), &st) == 0);
        }
        // Writes the pending 5 at once, without waiting for the timer. From here on a timer run
        // writes too.
        am._Storage->SetNotVirgin();
        printf("first start id=%d\n", StoredSourceId());
        SetSourceId(am, 6);
        printf("pending id=%d\n", StoredSourceId());
        // The last run was at 1000 + 3P, so this is one millisecond before the fourth deadline.
        // Nothing fires, and 6 is still pending.
        g_now += Hx700AppModel::kFlushPeriodMs - 1;
        unsigned int fired = mgr->run_due();
        printf("early fired=%u id=%d\n", fired, StoredSourceId());
        // Reaches 1000 + 4P exactly: the timer fires and the file changes from 5 to 6.
        g_now += 1;
        fired = mgr->run_due();
        printf("due fired=%u id=%d\n", fired, StoredSourceId());
        // Another timer id reaching the handler is ignored.
        SetSourceId(am, 7);
        // Calls the handler directly with a foreign id while 7 is pending. The file keeps 6, so
        // the handler looks at the id before it writes.
        timer_event_args other(Hx700AppModel::kFlushTimerId + 1);
        am.handle_timer_event(&other);
        printf("other id=%d\n", StoredSourceId());
    });
    EXPECT_NE(out.find("virgin fired=1 file=0\nvirgin fired=1 file=0\nvirgin fired=1 file=0\n"
                       "first start id=5\npending id=5\nearly fired=0 id=5\ndue fired=1 id=6\nother id=6\n"),
        std::string::npos)
        << out;
}

// Uses several child processes on one root, so the store file is what carries the id from one
// start to the next.
TEST_F(AppModelTest, ClearingTheStoredDataGivesEveryDefaultAgain)
{
    // A first start that stores source id 4.
    InChild(Edition::Standard, [] {
        // Loading must come before the set, which needs the elements. Marking the store as not
        // virgin comes before it as well, so that the new id may be written.
        Hx700AppModel am(false);
        am.GetSettingsModel()->LoadElements();
        am._Storage->SetNotVirgin();
        SetSourceId(am, 4);
        Hx700CheckData(am._Storage);
    });
    // Checks the file from a fresh process. Without a stored 4 the two starts below would prove
    // nothing, so the test stops here if it is missing.
    ASSERT_EQ(InChild(Edition::Standard, [] { printf("%d", StoredSourceId()); }), "4");
    std::string store = StoreFile();
    // The start that keeps the data must run first. The clearing start removes the file, and after
    // it there would be no stored id left to find.
    for (bool clear : { false, true }) {
        std::string out = InChild(Edition::Standard, [&] {
            Hx700AppModel am(clear);
            struct stat st;
            // Looked at straight after construction and before the settings are loaded, so file=0
            // shows that the constructor itself removed the store.
            printf("file=%d ", stat(store.c_str(), &st) == 0);
            Base_Model* settings = am.GetSettingsModel();
            settings->LoadElements();
            Element* e = settings->GetChildWithName(settings->GetRootElement(), "SettingSource");
            // Stays -1 if the element or the property is missing, so that case cannot be taken for
            // the default id 1 or the stored id 4.
            int id = -1;
            if (e)
                e->GetIntProperty("SettingSourceid", &id);
            printf("id=%d\n", id);
        });
        EXPECT_NE(out.find(clear ? "file=0 id=1\n" : "file=1 id=4\n"), std::string::npos) << clear << out;
    }
}

} // namespace

namespace {

// Two models follow one another in a single child, so a timer left behind by the first would still
// be known to the manager.
TEST_F(AppModelTest, DestroyingTheModelStopsItsFlushTimer)
{
    std::string out = InChild(Edition::Sxa, [] {
        timed_callback_manager* mgr = singleton<timed_callback_manager>::instance();
        g_now = 0;
        delete new Hx700AppModel(false);
        // With no timer left, the next due time is 0. A deadline left behind would show here.
        printf("after destruction due=%u\n", mgr->next_due());
        // A second model starts the timer anew. The clock still stands at 0, so the 3210 printed
        // is the timer's full period.
        Hx700AppModel again(false);
        printf("again due=%u\n", mgr->next_due());
    });
    EXPECT_NE(out.find("after destruction due=0\nagain due=3210\n"), std::string::npos) << out;
}

} // namespace

namespace {

// The sources and the menus of the shipped files, as the application
// controller sets them up: every model loaded, then the source controller
// and the menu controller over them.
void PrintSourcesAndMenus(Hx700AppModel& am)
{
    // The models that construction leaves unloaded, with the settings ahead of the source model
    // that extends to them.
    Base_Model* models[] = { am.GetSettingsModel(), am.GetSourceModel(), am.GetIpodModel(),
        am.GetMediaModel(), am.GetMarineFavModel() };
    for (Base_Model* m : models)
        m->LoadElements();
    am._Storage->SetNotVirgin();
    SourceController sources(am.GetSourceModel());
    // Printed before the first switch, so the id is the one from the settings and not one the loop
    // has chosen.
    printf("sources=%u stored=%u\n", sources.GetSourceCount(), sources.GetCurrentSourceId());
    menu_controller menu(&sources, &am, nullptr);
    for (uint8_t id = 0; id < sources.GetSourceCount(); ++id) {
        char* name = nullptr;
        SourceType type = SourceTypeNone;
        sources.GetSourceInfo(id, &name, &type);
        // The switch comes before the menu is entered, as the menu shows the items of the current
        // source. Entering with false starts at the top, whatever the previous source left behind.
        sources.SwitchSource(id);
        menu.EnterMenu(false);
        printf("%u %s %s items=%d", id, name, source_type_name(type), menu.GetItemCount());
        char text[menu_controller::kLabelSize + 1];
        int kind = 1;
        bool enabled, on, top;
        // Index 1 is the second item. With fewer than two items the call returns false and the
        // line ends after the count, as for AM with no item or, in the SXA edition, with one. The
        // last argument picks the label language: 1 gives Zufall where the USB test gets Shuffle
        // with 0.
        if (menu.GetMenuItem(1, text, &kind, &enabled, &on, &top, 1)) {
            printf(" second=%s/%d", text, kind);
            // Into the second item and back: the cursor is on it again.
            menu.SelectItem(1);
            // Counted before going back, as the count belongs to the level the menu is on. For the
            // on/off item under USB there is no level to enter, so inside=2 repeats the count of
            // the top.
            int inside = menu.GetItemCount();
            menu.GoBack();
            printf(" inside=%d back_at=%d", inside, menu.GetPosition());
        }
        printf("\n");
    }
}

// Standard has seven sources. SXA has six: VHF and SIRIUS are gone and a second AUX is added,
// which moves the ids, so iPod is 3 in one edition and 2 in the other.
TEST_F(AppModelTest, TheShippedSourcesAndMenusOfEachEdition)
{
    struct Case {
        Edition edition;
        const char* expected;
    } cases[] = {
        { Edition::Standard,
            "sources=7 stored=1\n"
            "0 AM SourceTypeAM items=0\n"
            "1 FM SourceTypeFM items=0\n"
            "2 VHF SourceTypeMarine items=3 second=Seefunkregion/2 inside=3 back_at=1\n"
            // The iPod placeholder shows its preference items, the media
            // (no device mounted) its preferences; the settings are lists
            // (sub-menus) and on/off items (an on/off item keeps the menu
            // open, so back from it closes the menu at the top).
            "3 iPod SourceTypeIpod items=4 second=Wiederholen/2 inside=3 back_at=1\n"
            "4 USB SourceTypeUSB items=2 second=Zufall/3 inside=2 back_at=0\n"
            "5 AUX SourceTypeAux items=0\n"
            "6 SIRIUS SourceTypeSirius items=2 second=JUGENDSCHUTZ/2 inside=6 back_at=1\n" },
        { Edition::Sxa,
            "sources=6 stored=1\n"
            "0 AM SourceTypeAM items=1\n"
            "1 FM SourceTypeFM items=1\n"
            "2 iPod SourceTypeIpod items=3 second=Wiederholen/2 inside=3 back_at=1\n"
            // No USB preferences in this edition: an empty menu.
            "3 USB SourceTypeUSB items=0\n"
            "4 AUX 2 SourceTypeAux items=0\n"
            "5 AUX SourceTypeAux items=0\n" },
    };
    for (const Case& c : cases) {
        unlink(StoreFile().c_str()); // each edition has its own settings
        std::string out = InChild(c.edition, [] {
            Hx700AppModel am(false);
            fflush(stderr);
            printf("---\n");
            PrintSourcesAndMenus(am);
        });
        EXPECT_EQ(out.substr(out.find("---\n") + 4), c.expected) << static_cast<int>(c.edition);
    }
}

} // namespace

namespace {

TEST_F(AppModelTest, TheUsbMenuWalksAMountedDeviceAndComesBackToEachLevelsEntry)
{
    // One folder and one playable file at the top of the stick, and two files inside the folder,
    // so the folder is item 0 and the file item 1 of the device's level.
    root.mkdir("media/STICK/Music");
    for (const char* f :
        { "media/STICK/Music/a.mp3", "media/STICK/Music/b.mp3", "media/STICK/c.txt", "media/STICK/d.mp3" })
        test::write_file(root.at(f), "");
    std::string out = InChild(Edition::Standard, [] {
        Hx700AppModel am(false);
        am.GetSettingsModel()->LoadElements();
        am.GetSourceModel()->LoadElements();
        // Registers mp3 alone, which is why c.txt appears at no level. The cast holds because this
        // edition's media model is the removable media, as the model list above shows.
        static_cast<LinuxRemovableMediaModel*>(am.GetMediaModel())->AddFileType("mp3");
        am.GetMediaModel()->LoadElements();
        am._Storage->SetNotVirgin();
        SourceController sources(am.GetSourceModel());
        // Id 4 is USB in the standard edition only; the SXA edition numbers its sources
        // differently.
        sources.SwitchSource(4); // USB
        menu_controller menu(&sources, &am, nullptr);
        fflush(stderr);
        printf("---\n");
        // Prints the cursor, the two flags and the items as label and kind: 1 for a file, 2 for
        // something to enter, 3 for an on/off item.
        auto state = [&](const char* what) {
            char text[menu_controller::kLabelSize + 1] = "";
            int kind = 1;
            bool enabled, on, top;
            std::string items;
            for (int i = 0; i < menu.GetItemCount(); ++i) {
                if (menu.GetMenuItem(static_cast<unsigned int>(i), text, &kind, &enabled, &on, &top, 0))
                    items += std::string(items.empty() ? "" : ",") + text + "/" + std::to_string(kind);
            }
            printf("%s: pos=%d top=%d exited=%d [%s]\n", what, menu.GetPosition(), menu.IsAtTop(),
                menu.HasExited(), items.c_str());
        };
        menu.EnterMenu(false);
        state("enter");
        // Item 0 is the stick at the top and the Music folder on the next level, so two selections
        // of 0 lead into the folder.
        menu.SelectItem(0);
        state("device");
        menu.SelectItem(0);
        state("folder");
        // One level up, and the cursor is on the entry of the folder just left.
        menu.GoBack();
        state("back");
        // Selecting a file closes the menu: exited turns to 1 and the list is empty, but the
        // position stays on the file.
        menu.SelectItem(1);
        state("file");
        // Entering with true goes on where the menu was closed, on the device's level with the
        // cursor on d.mp3. With false it would begin at the top.
        menu.EnterMenu(true);
        state("again");
        menu.GoBack();
        state("top");
        // An on/off item opens no level and does not close the menu. The cursor just moves to it.
        menu.SelectItem(2);
        state("shuffle");
    });
    EXPECT_EQ(out.substr(out.find("---\n") + 4),
        "enter: pos=0 top=1 exited=0 [STICK/2,Repeat/3,Shuffle/3]\n"
        "device: pos=0 top=0 exited=0 [Music/2,d.mp3/1]\n"
        "folder: pos=0 top=0 exited=0 [a.mp3/1,b.mp3/1]\n"
        "back: pos=0 top=0 exited=0 [Music/2,d.mp3/1]\n"
        "file: pos=1 top=0 exited=1 []\n"
        "again: pos=1 top=0 exited=0 [Music/2,d.mp3/1]\n"
        "top: pos=0 top=1 exited=0 [STICK/2,Repeat/3,Shuffle/3]\n"
        "shuffle: pos=2 top=1 exited=0 [STICK/2,Repeat/3,Shuffle/3]\n");
}

} // namespace
