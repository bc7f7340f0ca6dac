#pragma once
// The docked iPod's sound: its USB audio card captured and played out. The
// state machine starts and stops the stream; the implementation is a later
// part of the unit (until then a machine may have none).

#include <stdint.h>

class IpodAudioDriver {
public:
    // Starts the stream at rate (Hz) from the ALSA card card_name.
    virtual bool Start(uint32_t rate, uint8_t sound_check, uint32_t volume_adjust, const char* card_name) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() = 0;
    virtual ~IpodAudioDriver() = default;
};
