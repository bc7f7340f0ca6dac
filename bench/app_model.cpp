// The application model at server start, per edition: the time to build it
// (what it loads itself) and to have all its models loaded as the
// application controller then does, and the heap each stage keeps. Each
// start runs in a child process of its own, as the server builds the model
// once per process; figures are medians over the runs.
//
//   bench_app_model [runs]    (run from anywhere: it finds data/)

#include "bench/heap_count.h"
#include "lib/base/storage_driver.h"
#include "lib/menu/base_model.h"
#include "os/os.h"
#include "project/server/hx700_app_model.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Forks one child per sample and gets its figures back as a raw struct through a pipe, so each
// start finds a fresh process. The parent first fills a temporary root with copies of the XML
// files and names it in HX700_ROOT, which the children inherit. The loops in main select the case:
// g_sxa reaches the child through fork and is handed out by GetConfig, and the store file is
// deleted before a first start but left alone before a later one. Runs that fail are left out of
// the medians and turn the exit status to 1.
bool g_sxa = false;

bool GetConfig(const char* name, void* value)
{
    // The one name answered here needs value to point to a bool; for other names value stays
    // untouched and false is returned.
    if (strcmp(name, "StartSxaClient") != 0)
        return false;
    *static_cast<bool*>(value) = g_sxa;
    return true;
}

bool SetConfig(const char*, void*)
{
    return false;
}

double NowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string DataDir()
{
    const char* source = getenv("HX700_SOURCE_DIR");
    return source ? std::string(source) + "/data" : HX700_DEFAULT_DATA_DIR;
}

void Copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Crosses the pipe as plain bytes, so it must stay free of pointers and of members that own
// memory. The loaded figures count from the same start as the construct figures and so include
// them.
struct Figures {
    double construct_ms;
    double loaded_ms;
    long construct_bytes;
    long loaded_bytes;
    long peak_bytes;
};

// One server start in this (child) process.
Figures Start()
{
    Figures f {};
    long base = bench::heap_now();
    // The child inherits the parent's counters; without this the peak could be one the parent
    // reached before the fork.
    bench::reset_heap_peak();
    double t0 = NowMs();
    Hx700AppModel* am = new Hx700AppModel(false);
    double t1 = NowMs();
    f.construct_bytes = bench::heap_now() - base;
    // What the application controller loads when it attaches its callbacks.
    Base_Model* models[] = { am->GetSettingsModel(), am->GetSourceModel(), am->GetIpodModel(),
        am->GetMediaModel(), am->GetMarineFavModel(), am->GetSiriusModel(), am->GetFmModel() };
    for (Base_Model* m : models) {
        if (m)
            m->LoadElements();
    }
    am->GetStorage()->SetNotVirgin();
    // Read after SetNotVirgin, so that call is part of loaded_ms. The model is not deleted, since
    // the heap it keeps is the figure wanted.
    double t2 = NowMs();
    f.construct_ms = t1 - t0;
    f.loaded_ms = t2 - t0;
    f.loaded_bytes = bench::heap_now() - base;
    f.peak_bytes = bench::heap_peak() - base;
    return f;
}

bool RunChild(Figures* out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // Empties the buffer before the fork, so that the child does not hold a copy of report lines
    // still waiting to be printed.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The loader's progress lines are not figures.
        if (!freopen("/dev/null", "w", stderr))
            _exit(2);
        // Must come before Start, so that the settings can be answered while the model is being
        // built.
        os::RegisterConfigGetSet(SetConfig, GetConfig);
        Figures f = Start();
        ssize_t w = write(fds[1], &f, sizeof f);
        _exit(w == sizeof f ? 0 : 1);
    }
    // With the parent's write end still open, the read below would wait forever for a child that
    // died without writing.
    close(fds[1]);
    ssize_t r = read(fds[0], out, sizeof *out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r == sizeof *out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class T> T Median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: of 4 sorted values it takes
    // the third. An empty vector has no such element, so callers must rule that out.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 25;
    // Text that is not a number comes out of atoi as 0 and so also gives one run.
    if (runs < 1)
        runs = 1;
    char dir[] = "/tmp/hx700-bench-app-model-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string root = dir;
    // Parents stand before their subfolders, as mkdir makes one level at a time.
    for (const char* d : { "/usr", "/usr/hx700xmls", "/ufs", "/tmp", "/dev" })
        mkdir((root + d).c_str(), 0755);
    std::string xmls = DataDir() + "/usr/hx700xmls";
    if (DIR* d = opendir(xmls.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                Copy(xmls + "/" + e->d_name, root + "/usr/hx700xmls/" + e->d_name);
        }
        closedir(d);
    }
    setenv("HX700_ROOT", root.c_str(), 1);
    if (chdir(root.c_str()) != 0)
        return 1;
    std::string store = root + "/ufs/staticData.server.data";

    printf("application model start, median of %d runs each (ms; heap bytes kept, peak)\n", runs);
    int failures = 0;
    for (bool sxa : { false, true }) {
        g_sxa = sxa;
        // First starts go first, so that the later starts find the store as the last of them left
        // it.
        for (bool first : { true, false }) {
            std::vector<double> construct, loaded;
            std::vector<long> construct_bytes, loaded_bytes, peak;
            for (int i = 0; i < runs; ++i) {
                if (first)
                    unlink(store.c_str());
                Figures f;
                if (!RunChild(&f)) {
                    ++failures;
                    continue;
                }
                construct.push_back(f.construct_ms);
                loaded.push_back(f.loaded_ms);
                construct_bytes.push_back(f.construct_bytes);
                loaded_bytes.push_back(f.loaded_bytes);
                peak.push_back(f.peak_bytes);
            }
            // Median needs at least one sample; when all runs of a case failed, its line is left
            // out.
            if (construct.empty())
                continue;
            printf("%-8s %-12s construct %6.3f ms %7ld B | all loaded %6.3f ms %7ld B | peak %7ld B\n",
                sxa ? "sxa" : "standard", first ? "first start" : "later start", Median(construct),
                Median(construct_bytes), Median(loaded), Median(loaded_bytes), Median(peak));
        }
    }
    if (system(("rm -rf '" + root + "'").c_str()) != 0)
        return 1;
    return failures ? 1 : 0;
}
