#pragma once
// The unit's power controller over the power manager "/dev/pman".
//
// Two inputs decide the power state: the ignition line and the user's
// choice (_user_ps: the power key, clients, and the setting "SettingPowerOn"
// at start). The unit is on (1) only while both are on; otherwise it goes
// off (2): the driver is told "going off" at once, "off" 10 s later, and
// with deep sleep the processor is then suspended to memory, again every
// 10 s after each wake-up while the ignition stays off.
//
// Threads: the event thread "PMAN" reads the driver's events, the timer
// thread runs the three timers, and clients call the operations. All of it
// runs under the program's global lock, and every notification (power
// events, update codes, the targets' power-state calls) is made with that
// lock held. The suspend runs under the lock too: nothing else in the
// server runs until the unit has woken.
//
// When the device cannot be opened or the settings lack "SettingPowerOn",
// construction ends early: no timers, no event thread, power state 3.
// PowerOn and PowerOff then only note the user's choice; the driver
// requests fail without a device.

#include "drivers/linux_hx700/pman_device.h"
#include "lib/base/controller.h"
#include "lib/base/event_handlers.h"
#include "project/server/power_controller.h"

#include <atomic>
#include <stdint.h>

class AppModel;
class Base_Model;
class Element;
class PowerStateTargets;
class timer;

namespace os {
class semaphore;
class task;
} // namespace os

class power_event_source : public event_source<power_event_handler, power_event_args> {
public:
    power_event_source()
        : event_source(&power_event_handler::handle_power_event)
    {
    }
};

class Hx700PowerController : public PowerController, public timer_event_handler {
public:
    static constexpr uint32_t kPowerOffTimerId = 641;
    static constexpr uint32_t kPowerUpdateTimerId = 642;
    static constexpr uint32_t kTelemuteUpdateTimerId = 643;
    static constexpr uint32_t kPowerOffDelayMs = 10000;
    static constexpr uint32_t kUpdateDelayMs = 500;
    // Update codes of the telephone-mute input with option 1.
    static constexpr uint32_t kTelemuteActiveUpdate = 68;
    static constexpr uint32_t kTelemuteEndedUpdate = 69;

    // Reads the settings (the model's settings model), the configuration and
    // the device, evaluates once and starts the event thread. targets (may
    // be null) hears of every power state change; both must outlive the
    // controller.
    Hx700PowerController(AppModel* model, PowerStateTargets* targets);
    // The factory the application controller creates it with.
    static Hx700PowerController* Create(AppModel* model, PowerStateTargets* targets)
    {
        return new Hx700PowerController(model, targets);
    }
    // Stops the timers, ends the event thread and closes the device.
    ~Hx700PowerController() override;
    Hx700PowerController(const Hx700PowerController&) = delete;
    Hx700PowerController& operator=(const Hx700PowerController&) = delete;

    void PowerOn() override;
    void PowerOff() override;
    int GetPowerState() override;
    int GetIgnitionState() override;
    int GetConstant() override { return 144; }
    void SetControl6(bool on) override;
    void SetControl7(bool on) override;
    void SetClientRunning(bool running) override;
    int GetTelemuteAction() override;
    void SetTelemuteAction(int option) override;
    void SetAmplifierMute(bool mute) override;

    void handle_timer_event(timer_event_args* args) override;

    // Body of the event thread "PMAN" (p: the controller).
    static void event_thread(void* p);

    // Event records the event thread has handled so far.
    unsigned int GetHandledEvents() const { return _handled_events; }

    // Power events (state 1 or 2) on every evaluation; the protocol server
    // subscribes.
    power_event_source on_power_event;
    // Update codes 68 and 69 (telephone line active, ended) with option 1.
    controller_update_event_source on_update_event;

private:
    void Construct();
    void Evaluate();
    void HandleEvent(const uint8_t* record);
    void PowerOffExpired();
    void TelemuteExpired();
    void TellAudio(int state);
    void TellOthers(int state);
    void RaisePowerEvent();
    void RaiseUpdate(uint32_t code);
    // Driver requests: false when the request failed.
    bool GetDriverState(int* state);
    void SetDriverState(int state);
    void SetFlag(uint32_t request, bool on);
    void Request(uint32_t request);
    // Request 5; false unless the driver reports a valid record.
    bool ReadStatus(uint8_t* record);
    static void Restart(timer* t);

    PmanDevice _device;
    os::task* _event_task;
    os::semaphore* _event_task_done;
    std::atomic<bool> _stopping;
    std::atomic<unsigned int> _handled_events;
    int _power_state;
    int _user_ps;
    int _ignition;
    AppModel* _model;
    Base_Model* _settings;
    PowerStateTargets* _targets;
    Element* _UserPowerElement;
    Element* _TelemuteElement;
    timer* _power_off_timer;
    timer* _power_update_timer;
    timer* _telemute_update_timer;
    bool _deep_sleep;
    bool _sxa_edition;
    int _telemute_option;
};
