#pragma once
// The unit's power state as the rest of the server sees it, and the power
// event the protocol server reports to its clients. Hx700PowerController
// implements it over the power manager "/dev/pman".

#include "lib/base/event_handlers.h"

// Raised on the power controller's event source on every evaluation; the
// state is 1 (on) or 2 (off).
class power_event_args : public event_args {
public:
    explicit power_event_args(int state)
        : _state(state)
    {
    }
    int get_state() const { return _state; }

private:
    int _state;
};

class PowerController {
public:
    // _user_ps = 1 (on), then evaluate.
    virtual void PowerOn() = 0;
    // _user_ps = 2 (off), then evaluate.
    virtual void PowerOff() = 0;
    // 1 on, 2 off, 3 before the first evaluation.
    virtual int GetPowerState() = 0;
    // 1 on, 0 off.
    virtual int GetIgnitionState() = 0;
    // Always 144.
    virtual int GetConstant() = 0;
    // Power manager requests 6, 7 and 4 with 1 or 0.
    virtual void SetControl6(bool on) = 0;
    virtual void SetControl7(bool on) = 0;
    virtual void SetClientRunning(bool running) = 0;
    // 0: mute the amplifier while the telephone line is active; 1: switch to
    // the auxiliary source.
    virtual int GetTelemuteAction() = 0;
    virtual void SetTelemuteAction(int option) = 0;
    // Power manager request 8: true mutes the amplifier, false releases it.
    virtual void SetAmplifierMute(bool mute) = 0;
    virtual ~PowerController() = default;
};
