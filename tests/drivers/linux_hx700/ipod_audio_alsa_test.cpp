// The iPod stream on libasound, with the server's HOME of a host: "hw:CARD,0"
// captures from <root>/var/run/alsa/CARD.in (only while that file exists)
// and plays into CARD.out.

#include "drivers/linux_hx700/ipod_alsa_pcm.h"
#include "drivers/linux_hx700/ipod_audio_linux.h"
#include "os/os.h"
#include "tests/drivers/linux_hx700/scripted_pcm.h"
#include "tests/project/server/media_test_util.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <math.h>
#include <mutex>
#include <stdlib.h>
#include <sys/stat.h>
#include <vector>

namespace {

// libasound, with its pauses recorded on a virtual clock instead of taken:
// the file plugin over "null" does not pace, so nothing needs them.
class RecordedAlsaPcm : public IpodAlsaPcm {
public:
    // Notes the attempt before making it, so failed opens are listed too. The lock covers the list
    // alone, not the real open, because the capture and playback threads both come through here.
    int Open(Handle* pcm, const char* name, bool capture, bool nonblocking) override
    {
        {
            std::lock_guard<std::mutex> g(_m);
            opens.push_back(std::string(name) + " at " + std::to_string(clock_us / 1000) + "ms");
        }
        return IpodAlsaPcm::Open(pcm, name, capture, nonblocking);
    }
    // Every pause moves the virtual clock, but only those up to 1 ms are really taken. A 500 ms
    // retry wait passes at once, while loops polling in short steps still give up the processor.
    void Sleep(unsigned us) override
    {
        clock_us += us;
        if (us <= 1000)
            IpodAlsaPcm::Sleep(us);
    }
    std::vector<std::string> Opens()
    {
        std::lock_guard<std::mutex> g(_m);
        return opens;
    }
    std::atomic<unsigned long long> clock_us { 0 };

private:
    std::mutex _m;
    std::vector<std::string> opens;
};

// Interleaved stereo, 16-bit little-endian, the same sample in both channels: 4 bytes a frame. At
// 1000 Hz and 44100 Hz a cycle lasts 44.1 frames.
std::string Tone(double hz, unsigned rate, unsigned frames)
{
    std::string s(frames * 4, '\0');
    for (unsigned i = 0; i < frames; ++i) {
        int16_t v = int16_t(lrint(20000 * sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < 2; ++c) {
            s[4 * i + 2 * c] = char(v & 0xFF);
            s[4 * i + 2 * c + 1] = char((v >> 8) & 0xFF);
        }
    }
    return s;
}

class IpodAudioAlsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        os::start();
        root = new test::TempRoot;
        // Has to come before the first open, since libasound finds the user's configuration
        // through HOME.
        setenv("HOME", test::WriteAudioHome(*root).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    static test::TempRoot* root;
};

test::TempRoot* IpodAudioAlsaTest::root = nullptr;

TEST_F(IpodAudioAlsaTest, FindsTheIPhoneCardAndPlaysItsToneOnTheUnitsCard)
{
    const std::string out = root->at("var/run/alsa/HX700AUDIO.out");
    // A file left from an earlier run would satisfy the size check below without anything being
    // played.
    unlink(out.c_str());
    // One second of tone. Only the iPhone card gets an input file, so opening the iPod and iPad
    // cards has to fail.
    test::write_file(root->at("var/run/alsa/iPhone.in"), Tone(1000, 44100, 44100));
    test::StderrCapture log;
    test::FakeAudioOwner owner;
    RecordedAlsaPcm pcm;
    {
        IpodAudioLinux audio(&owner, &pcm);
        audio.SetStream(44100, 0, 0, "iPod");
        struct stat st;
        // 44100 frames of 4 bytes, a full second, must be on disk before the stream is stopped.
        ASSERT_TRUE(test::wait_until([&] { return stat(out.c_str(), &st) == 0 && st.st_size >= 44100 * 4; }))
            << log.text();
        audio.SetStream(0, 0, 0, nullptr);
    }
    std::vector<std::string> want = { "hw:iPod,0 at 0ms", "hw:iPad,0 at 500ms", "hw:iPhone,0 at 1000ms" };
    std::vector<std::string> opens = pcm.Opens();
    ASSERT_GE(opens.size(), 4u) << log.text();
    EXPECT_EQ(std::vector<std::string>(opens.begin(), opens.begin() + 3), want);
    // Only the name and the space after it, 16 characters, are compared: the time depends on how
    // far the capture thread's pauses have moved the shared clock.
    EXPECT_EQ(opens[3].substr(0, 16), "hw:HX700AUDIO,0 ");
    EXPECT_TRUE(log.contains("> Capture open error: hw:iPod,0 ")) << log.text();
    EXPECT_TRUE(log.contains("> Capture open error: hw:iPad,0 ")) << log.text();
    EXPECT_TRUE(log.contains("Server:: _start_pull_threshold:")) << log.text();
    EXPECT_TRUE(log.contains("> Audio pull thread Running")) << log.text();

    // The played tone: about 1 kHz at 44100 Hz's step.
    std::string played = test::read_file(out);
    size_t frames = played.size() / 4;
    ASSERT_GE(frames, 44100u);
    int crossings = 0;
    long first = -1, last = -1;
    int16_t prev = 0;
    for (size_t i = 0; i < 44100; ++i) {
        // Left channel only. The uint8_t casts keep a negative low byte from spreading its sign
        // over the high byte.
        int16_t v = int16_t(uint8_t(played[4 * i]) | (uint8_t(played[4 * i + 1]) << 8));
        if (i > 0 && prev < 0 && v >= 0) {
            if (first < 0)
                first = long(i);
            last = long(i);
            ++crossings;
        }
        prev = v;
    }
    // Also makes sure that first and last differ before the division.
    ASSERT_GT(crossings, 100);
    // n upward crossings enclose n - 1 cycles: 1000 of them lie about 999 x 44.1 = 44056 frames
    // apart, which gives 1000 Hz.
    double hz = (crossings - 1) * 44100.0 / double(last - first);
    EXPECT_NEAR(hz, 1000.0, 5.0);
}

} // namespace
