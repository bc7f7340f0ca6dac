#pragma once
// The satellite radio module's controller: brings the module up through its
// configuration requests, keeps it alive, tunes and browses, watches
// reception and recovers from link errors by reopening the port. Changes go
// out as "cmask" bits (to the model's sink when one is set) and as update
// codes through the update callback.
//
// Time comes from an injectable clock (ms); the control thread calls
// RunOnce() about every 100 ms. A controller built without its thread is
// driven by calling RunOnce() (tests).
//
// Locking: the state is guarded by the controller mutex, which is never held
// while the driver is asked for anything, nor while the update callback, the
// sink, the mute or the power controller run. The driver's callbacks run on
// its dispatch thread; they only change the state and hand on the changes.
// PowerChange(off) and Stop() wait for the module's answer with the
// program's global lock released.

#include "drivers/linux_hx700/sirius_driver.h"
#include "lib/base/controller.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <vector>
namespace os {
class task;
}

class PowerController;

class SiriusController : public controller {
public:
    enum State {
        SIRIUS_STATE_RETRY = 0,
        SIRIUS_STATE_DELAY,
        SIRIUS_STATE_SLEEP,
        SIRIUS_STATE_WAITMODULE,
        SIRIUS_STATE_FIRMWARE,
        SIRIUS_STATE_GCI,
        SIRIUS_STATE_POWERON,
        SIRIUS_STATE_STATUS,
        SIRIUS_STATE_FEATURE,
        SIRIUS_STATE_TUNE_ATTR,
        SIRIUS_STATE_GAIN,
        SIRIUS_STATE_AERIALS,
        SIRIUS_STATE_SIGNAL,
        SIRIUS_STATE_AUDIO,
        SIRIUS_STATE_CATEGORY_MODE,
        SIRIUS_STATE_SERVICEID,
        SIRIUS_STATE_SETCHANNEL,
        SIRIUS_STATE_BROWSENEXT,
        SIRIUS_STATE_BROWSEPREV,
        SIRIUS_STATE_ERROR,
        SIRIUS_STATE_IDLE,
    };
    enum PowerState {
        POWER_FAILED = 1,
        POWER_RECOVERING,
        POWER_OFF,
        POWER_STARTING,
        POWER_STARTED,
        POWER_FIRMWARE,
        POWER_POWERED,
        POWER_READY,
    };
    // "cmask" bits.
    enum : int {
        CMASK_POWER = 2,
        CMASK_CHANNEL = 4,
        CMASK_BROWSE = 8,
        CMASK_LABELS = 16,
        CMASK_STATUS = 32,
        CMASK_LOCKED = 64,
        CMASK_SIGNAL = 128,
        CMASK_GCI = 256,
        CMASK_ITEM5 = 512,
    };
    // Update codes of the server's satellite messages.
    enum : int {
        UPDATE_POWER = 0x22,
        UPDATE_CHANNEL = 0x23,
        UPDATE_LABELS = 0x24,
        UPDATE_SIGNAL = 0x28,
        UPDATE_LOCKED = 0x2B,
        UPDATE_STATUS = 0x2C,
        UPDATE_GCI = 0x2D,
        UPDATE_ITEM5 = 0x2E,
        UPDATE_BROWSE = 0x2F,
    };

    static constexpr unsigned kLoopMs = 100;
    static constexpr unsigned kRequestMs = 2000;
    static constexpr unsigned kWaitModuleMs = 15000;
    static constexpr unsigned kFirmwareMs = 60000;
    static constexpr unsigned kPowerOnMs = 5000;
    static constexpr unsigned kMuteMs = 1000;
    static constexpr unsigned kUasMs = 500;
    static constexpr unsigned kPowerOffWaitMs = 5000;
    static constexpr int kAttempts = 3;
    static constexpr int kRecoveries = 10;
    static constexpr int kIdleChecks = 50;
    static constexpr unsigned kStepMs = 333;

    using Clock = std::function<unsigned()>;
    using Mute = std::function<void(int)>; // 1 mute, 2 unmute
    using Sink = std::function<void(int cmask)>;
    typedef void (*UpdateCallback)(void* context, int code);

    // driver: made with this controller's callbacks (Callbacks()) and owned
    // from here on; null: no module, the controller stays inert.
    SiriusController(SiriusDriver* driver, PowerController* power, Mute mute, Clock clock, bool thread);
    // The serial driver "sirius_comm_port" of the device manager, or none.
    static SiriusDriver* CreateDriver(SiriusController* owner);
    // The controller of the unit over "sirius_comm_port", with its thread;
    // null when there is no such port. Updates go through the update queue.
    static SiriusController* Create(PowerController* power, Mute mute);
    ~SiriusController();
    SiriusController(const SiriusController&) = delete;
    SiriusController& operator=(const SiriusController&) = delete;

    bool IsPresent() const { return _driver != nullptr; }
    SiriusDriver* Driver() { return _driver; }

    // The source is selected / left.
    void Start();
    void Stop();
    // 1 on, 2 off.
    void PowerChange(int change);
    // Tunes channel with the tune mode (when idle).
    bool SelectChannel(uint8_t channel, uint8_t mode);
    bool BrowseNext();
    bool BrowsePrevious();
    // Category browsing: a browse step up (1) or down (-1) about every
    // 333 ms while idle, each reported as a browse result; Release() ends it
    // and tunes the channel browsed last.
    bool StartStepping(int direction);
    void Release();
    bool IsStepping();
    // The channel a selection was refused for until the parental code is
    // entered: confirmed selects it (the code was right), otherwise the
    // current channel again. False unless idle.
    bool SelectWaiting(bool confirmed);
    int GetWaitingChannel();
    // The parental lock's switch as the client set it.
    void SetParentalLock(bool on);
    bool GetParentalLock();

    void SetUpdateCallback(void* context, UpdateCallback callback);
    // Where "cmask" bits go; without one they become update codes at once.
    void SetSink(Sink sink);
    // The model's element callback for "cmask": the bits as update codes.
    void cbSiriusModel(int cmask);

    // The service to tune when the module is ready (the one last listened
    // to, kept by the model); and where a newly tuned one goes.
    void SetStoredService(int service);
    void SetServiceStore(std::function<void(int)> store);

    // One pass of the control thread.
    void RunOnce();
    void set_power_off_wait_ms(unsigned ms) { _power_off_wait_ms = ms; }

    int GetState();
    int GetPowerState();
    int GetStatus();
    int GetChannel();
    int GetServiceId();
    int GetErrorCount();
    // The first byte of the last signal report.
    int GetSignal();
    int GetGciValue();
    // The module's status record (texts of the current channel, browse).
    sirius::SiriusInfo Info();
    bool IsEnabled();
    bool IsActive();

    // The driver's callbacks.
    static void OnSiriusSetEvent(void* context, uint32_t event, void* arg);
    static void OnSiriusGetEvent(void* context, uint32_t event, void* arg);
    static void OnSiriusPutEvent(void* context, uint32_t event, void* arg);

private:
    // Changes collected under the mutex, carried out after it.
    struct Effects {
        int cmask = 0;
        int mute = 0;
    };

    void Attach(SiriusDriver* driver, bool thread);
    void SetStateLocked(State s);
    void FallbackLocked();
    void TuneBrowsedLocked();
    void OnEvent(uint32_t event, const uint8_t* arg, bool indication);
    void OnItem(uint8_t item, uint8_t value, uint8_t third, Effects* fx);
    int UpdateStatusLocked(Effects* fx);
    void StatusChanged(int before, Effects* fx, int otherwise);
    void Apply(const Effects& fx);
    void HandOn(const Effects& fx);
    void SetControl7(bool on);
    void Report(int cmask);
    void PostUpdate(int code);
    void RecoverLink();
    void TakeDown();
    void ControlThread();
    bool SendRequest(State s);

    SiriusDriver* _driver;
    PowerController* _power;
    Mute _mute;
    Clock _clock;
    void* _update_context;
    UpdateCallback _update;
    Sink _sink;

    std::mutex _mtx; // "SiriusControllerMTX"
    std::condition_variable _wake;
    State _state;
    State _previous;
    int _power_state;
    int _status;
    int _report_status; // a one-off status for a report, 0 none
    uint8_t _channel, _service_id, _flags;
    uint8_t _target_channel, _target_service;
    uint8_t _tune[3];
    uint8_t _browse[3];
    uint8_t _signal[3];
    bool _active; // the source is selected and the unit on
    bool _enabled; // the control thread works
    bool _alive;
    bool _state_changed;
    bool _retry;
    bool _audio_ok, _antenna_ok, _unsubscribed, _locked, _unavailable;
    bool _first_tune;
    bool _gci;
    uint8_t _gci_value;
    State _saved_state;
    int _error_count;
    bool _failed_reported;
    int _fallback;
    int _stored_service; // -1 none
    int _store_pending; // a service for the store, -1 none
    std::function<void(int)> _store_service;

    // Per state of the control thread.
    State _entered;
    bool _may_send;
    int _attempts;
    int _failures;
    unsigned _entry_tick;
    unsigned _request_tick;
    int _idle_passes;
    unsigned _mute_due; // 0 none
    unsigned _uas_due;
    unsigned _power_off_wait_ms;
    int _step_direction; // 0 none, 1 up, -1 down
    unsigned _step_tick;
    bool _stepped; // a browse result came while stepping
    bool _tune_pending; // released during a step: tune its result
    int _waiting_channel; // refused for the code, -1 none
    bool _parental_lock;

    std::vector<int> _pending_mutes; // from the dispatch thread
    bool _stop_thread;
    os::task* _task;
};
