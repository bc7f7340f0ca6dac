// The decoder's progress output: only its own progress lines count, whatever
// the echoed names hold, however the stream is split, and numbers saturate.
// The player's reading of them: length, elapsed and remaining time.

#include "project/server/mp3_controller.h"
#include "project/server/mpg321_output_parser.h"
#include "os/os.h"
#include "tests/project/server/media_test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using P = mpg321_output_parser::progress;

// Decoder output is checked in two stages: which progress readings the parser takes from a stream,
// and what the player makes of such lines. For the parser, Header and Line build streams as the
// decoder prints them, Parse feeds each one in two pieces, and the readings gathered by Collect
// are compared field by field with this operator. For the player, lines go straight into
// ParseOutput, after a Play whose start has already failed, so no decoder adds output of its own.
bool operator==(const P& a, const P& b)
{
    return a.frame == b.frame && a.frames_left == b.frames_left && a.elapsed_min == b.elapsed_min
        && a.elapsed_sec == b.elapsed_sec && a.remaining_min == b.remaining_min
        && a.remaining_sec == b.remaining_sec;
}

// The context is the vector handed to feed. The reading is copied into it, so the reference need
// not outlive the call.
void Collect(void* context, const P& p)
{
    static_cast<std::vector<P>*>(context)->push_back(p);
}

// The progress lines found in stream, fed in two pieces split at `cut`.
std::vector<P> Parse(const std::string& path, const std::string& stream, size_t cut)
{
    // A new parser for each cut, so nothing carries over from the last one. It is given the path
    // before any output because the header echoes the names, and these may hold text that looks
    // just like progress. A cut at 0 or at the end makes one of the two feeds empty.
    mpg321_output_parser parser;
    parser.reset(path.c_str());
    std::vector<P> out;
    parser.feed(stream.data(), cut, Collect, &out);
    parser.feed(stream.data() + cut, stream.size() - cut, Collect, &out);
    return out;
}

// Both names go in raw, line ends included, so dir, a slash and base must together equal the path
// given to the parser.
std::string Header(const std::string& dir, const std::string& base)
{
    return "High Performance MPEG 1.0/2.0/2.5 Audio Player for Layer 1, 2, and 3.\n"
           "tcgetattr(): Inappropriate ioctl for device\n\nDirectory: "
        + dir + "\nPlaying MPEG stream from " + base + " ...\n";
}

// Blanks between the last comma and the carriage return belong to a valid line; other text there
// spoils it, as the broken tokens show.
std::string Line(const std::string& body)
{
    return body + "                      \r";
}

TEST(Mpg321Output, OnlyTheDecodersProgressLinesCount)
{
    const std::string real = Line("Frame#    15 [  367], Time: 00:00.39 [00:09.58],");
    // Fractions of a second are dropped, not rounded: 00:09.58 is read as 9 seconds.
    const P real_p {15, 367, 0, 0, 0, 9};
    // Well formed like the real line, so only its place inside an echoed name can rule it out. If
    // it slipped through, it would show up as frame 1 with 59 minutes remaining.
    const std::string fake = "Frame#     1 [    1], Time: 00:00.00 [59:00.00],";
    struct Case {
        const char* what;
        std::string path;
        std::string stream;
        std::vector<P> expected;
    } cases[] = {
        {"the decoder's own lines", "/m/d/a.mp3",
            Header("/m/d", "a.mp3") + real + Line("Frame#    30 [  352], Time: 01:05.32 [02:10.11],")
                + "\n\n[0:09] Decoding of a.mp3 finished.\n",
            {real_p, {30, 352, 1, 5, 2, 10}}},
        {"a folder named like a time", "/m/d, Time: 59:00.00 [59:00.00]/a.mp3",
            Header("/m/d, Time: 59:00.00 [59:00.00]", "a.mp3") + real, {real_p}},
        {"a file named like the end", "/m/d/x,Decoding.mp3", Header("/m/d", "x,Decoding.mp3") + real, {real_p}},
        {"a file name holding a whole progress line", "/m/d/a\r" + fake + "\r.mp3",
            Header("/m/d", "a\r" + fake + "\r.mp3") + real + "\n[0:09] Decoding of a\r" + fake + "\r.mp3 finished.\n",
            {real_p}},
        {"a folder name holding line ends", "/m/x\n" + fake + "\ny/a.mp3",
            Header("/m/x\n" + fake + "\ny", "a.mp3") + real, {real_p}},
        {"short and broken tokens", "/m/a.mp3",
            "Frame#\rFrame# 12\rFrame# 12 [\r Time: 00:01.00 [00:02.00],\rFrame# 1 [2], Time: 00:0\r"
            "Frame# 1 [2], Time: 00:01.00 [00:02.00], x\rFrame# a [2], Time: 00:01.00 [00:02.00],\r"
                + real,
            {real_p}},
        {"a NUL ends a line", "/m/a.mp3", std::string("Frame# 1 [2], Time: 00:01.00 [00:0\0", 36) + "2.00],\r",
            {}},
        {"60-digit runs saturate", "/m/a.mp3",
            Line("Frame# " + std::string(60, '9') + " [7], Time: 00:00.00 [" + std::string(60, '1') + ":00.00],"),
            {{mpg321_output_parser::kNumberMax, 7, 0, 0, mpg321_output_parser::kNumberMax, 0}}},
        {"a line longer than any progress line", "/m/a.mp3",
            Line("Frame# 1 [2], Time: 00:01.00 [00:02.00]," + std::string(300, ' ')) + real, {real_p}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every cut is tried, so the break falls once inside each number, name and line end, and
        // the readings must not depend on it.
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            std::vector<P> got = Parse(c.path, c.stream, cut);
            // The sizes must match before the loop below indexes both lists.
            ASSERT_EQ(got.size(), c.expected.size()) << "split at " << cut;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_TRUE(got[i] == c.expected[i]) << "split at " << cut << " line " << i << " frame " << got[i].frame;
        }
    }
}

// The player's reading of progress lines, without a decoder.
TEST(Mpg321Output, LengthElapsedAndRemaining)
{
    // Times are in whole seconds. The steps of a case go to the same player, so a later line is
    // judged against what the earlier ones left.
    struct Step {
        std::string line;
        int length_s, position_s, remaining_s;
        std::vector<uint32_t> events;
    };
    // The length is elapsed plus remaining: 65 + 130 = 195. Event 0x20 comes when the length is
    // set and 0x10 when the elapsed second moves. That is why 2 + 8 after 1 + 9 raises only 0x10,
    // and 00:01.40 after 00:01.00 raises nothing.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"elapsed and remaining add up to the length",
            {{"Frame#  100 [ 200], Time: 01:05.32 [02:10.11],", 195, 65, 130, {0x20, 0x10}}}},
        {"a smaller later remainder keeps the length",
            {{"Frame#  10 [ 200], Time: 00:01.00 [00:09.00],", 10, 1, 9, {0x20, 0x10}},
                {"Frame#  20 [ 190], Time: 00:02.00 [00:08.00],", 10, 2, 8, {0x10}}}},
        {"elapsed 00:00 gives the remainder alone",
            {{"Frame#   0 [ 300], Time: 00:00.00 [00:07.50],", 7, 0, 7, {0x20}}}},
        {"the same time again raises nothing",
            {{"Frame#  10 [ 200], Time: 00:01.00 [00:09.00],", 10, 1, 9, {0x20, 0x10}},
                {"Frame#  11 [ 199], Time: 00:01.40 [00:09.00],", 10, 1, 9, {}}}},
        {"huge times saturate",
            {{"Frame# 1 [1], Time: 99999999:00.00 [99999999:99.00],", MP3Controller::kMaxSeconds,
                MP3Controller::kMaxSeconds, MP3Controller::kMaxSeconds, {0x20, 0x10}}}},
    };
    os::start();
    test::TempRoot root;
    // The file has to exist or Play would refuse it; its content is never decoded.
    test::PutFile(root, "media/a.mp3", "x");
    // Copied into a string, because the pointer from getenv may not survive the setenv that
    // follows.
    std::string saved_path = getenv("PATH");
    setenv("PATH", root.at("nothing").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MP3Controller player;
        test::MediaEvents events;
        player.on_media_event += &events;
        int ms = -1;
        // Before the first Play there is neither a position nor a remainder to report.
        EXPECT_FALSE(player.GetPosition(&ms));
        EXPECT_FALSE(player.GetRemaining(&ms));
        // Played where no decoder can be found: its start ends at once, and
        // only the parsing is looked at.
        media_play_args args {"/media/a.mp3", 0, "a.mp3"};
        ASSERT_TRUE(player.Play(&args));
        // Waits until the failed start has raised its last event, which would otherwise mix with
        // those of the first step.
        ASSERT_TRUE(test::wait_until([&] { return events.count(0x5) == 1; }));
        for (const Step& s : c.steps) {
            events.clear();
            // The added carriage return completes the line, hence the + 1. Parsing and events
            // happen within the call, so the flags can be read right after it.
            player.ParseOutput((s.line + "\r").data(), s.line.size() + 1);
            EXPECT_EQ(events.flags(), s.events) << s.line;
            player.GetLength(&ms);
            // The player answers in milliseconds. In the saturated case 1000 * kMaxSeconds must
            // still fit an int.
            EXPECT_EQ(ms, 1000 * s.length_s);
            ASSERT_TRUE(player.GetPosition(&ms));
            EXPECT_EQ(ms, 1000 * s.position_s);
            ASSERT_TRUE(player.GetRemaining(&ms));
            EXPECT_EQ(ms, 1000 * s.remaining_s);
        }
    }
    // The variable belongs to the whole process, so tests that run later need the old search path
    // back.
    setenv("PATH", saved_path.c_str(), 1);
}

} // namespace
