// The iPod stream's CPU share: IpodAudioLinux on libasound for a few seconds,
// capturing from a FIFO that a thread of this program feeds with a 1 kHz tone
// paced at 48000 frames a second (as the simulated iPod does), playing into
// the file plugin. Prints the process's CPU time over the wall time, the
// feeder's own small share included.
//
//   ipod_audio_stream_bench [seconds]   (default 10, at most 25)

#include "drivers/linux_hx700/ipod_audio_linux.h"
#include "drivers/linux_hx700/ipod_audio_owner.h"
#include "os/os.h"

#include <atomic>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Redirects libasound to files through a private .asoundrc, then runs the stream for the given
// time while a feeder thread writes the tone into the capture FIFO. CPU and wall time are read
// just before and after the sleep, so the setup done in SetStream stays out of the share. The
// environment and the FIFO must be ready before the stream opens, and the feeder is told to stop
// before it is joined. The frames played are worked out from the size of the output file.
class NoOwner : public IpodAudioOwner {
public:
    bool TryLockExclusive() override { return true; }
    void UnlockExclusive() override { }
    void next() override { }
};

double seconds_of(const timeval& tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

double cpu_seconds()
{
    rusage ru;
    // RUSAGE_SELF sums all threads of the process, which is why the feeder's time is in the
    // figure.
    getrusage(RUSAGE_SELF, &ru);
    return seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
}

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void write_file(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    fputs(text.c_str(), f);
    fclose(f);
}

// CPU seconds of each thread of this process, by name.
void print_threads()
{
    // Fields 14 and 15 of a stat line are user and system time in clock ticks; at 100 ticks a
    // second, 250 ticks print as 2.50 s.
    std::string cmd = "for t in /proc/" + std::to_string(getpid())
        + "/task/*; do printf '  %s ' \"$(cat $t/comm)\"; awk '{printf \"%.2f s\\n\", ($14+$15)/100}' $t/stat; done";
    if (system(cmd.c_str()) != 0)
        printf("  (no thread list)\n");
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    // A value out of range falls back to the default and is not clamped: 30 gives 10 seconds, not
    // 25.
    if (seconds < 1 || seconds > 25)
        seconds = 10;
    char dir_template[] = "/tmp/hx700-ipod-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = dir;
    mkdir((root + "/home").c_str(), 0755);
    const std::string alsa = root + "/alsa";
    mkdir(alsa.c_str(), 0755);
    // Replaces the hw device with the file plugin, which names its files after the card: card iPod
    // captures from iPod.in, and what is played to HX700AUDIO lands in HX700AUDIO.out.
    write_file(root + "/home/.asoundrc",
        "pcm.!hw {\n @args [ CARD DEV SUBDEV ]\n @args.CARD { type string }\n"
        " @args.DEV { type integer default 0 }\n @args.SUBDEV { type integer default -1 }\n"
        " type file\n slave.pcm \"null\"\n"
        " file { @func concat strings [ \""
            + alsa + "/\" $CARD \".out\" ] }\n infile { @func concat strings [ \"" + alsa
            + "/\" $CARD \".in\" ] }\n format \"raw\"\n}\n");
    // libasound looks for .asoundrc under HOME, so this has to precede its first use.
    setenv("HOME", (root + "/home").c_str(), 1);
    const std::string fifo = alsa + "/iPod.in";
    mkfifo(fifo.c_str(), 0644);

    std::atomic<bool> feeding { true };
    std::thread feeder([&] {
        // Opening a FIFO for writing blocks until a reader opens it, so the tone starts only when
        // the capture side is there.
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        const unsigned rate = 48000, chunk = 480; // 10 ms
        std::vector<int16_t> buf(chunk * 2);
        // Runs on across chunks, so the sine has no jump at a chunk's edge.
        unsigned long frame = 0;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (feeding) {
            for (unsigned i = 0; i < chunk; ++i, ++frame) {
                int16_t v = int16_t(lrint(20000 * sin(2 * M_PI * 1000.0 * double(frame) / rate)));
                buf[2 * i] = buf[2 * i + 1] = v;
            }
            if (write(fd, buf.data(), buf.size() * sizeof buf[0]) < 0)
                break;
            // The deadline moves by exactly 10 ms from the last deadline, not from the present
            // time, so the time spent computing and writing does not add up to drift. A sum such
            // as 1,005,000,000 ns carries into the seconds and leaves 5,000,000.
            next.tv_nsec += 10000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        close(fd);
    });

    os::start();
    NoOwner owner;
    double cpu0, t0, cpu1, t1;
    {
        IpodAudioLinux audio(&owner, nullptr);
        audio.SetStream(48000, 0, 0, "iPod");
        cpu0 = cpu_seconds();
        t0 = now();
        sleep(unsigned(seconds));
        cpu1 = cpu_seconds();
        t1 = now();
        // Called while audio still exists, so that its threads are listed, and after the closing
        // readings.
        print_threads();
        feeding = false;
        audio.SetStream(0, 0, 0, nullptr);
    }
    feeder.join();
    struct stat st;
    // A frame is 4 bytes, two 16-bit samples: 1,920,000 bytes are 480,000 frames. Without an
    // output file the count is 0.
    long long played = stat((alsa + "/HX700AUDIO.out").c_str(), &st) == 0 ? (long long)(st.st_size / 4) : 0;
    printf("ipod stream at 48000 Hz: %.2f %% of one core over %.1f s, %lld frames played (%.0f per second)\n",
        100.0 * (cpu1 - cpu0) / (t1 - t0), t1 - t0, played, double(played) / (t1 - t0));
    std::string cleanup = "rm -rf '" + root + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
