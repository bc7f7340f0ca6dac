#pragma once
// What the tuner controller asks of the audio controller: its mute flags.
// Modes: 1 mute, 2 unmute. The audio controller implements it; tests give a
// recording fake.

class TunerMutes {
public:
    virtual ~TunerMutes() = default;
    // The AM/FM tuner's mute flag (acts while AM or FM is current).
    virtual bool SetTunerMute(int mode) = 0;
    // The marine VHF source's mute flag (the squelch; acts while marine is current).
    virtual bool SetMarineMute(int mode) = 0;
    // The master mute, shared with the clients.
    virtual bool SetMasterMute(int mode) = 0;
    // The master mute: 1 muted, 2 not.
    virtual int GetMute() = 0;
};
