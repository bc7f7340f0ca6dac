#pragma once
// The iPod stream's rate adjustment: a cubic interpolator in Q15 fixed point
// that stretches the captured frames by a small fixed step, chosen per sample
// rate to fit the board's codec clock.

#include <stdint.h>

// One stereo frame, left first, as the USB card delivers it.
struct IpodFrame {
    int16_t left;
    int16_t right;
};

// Where the resampler takes its input frames from.
class IpodFrameSource {
public:
    virtual ~IpodFrameSource() = default;
    // Frames that can be taken now.
    virtual uint32_t Available() = 0;
    // Takes the next frame; called only while Available() is not 0.
    virtual IpodFrame Take() = 0;
};

class IpodResampler {
public:
    static constexpr int32_t kOne = 1 << 15;

    // Starts with the step of 44100 Hz, the rate the stream falls back to.
    IpodResampler();

    // Selects the step of 48000, 44100 or 32000 Hz; false (step kept) for any
    // other rate.
    bool SetRate(uint32_t rate);
    // Clears the phase and the window of four frames.
    void Reset();

    // Fills up to count frames into out and returns how many it produced: fewer
    // when the source ran out of frames (underrun). Nothing is lost on an
    // underrun: the next call goes on from the same phase.
    uint32_t Produce(IpodFrameSource& source, IpodFrame* out, uint32_t count);

    int32_t step_q15() const { return _step_q15; }
    float step() const { return _step; }

    // One channel: the window p0..p3 at fraction t (0..32767, Q15), clamped
    // to -32767..32767.
    static int16_t Interpolate(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t);

private:
    float _step;
    int32_t _step_q15;
    uint32_t _phase; // Q15; only the fraction is kept between frames
    IpodFrame _window[4];
};
