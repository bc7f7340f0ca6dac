/*
 * Checks a four-point audio resampler against a floating-point model and on whole streams. Single
 * interpolations are compared with the model and its clamping, the step is checked for each rate
 * tried, and sine waves are pulled through Produce() from in-memory sources to measure the pitch
 * and to show that a source running dry changes no sample. Positions and steps are in units of
 * 1/32768 of an input frame.
 */
#include "drivers/linux_hx700/ipod_resampler.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>
#include <vector>

namespace {

// The interpolator in double precision, unclamped.
double reference(double p0, double p1, double p2, double p3, double t)
{
    return p1
        + t * (0.5 * (p2 - p0) + t * ((p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3) + t * (1.5 * (p1 - p2) + 0.5 * (p3 - p0))));
}

double clamped_reference(double p0, double p1, double p2, double p3, double t)
{
    return fmin(32767.0, fmax(-32767.0, reference(p0, p1, p2, p3, t)));
}

// Take() does not check for the end, so a caller must see a nonzero Available() first.
class VectorSource : public IpodFrameSource {
public:
    explicit VectorSource(std::vector<IpodFrame> frames)
        : _frames(std::move(frames))
    {
    }
    uint32_t Available() override { return uint32_t(_frames.size() - _next); }
    IpodFrame Take() override { return _frames[_next++]; }
    size_t taken() const { return _next; }

private:
    std::vector<IpodFrame> _frames;
    size_t _next = 0;
};

// The right channel is the left one negated, which lets a test compare the channels by their sum.
// The amplitude must stay within int16_t.
std::vector<IpodFrame> sine(double hz, double rate, size_t n, double amplitude)
{
    std::vector<IpodFrame> v(n);
    for (size_t i = 0; i < n; ++i) {
        int16_t s = int16_t(lrint(amplitude * sin(2 * M_PI * hz * double(i) / rate)));
        v[i] = { s, int16_t(-s) };
    }
    return v;
}

} // namespace

TEST(IpodResampler, MatchesTheFloatInterpolatorAtFullScale)
{
    std::mt19937 gen(15);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_int_distribution<int> extreme(0, 1);
    std::uniform_int_distribution<int> frac(0, 32767);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        int32_t p[4];
        // Odd rounds use random samples, even ones only the two extremes, where overshoot is
        // greatest. Since multiples of 14 are even, t = 0 always meets extremes, while t = 32767
        // meets random samples.
        for (int32_t& s : p)
            s = (i & 1) ? sample(gen) : (extreme(gen) ? 32767 : -32768);
        int32_t t = (i % 7 == 0) ? (i % 14 == 0 ? 0 : 32767) : frac(gen);
        double want = clamped_reference(p[0], p[1], p[2], p[3], t / 32768.0);
        int16_t got = IpodResampler::Interpolate(p[0], p[1], p[2], p[3], t);
        worst = fmax(worst, fabs(got - want));
        ASSERT_NE(got, -32768) << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " t " << t;
    }
    EXPECT_LE(worst, 1.0);
}

TEST(IpodResampler, ClampsOvershootToTheSymmetricRange)
{
    struct Case {
        int32_t p0, p1, p2, p3, t;
        int16_t want;
    };
    // In the first row the curve reaches 32767 + 0.5 * (32767.5 - 16383.75), about 40959, at the
    // midpoint, so it must be clamped.
    const Case cases[] = {
        { -32768, 32767, 32767, -32768, 16384, 32767 }, // overshoots upwards
        { 32767, -32768, -32768, 32767, 16384, -32767 }, // and downwards
        { 0, -32768, 0, 0, 0, -32767 }, // the window's own -32768 at t = 0
        { 0, 32767, 0, 0, 0, 32767 },
        { 100, 200, 300, 400, 16384, 250 }, // a straight line stays on it
        { 0, 0, 0, 0, 32767, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IpodResampler::Interpolate(c.p0, c.p1, c.p2, c.p3, c.t), c.want)
            << c.p0 << " " << c.p1 << " " << c.p2 << " " << c.p3 << " t " << c.t;
}

TEST(IpodResampler, StepsPerRateAndTheFallbackStep)
{
    IpodResampler r;
    EXPECT_EQ(r.step_q15(), 32754); // 44100's step before any rate is set
    struct Case {
        uint32_t rate;
        bool known;
        int32_t step;
    };
    // The order of the rows matters: an unknown rate returns false and keeps the step set before
    // it, so 22050 shows the step of 48000 and 0 that of 32000.
    const Case cases[] = {
        { 48000, true, 32505 }, { 22050, false, 32505 }, { 32000, true, 32156 }, { 0, false, 32156 },
        { 44100, true, 32754 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.SetRate(c.rate), c.known) << c.rate;
        EXPECT_EQ(r.step_q15(), c.step) << c.rate;
        EXPECT_NEAR(r.step() * 32768.0, c.step, 1.0) << c.rate;
    }
}

TEST(IpodResampler, ATonePlayedAt48000ComesOutNear992Hz)
{
    const uint32_t rate = 48000;
    VectorSource source(sine(1000.0, rate, rate * 2, 30000));
    IpodResampler r;
    ASSERT_TRUE(r.SetRate(rate));
    // Room for three seconds, though two seconds of input yield only slightly more than two, so
    // Produce() stops because the source is empty.
    std::vector<IpodFrame> out(rate * 3);
    uint32_t made = r.Produce(source, out.data(), uint32_t(out.size()));
    ASSERT_GT(made, rate);
    // Rising zero crossings of the left channel over the first second of
    // output, past the window's start-up.
    int crossings = 0;
    double first = -1, last = -1;
    for (uint32_t i = 10; i < made; ++i) {
        if (out[i - 1].left < 0 && out[i].left >= 0) {
            // Places the crossing between two samples by a straight line: -300 followed by 900
            // crosses a quarter of the way along.
            double at = (i - 1) + double(-out[i - 1].left) / double(out[i].left - out[i - 1].left);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 periods. A step of 32505/32768 input frames per output frame
    // lowers 1000 Hz to about 991.97 Hz.
    double hz = (crossings - 1) * double(rate) / (last - first);
    EXPECT_NEAR(hz, 1000.0 * 32505 / 32768, 0.5);
    EXPECT_NEAR(hz, 992.0, 1.0);
    // Both channels follow the same path.
    for (uint32_t i = 0; i < made; ++i)
        ASSERT_LE(abs(out[i].left + out[i].right), 1) << i;
}

TEST(IpodResampler, AnUnderrunLosesNothing)
{
    const auto frames = sine(1000.0, 44100, 2000, 20000);
    VectorSource whole(frames);
    IpodResampler a;
    // 1900 outputs at just under one input frame each stay within the 2000 available, so the
    // reference run never runs dry.
    std::vector<IpodFrame> want(1900);
    ASSERT_EQ(a.Produce(whole, want.data(), uint32_t(want.size())), want.size());

    // The same input handed over in small pieces, the source running dry
    // between them.
    VectorSource drip(frames);
    // Hands out the inner source's frames only up to a budget that the test tops up. Take() lowers
    // the budget unchecked, so it relies on Available() having been nonzero.
    struct Limited : IpodFrameSource {
        VectorSource& inner;
        uint32_t left = 0;
        explicit Limited(VectorSource& s)
            : inner(s)
        {
        }
        uint32_t Available() override { return std::min(left, inner.Available()); }
        IpodFrame Take() override
        {
            --left;
            return inner.Take();
        }
    } limited(drip);
    IpodResampler b;
    std::vector<IpodFrame> got(want.size());
    uint32_t have = 0;
    while (have < got.size()) {
        limited.left += 37;
        have += b.Produce(limited, got.data() + have, uint32_t(got.size() - have));
        // Until the output is full, a call may stop only once its 37 frames are used up. This also
        // ends the loop if the inner source runs out, as the budget would then remain unspent.
        ASSERT_TRUE(have == got.size() || limited.left == 0) << have;
    }
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].left, want[i].left) << i;
        ASSERT_EQ(got[i].right, want[i].right) << i;
    }
}
