// The iPod stream's two threads on a scripted ALSA device: card names, the
// settings asked for, every recovery rule, the ring, and stops from every
// state.

#include "drivers/linux_hx700/ipod_audio_linux.h"
#include "os/except.h"
#include "os/os.h"
#include "tests/drivers/linux_hx700/scripted_pcm.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

using Step = test::ScriptedPcm::Step;

// Gives each test a scripted device, an owner and a stream wired together. Tests that loop over
// cases build their own set for every case, so that scripts, logs and counters start fresh.
class IpodAudioLinuxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { os::start(); }

    bool WaitForLog(const std::string& text, unsigned ms = 5000)
    {
        return test::wait_until([&] { return err.contains(text); }, ms);
    }
    // Starts at rate and waits until the stream has ended by itself.
    void RunToEnd(uint32_t rate = 44100)
    {
        audio.SetStream(rate, 0, 0, nullptr);
        ASSERT_TRUE(WaitForLog("> Push thread Exited")) << err.text();
        ASSERT_TRUE(test::wait_until([&] { return !audio.IsRunning(); }));
    }
    std::vector<std::string> Opens()
    {
        std::vector<std::string> v;
        for (const auto& c : pcm.calls_copy())
            if (c.compare(0, 5, "open ") == 0)
                v.push_back(c);
        return v;
    }
    // The stop comes first: the counts mean something only once the threads have let go of their
    // devices.
    void TearDown() override
    {
        audio.SetStream(0, 0, 0, nullptr);
        EXPECT_EQ(pcm.open_count(), 0u) << "a device left open";
        EXPECT_EQ(pcm.bad_handles.load(), 0) << "a call on a closed or unopened device";
    }

    // The order matters. The log capture exists before anything can write to it, and audio,
    // declared last, is destroyed first, while the device and the owner it points to are still
    // alive.
    test::StderrCapture err;
    test::FakeAudioOwner owner;
    test::ScriptedPcm pcm { &owner };
    IpodAudioLinux audio { &owner, &pcm };
};

TEST_F(IpodAudioLinuxTest, CardNamesTriedInTurnUnderTheGate)
{
    // failing holds one entry per failed open, in the order the names are tried. The search moves
    // from iPod to iPad to iPhone and then stays on iPhone, so that name appears three times in
    // the case that uses up all five tries.
    struct Case {
        std::vector<std::string> failing;
        std::vector<std::string> opens;
        bool runs;
    };
    const Case cases[] = {
        { {}, { "open hw:iPod,0 at 0ms gated" }, true },
        { { "hw:iPod,0", "hw:iPad,0" },
            { "open hw:iPod,0 at 0ms gated", "open hw:iPad,0 at 500ms gated", "open hw:iPhone,0 at 1000ms gated" }, true },
        { { "hw:iPod,0", "hw:iPad,0", "hw:iPhone,0", "hw:iPhone,0", "hw:iPhone,0" },
            { "open hw:iPod,0 at 0ms gated", "open hw:iPad,0 at 500ms gated", "open hw:iPhone,0 at 1000ms gated",
                "open hw:iPhone,0 at 1500ms gated", "open hw:iPhone,0 at 2000ms gated" },
            false },
    };
    for (const Case& c : cases) {
        test::StderrCapture log;
        test::FakeAudioOwner o;
        test::ScriptedPcm p { &o };
        for (const auto& name : c.failing)
            p.open_results[name].push_back(-ENOENT);
        // A step is a read result and how often it is returned. One -ENODEV ends a stream that got
        // its device; with a failed open there is nothing to read, so the count is 0.
        p.reads = { { -ENODEV, c.runs ? 1u : 0u } };
        {
            // The inner scope destroys the stream before the counts of open devices and bad
            // handles are taken.
            IpodAudioLinux a(&o, &p);
            a.SetStream(44100, 0, 0, "iPod");
            ASSERT_TRUE(test::wait_until([&] { return log.contains("> Push thread Exited"); }));
            EXPECT_FALSE(a.IsRunning()) << "a dead stream reported as running";
        }
        EXPECT_EQ(p.calls_with("open "), c.opens.size());
        std::vector<std::string> opens;
        for (const auto& call : p.calls_copy())
            if (call.compare(0, 5, "open ") == 0)
                opens.push_back(call);
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(log.contains("> Audio push thread Running"), c.runs);
        // Every failed try logs one line: 0, 2 and 5 for the three cases.
        EXPECT_EQ(test::count_of(log.text(), "> Capture open error: "), c.failing.size());
        if (!c.failing.empty()) {
            EXPECT_TRUE(log.contains("> Capture open error: hw:iPod,0 ")) << log.text();
        }
        // The retry counter reaches 0 only when the fifth try has failed too.
        EXPECT_EQ(log.contains("retries left:0"), !c.runs);
        EXPECT_FALSE(o.exclusive) << "gate left closed";
        EXPECT_EQ(p.bad_handles.load(), 0);
        EXPECT_EQ(p.open_count(), 0u);
    }
}

TEST_F(IpodAudioLinuxTest, PlaybackStartsAfterTenCapturePeriodsWithItsSettings)
{
    // A period of 441 frames is 10 ms at 44100 Hz. Nine give 3969 frames, short of the threshold
    // of 4410; after them the device reports no data but stays open.
    pcm.reads = { { 441, 9 } };
    pcm.read_default = -EAGAIN;
    audio.SetStream(44100, 0, 0, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return pcm.frames_read.load() == 9 * 441u; }));
    // Nine periods: playback waits.
    EXPECT_FALSE(audio.pull_started());
    EXPECT_EQ(audio.start_pull_threshold(), 4410u);
    {
        // The capture thread is reading from this script at the same time, so it may be changed
        // only under the device's lock.
        std::lock_guard<std::mutex> g(pcm.lock());
        pcm.reads = { { 441, 1 } };
    }
    ASSERT_TRUE(WaitForLog("Server:: _start_pull_threshold:4410 count:4410"));
    ASSERT_TRUE(WaitForLog("> Audio pull thread Running"));
    // Playback has been set up by now, so request 0 is the capture's and request 1 the playback's.
    // The lock ends with the test body, before TearDown stops the stream.
    std::lock_guard<std::mutex> g(pcm.lock());
    ASSERT_EQ(pcm.hw_requests.size(), 2u);
    const auto& cap = pcm.hw_requests[0];
    const auto& play = pcm.hw_requests[1];
    EXPECT_EQ(cap.rate, 44100u);
    EXPECT_FALSE(cap.period_first);
    EXPECT_EQ(cap.max_period_frames, IpodAudioLinux::kCaptureFrames);
    EXPECT_EQ(play.rate, 44100u);
    EXPECT_TRUE(play.period_first) << "period time before buffer time for playback";
    EXPECT_EQ(play.max_period_frames, IpodAudioLinux::kPlaybackFrames);
    EXPECT_EQ(play.buffer_time_us, 100000u);
    EXPECT_EQ(play.period_time_us, 10000u);
    ASSERT_EQ(pcm.stop_thresholds.size(), 1u);
    // The 100 ms asked for would be 4410 frames at 44100 Hz, so 4800 cannot have been worked out
    // from the request.
    EXPECT_EQ(pcm.stop_thresholds[0], 4800u) << "stop threshold = buffer size";
}

TEST_F(IpodAudioLinuxTest, APlaybackCardThatCannotOpenIsRetriedFiveTimes50MsApart)
{
    // Ten periods are exactly the 4410 frames that make the stream try to open its playback card.
    pcm.reads = { { 441, 10 } };
    pcm.open_results["hw:HX700AUDIO,0"] = { -ENOENT, -ENOENT, -ENOENT, -ENOENT, -ENOENT, -ENOENT };
    // Nothing in the script ends the capture. It is the playback giving up that has to bring the
    // push thread down as well.
    RunToEnd();
    ASSERT_TRUE(WaitForLog("> Pull thread Exited"));
    std::vector<std::string> want = { "open hw:iPod,0 at 0ms gated" };
    // The first try and five retries: 0, 50, 100, 150, 200 and 250 ms. Unlike the capture's, these
    // opens carry no gate mark.
    for (int i = 0; i < 6; ++i)
        want.push_back("open hw:HX700AUDIO,0 at " + std::to_string(50 * i) + "ms");
    EXPECT_EQ(Opens(), want);
    EXPECT_EQ(test::count_of(err.text(), "> Playback open error: "), 6u);
    EXPECT_TRUE(err.contains("> Write !running"));
}

TEST_F(IpodAudioLinuxTest, GrantedPeriodsLargerThanTheirBuffersFailTheOpen)
{
    struct Case {
        bool capture;
        uint32_t period;
    };
    // A capture period of 0 is refused just as one that is too large, since it could never move
    // any data.
    const Case cases[] = { { true, 4097 }, { true, 0 }, { false, 1025 } };
    for (const Case& c : cases) {
        test::StderrCapture log;
        test::FakeAudioOwner o;
        test::ScriptedPcm p { &o };
        (c.capture ? p.capture_granted : p.playback_granted).period_frames = c.period;
        // Endless data, so that the playback case gets past the start threshold and reaches its
        // own open.
        p.read_default = 441;
        {
            IpodAudioLinux a(&o, &p);
            a.SetStream(48000, 0, 0, nullptr);
            // The thread whose open failed is the one to wait for: push captures, pull plays.
            const char* ended = c.capture ? "> Push thread Exited" : "> Pull thread Exited";
            ASSERT_TRUE(test::wait_until([&] { return log.contains(ended); })) << log.text();
            EXPECT_TRUE(log.contains("> Period size " + std::to_string(c.period) + " not available")) << log.text();
            ASSERT_TRUE(test::wait_until([&] { return !a.IsRunning(); })) << "a failed open leaves running set";
        }
        EXPECT_EQ(p.bad_handles.load(), 0);
        EXPECT_EQ(p.open_count(), 0u);
        EXPECT_EQ(p.played_count(), 0u);
    }
}

TEST_F(IpodAudioLinuxTest, SilenceBeforePlaybackRestartsTheCaptureThenSkipsTheTrack)
{
    // Reads in 100 us steps of silence (-EAGAIN), data, and the end (-ENODEV).
    struct Case {
        const char* what;
        std::deque<Step> reads;
        size_t restarts;
        int nexts;
    };
    // 26000 steps of 100 us are 2.6 s. The skip comes at about 2.5 s without data: 25001 steps
    // after the last data cause one, 24000 do not, although 7000 + 24000 steps make 3.1 s in all,
    // so the 100 frames between must have reset the count. Those frames also stay in the ring and
    // hold off further restarts, which puts the single restart of these two cases in the first 0.7
    // s. Once playback has begun, even 3 s of silence changes nothing.
    const Case cases[] = {
        { "2.6 s of silence", { { -EAGAIN, 26000 }, { -ENODEV, 1 } }, 2, 1 },
        { "0.9 s", { { -EAGAIN, 9000 }, { -ENODEV, 1 } }, 1, 0 },
        { "data resets the count, and a ring with data is not restarted",
            { { -EAGAIN, 7000 }, { 100, 1 }, { -EAGAIN, 24000 }, { -ENODEV, 1 } }, 1, 0 },
        { "2.5 s after data", { { -EAGAIN, 7000 }, { 100, 1 }, { -EAGAIN, 25001 }, { -ENODEV, 1 } }, 1, 1 },
        { "after playback started", { { 441, 10 }, { -EAGAIN, 30000 }, { -ENODEV, 1 } }, 0, 0 },
    };
    for (const Case& c : cases) {
        test::StderrCapture log;
        test::FakeAudioOwner o;
        test::ScriptedPcm p { &o };
        p.reads = c.reads;
        {
            IpodAudioLinux a(&o, &p);
            a.SetStream(44100, 0, 0, nullptr);
            ASSERT_TRUE(test::wait_until([&] { return log.contains("> Push thread Exited"); })) << c.what;
        }
        EXPECT_EQ(test::count_of(log.text(), "> Restart iPod USB audio count:0"), c.restarts) << c.what;
        // Each restart closes the capture device and opens it again, on top of the first open.
        EXPECT_EQ(p.calls_with("open hw:iPod,0"), 1 + c.restarts) << c.what;
        EXPECT_EQ(o.nexts.load(), c.nexts) << c.what;
        EXPECT_EQ(test::count_of(log.text(), "> No ipod audio skip to next track"), size_t(c.nexts)) << c.what;
        EXPECT_TRUE(log.contains("> Read !running")) << c.what;
        EXPECT_EQ(p.bad_handles.load(), 0) << c.what;
    }
}

TEST_F(IpodAudioLinuxTest, ReadErrorsRecover)
{
    struct Case {
        const char* what;
        std::deque<Step> reads;
        std::deque<int> resumes;
        int prepare;
        // Queued for all three card names, so that the reopen fails whichever name it turns to.
        std::vector<int> reopen_results; // capture opens after the first
        std::vector<std::string> logs;
        std::vector<std::string> calls; // in order, among resume/prepare/open
        bool ends_itself; // without the -ENODEV at the end of the script
    };
    // A broken pipe is answered by opening the device anew. A suspend is answered by resume,
    // repeated while it says -EAGAIN; any other resume error leads to prepare. A prepare that
    // fails is only logged and reading goes on, which is why that case still needs its -ENODEV to
    // end.
    const Case cases[] = {
        { "-EPIPE reopens", { { -EPIPE, 1 }, { -ENODEV, 1 } }, {}, 0, {},
            { "> ipod -EPIPE", "> Restart iPod USB audio count:0" },
            { "open hw:iPod,0 at 0ms gated", "open hw:iPod,0 at 50ms gated" }, false },
        { "-EPIPE and a failed reopen end the stream",
            { { -EPIPE, 1 } }, {}, 0, { -ENOENT, -ENOENT, -ENOENT, -ENOENT, -ENOENT }, { "> ipod -EPIPE", "retries left:0" },
            {}, true },
        { "-ESTRPIPE resumes", { { -ESTRPIPE, 1 }, { -ENODEV, 1 } }, { -EAGAIN, -EAGAIN, 0 }, 0, {},
            { "> ipod -ESTRPIPE" }, { "resume capture", "resume capture", "resume capture" }, false },
        { "-ESTRPIPE prepares when resume fails", { { -ESTRPIPE, 1 }, { -ENODEV, 1 } }, { -ENOSYS }, 0, {},
            { "> ipod -ESTRPIPE" }, { "resume capture", "prepare capture" }, false },
        { "a failed prepare is logged", { { -ESTRPIPE, 1 }, { -ENODEV, 1 } }, { -ENOSYS }, -EIO, {},
            { "> Can't recover from suspend, prepare failed: " }, { "resume capture", "prepare capture" }, false },
        { "other errors wait 100 ms", { { -EIO, 1 }, { -ENODEV, 1 } }, {}, 0, {}, {}, {}, false },
    };
    for (const Case& c : cases) {
        test::StderrCapture log;
        test::FakeAudioOwner o;
        test::ScriptedPcm p { &o };
        p.reads = c.reads;
        p.resumes = c.resumes;
        // The first prepare belongs to the open and has to succeed; the second is the one made
        // during recovery.
        if (c.prepare)
            p.prepares = { 0, c.prepare };
        std::deque<int>& opens = p.open_results["hw:iPod,0"];
        // The first open succeeds, so any failures queued after it hit the reopen.
        opens.push_back(0);
        for (int r : c.reopen_results) {
            opens.push_back(r);
            p.open_results["hw:iPad,0"].push_back(r);
            p.open_results["hw:iPhone,0"].push_back(r);
        }
        {
            IpodAudioLinux a(&o, &p);
            a.SetStream(44100, 0, 0, nullptr);
            ASSERT_TRUE(test::wait_until([&] { return log.contains("> Push thread Exited"); })) << c.what;
            EXPECT_FALSE(a.IsRunning()) << c.what;
        }
        for (const auto& l : c.logs)
            EXPECT_TRUE(log.contains(l)) << c.what << ": " << l << "\n" << log.text();
        std::vector<std::string> seen;
        // Keeps resume, prepare and open calls. The prepare that goes with an open is dropped
        // unless the case expects its calls to end in a prepare; without that, the two opens of
        // the -EPIPE case would not be adjacent.
        for (const auto& call : p.calls_copy())
            if (call.compare(0, 7, "resume ") == 0 || call.compare(0, 8, "prepare ") == 0 || call.compare(0, 5, "open ") == 0)
                if (call != "prepare capture" || c.calls.empty() || c.calls.back() == "prepare capture")
                    seen.push_back(call);
        if (!c.calls.empty()) {
            // The prepare of each open comes first; compare the recovery calls.
            std::vector<std::string> tail(seen.end() - long(std::min(seen.size(), c.calls.size())), seen.end());
            EXPECT_EQ(tail, c.calls) << c.what;
        }
        if (std::string(c.what) == "other errors wait 100 ms") {
            EXPECT_GE(p.sleeps(10000), 10u) << "100 ms in 10 ms slices";
        }
        EXPECT_EQ(p.bad_handles.load(), 0) << c.what;
        EXPECT_EQ(p.open_count(), 0u) << c.what;
        (void)c.ends_itself;
    }
}

TEST_F(IpodAudioLinuxTest, WriteErrorsRecoverAndShortWritesLoseNothing)
{
    struct Case {
        const char* what;
        std::deque<Step> writes;
        std::vector<std::string> logs;
        size_t playback_opens;
        bool ends;
    };
    // Only -EPIPE costs a second open of the playback card; a suspend is mended on the open
    // device. The numbers in the log texts are Linux errno values: 11, 32 and 86.
    const Case cases[] = {
        { "plain", {}, {}, 1, false },
        { "short writes", { { 100, 3 }, { 0, 2 }, { 479, 1 }, { 1, 4 } }, {}, 1, false },
        { "-EAGAIN", { { -EAGAIN, 5 } }, { "> ALSA Write error: -11: " }, 1, false },
        { "-EPIPE reopens", { { -EPIPE, 1 } }, { "> ALSA Write error: -32: " }, 2, false },
        { "-ESTRPIPE resumes", { { -ESTRPIPE, 1 } }, { "> ALSA Write error: -86: " }, 1, false },
        { "-ENODEV ends", { { 0, 3 }, { -ENODEV, 1 } }, { "> Write !running", "> Pull thread Exited" }, 1, true },
    };
    for (const Case& c : cases) {
        test::StderrCapture log;
        test::FakeAudioOwner o;
        test::ScriptedPcm p { &o };
        p.read_default = 441;
        p.writes = c.writes;
        {
            IpodAudioLinux a(&o, &p);
            a.SetStream(44100, 0, 0, nullptr);
            if (c.ends) {
                ASSERT_TRUE(test::wait_until([&] { return log.contains("> Pull thread Exited"); })) << c.what;
            } else {
                // Some 0.45 s of sound at 44100 Hz, so the playback has to carry on well after the
                // scripted results are used up.
                ASSERT_TRUE(test::wait_until([&] { return p.played_count() > 20000; })) << c.what << log.text();
            }
            a.SetStream(0, 0, 0, nullptr);
        }
        for (const auto& l : c.logs)
            EXPECT_TRUE(log.contains(l)) << c.what << ": " << l << "\n" << log.text();
        EXPECT_EQ(p.calls_with("open hw:HX700AUDIO,0"), c.playback_opens) << c.what;
        EXPECT_EQ(p.bad_handles.load(), 0) << c.what;
        // The triangle wave moves by less than one step per frame: a lost or
        // repeated stretch shows as a jump. The first frames fill the window.
        std::lock_guard<std::mutex> g(p.lock());
        // The lock is held because the played samples belong to the device. Neighbours may differ
        // by 2 at most, so even a few frames dropped or written twice around an error would show.
        for (size_t i = 8; i < p.played.size(); ++i)
            ASSERT_LE(abs(p.played[i] - p.played[i - 1]), 2) << c.what << " at " << i;
    }
}

TEST_F(IpodAudioLinuxTest, AFullRingBlocksTheCaptureInTenMsStepsLosingNothing)
{
    pcm.read_default = 441;
    pcm.write_default = -EAGAIN; // playback takes nothing for now
    audio.SetStream(44100, 0, 0, nullptr);
    // Five pauses of 10 ms show that the capture is waiting for room in the ring, not throwing
    // data away.
    ASSERT_TRUE(test::wait_until([&] { return pcm.sleeps(10000) >= 5; }));
    uint32_t held = audio.ring_count();
    // The ring is nearly full at this point, yet never completely, and the overflow line must not
    // have been logged.
    EXPECT_GE(held + 441, IpodAudioRing::kFrames - 480);
    EXPECT_LT(held, IpodAudioRing::kFrames);
    EXPECT_FALSE(err.contains("Server:: ipod audio buffer full"));
    {
        std::lock_guard<std::mutex> g(pcm.lock());
        // Lets playback take data again. The capture has to notice the room by itself, with no
        // call from outside.
        pcm.write_default = 0;
    }
    ASSERT_TRUE(test::wait_until([&] { return pcm.played_count() > 40000; }));
    audio.SetStream(0, 0, 0, nullptr);
    std::lock_guard<std::mutex> g(pcm.lock());
    // The samples run across the time the ring was blocked, so data overwritten or skipped there
    // would appear as a jump.
    for (size_t i = 8; i < pcm.played.size(); ++i)
        ASSERT_LE(abs(pcm.played[i] - pcm.played[i - 1]), 2) << "at " << i;
}

TEST_F(IpodAudioLinuxTest, SetStreamStepsRatesAndStops)
{
    struct Case {
        uint32_t rate;
        bool runs;
        int32_t step;
        bool invalid;
    };
    // The rows build on each other, as one stream goes through them all, mostly without a stop
    // between. An unsupported rate is logged but does not stop the stream: the step stays what it
    // was, 32754 before any valid rate and 32505 after 48000. Rate 0 stops the stream and also
    // keeps the last step.
    const Case cases[] = {
        { 22050, true, 32754, true }, // as the first rate: 44100's step
        { 48000, true, 32505, false },
        { 22050, true, 32505, true },
        { 32000, true, 32156, false },
        { 0, false, 32156, false },
        { 44100, true, 32754, false },
    };
    pcm.read_default = 441;
    for (const Case& c : cases) {
        test::StderrCapture log;
        audio.SetStream(c.rate, 0, 0, nullptr);
        EXPECT_EQ(audio.IsRunning(), c.runs) << c.rate;
        EXPECT_EQ(audio.step_q15(), c.step) << c.rate;
        EXPECT_EQ(log.contains("Server:: Invalid audio sample rate"), c.invalid) << c.rate;
        if (c.runs) {
            // The playback must be up before the check below: requests pile up over the rows, and
            // the last one is then from this row. The device is asked for the rate as given, even
            // for 22050.
            ASSERT_TRUE(test::wait_until([&] { return log.contains("> Audio pull thread Running"); })) << c.rate;
            std::lock_guard<std::mutex> g(pcm.lock());
            EXPECT_EQ(pcm.hw_requests.back().rate, c.rate);
            EXPECT_LE(pcm.longest_wait_ms, 20) << "device waits stay short";
        }
    }
    // The stream is already running at 44100 here, so a new card name has to be taken over even
    // when the rate stays the same.
    audio.SetStream(44100, 0, 0, "iPhone");
    EXPECT_STREQ(audio.card_name(), "iPhone");
}

// Answers for one setting only. For any other name it returns false and leaves param untouched;
// for its own it writes through param as a bool.
bool external_decoding_on(const char* name, void* param)
{
    if (strcmp(name, "AllowIpodAudioExternalDecoding") != 0)
        return false;
    *static_cast<bool*>(param) = true;
    return true;
}

TEST_F(IpodAudioLinuxTest, ExternalDecodingLeavesTheStreamAlone)
{
    // In place before the stream is built, so the setting is on for its whole life.
    os::RegisterConfigGetSet(nullptr, external_decoding_on);
    test::ScriptedPcm p;
    {
        IpodAudioLinux a(&owner, &p);
        a.SetStream(44100, 0, 0, "iPhone");
        EXPECT_FALSE(a.IsRunning());
        // The name passed to SetStream is dropped along with the rate, and the default stays.
        EXPECT_STREQ(a.card_name(), "iPod");
    }
    // The hook is global and would otherwise switch off the streams of later tests. The checks
    // above do not abort, so this line is always reached.
    os::RegisterConfigGetSet(nullptr, nullptr);
    EXPECT_EQ(p.calls_with("open"), 0u);
}

// Each state reached with real sleeps, then a stop under the global lock: it
// returns well before the longest wait of that state would have ended.
TEST_F(IpodAudioLinuxTest, AStopFromEveryStateReturnsPromptly)
{
    struct Case {
        const char* what;
        std::function<void(test::ScriptedPcm&, test::FakeAudioOwner&)> script;
        // With a null pointer the test waits for two pauses of 10 ms instead, since a stream held
        // up at the gate has no log line to wait for.
        const char* reached; // log text, or "" for "the stream runs"
    };
    const Case cases[] = {
        { "capture open retry (500 ms)",
            [](test::ScriptedPcm& p, test::FakeAudioOwner&) {
                for (const char* n : { "hw:iPod,0", "hw:iPad,0", "hw:iPhone,0" })
                    p.open_results[n] = { -ENOENT, -ENOENT, -ENOENT, -ENOENT, -ENOENT };
            },
            "> Capture open error" },
        { "gate busy",
            [](test::ScriptedPcm&, test::FakeAudioOwner& o) { o.gate_busy = true; }, nullptr },
        { "skip waits for the global lock",
            [](test::ScriptedPcm& p, test::FakeAudioOwner&) { p.real_sleep = false; },
            "> No ipod audio skip to next track" },
        { "ring full, playback refusing",
            [](test::ScriptedPcm& p, test::FakeAudioOwner&) {
                p.read_default = 441;
                p.write_default = -EAGAIN;
            },
            "Server:: _start_pull_threshold" },
        { "playback waits for a ring that never refills",
            [](test::ScriptedPcm& p, test::FakeAudioOwner&) { p.reads = { { 441, 10 } }; },
            "> Audio pull thread Running" },
        { "endless resume",
            [](test::ScriptedPcm& p, test::FakeAudioOwner&) {
                p.reads = { { -ESTRPIPE, 1 } };
                // Far more refusals than can be used up, so the stop has to break into the resume
                // loop itself.
                p.resumes = std::deque<int>(100000, -EAGAIN);
            },
            "> ipod -ESTRPIPE" },
        { "playback open retries",
            [](test::ScriptedPcm& p, test::FakeAudioOwner&) {
                p.read_default = 441;
                p.open_results["hw:HX700AUDIO,0"] = { -ENOENT, -ENOENT, -ENOENT, -ENOENT };
            },
            "> Playback open error" },
    };
    for (const Case& c : cases) {
        test::StderrCapture log;
        test::FakeAudioOwner o;
        test::ScriptedPcm p { &o };
        p.real_sleep = true;
        // Runs after real_sleep is set, because one of the scripts turns it off again.
        c.script(p, o);
        IpodAudioLinux a(&o, &p);
        // Held across start and stop. A push thread that wants this lock in order to skip a track
        // cannot get it, so the stop has to make it give up waiting; otherwise both would wait
        // forever. Being declared after the stream, the guard is released before the stream is
        // destroyed.
        os::global_lock_guard global; // as the state machine calls it
        a.SetStream(44100, 0, 0, nullptr);
        if (c.reached) {
            ASSERT_TRUE(test::wait_until([&] { return log.contains(c.reached); })) << c.what;
        } else {
            ASSERT_TRUE(test::wait_until([&] { return p.sleeps(10000) >= 2; })) << c.what;
        }
        unsigned long long start = test::now_ms();
        a.SetStream(0, 0, 0, nullptr);
        unsigned long long took = test::now_ms() - start;
        // Below the 500 ms between two capture open tries, so a stop that sat out that pause would
        // fail here.
        EXPECT_LT(took, 400u) << c.what;
        EXPECT_FALSE(a.IsRunning()) << c.what;
        EXPECT_TRUE(log.contains("> Push thread Exited")) << c.what;
        // The skip that was waiting for the lock must be dropped, not carried out late.
        EXPECT_EQ(o.nexts.load(), 0) << c.what;
        EXPECT_EQ(p.open_count(), 0u) << c.what;
        EXPECT_EQ(p.bad_handles.load(), 0) << c.what;
    }
}

TEST_F(IpodAudioLinuxTest, AThousandStartsAndStops)
{
    pcm.read_default = 441;
    test::StderrCapture log;
    for (int i = 0; i < 1000; ++i) {
        // Every third start, beginning with the first, uses 48000, so the rate keeps changing
        // between runs.
        audio.SetStream(i % 3 ? 44100 : 48000, 0, 0, nullptr);
        // Odd rounds wait until data has reached the ring or the stream has ended. Even rounds
        // stop at once, which may catch the threads before the capture device is open.
        if (i % 2)
            test::wait_until([&] { return audio.ring_count() > 0 || !audio.IsRunning(); }, 1000);
        audio.SetStream(0, 0, 0, nullptr);
        // Checked without waiting: by the time the stop returns, the devices are closed and the
        // ring is empty.
        ASSERT_EQ(pcm.open_count(), 0u) << i;
        ASSERT_EQ(audio.ring_count(), 0u) << i;
    }
    // One push thread for each start, however early the stop came. Playback may not have begun in
    // every round, so its starts are compared with its exits and not with 1000.
    EXPECT_EQ(test::count_of(log.text(), "> Push thread Exited"), 1000u);
    EXPECT_EQ(test::count_of(log.text(), "Server:: _start_pull_threshold"), test::count_of(log.text(), "> Pull thread Exited"));
    EXPECT_FALSE(log.contains("> Write !running")) << "a stop is no error";
}

} // namespace
