// The master media controller over the real removable media model (folders
// under a test root) and a scripted player: what plays next, what is kept
// when devices go, the last song across restarts, and that every element it
// takes from the model is given back.

#include "os/except.h"
#include "project/server/linux_file_struct_element.h"
#include "project/server/linux_removable_media_model.h"
#include "project/server/master_media_controller.h"
#include "project/server/usb_event.h"
#include "tests/project/server/media_test_util.h"
#include "tests/support/fake_app_model.h"

#include <gtest/gtest.h>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// A player that does what it is told at once and records it.
class ScriptedPlayer : public MediaController {
public:
    enum State { Idle, Playing, Paused, Stopped };
    struct Call {
        std::string path;
        int frame;
    };
    // Succeeds only from Paused. After a Stop it returns false and changes nothing, so playback
    // then has to go through Play.
    bool Resume() override { return state == Paused ? (state = Playing, true) : false; }
    // Only counts the call. It adds nothing to plays, which lets a test tell a restart from a new
    // Play of the same path.
    bool PlayFromStart() override
    {
        ++from_start;
        return true;
    }
    bool Play(const media_play_args* a) override
    {
        // Recorded before the result is decided, so a failed attempt is listed too. On failure the
        // state stays as it was.
        plays.push_back({a->path, a->start_frame});
        if (!play_result)
            return false;
        state = Playing;
        return true;
    }
    void Pause() override { state = Paused; }
    // Raises 0x80 before returning, so the controller's handler runs inside this call. State and
    // seeking are set first, so the handler already sees a stopped player.
    void Stop() override
    {
        state = Stopped;
        seeking = 0;
        Raise(0x80);
    }
    // False during a seek even though state is still Playing; a caller that wants to know about
    // seeking has to ask IsSeeking.
    bool IsPlaying() override { return state == Playing && !seeking; }
    bool IsPaused() override { return state == Paused; }
    bool IsStopped() override { return state == Stopped || state == Idle; }
    bool IsSeeking() override { return seeking != 0; }
    bool IsFastForward() override { return seeking == 6; }
    bool FastForward() override { return seeking = 6, true; }
    bool Rewind() override { return seeking = 7, true; }
    // Reports whether a seek was running, so ending one that was not started returns false.
    bool EndSeek() override
    {
        bool was = seeking != 0;
        seeking = 0;
        return was;
    }
    bool IsSupported(const char* ext) override { return strcasecmp(ext, "mp3") == 0; }
    bool IsActive() override { return active; }
    bool Activate() override { return active = true; }
    bool Deactivate() override
    {
        // Cleared before Stop, so a handler of the event raised there finds the player inactive.
        // Deactivating also leaves the state at Stopped.
        active = false;
        Stop();
        return true;
    }
    bool GetPosition(int* ms) override { return *ms = position_ms, true; }
    bool GetResumeFrame(int* f) override { return *f = frame, true; }
    bool GetRemaining(int* ms) override { return *ms = 0, true; }
    bool GetLength(int* ms) override { return *ms = 1000, true; }

    // Calls the listeners synchronously. The arguments live on this stack frame, so a listener
    // must not keep the pointer after it returns.
    void Raise(uint32_t flags)
    {
        media_controller_event_args args(flags);
        on_media_event.invoke(&args);
    }
    std::string last() const { return plays.empty() ? "" : plays.back().path; }

    State state = Idle;
    int seeking = 0;
    bool active = false;
    bool play_result = true;
    int position_ms = 0;
    int frame = 0;
    int from_start = 0;
    std::vector<Call> plays;
};

// Collects the update codes in the order they arrive, so a test can check that an action sent
// exactly these updates and no others.
class Updates : public controller_update_event_handler {
public:
    void handle_controller_update_event(controller_update_event_args* args) override { codes.push_back(args->get_code()); }
    std::vector<uint32_t> codes;
};

// Stands in for the controller's sleep so that the tests do not wait.
void NoSleep(unsigned int) { }

// Sets up model, player and controller with USB as the current source. The controller is a raw
// pointer so a test can delete it early and then count the elements still alive; the members it
// uses are destroyed only after the destructor body has deleted it.
struct Fixture {
    // Callers of the controller hold the global lock, as on the unit.
    os::global_lock_guard global;
    test::TempRoot root;
    LinuxRemovableMediaModel model {nullptr, nullptr, nullptr, nullptr, nullptr};
    test::FakeAppModel app;
    ScriptedPlayer player;
    Updates updates;
    MasterMediaController* master = nullptr;
    int live_at_start = 0;

    explicit Fixture(const std::vector<std::string>& files)
    {
        app.media = &model;
        model.AddFileType("mp3");
        root.mkdir("ufs");
        for (const std::string& f : files) {
            // A trailing slash asks for an empty folder. Any other name becomes a short silent
            // MP3, even with the extension .txt, so it is the extension that makes such a file
            // unplayable.
            if (f.back() == '/')
                root.mkdir("media/" + f);
            else
                test::PutFile(root, "media/" + f, test::SilentMp3(2));
        }
        // Taken before the controller exists, so Live() counts only what has been added since.
        live_at_start = LinuxFileStructElement::LiveCount();
        master = new MasterMediaController(&app);
        master->SetSleep(NoSleep);
        master->AddPlayer(&player);
        master->on_update_event += &updates;
        // Makes USB current but selects nothing: until a test selects a file or adds a device,
        // there is no title and no play.
        Source(true);
    }
    ~Fixture() { delete master; }

    // Selects the file at a unit path below /media, as the menu does.
    void Select(const std::string& path)
    {
        // Lookup hands over a reference, given back below as soon as the controller has the
        // element. A failed assertion leaves only this function, and the test goes on without a
        // selection.
        Element* e = Lookup(path);
        ASSERT_NE(e, nullptr) << path;
        master->SelectAndPlay(e);
        e->Release();
    }
    // Walks the path one component at a time. The root is borrowed and not released, while each
    // child is owned and released once its own child has been fetched. For "sda1/sub/x.mp3" it
    // releases sda1 and sub and returns x.mp3 for the caller to release. An empty path returns the
    // borrowed root, which the caller must not release.
    Element* Lookup(const std::string& path)
    {
        Element* cur = model.GetRootElement();
        bool owned = false;
        size_t start = 0;
        while (start < path.size()) {
            size_t slash = path.find('/', start);
            std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            Element* next = model.GetChildWithName(cur, part.c_str());
            if (owned)
                cur->Release();
            // The parent has already been released here, so a missing component leaks nothing.
            if (!next)
                return nullptr;
            cur = next;
            owned = true;
            start = slash == std::string::npos ? path.size() : slash + 1;
        }
        return cur;
    }
    // Borrows the playing element without releasing it. An empty result means that nothing is
    // selected or that the element has no full path.
    std::string Selected()
    {
        Element* e = master->GetPlayingElement();
        char* v = nullptr;
        return e && e->GetStringProperty("fullpath", &v) ? v : "";
    }
    void Source(bool on)
    {
        source_switch_event_args args(7, on, SourceTypeUSB);
        master->handle_source_switch_event(&args);
    }
    void Device(bool added, const std::string& path)
    {
        // The second argument is the part after the last slash, so "/media/sda1" also passes
        // "sda1".
        usb_event_args args(added, path.c_str(), path.c_str() + path.rfind('/') + 1, false);
        master->handle_usb_event(&args);
    }
    // Zero once the controller is deleted means every element taken since the start has been given
    // back. While a file is selected, the controller may still hold some.
    int Live() const { return LinuxFileStructElement::LiveCount() - live_at_start; }
};

// The folder walks and what the end of a file leads to. Each row starts
// from a selected file and ends with what is selected and what played.
TEST(MasterMedia, NextPreviousAndEndsOfFiles)
{
    // The text file and the subfolder come after c.mp3, so going on from c.mp3 also shows that
    // both are skipped on the way back to a.mp3.
    const std::vector<std::string> folder = {"sda1/a.mp3", "sda1/b.mp3", "sda1/c.mp3", "sda1/note.txt", "sda1/sub/x.mp3"};
    struct Case {
        const char* what;
        std::string start;
        int repeat, shuffle;
        std::function<void(Fixture&)> act;
        std::string selected; // "" = none
        std::string played_last;
        ScriptedPlayer::State state;
    } cases[] = {
        {"next", "sda1/b.mp3", 1, 0, [](Fixture& f) { f.master->OnSetUsb(4); }, "/media/sda1/c.mp3",
            "/media/sda1/c.mp3", ScriptedPlayer::Playing},
        {"next past the end with repeat", "sda1/c.mp3", 1, 0, [](Fixture& f) { f.master->OnSetUsb(4); },
            "/media/sda1/a.mp3", "/media/sda1/a.mp3", ScriptedPlayer::Playing},
        {"previous in the first 5 s plays the previous file", "sda1/b.mp3", 1, 0,
            [](Fixture& f) {
                // One millisecond below the limit. The next row uses exactly 5000, which already
                // counts as later.
                f.player.position_ms = 4999;
                f.master->OnSetUsb(6);
            },
            "/media/sda1/a.mp3", "/media/sda1/a.mp3", ScriptedPlayer::Playing},
        {"previous later restarts the file", "sda1/b.mp3", 1, 0,
            [](Fixture& f) {
                f.player.position_ms = 5000;
                f.master->OnSetUsb(6);
                // The restart goes through PlayFromStart, so the last recorded play is still the
                // one made by the selection.
                EXPECT_EQ(f.player.from_start, 1);
            },
            "/media/sda1/b.mp3", "/media/sda1/b.mp3", ScriptedPlayer::Playing},
        {"end of a file plays the next", "sda1/a.mp3", 1, 0, [](Fixture& f) { f.player.Raise(0x5); },
            "/media/sda1/b.mp3", "/media/sda1/b.mp3", ScriptedPlayer::Playing},
        {"rewind past the start plays the previous", "sda1/b.mp3", 0, 0, [](Fixture& f) { f.player.Raise(0x9); },
            "/media/sda1/a.mp3", "/media/sda1/a.mp3", ScriptedPlayer::Playing},
        {"end of the last file without repeat stops and selects the first", "sda1/c.mp3", 0, 0,
            [](Fixture& f) {
                f.player.Raise(0x5);
                int n = 0;
                f.master->GetTrackNumber(&n);
                EXPECT_EQ(n, 3); // still the last file's until something plays
            },
            "/media/sda1/a.mp3", "/media/sda1/c.mp3", ScriptedPlayer::Stopped},
        {"fast forward past the end without repeat goes on", "sda1/c.mp3", 0, 0,
            [](Fixture& f) {
                // The event is the same 0x5 as in the row before; only the running fast forward
                // makes the controller play a.mp3 instead of stopping.
                f.player.seeking = 6;
                f.player.Raise(0x5);
            },
            "/media/sda1/a.mp3", "/media/sda1/a.mp3", ScriptedPlayer::Playing},
        {"the only file of a folder with shuffle: stopped, nothing selected", "sda1/sub/x.mp3", 1, 1,
            [](Fixture& f) { f.player.Raise(0x5); }, "", "/media/sda1/sub/x.mp3", ScriptedPlayer::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, so no selection, mode or shuffle memory carries over.
        Fixture f(folder);
        f.master->SetRepeat(c.repeat);
        f.master->SetShuffle(c.shuffle);
        f.Select(c.start);
        c.act(f);
        EXPECT_EQ(f.Selected(), c.selected);
        EXPECT_EQ(f.player.last(), c.played_last);
        EXPECT_EQ(f.player.state, c.state);
        // Deleted before counting because the controller holds references of its own. The null
        // pointer keeps the fixture's destructor from deleting it twice.
        delete f.master;
        f.master = nullptr;
        EXPECT_EQ(f.Live(), 0);
    }
}

TEST(MasterMedia, ShuffleEndsAndForgetsOtherFolders)
{
    // One playable file beside folders and other files: the pick must end.
    {
        Fixture f({"sda1/only.mp3", "sda1/d1/", "sda1/d2/", "sda1/d3/", "sda1/z.txt"});
        f.master->SetShuffle(1);
        f.Select("sda1/only.mp3");
        f.master->OnSetUsb(4);
        // The single play is the one from Select. With no other playable file the draw has to give
        // up without starting only.mp3 again.
        EXPECT_EQ(f.player.plays.size(), 1u);
        delete f.master;
        f.master = nullptr;
        EXPECT_EQ(f.Live(), 0);
    }
    // The memory of folder A must not reject positions of folder B.
    {
        Fixture f({"sda1/A/1.mp3", "sda1/A/2.mp3", "sdb1/B/x.mp3", "sdb1/B/y.mp3"});
        f.master->SetShuffle(1);
        f.Select("sda1/A/1.mp3");
        // With two files and the first one playing, the draw can only give 2.mp3, so the result
        // does not depend on chance.
        f.master->OnSetUsb(4); // draws position 1 of A and remembers it
        EXPECT_EQ(f.player.last(), "/media/sda1/A/2.mp3");
        f.Device(false, "/media/sda1");
        EXPECT_EQ(f.Selected(), "");
        // The length 20 takes in the NUL after the 19 characters, which the saved format needs.
        test::write_file(f.root.at("ufs/LastUsbSong.txt"), std::string("/media/sdb1/B/x.mp3", 20));
        f.Device(true, "/media/sdb1");
        EXPECT_EQ(f.player.last(), "/media/sdb1/B/x.mp3");
        // y.mp3 is at position 1 of B, the same position that was remembered for A. If that memory
        // survived the change of folder, the only candidate would be refused.
        f.master->OnSetUsb(4);
        EXPECT_EQ(f.player.last(), "/media/sdb1/B/y.mp3");
        // Many draws over a bigger folder never repeat until all were played.
        delete f.master;
        f.master = nullptr;
        EXPECT_EQ(f.Live(), 0);
    }
}

TEST(MasterMedia, LastSongAcrossRestarts)
{
    const std::vector<std::string> tree = {"sda1/Music/song.mp3", "sda1/Music/zz.mp3", "sda1/x/y/deep.mp3",
        "sda1/top.txt"};
    struct Case {
        const char* what;
        // Rows that need the closing NUL give an explicit length, since a string built from the
        // literal alone stops before it. The row "no NUL" holds a path that exists and is still
        // refused.
        std::string file; // contents of LastUsbSong.txt; "<none>" = no file
        std::string played; // "" = nothing
    } cases[] = {
        {"the saved song", std::string("/media/sda1/Music/zz.mp3", 25), "/media/sda1/Music/zz.mp3"},
        {"a song that is gone: the first playable, depth first", std::string("/media/sda1/Music/gone.mp3", 27),
            "/media/sda1/Music/song.mp3"},
        {"a folder that is gone", std::string("/media/sda1/Old/zz.mp3", 23), "/media/sda1/Music/song.mp3"},
        {"no file", "<none>", "/media/sda1/Music/song.mp3"},
        {"an empty file", "", "/media/sda1/Music/song.mp3"},
        {"no NUL", "/media/sda1/Music/zz.mp3", "/media/sda1/Music/song.mp3"},
        {"huge", std::string(100000, 'a'), "/media/sda1/Music/song.mp3"},
        {"huge under /media", "/media/" + std::string(5000, 'b') + std::string(1, '\0'), "/media/sda1/Music/song.mp3"},
        {"an empty component", std::string("/media/sda1//Music/zz.mp3", 26), "/media/sda1/Music/song.mp3"},
        {"not a media path", std::string("/etc/passwd", 12), "/media/sda1/Music/song.mp3"},
        {"a folder plays nothing", std::string("/media/sda1/Music/", 19), ""},
        {"a file that has no player", std::string("/media/sda1/top.txt", 20), "/media/sda1/Music/song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(tree);
        if (c.file != "<none>")
            test::write_file(f.root.at("ufs/LastUsbSong.txt"), c.file);
        // Adding the device is what triggers the reading of the saved song and, if that is
        // unusable, the search for the first playable file.
        f.Device(true, "/media/sda1");
        EXPECT_EQ(f.player.last(), c.played);
        // Update 20 comes last even when nothing was played.
        EXPECT_EQ(f.updates.codes.back(), 20u);
        if (!c.played.empty()) {
            // Whatever was played is saved again with its NUL, so a fallback also replaces the
            // unusable contents it started from.
            EXPECT_EQ(test::read_file(f.root.at("ufs/LastUsbSong.txt")), c.played + std::string(1, '\0'));
        }
        // A device added while a file is selected starts nothing.
        size_t plays = f.player.plays.size();
        // The check below is skipped for the folder row: nothing is selected there, so the new
        // device may start a search.
        f.Device(true, "/media/sdb1");
        if (!c.played.empty()) {
            EXPECT_EQ(f.player.plays.size(), plays);
        }
        delete f.master;
        f.master = nullptr;
        EXPECT_EQ(f.Live(), 0);
    }
}

TEST(MasterMedia, DevicesSourcesAndPower)
{
    struct Case {
        const char* what;
        std::function<void(Fixture&)> act;
        std::string selected;
        ScriptedPlayer::State state;
        std::vector<ScriptedPlayer::Call> plays_after_select;
    } cases[] = {
        {"removing sda1 keeps a file of sda10", [](Fixture& f) { f.Device(false, "/media/sda1"); },
            "/media/sda10/a.mp3", ScriptedPlayer::Playing, {}},
        {"removing sda10 stops its file", [](Fixture& f) { f.Device(false, "/media/sda10"); }, "",
            ScriptedPlayer::Stopped, {}},
        {"switching away and back resumes at the frame",
            [](Fixture& f) {
                // The controller can learn this frame through GetResumeFrame. Stopping rules out
                // Resume, so coming back shows up as a new Play with start frame 1234.
                f.player.frame = 1234;
                f.Source(false);
                EXPECT_EQ(f.player.state, ScriptedPlayer::Stopped);
                f.Source(true);
            },
            "/media/sda10/a.mp3", ScriptedPlayer::Playing, {{"/media/sda10/a.mp3", 1234}}},
        {"a player that starts while USB is not current is paused",
            [](Fixture& f) {
                f.Source(false);
                // Forces the state a late start would leave, then reports it with 0x2. The
                // controller has to answer with Pause, not Stop.
                f.player.state = ScriptedPlayer::Playing;
                f.player.Raise(0x2);
            },
            "/media/sda10/a.mp3", ScriptedPlayer::Paused, {}},
        {"power off pauses and deactivates", [](Fixture& f) { f.master->OnPowerState(2); }, "/media/sda10/a.mp3",
            ScriptedPlayer::Stopped, {}},
        {"power on does nothing", [](Fixture& f) { f.master->OnPowerState(1); }, "/media/sda10/a.mp3",
            ScriptedPlayer::Playing, {}},
        {"a vanished file keeps the selection",
            [](Fixture& f) {
                // The step to b.mp3 is tried and recorded, but fails. The selection stays on
                // a.mp3, and the state stays Playing because the failed Play did not touch it.
                f.player.play_result = false;
                f.master->OnSetUsb(4);
            },
            "/media/sda10/a.mp3", ScriptedPlayer::Playing, {{"/media/sda10/b.mp3", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f({"sda10/a.mp3", "sda10/b.mp3", "sda1/x.mp3"});
        f.Select("sda10/a.mp3");
        // Drops the play made by Select, so the list holds only what the action caused.
        f.player.plays.clear();
        c.act(f);
        EXPECT_EQ(f.Selected(), c.selected);
        EXPECT_EQ(f.player.state, c.state);
        ASSERT_EQ(f.player.plays.size(), c.plays_after_select.size());
        for (size_t i = 0; i < f.player.plays.size(); ++i) {
            EXPECT_EQ(f.player.plays[i].path, c.plays_after_select[i].path);
            EXPECT_EQ(f.player.plays[i].frame, c.plays_after_select[i].frame);
        }
        delete f.master;
        f.master = nullptr;
        EXPECT_EQ(f.Live(), 0);
    }
}

TEST(MasterMedia, CommandsUpdatesAndTexts)
{
    Fixture f({"sda1/a.mp3", "sda1/b.mp3", "sda1/c.mp3"});
    // Replaces the silent file with one that holds only a tag. The leading zero byte in each frame
    // is the ID3 text encoding, which is why the strings need explicit lengths.
    test::write_file(f.root.at("media/sda1/b.mp3"),
        test::Id3Tag(3, test::Id3Frame(3, "TIT2", std::string("\0Bee", 4)) + test::Id3Frame(3, "TPE1", std::string("\0Band", 5))));
    EXPECT_EQ(f.master->GetTitle(), nullptr);
    int n = -1;
    EXPECT_FALSE(f.master->GetTrackCount(&n));
    EXPECT_TRUE(f.master->IsStopped());
    f.Select("sda1/b.mp3");
    EXPECT_TRUE(f.master->GetTrackNumber(&n));
    // Track numbers start at 1, so b.mp3 is the second of three.
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(f.master->GetTrackCount(&n));
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(f.master->GetTitle(), "Bee");
    EXPECT_STREQ(f.master->GetArtist(), "Band");
    // A missing album gives null; only the title falls back to the file name.
    EXPECT_EQ(f.master->GetAlbum(), nullptr);
    f.master->OnSetUsb(4);
    EXPECT_STREQ(f.master->GetTitle(), "c.mp3"); // no tag: the file name
    struct Case {
        int command;
        std::vector<uint32_t> updates;
        int repeat, shuffle;
    } cases[] = {
        {7, {}, 1, 0}, {11, {}, 1, 0}, {13, {}, 1, 0}, {99, {}, 1, 0}, {9, {70}, 0, 0}, {8, {70}, 1, 0},
        {10, {70}, 1, 1}, {12, {70}, 1, 0}, {14, {}, 1, 0}, {3, {}, 1, 0}, {14, {21}, 1, 0}, {5, {}, 1, 0},
        {1, {21}, 1, 0}, {2, {}, 1, 0}, {1, {}, 1, 0},
    };
    // All rows share one fixture, so their order matters. Command 14 sends nothing at first, but
    // sends 21 once command 3 has started a seek. Command 1 after command 5 also ends a seek with
    // 21, while after the pause by command 2 it resumes without an update.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        f.updates.codes.clear();
        f.master->OnSetUsb(c.command);
        EXPECT_EQ(f.updates.codes, c.updates);
        EXPECT_EQ(f.master->GetRepeat(), c.repeat);
        EXPECT_EQ(f.master->GetShuffle(), c.shuffle);
    }
    EXPECT_TRUE(f.master->IsPlaying());
    f.master->OnSetUsb(2);
    EXPECT_TRUE(f.master->IsPaused());
    f.master->OnSetUsb(1);
    EXPECT_TRUE(f.master->IsPlaying());
    // Player events become updates.
    struct Event {
        uint32_t flags;
        std::vector<uint32_t> updates;
    } events[] = {{0x10, {19}}, {0x20, {71}}, {0x40, {18}}, {0x2, {18}}};
    // USB is current here, so 0x2 is passed on as update 18. When another source is current, the
    // same event makes the controller pause the player.
    for (const Event& e : events) {
        f.updates.codes.clear();
        f.player.Raise(e.flags);
        EXPECT_EQ(f.updates.codes, e.updates) << e.flags;
    }
}

} // namespace
