// Loading the standard edition's model files, as the server does at start:
// the six files of the application model over the server data store, on a
// first start (the defaults are written) and on a later start (the values
// are read back). Reports the time per load and the heap it needs: the peak
// above what was allocated before, and what the loaded models keep.
//
//   bench_models [benchmark options]    (run from anywhere: it finds data/)

#include "bench/heap_count.h"
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/menu/xml_model.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kStandardFiles[]
    = { "usr//hx700xmls//SiriusPresetsParental.xml", "usr//hx700xmls//hx700_settings.xml",
          "usr//hx700xmls//usb_pref_model.xml", "usr//hx700xmls//SourceModel_hx700.xml",
          "usr//hx700xmls//ipod_pref_model.xml", "usr//hx700xmls//MarineFavModel.xml" };

std::string DataDir()
{
    const char* source = getenv("HX700_SOURCE_DIR");
    std::string dir = source ? std::string(source) + "/data" : HX700_DEFAULT_DATA_DIR;
    return dir;
}

void Copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// A unit root with the model files, the working directory at its top.
class Root {
public:
    Root()
    {
        char dir[] = "/tmp/hx700-bench-models-XXXXXX";
        _path = mkdtemp(dir) ? dir : "/tmp";
        for (const char* d : { "/usr", "/usr/hx700xmls", "/ufs", "/tmp" })
            mkdir((_path + d).c_str(), 0755);
        for (const char* f : kStandardFiles) {
            std::string name = std::string(f).substr(std::string(f).find_last_of('/') + 1);
            Copy(DataDir() + "/usr/hx700xmls/" + name, _path + "/usr/hx700xmls/" + name);
        }
        setenv("HX700_ROOT", _path.c_str(), 1);
        if (chdir(_path.c_str()) != 0)
            abort();
    }
    ~Root()
    {
        if (system(("rm -rf '" + _path + "'").c_str()) != 0)
            abort();
    }
    std::string StoreFile() const { return _path + "/ufs/staticData.server.data"; }

private:
    std::string _path;
};

// One start of the server's application model: the data store, all six
// models loaded, the loading ended.
struct Loaded {
    std::unique_ptr<StorageDriver> store;
    std::vector<std::unique_ptr<XMLModel>> models;
};

Loaded LoadStandardEdition()
{
    Loaded l;
    l.store.reset(CreateHx700StorageDriver(true));
    l.store->LockForLoading();
    for (const char* f : kStandardFiles) {
        l.models.emplace_back(new XMLModel(f, nullptr, nullptr, nullptr, nullptr, nullptr, l.store.get()));
        l.models.back()->LoadElements();
    }
    l.store->SetNotVirgin();
    return l;
}

void Report(benchmark::State& state, long peak, long retained)
{
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["retained_bytes"] = static_cast<double>(retained);
}

void BM_LoadStandardEdition(benchmark::State& state)
{
    bool first_start = state.range(0) != 0;
    Root root;
    if (!first_start)
        LoadStandardEdition(); // writes the store file once
    long peak = 0, retained = 0;
    for (auto _ : state) {
        if (first_start) {
            state.PauseTiming();
            unlink(root.StoreFile().c_str());
            state.ResumeTiming();
        }
        long base = bench::heap_now();
        bench::reset_heap_peak();
        Loaded l = LoadStandardEdition();
        peak = bench::heap_peak() - base;
        retained = bench::heap_now() - base;
        benchmark::DoNotOptimize(l.models.back()->GetRootElement());
        state.PauseTiming();
        l = Loaded();
        state.ResumeTiming();
    }
    Report(state, peak, retained);
}
BENCHMARK(BM_LoadStandardEdition)->ArgName("first_start")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
