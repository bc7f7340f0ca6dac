// Frames per second through the iPod stream's resampler, from a source that
// never runs dry; one period of the unit's card (480 frames) per call.

#include "drivers/linux_hx700/ipod_resampler.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <vector>

namespace {

class ToneSource : public IpodFrameSource {
public:
    ToneSource()
        : _frames(4800)
    {
        for (size_t i = 0; i < _frames.size(); ++i) {
            int16_t s = int16_t(lrint(32000 * sin(2 * M_PI * 1000.0 * double(i) / 48000.0)));
            _frames[i] = { s, int16_t(-s) };
        }
    }
    uint32_t Available() override { return 1u << 30; }
    IpodFrame Take() override
    {
        IpodFrame f = _frames[_next];
        _next = (_next + 1) % _frames.size();
        return f;
    }

private:
    std::vector<IpodFrame> _frames;
    size_t _next = 0;
};

void BM_ResamplePeriod(benchmark::State& state)
{
    ToneSource source;
    IpodResampler r;
    r.SetRate(uint32_t(state.range(0)));
    IpodFrame out[480];
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.Produce(source, out, 480));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 480);
}

} // namespace

BENCHMARK(BM_ResamplePeriod)->Arg(48000)->Arg(44100)->Arg(32000);

BENCHMARK_MAIN();
