#pragma once
// The controllers the power controller tells of a change of the unit's power
// state. The application controller implements it over the controllers it
// owns; the power controller calls the two in a fixed order: OtherPowerState
// first when switching on, AudioPowerState first when switching off.

class PowerStateTargets {
public:
    // Tells the audio controller (OnPowerState) of the new state.
    virtual void AudioPowerState(int state) = 0;
    // Tells the tuner, iPod, satellite-radio and master-media controllers,
    // those that exist, in that order, of the new state.
    virtual void OtherPowerState(int state) = 0;
    virtual ~PowerStateTargets() = default;
};
