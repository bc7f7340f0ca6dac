// The MP3 player with real decoder processes: the pacing stand-in from sim/
// (first in PATH) for timing and failures, and Debian's mpg321 playing into
// the ALSA file plugin of the server's HOME.

#include "os/except.h"
#include "os/os.h"
#include "project/server/mp3_controller.h"
#include "sim/mpg321_fake/fake_decoder.h"
#include "tests/project/server/media_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A test root with the fake decoder first in PATH, its argument log, and a
// player listening to its events.
class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }

    void SetUp() override
    {
        _saved_path = getenv("PATH");
        setenv("PATH", (test::build_path("sim/fake_bin") + ":" + _saved_path).c_str(), 1);
        setenv("HX700_FAKE_MPG321_LOG", log_path().c_str(), 1);
        Mode("play", "0");
        player = new MP3Controller;
        player->on_media_event += &events;
    }
    void TearDown() override
    {
        delete player;
        EXPECT_TRUE(test::wait_until([] { return test::LiveChildren("mpg321") == 0; }));
        setenv("PATH", _saved_path.c_str(), 1);
        unsetenv("HX700_FAKE_MPG321_MODE");
        unsetenv("HX700_FAKE_MPG321_SPEED");
        unsetenv("HX700_FAKE_MPG321_LOG");
    }
    void Mode(const char* mode, const char* speed)
    {
        setenv("HX700_FAKE_MPG321_MODE", mode, 1);
        setenv("HX700_FAKE_MPG321_SPEED", speed, 1);
    }
    std::string log_path() const { return root.at("decoder.log"); }
    std::vector<std::string> starts() const { return test::Lines(log_path()); }
    // A file of `frames` silent frames at the unit path.
    void File(const std::string& unit_path, int frames) const
    {
        test::PutFile(root, unit_path.substr(1), test::SilentMp3(frames));
    }
    bool Play(const std::string& path, int frame = 0)
    {
        media_play_args args {path.c_str(), frame, "name"};
        return player->Play(&args);
    }
    std::string Args(const std::string& unit_path, int frame) const
    {
        return "mpg321\t-v\t-k\t" + std::to_string(frame) + "\t" + fake_decoder::escape(root.at(unit_path.substr(1)))
            + "\t-G\t15";
    }
    bool WaitState(int state) { return test::wait_until([&] { return player->GetState() == state; }); }

    test::TempRoot root;
    test::MediaEvents events;
    MP3Controller* player = nullptr;

private:
    std::string _saved_path;
};

TEST_F(PlayerTest, PlaysToTheEndWithTheExactArguments)
{
    const std::string paths[] = {"/media/sda1/a b.mp3", "/media/sda1/x; touch PWNED $(id).mp3",
        "/media/sda1/" + std::string(150, 'd') + "/" + std::string(150, 'f') + ".mp3"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        events.clear();
        unlink(log_path().c_str());
        File(path, 60);
        ASSERT_TRUE(Play(path, 0));
        ASSERT_TRUE(test::wait_until([&] { return events.count(0x5) == 1; }));
        EXPECT_EQ(starts(), std::vector<std::string> {Args(path, 0)});
        std::vector<uint32_t> f = events.flags();
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f.front(), 0x2u);
        EXPECT_EQ(f[1], 0x20u); // the first progress line gives the length
        EXPECT_EQ(f.back(), 0x5u);
        EXPECT_EQ(player->GetState(), MP3Controller::Pending);
    }
    struct stat st;
    EXPECT_NE(stat(root.at("PWNED").c_str(), &st), 0);
}

TEST_F(PlayerTest, PauseAndPlayOfTheSamePathResumeAtTheFrame)
{
    Mode("play", "10");
    File("/media/sda1/a.mp3", 4000);
    ASSERT_TRUE(Play("/media/sda1/a.mp3"));
    ASSERT_TRUE(test::wait_until([&] { return events.count(0x10) >= 1; }));
    player->Pause();
    ASSERT_TRUE(test::wait_until([&] { return events.count(0x40) == 1; }));
    int frame = 0;
    ASSERT_TRUE(player->GetResumeFrame(&frame));
    EXPECT_GT(frame, 0);
    EXPECT_TRUE(player->IsPaused());
    ASSERT_TRUE(Play("/media/sda1/a.mp3"));
    ASSERT_TRUE(test::wait_until([&] { return starts().size() == 2; }));
    EXPECT_EQ(starts()[1], Args("/media/sda1/a.mp3", frame));
    ASSERT_TRUE(WaitState(MP3Controller::Running));
    player->Stop();
    ASSERT_TRUE(WaitState(MP3Controller::Stopped));
    EXPECT_EQ(events.count(0x80), 1);
}

TEST_F(PlayerTest, StopsWithAndWithoutADecoder)
{
    // Nothing runs: stopped at once.
    player->Stop();
    EXPECT_EQ(events.flags(), std::vector<uint32_t> {0x80});
    EXPECT_TRUE(player->IsStopped());
    // A decoder that stalls: stopped when the task has seen it end.
    Mode("stall", "1");
    File("/media/sda1/a.mp3", 100);
    ASSERT_TRUE(Play("/media/sda1/a.mp3"));
    ASSERT_TRUE(WaitState(MP3Controller::Running));
    ASSERT_TRUE(test::wait_until([] { return test::LiveChildren("mpg321") == 1; }));
    player->Stop();
    ASSERT_TRUE(WaitState(MP3Controller::Stopped));
    EXPECT_EQ(events.count(0x80), 2);
    EXPECT_TRUE(test::wait_until([] { return test::LiveChildren("mpg321") == 0; }));
}

// Playing the running file again starts it again at the asked frame at once
// (the old decoder is ended, not left to run unheard).
TEST_F(PlayerTest, PlayOfTheRunningFileRestartsIt)
{
    Mode("stall", "1");
    File("/media/sda1/a.mp3", 100);
    ASSERT_TRUE(Play("/media/sda1/a.mp3"));
    ASSERT_TRUE(WaitState(MP3Controller::Running));
    // The decoder has logged its start (a decoder killed before it ran logs nothing).
    ASSERT_TRUE(test::wait_until([&] { return starts().size() == 1; }));
    ASSERT_TRUE(Play("/media/sda1/a.mp3", 42));
    ASSERT_TRUE(test::wait_until([&] { return starts().size() == 2; }));
    EXPECT_EQ(starts()[1], Args("/media/sda1/a.mp3", 42));
    ASSERT_TRUE(WaitState(MP3Controller::Running));
    EXPECT_TRUE(test::wait_until([] { return test::LiveChildren("mpg321") == 1; }));
    player->Stop();
    ASSERT_TRUE(WaitState(MP3Controller::Stopped));
}

TEST_F(PlayerTest, MissingFileIsRefusedAfterRetries)
{
    unsigned long long start = test::now_ms();
    EXPECT_FALSE(Play("/media/sda1/none.mp3"));
    EXPECT_GE(test::now_ms() - start, 400u);
    EXPECT_TRUE(player->IsStopped());
    EXPECT_TRUE(starts().empty());
}

// A Stop, Pause or other Play during a decoder's start wins over the start:
// the decoder is ended and the player ends where the last request left it.
TEST_F(PlayerTest, RequestsDuringAStartAreNotLost)
{
    Mode("stall", "1");
    File("/media/sda1/a.mp3", 100);
    File("/media/sda1/b.mp3", 100);
    struct Case {
        const char* what;
        std::function<void()> request;
        int state;
    } cases[] = {
        {"stop", [this] { player->Stop(); }, MP3Controller::Stopped},
        {"pause", [this] { player->Pause(); }, MP3Controller::Paused},
        {"play another", [this] { Play("/media/sda1/b.mp3"); }, MP3Controller::Running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Early and late in the start, through many interleavings.
        for (int round = 0; round < 15; ++round) {
            ASSERT_TRUE(Play("/media/sda1/a.mp3"));
            c.request();
            ASSERT_TRUE(WaitState(c.state));
            int live = c.state == MP3Controller::Running ? 1 : 0;
            ASSERT_TRUE(test::wait_until([&] { return test::LiveChildren("mpg321") == live; })) << round;
            player->Stop();
            ASSERT_TRUE(WaitState(MP3Controller::Stopped));
            ASSERT_TRUE(test::wait_until([] { return test::LiveChildren("mpg321") == 0; }));
        }
    }
}

// Decoders that end at once: the player stops after a few instead of
// starting them for ever (as a folder of broken files with repeat would).
TEST_F(PlayerTest, DecodersThatEndAtOnceAreGivenUp)
{
    Mode("instant", "0");
    File("/media/sda1/a.mp3", 100);
    events.hook = [this](uint32_t flags) {
        if (flags == 0x5)
            Play("/media/sda1/a.mp3");
    };
    ASSERT_TRUE(Play("/media/sda1/a.mp3"));
    ASSERT_TRUE(WaitState(MP3Controller::Stopped));
    {
        os::global_lock_guard global; // events are raised under it
        events.hook = nullptr;
    }
    EXPECT_EQ(starts().size(), static_cast<size_t>(MP3Controller::kMaxSilentStarts));
    EXPECT_EQ(events.count(0x80), 1);
    // The user's next Play tries again.
    events.clear();
    ASSERT_TRUE(Play("/media/sda1/a.mp3"));
    ASSERT_TRUE(test::wait_until([&] { return events.count(0x5) == 1; }));
}

TEST_F(PlayerTest, SeekStepsAndTheirEnds)
{
    File("/media/sda1/a.mp3", 100);
    struct Case {
        const char* what;
        const char* line;
        bool forward;
        std::vector<uint32_t> events;
        int restart_frame; // -1: no new decoder
    } cases[] = {
        {"fast forward in the last 420 frames ends the file", "Frame#  100 [  419], Time: 00:02.61 [00:10.94],",
            true, {0x5}, -1},
        {"rewind in the first 420 frames goes back", "Frame#  419 [ 1000], Time: 00:10.94 [00:26.12],", false,
            {0x9}, -1},
        {"fast forward jumps 420 frames", "Frame#  100 [  420], Time: 00:02.61 [00:10.97],", true, {}, 520},
        {"rewind jumps 420 frames", "Frame#  500 [  100], Time: 00:13.06 [00:02.61],", false, {}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(log_path().c_str());
        player->ParseOutput(c.line, strlen(c.line));
        player->ParseOutput("\r", 1);
        events.clear();
        Mode("stall", "1");
        EXPECT_TRUE(c.forward ? player->FastForward() : player->Rewind());
        if (c.restart_frame < 0) {
            EXPECT_EQ(events.flags(), c.events);
            EXPECT_FALSE(player->IsSeeking());
        } else {
            ASSERT_TRUE(test::wait_until([&] { return starts().size() == 1; }));
            EXPECT_EQ(starts()[0], Args("/media/sda1/a.mp3", c.restart_frame));
            EXPECT_TRUE(player->IsSeeking());
            EXPECT_FALSE(c.forward ? player->FastForward() : player->Rewind()); // already seeking
            EXPECT_EQ(player->IsFastForward(), c.forward);
            EXPECT_TRUE(player->EndSeek());
            EXPECT_FALSE(player->IsSeeking());
        }
        // The file is known to the player for the seek's new decoder.
        if (c.restart_frame < 0) {
            ASSERT_TRUE(Play("/media/sda1/a.mp3"));
        }
        ASSERT_TRUE(WaitState(MP3Controller::Running));
        player->Stop();
        ASSERT_TRUE(WaitState(MP3Controller::Stopped));
        ASSERT_TRUE(test::wait_until([] { return test::LiveChildren("mpg321") == 0; }));
    }
}

// Debian's mpg321 itself, through the server's HOME: the tone lands in the
// ALSA file plugin's output, the length comes from its progress lines, and
// its frames are absolute after -k.
TEST(RealMpg321, PlaysIntoTheAlsaFile)
{
    if (system("command -v mpg321 >/dev/null 2>&1") != 0 || system("command -v lame >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mpg321 or lame is not installed";
    os::start();
    test::TempRoot root;
    std::string home = test::WriteAudioHome(root);
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    root.mkdir("media/sda1/d, Time: 59:00.00 [59:00.00]");
    std::string file = "media/sda1/d, Time: 59:00.00 [59:00.00]/x,Decoding.mp3";
    // Three seconds of a 440 Hz tone.
    std::string make = "sox -n -r 44100 -c 1 -b 16 '" + root.at("t.wav") + "' synth 3 sine 440 >/dev/null 2>&1 || "
        "/usr/bin/python3 -c 'import math,struct,wave,sys; w=wave.open(sys.argv[1],\"wb\"); w.setnchannels(1); "
        "w.setsampwidth(2); w.setframerate(44100); w.writeframes(b\"\".join(struct.pack(\"<h\", "
        "int(9000*math.sin(2*math.pi*440*i/44100))) for i in range(3*44100)))' '" + root.at("t.wav") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    ASSERT_EQ(system(("lame --quiet '" + root.at("t.wav") + "' '" + root.at(file) + "'").c_str()), 0);
    struct Case {
        int start_frame;
        int min_first_frame;
    } cases[] = {{0, 1}, {50, 51}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_frame);
        unlink(root.at("var/run/alsa/HX700AUDIO.out").c_str());
        MP3Controller player;
        test::MediaEvents events;
        int first_frame = -1;
        events.hook = [&](uint32_t flags) {
            if (flags == 0x20 && first_frame < 0)
                player.GetResumeFrame(&first_frame);
        };
        player.on_media_event += &events;
        std::string unit = "/" + file;
        media_play_args args {unit.c_str(), c.start_frame, "x,Decoding.mp3"};
        ASSERT_TRUE(player.Play(&args));
        ASSERT_TRUE(test::wait_until([&] { return events.count(0x5) == 1; }));
        EXPECT_EQ(events.flags().front(), 0x2u);
        EXPECT_GE(first_frame, c.min_first_frame);
        EXPECT_LT(first_frame, c.min_first_frame + 40);
        // The length is about 3 s, not the 59 minutes of the folder's name.
        EXPECT_GE(events.count(0x20), 1);
        struct stat st;
        ASSERT_EQ(stat(root.at("var/run/alsa/HX700AUDIO.out").c_str(), &st), 0);
        // Mono, 16 bits: about 264,600 bytes for the whole tone, 50 frames (115,200 bytes) fewer after -k 50.
        EXPECT_GT(st.st_size, c.start_frame ? 140000 : 250000);
        EXPECT_LT(st.st_size, c.start_frame ? 160000 : 280000);
        std::string pcm = test::read_file(root.at("var/run/alsa/HX700AUDIO.out"));
        size_t loud = 0;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2)
            loud += std::abs(static_cast<int16_t>((uint8_t)pcm[i] | ((uint8_t)pcm[i + 1] << 8))) > 4000;
        EXPECT_GT(loud, pcm.size() / 8); // a tone, not silence
    }
    setenv("HOME", saved_home.c_str(), 1);
}

} // namespace
