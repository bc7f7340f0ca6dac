/*
 * Imitates a decoder's output and timing from nothing but the file's size; the audio itself is
 * never read. run() logs the arguments, picks the start frame and file out of them, prints the
 * header, then alternates pace() and progress() until the frames are used up. The options decide
 * how far it gets: instant mode stops after the log, stall mode after the header.
 */
#include "sim/mpg321_fake/fake_decoder.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr long kFrameBytes = 417;
constexpr double kFrameSeconds = 1152.0 / 44100.0;
// 15 frames last about 0.39 seconds, the interval between progress lines at speed 1.
constexpr long kFramesPerLine = 15;

std::string clock_text(double seconds)
{
    // Rounded to whole hundredths before splitting, so a carry reaches the minutes: 59.999 gives
    // 6000 and "01:00.00", not "00:60.00".
    long hundredths = static_cast<long>(seconds * 100.0 + 0.5);
    char buf[32];
    snprintf(buf, sizeof buf, "%02ld:%02ld.%02ld", hundredths / 6000, (hundredths / 100) % 60, hundredths % 100);
    return buf;
}

} // namespace

fake_decoder::options fake_decoder::from_environment()
{
    options o;
    // An unset or unknown mode leaves the default, play.
    const char* how = getenv("HX700_FAKE_MPG321_MODE");
    if (how && std::string(how) == "instant")
        o.how = mode::instant;
    else if (how && std::string(how) == "stall")
        o.how = mode::stall;
    const char* speed = getenv("HX700_FAKE_MPG321_SPEED");
    // atof() gives 0 for text that is no number, which pace() treats as no waiting.
    if (speed)
        o.speed = atof(speed);
    const char* log = getenv("HX700_FAKE_MPG321_LOG");
    if (log)
        o.log = log;
    return o;
}

std::string fake_decoder::escape(const std::string& arg)
{
    std::string out;
    for (char c : arg) {
        // The backslash is doubled so that a real tab, written as \t, differs from a backslash
        // followed by the letter t.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

fake_decoder::fake_decoder(const options& opts, std::vector<std::string> args, FILE* out)
    : _opts(opts)
    , _args(std::move(args))
    , _out(out)
{
}

void fake_decoder::log_arguments() const
{
    if (_opts.log.empty())
        return;
    std::string line;
    for (size_t i = 0; i < _args.size(); ++i)
        line += (i ? "\t" : "") + escape(_args[i]);
    line += "\n";
    // Opened for appending, so successive starts add up in one file. A log that cannot be opened
    // does not stop the run.
    FILE* f = fopen(_opts.log.c_str(), "a");
    if (!f)
        return;
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
}

void fake_decoder::pace(double seconds) const
{
    // Also keeps the division below away from zero.
    if (_opts.speed <= 0)
        return;
    double wait = seconds / _opts.speed;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    // A signal cuts the sleep short and leaves the remaining time in ts, so the loop sleeps just
    // the rest.
    while (nanosleep(&ts, &ts) != 0) { }
}

void fake_decoder::progress(long frame, long total) const
{
    // Ends in a carriage return, so on a terminal each line overwrites the last. Frame 15 of 1000
    // shows 985 left, 00:00.39 played and 00:25.73 to go.
    fprintf(_out, "Frame#%6ld [%5ld], Time: %s [%s],                      \r", frame, total - frame,
        clock_text(static_cast<double>(frame) * kFrameSeconds).c_str(),
        clock_text(static_cast<double>(total - frame) * kFrameSeconds).c_str());
    fflush(_out);
}

int fake_decoder::run()
{
    // Comes before the mode check, so instant starts are logged too.
    log_arguments();
    if (_opts.how == mode::instant)
        return 0;
    long start = 0;
    std::string file;
    // Options with a value skip it, otherwise the 15 of "-G 15" would be taken for the file. If
    // several other words remain, the last one is the file.
    for (size_t i = 1; i < _args.size(); ++i) {
        if (_args[i] == "-k" && i + 1 < _args.size())
            start = atol(_args[++i].c_str());
        else if (_args[i] == "-G" && i + 1 < _args.size())
            ++i;
        else if (_args[i] != "-v")
            file = _args[i];
    }
    fprintf(_out, "High Performance MPEG 1.0/2.0/2.5 Audio Player for Layer 1, 2, and 3.\n");
    fflush(_out);
    struct stat st;
    if (file.empty() || stat(file.c_str(), &st) != 0) {
        fprintf(_out, "%s: No such file or directory\n", file.c_str());
        return 0;
    }
    size_t slash = file.rfind('/');
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (slash != std::string::npos) {
        std::string dir = file.substr(0, slash);
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        fprintf(_out, "Directory: %s\n", dir.c_str());
    }
    fprintf(_out, "Playing MPEG stream from %s ...\n", base.c_str());
    fflush(_out);
    if (_opts.how == mode::stall) {
        // pause() returns after a handled signal, hence the loop; a signal that terminates the
        // process ends it.
        for (;;)
            pause();
    }
    // Whole frames only: 4170000 bytes make 10000 frames.
    long total = static_cast<long>(st.st_size) / kFrameBytes;
    long frame = start;
    // With 40 frames from 0, lines appear at 15 and 30; the last 10 are only waited for below. A
    // start beyond the end prints no line and waits for nothing.
    while (frame + kFramesPerLine <= total) {
        pace(kFramesPerLine * kFrameSeconds);
        frame += kFramesPerLine;
        progress(frame, total);
    }
    pace(static_cast<double>(total > frame ? total - frame : 0) * kFrameSeconds);
    // The length of the whole file, whatever the start frame: 10000 frames give "[4:21]".
    long seconds = static_cast<long>(static_cast<double>(total) * kFrameSeconds);
    fprintf(_out, "\n\n[%ld:%02ld] Decoding of %s finished.\n", seconds / 60, seconds % 60, base.c_str());
    fflush(_out);
    return 0;
}
