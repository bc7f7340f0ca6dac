// The cost of the settings stores' file writes on this machine's disk.
//   SettingWriteDirect: one change of a system store, written at once
//     (temporary file, fsync, rename, fsync of the folder).
//   DeferredFlush/N: N changes of a data store collected in memory and
//     written by one flush. The changes go round the store's 170 records, so
//     N = 500 touches each record about 3 times ("records_touched" says how
//     many distinct records). "file_writes_per_flush" counts the rewrites the
//     store made, as the store itself counts them.
//   DeferredWrite: one change of a data store, collected in memory (no file
//     access on this path).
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
    const unsigned long before = store.file_writes();
    for (auto _ : state) {
        v[3] = static_cast<uint8_t>(++n);
        store.WriteDirect(3, v, 4);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_writes_per_change"]
        = static_cast<double>(store.file_writes() - before) / static_cast<double>(state.iterations());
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
    const unsigned long before = store.file_writes();
    for (auto _ : state) {
        ++n;
        for (uint32_t i = 0; i < changes; ++i) {
            v[3] = static_cast<uint8_t>(n + i);
            store.Write(i % 170, v, 4);
        }
        Hx700CheckData(&store);
    }
    state.SetItemsProcessed(state.iterations() * changes);
    state.counters["file_writes_per_flush"]
        = static_cast<double>(store.file_writes() - before) / static_cast<double>(state.iterations());
    state.counters["records_touched"] = changes < 170 ? changes : 170;
}
BENCHMARK(DeferredFlush)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

void DeferredWrite(benchmark::State& state)
{
    BenchRoot root;
    Hx700StorageDriver store(true, false);
    load(store, 170);
    uint8_t v[4] = {};
    uint32_t n = 0;
    const unsigned long before = store.file_writes();
    for (auto _ : state) {
        ++n;
        v[3] = static_cast<uint8_t>(n);
        store.Write(n % 170, v, 4);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_writes"] = static_cast<double>(store.file_writes() - before);
    Hx700CheckData(&store);
}
BENCHMARK(DeferredWrite)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
