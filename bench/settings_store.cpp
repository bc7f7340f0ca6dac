// The cost of the settings stores' file writes on this machine's disk.
//   SettingWriteDirect: one change of a system store, written at once
//     (temporary file, fsync, rename, fsync of the folder).
//   DeferredFlush/N: N changes of a data store collected in memory and
//     written by one flush: one file write, whatever N.
// The stores live in a folder below $HX700_BENCH_DIR (default: the working
// directory), so that fsync reaches a real disk rather than a tmpfs.
#include "drivers/linux_hx700/hx700_storage_driver.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

class BenchRoot {
public:
    BenchRoot()
    {
        const char* base = getenv("HX700_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : ".") + "/hx700-bench-root-XXXXXX";
        _path.assign(pattern.begin(), pattern.end());
        _path.push_back('\0');
        if (!mkdtemp(_path.data()))
            abort();
        char* absolute = realpath(_path.data(), nullptr);
        if (!absolute)
            abort();
        _path.assign(absolute, absolute + strlen(absolute) + 1);
        free(absolute);
        setenv("HX700_ROOT", _path.data(), 1);
    }
    ~BenchRoot()
    {
        std::string command = std::string("rm -rf '") + _path.data() + "'";
        if (system(command.c_str()) != 0)
            abort();
    }

private:
    std::vector<char> _path;
};

void load(Hx700StorageDriver& store, uint32_t ids)
{
    store.LockForLoading();
    char name[] = "bench";
    uint8_t zero[4] = {};
    for (uint32_t id = 0; id < ids; ++id)
        store.AddSetting(id, 4, zero, name);
    store.SetNotVirgin();
}

void SettingWriteDirect(benchmark::State& state)
{
    BenchRoot root;
    Hx700StorageDriver store(true, true);
    load(store, 8);
    uint8_t v[4] = {};
    uint32_t n = 0;
    for (auto _ : state) {
        v[3] = static_cast<uint8_t>(++n);
        store.WriteDirect(3, v, 4);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SettingWriteDirect)->Unit(benchmark::kMicrosecond);

void DeferredFlush(benchmark::State& state)
{
    BenchRoot root;
    Hx700StorageDriver store(true, false);
    load(store, 170);
    uint32_t changes = static_cast<uint32_t>(state.range(0));
    uint8_t v[4] = {};
    uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        for (uint32_t i = 0; i < changes; ++i) {
            v[3] = static_cast<uint8_t>(n + i);
            store.Write(i % 170, v, 4);
        }
        Hx700CheckData(&store);
    }
    state.SetItemsProcessed(state.iterations() * changes);
    state.counters["file_writes_per_flush"] = 1;
}
BENCHMARK(DeferredFlush)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
