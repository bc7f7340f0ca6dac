// Built with -ffp-contract=off (project/server/tuner.cmake): a fused
// multiply-add would round once where these steps round twice.

#include "project/server/tuner_alignment.h"

#include <string.h>

namespace {

constexpr uint32_t kSignBit = 0x00800000;
constexpr uint32_t kMagnitudeMask = 0x007FFFFF;
constexpr double kBase = 972437161295.0;
constexpr double kTwoTo17 = 131072.0;
constexpr double kTwoTo23 = 8388608.0;
constexpr double kAmNumerator = 0.004416704178;

// The single-precision constants, by their bit patterns.
float float_of(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

TunerAlignment tuner_alignment(uint32_t measurement)
{
    bool negative = (measurement & kSignBit) != 0;
    // Masked in both cases: bits above the sign would make a positive value
    // larger than 23 bits, and the AM divisor zero or negative.
    uint32_t m = (negative ? 0u - measurement : measurement) & kMagnitudeMask;

    const float slope = float_of(0x4393BD45); // 295.47867
    const float drift = float_of(0x3B270B9D); // 0.00254891

    float fm_offset = static_cast<float>(m) * slope;
    double a = static_cast<double>(fm_offset);
    float x = static_cast<float>(static_cast<double>(m) / kTwoTo23);
    double big_a;
    float k;
    if (negative) {
        big_a = kBase + a;
        k = x * drift;
    } else {
        big_a = kBase - a;
        k = x * -drift;
    }
    float g_single = k + 1.0f;
    double g = static_cast<double>(g_single);

    TunerAlignment r;
    r.fm = static_cast<uint32_t>(big_a / kTwoTo17);
    r.am = static_cast<uint32_t>((kAmNumerator / g) * kTwoTo23);
    r.magnitude = m;
    return r;
}
