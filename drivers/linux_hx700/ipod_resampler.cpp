#include "drivers/linux_hx700/ipod_resampler.h"

#include <string.h>

namespace {

struct RateStep {
    uint32_t rate;
    float step;
    int32_t step_q15;
};

const RateStep kSteps[] = {
    { 48000, 0.992002f, 32505 },
    { 44100, 0.999592f, 32754 },
    { 32000, 0.981324f, 32156 },
};

// Arithmetic shift right of a signed 64-bit value (rounds towards minus infinity).
int64_t shift_down(int64_t v, int bits)
{
    return v >= 0 ? v >> bits : -((-v - 1) >> bits) - 1;
}

} // namespace

IpodResampler::IpodResampler()
    : _step(kSteps[1].step)
    , _step_q15(kSteps[1].step_q15)
    , _phase(0)
{
    Reset();
}

bool IpodResampler::SetRate(uint32_t rate)
{
    for (const RateStep& s : kSteps) {
        if (s.rate == rate) {
            _step = s.step;
            _step_q15 = s.step_q15;
            return true;
        }
    }
    return false;
}

void IpodResampler::Reset()
{
    _phase = 0;
    memset(_window, 0, sizeof _window);
}

int16_t IpodResampler::Interpolate(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t)
{
    // Twice the coefficients, so that they stay integers:
    // 2a = p2 - p0, 2b = 2p0 - 5p1 + 4p2 - p3, 2c = 3(p1 - p2) + p3 - p0.
    // The products reach about 2^49: they need 64 bits.
    const int64_t a2 = p2 - p0;
    const int64_t b2 = 2 * int64_t(p0) - 5 * int64_t(p1) + 4 * int64_t(p2) - p3;
    const int64_t c2 = 3 * (int64_t(p1) - p2) + p3 - p0;
    int64_t acc = c2 * t + b2 * 32768; // Q15
    acc = shift_down(acc * t, 15) + a2 * 32768; // Q15
    acc = acc * t; // Q30, twice the correction
    int64_t out = p1 + shift_down(acc + (int64_t(1) << 30), 31);
    if (out > 32767)
        out = 32767;
    if (out < -32767)
        out = -32767;
    return int16_t(out);
}

uint32_t IpodResampler::Produce(IpodFrameSource& source, IpodFrame* out, uint32_t count)
{
    uint32_t made = 0;
    while (made < count) {
        const uint32_t next_phase = _phase + uint32_t(_step_q15);
        const uint32_t advance = next_phase >> 15;
        if (source.Available() < advance)
            break;
        const int32_t t = int32_t(_phase & 0x7FFF);
        out[made].left = Interpolate(_window[0].left, _window[1].left, _window[2].left, _window[3].left, t);
        out[made].right = Interpolate(_window[0].right, _window[1].right, _window[2].right, _window[3].right, t);
        ++made;
        for (uint32_t i = 0; i < advance; ++i) {
            _window[0] = _window[1];
            _window[1] = _window[2];
            _window[2] = _window[3];
            _window[3] = source.Take();
        }
        _phase = next_phase & 0x7FFF;
    }
    return made;
}
