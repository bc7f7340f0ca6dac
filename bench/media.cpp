// USB media on this machine:
//   FolderCount: a folder of 5,000 files read and counted (as at every visit
//     of a new folder element).
//   EveryChild: all 5,000 children taken and released from a read folder.
//   ChildWithName: the last name of the folder looked up (the last-song walk).
//   NextToRunning: CLIENT_SET_USB 4 (Next) to the next decoder running, with
//     Debian's mpg321 (skipped without it).
//   CpuPerMinuteOfPlay: this process's CPU time while mpg321 plays a minute
//     of sound, per minute of sound (counter cpu_ms_per_min).
#include "lib/base/controller.h"
#include "os/os.h"
#include "project/server/linux_removable_media_model.h"
#include "project/server/master_media_controller.h"
#include "project/server/mp3_controller.h"
#include "tests/project/server/media_test_util.h"
#include "tests/support/fake_app_model.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Times the removable media model and the MP3 player against a temporary unit root that is built
// once per process. Every benchmark calls root() before it makes a model or a player: that starts
// the shared controller and the OS layer, writes the files, and points HX700_ROOT and HOME into
// the tree. The folder benchmarks get their folder through lookup() and must release it. The play
// benchmarks give commands from this thread and follow the player by polling its state. An exit
// handler deletes the tree.
void write(const std::string& path, const std::string& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A root with /media/sda1/big (5,000 files), /media/sda1/short (ten files of
// a few frames) and /media/sda1/minute/one.mp3, and a HOME whose ALSA and
// libao play into files.
struct Root {
    std::string path;
    Root()
    {
        char dir[] = "/tmp/hx700-bench-media-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        path = dir;
        setenv("HX700_ROOT", dir, 1);
        // Parents stand before their children in this list, because mkdir makes one level at a
        // time.
        for (const char* d : {"/ufs", "/media", "/media/sda1", "/media/sda1/big", "/media/sda1/short",
                 "/media/sda1/minute", "/home", "/var", "/var/run", "/var/run/alsa"})
            mkdir((path + d).c_str(), 0755);
        for (int i = 0; i < 5000; ++i) {
            char name[64];
            // Four digits with leading zeros give "track 0000.mp3" to "track 4999.mp3".
            // ChildWithName looks up the last of these by its literal name, so the count and that
            // name must change together.
            snprintf(name, sizeof name, "/media/sda1/big/track %04d.mp3", i);
            write(path + name, "");
        }
        for (int i = 0; i < 10; ++i)
            write(path + "/media/sda1/short/s" + std::to_string(i) + ".mp3", test::SilentMp3(400));
        write(path + "/media/sda1/minute/one.mp3", test::SilentMp3(2297));
        std::string alsa = path + "/var/run/alsa/";
        // Redefines ALSA's "hw" device as a file writer over the null device. The card name picks
        // the file: the "hw:HX700AUDIO,0" set for libao below has CARD = HX700AUDIO, so its sound
        // goes to var/run/alsa/HX700AUDIO.out under the root.
        write(path + "/home/.asoundrc",
            "pcm.!hw {\n @args [ CARD DEV SUBDEV ]\n @args.CARD { type string }\n"
            " @args.DEV { type integer default 0 }\n @args.SUBDEV { type integer default -1 }\n"
            " type file\n slave.pcm \"null\"\n file { @func concat strings [ \""
                + alsa + "\" $CARD \".out\" ] }\n infile { @func concat strings [ \"" + alsa
                + "\" $CARD \".in\" ] }\n format \"raw\"\n}\n");
        write(path + "/home/.libao", "default_driver=alsa\ndev=hw:HX700AUDIO,0\n");
        setenv("HOME", (path + "/home").c_str(), 1);
    }
};

// Callback for nftw. A result other than 0 stops the walk, so the first failed removal leaves the
// rest in place.
int remove_one(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// A global because an atexit handler takes no argument. The Root is never deleted, so its path is
// still valid when remove_root runs.
Root* g_root = nullptr;

// The root and its 5,000 files go with the process.
void remove_root()
{
    // FTW_DEPTH hands over a directory after its contents, when it is empty and can be removed.
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (g_root)
        nftw(g_root->path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

Root& root()
{
    // The library calls a benchmark function several times while it settles the iteration count.
    // The static initializer makes the tree on the first call and hands the same one to the later
    // calls.
    static Root* r = [] {
        static controller shared(nullptr);
        os::start();
        g_root = new Root;
        atexit(remove_root);
        return g_root;
    }();
    return *r;
}

// Walks two levels down from the model's root element. The device element is released here, while
// the folder passes to the caller, who must release it. The result is null when the first name is
// not found.
Element* lookup(Base_Model& m, const char* a, const char* b)
{
    Element* dev = m.GetChildWithName(m.GetRootElement(), a);
    Element* folder = dev ? m.GetChildWithName(dev, b) : nullptr;
    if (dev)
        dev->Release();
    return folder;
}

void FolderCount(benchmark::State& state)
{
    root();
    LinuxRemovableMediaModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    model.AddFileType("mp3");
    for (auto _ : state) {
        // Looked up inside the loop, so that each pass counts on an element just taken. The time
        // therefore includes the two name lookups.
        Element* big = lookup(model, "sda1", "big");
        benchmark::DoNotOptimize(model.GetChildCount(big));
        big->Release();
    }
}
BENCHMARK(FolderCount)->Unit(benchmark::kMillisecond);

void EveryChild(benchmark::State& state)
{
    root();
    LinuxRemovableMediaModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    model.AddFileType("mp3");
    Element* big = lookup(model, "sda1", "big");
    int n = model.GetChildCount(big);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            model.GetChild(big, i)->Release();
    }
    // Turns the time per pass into a rate per child: 10 passes over 5,000 children are 50,000
    // items.
    state.SetItemsProcessed(state.iterations() * n);
    big->Release();
}
BENCHMARK(EveryChild)->Unit(benchmark::kMillisecond);

void ChildWithName(benchmark::State& state)
{
    root();
    LinuxRemovableMediaModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    model.AddFileType("mp3");
    Element* big = lookup(model, "sda1", "big");
    // Counts the children before timing starts, so that reading the folder is not charged to the
    // first lookup.
    model.GetChildCount(big);
    for (auto _ : state)
        model.GetChildWithName(big, "track 4999.mp3")->Release();
    big->Release();
}
BENCHMARK(ChildWithName)->Unit(benchmark::kMicrosecond);

bool have_mpg321()
{
    return system("command -v mpg321 >/dev/null 2>&1") == 0;
}

// Looks every 100 microseconds, so a measured time can end about that much after the real change
// of state.
void wait_for(MP3Controller& p, int state_value)
{
    while (p.GetState() != state_value)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void NextToRunning(benchmark::State& state)
{
    if (!have_mpg321()) {
        state.SkipWithError("mpg321 is not installed");
        return;
    }
    root();
    LinuxRemovableMediaModel model(nullptr, nullptr, nullptr, nullptr, nullptr);
    model.AddFileType("mp3");
    test::FakeAppModel app;
    app.media = &model;
    MP3Controller player;
    MasterMediaController master(&app);
    master.AddPlayer(&player);
    source_switch_event_args on(7, true, SourceTypeUSB);
    master.handle_source_switch_event(&on);
    Element* folder = lookup(model, "sda1", "short");
    Element* first = model.GetChild(folder, 0);
    master.SelectAndPlay(first);
    first->Release();
    folder->Release();
    wait_for(player, MP3Controller::Running);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        master.OnSetUsb(4);
        wait_for(player, MP3Controller::Running);
        // With UseManualTime only this value is reported. The pause and resume below are not part
        // of the result.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        master.OnSetUsb(2); // pause, so the next Next starts from a known state
        while (!player.IsPaused())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        master.OnSetUsb(1);
        wait_for(player, MP3Controller::Running);
    }
    // The player is a local object, so it is brought to Stopped before it and the model go out of
    // scope.
    player.Stop();
    wait_for(player, MP3Controller::Stopped);
}
BENCHMARK(NextToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

double cpu_ms()
{
    // RUSAGE_SELF covers all threads of this process but no child processes. Seconds count 1,000
    // ms each and microseconds a thousandth: 1 s and 250,000 us of user time with 50,000 us of
    // system time give 1,300 ms.
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

void CpuPerMinuteOfPlay(benchmark::State& state)
{
    if (!have_mpg321()) {
        state.SkipWithError("mpg321 is not installed");
        return;
    }
    root();
    double total = 0;
    for (auto _ : state) {
        MP3Controller player;
        std::string path = "/media/sda1/minute/one.mp3";
        media_play_args args {path.c_str(), 0, "one.mp3"};
        double before = cpu_ms();
        player.Play(&args);
        wait_for(player, MP3Controller::Running);
        // Playing to the end shows as leaving Running. The CPU time of this 1 ms poll is part of
        // the total.
        while (player.GetState() == MP3Controller::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        total += cpu_ms() - before;
    }
    // The file holds 2,297 frames: 60.0 s of sound.
    state.counters["cpu_ms_per_min"] = total / static_cast<double>(state.iterations());
}
// Each pass plays the whole file in real time, so the count is fixed at 3, about three minutes of
// play.
BENCHMARK(CpuPerMinuteOfPlay)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
