// USB media end to end on the simulated unit (./unit.sh --headless): a
// stick inserted through mountd_sim, the USB source, its menu, the player
// with Debian's mpg321 (the tone lands in the ALSA file) or the pacing
// stand-in, USB commands, eject, yank and a restart.

#include "tests/project/server/media_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The unit started by unit.sh in a root; ended with SIGTERM.
class Unit {
public:
    explicit Unit(const test::TempRoot& root)
        : _root(root)
    {
        static int runs = 0;
        _out = root.path() + ".unit" + std::to_string(++runs) + ".out";
        _pid = fork();
        if (_pid == 0) {
            int fd = open(_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<std::string> args = {test::source_path("unit.sh"), "--headless", "--no-build", "--root",
                root.path(), "--build-dir", test::build_path("")};
            std::vector<char*> argv = test::exec_argv(args);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Unit()
    {
        Stop();
        unlink(_out.c_str());
    }
    bool Ready() { return test::wait_until([&] { return test::read_file(_out).find("unit ready") != std::string::npos; }, 30000); }
    void Stop()
    {
        if (_pid <= 0)
            return;
        kill(_pid, SIGTERM);
        if (!test::wait_until([&] { return waitpid(_pid, nullptr, WNOHANG) == _pid; }, 10000)) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        _pid = -1;
    }
    std::string Bus() const { return test::read_file(_root.at("log/bus.log")); }
    std::string Output() const { return test::read_file(_out); }
    // Waits for `text` in the bus log after `from` bytes; its end offset, or npos.
    size_t WaitBus(const std::string& text, size_t from = 0, unsigned int ms = 10000) const
    {
        size_t at = std::string::npos;
        test::wait_until([&] {
            std::string bus = Bus();
            at = bus.size() > from ? bus.find(text, from) : std::string::npos;
            return at != std::string::npos;
        }, ms);
        return at == std::string::npos ? at : at + text.size();
    }
    int Tool(const std::string& program, const std::string& args) const
    {
        std::string command = test::build_path(program) + " " + args + " >/dev/null 2>&1";
        return system(command.c_str());
    }
    // Waits for a SERVER_USB after `from` whose flags have `bit` set (or
    // clear); true when one came.
    bool WaitUsbFlag(uint32_t bit, bool set, size_t from) const
    {
        return test::wait_until([&] {
            std::string bus = Bus();
            for (size_t at = bus.find("SERVER_USB flags=", from); at != std::string::npos;
                 at = bus.find("SERVER_USB flags=", at + 1)) {
                uint32_t flags = static_cast<uint32_t>(strtoul(bus.c_str() + at + 17, nullptr, 10));
                if (((flags & bit) != 0) == set)
                    return true;
            }
            return false;
        });
    }
    int Tovctl(const std::string& args) const { return Tool("tools/tovctl", "--root '" + _root.path() + "' " + args); }
    int Mountd(const std::string& args) const { return Tool("sim/mountd_sim", "ctl --root '" + _root.path() + "' " + args); }

private:
    const test::TempRoot& _root;
    std::string _out;
    pid_t _pid;
};

bool Tools()
{
    return system("command -v mpg321 >/dev/null 2>&1") == 0 && system("command -v lame >/dev/null 2>&1") == 0;
}

TEST(MediaUnit, ToneThroughMpg321MenuAndEject)
{
    if (!Tools())
        GTEST_SKIP() << "mpg321 or lame is not installed";
    test::TempRoot root;
    root.mkdir("stick/Music");
    ASSERT_TRUE(test::MakeToneMp3(root.at("stick/Music/tone.mp3"), 3, "Tone", "Band", "Disc"));
    Unit unit(root);
    ASSERT_TRUE(unit.Ready()) << unit.Bus();

    // Inserted: added (0x100), repeat (0x10), stopped (0x800).
    ASSERT_EQ(unit.Mountd("insert '" + root.at("stick") + "'"), 0);
    size_t at = unit.WaitBus("SERVER_USB flags=2320 ");
    ASSERT_NE(at, std::string::npos) << unit.Bus();

    // The USB source's menu lists the medium, then its folder.
    ASSERT_EQ(unit.Tovctl("send CLIENT_SET_SOURCE 4"), 0);
    ASSERT_NE(unit.WaitBus("SERVER_SOURCE source=4 type=7", at), std::string::npos);
    ASSERT_EQ(unit.Tovctl("menu enter list select 0 list select 0 list select 0"), 0);
    ASSERT_NE(unit.WaitBus("label=\"stick\"", at), std::string::npos) << unit.Bus();
    ASSERT_NE(unit.WaitBus("label=\"Music\"", at), std::string::npos) << unit.Bus();
    ASSERT_NE(unit.WaitBus("label=\"tone.mp3\"", at), std::string::npos) << unit.Bus();

    // Playing (0x01) with repeat, the tag as track, artist and album, the
    // length from the decoder's output, the position, and the tone itself.
    ASSERT_NE(unit.WaitBus("SERVER_USB flags=17 ", at), std::string::npos) << unit.Bus();
    ASSERT_NE(unit.WaitBus("SERVER_USB_TRACK track=1 text=\"Tone\"", at), std::string::npos) << unit.Bus();
    EXPECT_NE(unit.WaitBus("SERVER_USB_ARTIST track=1 text=\"Band\"", at), std::string::npos);
    EXPECT_NE(unit.WaitBus("SERVER_USB_ALBUM track=1 text=\"Disc\"", at), std::string::npos);
    EXPECT_NE(unit.WaitBus("SERVER_USB flags=17 value1=1 value2=1 value3=2000", at), std::string::npos) << unit.Bus();
    EXPECT_NE(unit.WaitBus("SERVER_USB_TRACKPOS position=", at), std::string::npos);
    std::string pcm;
    ASSERT_TRUE(test::wait_until([&] {
        pcm = test::read_file(root.at("var/run/alsa/HX700AUDIO.out"));
        return pcm.size() >= 250000;
    }));
    EXPECT_GT(test::LoudShare(pcm), 0.3);
    EXPECT_EQ(test::read_file(root.at("ufs/LastUsbSong.txt")), std::string("/media/stick/Music/tone.mp3", 28));

    // The menu's Repeat item (after the medium) turns repeat (0x10) off;
    // once more, on again. The menu comes back where it was: two levels down.
    size_t before_repeat = unit.Bus().size();
    ASSERT_EQ(unit.Tovctl("menu enter back back select 1"), 0);
    EXPECT_TRUE(unit.WaitUsbFlag(0x10, false, before_repeat)) << unit.Bus().substr(before_repeat);
    before_repeat = unit.Bus().size();
    ASSERT_EQ(unit.Tovctl("menu enter select 1"), 0);
    EXPECT_TRUE(unit.WaitUsbFlag(0x10, true, before_repeat)) << unit.Bus().substr(before_repeat);

    // Eject: the server answers "DONE!" and no medium is left.
    size_t before_eject = unit.Bus().size();
    ASSERT_EQ(unit.Mountd("eject stick"), 0);
    EXPECT_NE(unit.WaitBus("SERVER_USB flags=512 ", before_eject), std::string::npos) << unit.Bus();
    EXPECT_NE(test::read_file(root.at("log/mountd_sim.log")).find("server sent \"DONE!\""), std::string::npos);
    // Without media USB commands are ignored: play and repeat off change
    // nothing (the player's own stop report may still come).
    size_t quiet = unit.Bus().size();
    ASSERT_EQ(unit.Tovctl("send CLIENT_SET_USB 1"), 0);
    ASSERT_EQ(unit.Tovctl("send CLIENT_SET_USB 9"), 0);
    ASSERT_EQ(unit.Tovctl("call CLIENT_GET_USB_TRACK 0 --expect SERVER_USB_TRACK"), 0);
    std::string after = unit.Bus().substr(quiet);
    EXPECT_EQ(after.find("SERVER_USB flags=17 "), std::string::npos) << after;
    EXPECT_EQ(after.find("SERVER_USB flags=2048 "), std::string::npos) << after; // repeat off
}

// With the pacing stand-in a file plays in real time: the USB commands act
// while it plays, a yank stops it, and a restart selects it again from its start.
TEST(MediaUnit, CommandsYankAndRestartWithThePacedDecoder)
{
    test::TempRoot root;
    root.mkdir("stick");
    test::write_file(root.at("stick/a.mp3"), test::SilentMp3(2297)); // a minute
    test::write_file(root.at("stick/b.mp3"), test::SilentMp3(2297));
    std::string saved_path = getenv("PATH");
    setenv("PATH", (test::build_path("sim/fake_bin") + ":" + saved_path).c_str(), 1);
    setenv("HX700_FAKE_MPG321_SPEED", "1", 1);
    setenv("HX700_FAKE_MPG321_LOG", root.at("decoder.log").c_str(), 1);
    {
        Unit unit(root);
        ASSERT_TRUE(unit.Ready()) << unit.Bus();
        ASSERT_EQ(unit.Mountd("insert '" + root.at("stick") + "'"), 0);
        size_t at = unit.WaitBus("SERVER_USB flags=2320 ");
        ASSERT_NE(at, std::string::npos) << unit.Bus();
        ASSERT_EQ(unit.Tovctl("send CLIENT_SET_SOURCE 4"), 0);
        at = unit.WaitBus("SERVER_USB flags=17 ", at);
        ASSERT_NE(at, std::string::npos) << unit.Bus();
        // The player reports the track's length once the decoder's first
        // progress line has told it; the commands that send nothing are
        // checked only after that report, which would otherwise race them.
        ASSERT_TRUE(test::wait_until(
            [&] {
                const std::string bus = unit.Bus().substr(at);
                for (size_t p = bus.find("SERVER_USB flags=17 "); p != std::string::npos;
                     p = bus.find("SERVER_USB flags=17 ", p + 1)) {
                    const size_t end = bus.find('\n', p);
                    const size_t length = bus.find(" value3=", p);
                    if (length != std::string::npos && length < end && bus[length + 8] != '0')
                        return true;
                }
                return false;
            },
            10000))
            << unit.Bus().substr(at);

        struct Case {
            int command;
            const char* message; // "" = none
            size_t starts; // decoders started so far, once it acted (0: not looked at)
        } cases[] = {
            {7, "", 0}, {11, "", 0}, {13, "", 0},
            {9, "SERVER_USB flags=1 ", 0}, // repeat off
            {8, "SERVER_USB flags=17 ", 0}, // repeat on
            {10, "SERVER_USB flags=49 ", 0}, // shuffle on
            {12, "SERVER_USB flags=17 ", 0},
            {2, "SERVER_USB flags=18 ", 0}, // paused
            {1, "SERVER_USB flags=17 ", 2}, // playing again: a decoder at the paused frame
            {4, "SERVER_USB flags=17 value1=2 ", 3}, // next: b.mp3, the second track
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            size_t from = unit.Bus().size();
            ASSERT_EQ(unit.Tovctl("send CLIENT_SET_USB " + std::to_string(c.command)), 0);
            if (*c.message) {
                EXPECT_NE(unit.WaitBus(c.message, from), std::string::npos) << unit.Bus().substr(from);
                // A decoder ended at once may not have logged its start yet.
                if (c.starts) {
                    EXPECT_TRUE(test::wait_until([&] { return test::Lines(root.at("decoder.log")).size() >= c.starts; }))
                        << test::read_file(root.at("decoder.log"));
                }
            } else {
                // Answered in order: whatever the command sent comes before this answer.
                ASSERT_EQ(unit.Tovctl("call CLIENT_GET_USB_TRACK 0 --expect SERVER_USB_TRACK"), 0);
                std::string after = unit.Bus().substr(from);
                EXPECT_EQ(after.find("SERVER_USB flags"), std::string::npos) << after;
            }
        }
        EXPECT_NE(test::Lines(root.at("decoder.log")).back().find("/media/stick/b.mp3"), std::string::npos);

        // Yanked while playing: the player stops and no medium is left.
        size_t before = unit.Bus().size();
        ASSERT_EQ(unit.Mountd("yank stick"), 0);
        EXPECT_NE(unit.WaitBus("SERVER_USB flags=512 ", before), std::string::npos) << unit.Bus().substr(before);
        EXPECT_TRUE(test::wait_until([&] { return test::LiveChildren("mpg321") == 0; }));
        unit.Stop();
    }
    // Restart with the stick in: the last song is selected and plays from its start.
    ASSERT_EQ(rename(root.at("var/run/ejected/stick").c_str(), root.at("media/stick").c_str()), 0);
    unlink(root.at("decoder.log").c_str());
    {
        Unit unit(root);
        ASSERT_TRUE(unit.Ready());
        ASSERT_EQ(unit.Tovctl("send CLIENT_SET_SOURCE 4"), 0);
        ASSERT_TRUE(test::wait_until([&] { return !test::Lines(root.at("decoder.log")).empty(); }));
        std::string start = test::Lines(root.at("decoder.log"))[0];
        EXPECT_NE(start.find("\t-k\t0\t"), std::string::npos) << start;
        EXPECT_NE(start.find("/media/stick/b.mp3"), std::string::npos) << start;
    }
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("HX700_FAKE_MPG321_SPEED");
    unsetenv("HX700_FAKE_MPG321_LOG");
}

} // namespace

namespace {

// CLIENT_UPDATE_FW on the simulated unit: a failed update is reported and
// the unit goes on; a successful one is reported before /ufs is emptied,
// the reboot is recorded, and the server ends (status 3) without a restart.
TEST(MediaUnit, FirmwareUpdateFromAStick)
{
    test::TempRoot root;
    root.mkdir("usr/sbin");
    root.mkdir("stick/update");
    test::write_file(root.at("stick/update/update.xml"), "<update/>");
    auto updater = [&](int code) {
        test::write_file(root.at("usr/sbin/tupdater"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + root.at("updater.log")
                + "'\nexit " + std::to_string(code) + "\n");
        chmod(root.at("usr/sbin/tupdater").c_str(), 0755);
    };
    Unit unit(root);
    ASSERT_TRUE(unit.Ready()) << unit.Bus();
    // No medium yet.
    updater(0);
    ASSERT_EQ(unit.Tovctl("call CLIENT_UPDATE_FW 1 x --expect SERVER_UPDATE_FW"), 0);
    ASSERT_NE(unit.WaitBus("SERVER_UPDATE_FW state=0 text=\"Update Not Found\""), std::string::npos) << unit.Bus();
    ASSERT_EQ(unit.Mountd("insert '" + root.at("stick") + "'"), 0);
    size_t at = unit.WaitBus("SERVER_USB flags=2320 ");
    ASSERT_NE(at, std::string::npos) << unit.Bus();
    updater(2);
    ASSERT_EQ(unit.Tovctl("send CLIENT_UPDATE_FW 1 x"), 0);
    ASSERT_NE(unit.WaitBus("SERVER_UPDATE_FW state=0 text=\"FAILURE: FLASH ERROR\"", at), std::string::npos)
        << unit.Bus();
    EXPECT_EQ(test::read_file(root.at("updater.log")), root.at("media/stick/update/update.xml") + "\n");
    updater(0);
    ASSERT_EQ(unit.Tovctl("send CLIENT_UPDATE_FW 1 x"), 0);
    EXPECT_NE(unit.WaitBus("SERVER_UPDATE_FW state=1 text=\"UPDATE SUCCESSFUL\"", at), std::string::npos)
        << unit.Bus();
    ASSERT_TRUE(test::wait_until([&] {
        return test::read_file(root.at("var/run/host_actions.log")).find("reboot") != std::string::npos;
    }));
    EXPECT_EQ(test::read_file(root.at("var/run/host_actions.log")), "wipe /ufs\nunmount /ufs\nreboot\n");
    struct stat st;
    EXPECT_NE(stat(root.at("ufs/staticData.server.data").c_str(), &st), 0);
    EXPECT_TRUE(test::wait_until([&] {
        return test::read_file(root.at("log/hx700_server.log")).find("EXCEPTION") != std::string::npos
            || test::read_file(root.at("log/hx700_server.log")).find("Had Error") != std::string::npos;
    }));
    // The launcher tells why the server ended and does not start it again.
    EXPECT_TRUE(test::wait_until([&] { return unit.Output().find("the unit is not restarted") != std::string::npos; }))
        << unit.Output();
}

} // namespace
