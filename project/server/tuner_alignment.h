#pragma once
// The factory alignment of the tuner front end: the two words written to the
// tuner and stored as "TDY_0_FM" and "TDX_80_AM", from the measurement the
// tuner reads at 88.85 MHz. The arithmetic is done in float and double
// exactly as named, without contraction, so that the unit and a host agree to
// the last bit.

#include <stdint.h>

struct TunerAlignment {
    uint32_t fm;
    uint32_t am;
    // The measurement's magnitude (23 bits).
    uint32_t magnitude;
};

// measurement: the 32-bit value as read (big-endian on the wire); bit 23 is
// its sign.
TunerAlignment tuner_alignment(uint32_t measurement);
