#pragma once
// The docked iPod's USB audio stream (its card captured and played out), as
// the iPod's state machine drives it.

#include <stdint.h>

class IpodAudioDriver {
public:
    virtual ~IpodAudioDriver() = default;
    // Restarts the stream at rate (0: stops it). Sound check and volume
    // adjust are the iPod's track attributes; card_name is the ALSA id of the
    // iPod's card (null keeps the last one).
    virtual void SetStream(uint32_t rate, uint32_t sound_check, uint32_t volume_adjust, const char* card_name) = 0;
    // Non-zero while the stream runs.
    virtual uint8_t IsRunning() = 0;
};
