/*
 * Decides between on and off and carries the decision to the driver, the targets and the event
 * subscribers. Changes arrive as driver events, client calls and timer expiries; those that
 * concern power update _user_ps or _ignition and lead to Evaluate(), at once or after a short
 * settling timer. Going off has a second stage: Evaluate() starts the power-off timer, and its
 * expiry switches the driver off and may suspend the unit. The global lock guards the shared state
 * and is taken again in nested calls, so it has to be recursive.
 */
#include "project/server/hx700_power_controller.h"

#include "lib/base/byte_order.h"
#include "lib/base/timer.h"
#include "lib/linux/pman_protocol.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/except.h"
#include "os/host_action.h"
#include "os/linux/ak_linux.h"
#include "os/log.h"
#include "os/os.h"
#include "project/server/app_model.h"
#include "project/server/power_state_targets.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

namespace {

// _user_ps and _power_state share these values. kNotSet remains in _power_state only when
// Construct() returns early.
constexpr int kOn = 1;
constexpr int kOff = 2;
constexpr int kNotSet = 3;

// How long the destructor waits for the event thread to leave its read.
constexpr unsigned int kEventThreadStopMs = 2000;

// Record fields are 32-bit little-endian numbers at byte offsets, so four bytes must be readable
// at the offset. The cast keeps the bit pattern: 0xFFFFFFFF reads as -1.
int record_int(const uint8_t* record, size_t offset)
{
    return static_cast<int>(get_le32(record + offset));
}

} // namespace

Hx700PowerController::Hx700PowerController(AppModel* model, PowerStateTargets* targets)
    : _event_task(nullptr)
    , _event_task_done(nullptr)
    , _stopping(false)
    , _handled_events(0)
    , _power_state(kNotSet)
    , _user_ps(kOn)
    , _ignition(1)
    , _model(model)
    , _settings(nullptr)
    , _targets(targets)
    , _UserPowerElement(nullptr)
    , _TelemuteElement(nullptr)
    , _power_off_timer(nullptr)
    , _power_update_timer(nullptr)
    , _telemute_update_timer(nullptr)
    , _deep_sleep(true)
    , _sxa_edition(false)
    , _telemute_option(0)
{
    Construct();
}

// The order matters: settings, driver state and ignition are read first, then the timers are made,
// then Evaluate() uses them, and the event thread starts last so that no event finds a timer
// missing. An early return leaves the timers and the thread null, which PowerOn(), PowerOff() and
// the destructor allow for.
void Hx700PowerController::Construct()
{
    os::global_lock_guard lock;
    _settings = _model ? _model->GetSettingsModel() : nullptr;
    Element* root = _settings ? _settings->GetRootElement() : nullptr;

    if (!_device.Open()) {
        os::log("Error:: failed to open /dev/pman");
        return;
    }

    bool value = true;
    // A missing parameter leaves _deep_sleep at the true set by the constructor.
    if (os::GetConfigParam("DoDeepSleep", &value))
        _deep_sleep = value;
    value = false;
    if (os::GetConfigParam("StartSxaClient", &value)) {
        _sxa_edition = value;
    } else {
        os::log("Error:: failed to get StartSxaClient");
    }

    _UserPowerElement = root ? _settings->GetChildWithName(root, "SettingPowerOn") : nullptr;
    if (!_UserPowerElement) {
        os::log("Error:: failed to get _UserPowerElement");
        return;
    }
    bool power_on = true;
    // A setting that cannot be read counts as on.
    if (!_UserPowerElement->GetBoolProperty("SettingPowerOn", &power_on)) {
        os::log("Error:: failed to get SettingPowerOn");
        power_on = true;
    }

    _TelemuteElement = _settings->GetChildWithName(root, "TelemuteAction");
    if (!_TelemuteElement) {
        os::log("Error:: failed to get _TelemuteElement");
        _telemute_option = 0;
    } else if (!_TelemuteElement->GetIntProperty("TelemuteAction", &_telemute_option)) {
        os::log("Error:: failed to get _telemute_option");
        _telemute_option = 0;
    }

    _user_ps = power_on ? kOn : kOff;
    os::log("> PowerController::_user_ps = %s", power_on ? "ON" : "OFF");

    int driver_state = 0;
    // Starting from the driver's own state keeps Evaluate() from announcing a change that did not
    // happen: if the driver already reports PMAN_STATE_ON and both inputs are on, the targets are
    // not called. Without an answer the user's choice is taken instead.
    if (GetDriverState(&driver_state))
        _power_state = driver_state == kOn ? kOn : kOff;
    else
        _power_state = _user_ps;

    uint8_t status[PMAN_RECORD_SIZE];
    // Without a valid record the ignition counts as on, so a failed read does not switch the unit
    // off by itself.
    if (!ReadStatus(status)) {
        os::log("Error:: failed to get Ignition setting IGNITION_STATE_ACC");
        _ignition = 1;
    } else {
        int ignition = record_int(status, PMAN_STATUS_IGNITION);
        os::log("> PowerController::ignition = %d", ignition);
        _ignition = ignition == 1 ? 1 : 0;
    }
    if (_sxa_edition)
        Request(_ignition ? PMAN_SXA_IGNITION_ON : PMAN_SXA_IGNITION_OFF);

    // The handler stops each of these timers when it expires, so each start or restart leads to
    // one action.
    _power_off_timer = new timer(kPowerOffTimerId, kPowerOffDelayMs, true, "power off");
    _power_update_timer = new timer(kPowerUpdateTimerId, kUpdateDelayMs, true, "power update");
    _telemute_update_timer = new timer(kTelemuteUpdateTimerId, kUpdateDelayMs, true, "telemute update");
    *_power_off_timer += this;
    *_power_update_timer += this;
    *_telemute_update_timer += this;

    // Needs the power-off timer: one branch may stop it, the other starts it.
    Evaluate();

    // The semaphore exists before the thread, because the thread posts it as its last act.
    _event_task_done = new os::semaphore(0);
    _event_task = new os::task(event_thread, this, 15, 8192, "PMAN");
}

Hx700PowerController::~Hx700PowerController()
{
    {
        os::global_lock_guard lock;
        // Set under the lock, so that a handler waiting for the lock sees the flag and returns
        // before it touches a deleted timer.
        _stopping = true;
        // Holding the global lock, no expiry of these timers is under way.
        delete _power_off_timer;
        delete _power_update_timer;
        delete _telemute_update_timer;
        // A null _power_update_timer also makes PowerOn() and PowerOff() record the choice without
        // evaluating.
        _power_off_timer = _power_update_timer = _telemute_update_timer = nullptr;
    }
    if (_event_task) {
        // The thread leaves its read once the device is shut down (the host's
        // stand-in); a thread that cannot be woken so is cancelled in its read
        // when its task goes.
        _device.Shutdown();
        // If the threads are not running yet, nobody would post the semaphore and the wait would
        // last its full 2000 ms, so it is skipped.
        bool started = __atomic_load_n(&g_pthreads_running, __ATOMIC_ACQUIRE);
        if (started && !_event_task_done->wait(kEventThreadStopMs))
            os::log("Error:: PMAN did not end: cancelled");
        delete _event_task;
        _event_task = nullptr;
    }
    // Freed only after the task, which posts to it. The elements below are released later still,
    // since event handling can reach them through Evaluate().
    delete _event_task_done;
    _device.Close();
    if (_UserPowerElement)
        _UserPowerElement->Release();
    if (_TelemuteElement)
        _TelemuteElement->Release();
}

void Hx700PowerController::PowerOn()
{
    os::global_lock_guard lock;
    _user_ps = kOn;
    // The timer stands for a completed construction. A client's choice is evaluated at once,
    // without the settling time that the power key can have.
    if (_power_update_timer)
        Evaluate();
}

void Hx700PowerController::PowerOff()
{
    os::global_lock_guard lock;
    _user_ps = kOff;
    if (_power_update_timer)
        Evaluate();
}

int Hx700PowerController::GetPowerState()
{
    os::global_lock_guard lock;
    return _power_state;
}

int Hx700PowerController::GetIgnitionState()
{
    os::global_lock_guard lock;
    return _ignition;
}

// The flag requests take no lock here: they fill a local buffer and touch no member but the
// device.
void Hx700PowerController::SetControl6(bool on)
{
    SetFlag(PMAN_SET_CONTROL6, on);
}

void Hx700PowerController::SetControl7(bool on)
{
    SetFlag(PMAN_SET_CONTROL7, on);
}

void Hx700PowerController::SetClientRunning(bool running)
{
    SetFlag(PMAN_SET_CLIENT_RUNNING, running);
}

void Hx700PowerController::SetAmplifierMute(bool mute)
{
    SetFlag(PMAN_SET_AMPLIFIER_MUTE, mute);
}

int Hx700PowerController::GetTelemuteAction()
{
    os::global_lock_guard lock;
    return _telemute_option;
}

// The option takes effect even when it cannot be stored. Any number is accepted, but only 0 and 1
// lead to an action in TelemuteExpired(). _settings needs no test, as a non-null element was
// obtained from it.
void Hx700PowerController::SetTelemuteAction(int option)
{
    os::global_lock_guard lock;
    _telemute_option = option;
    if (_TelemuteElement && !_settings->SetIntProperty(_TelemuteElement, "TelemuteAction", option))
        os::log("Error:: failed to set _telemute_option");
}

// Applies both inputs to the driver and may be repeated at any time once the timers exist. With
// _user_ps 1 and _ignition 0, for example, the off branch runs and the ten seconds to the second
// stage begin.
void Hx700PowerController::Evaluate()
{
    os::global_lock_guard lock;
    if (_user_ps == kOn && _ignition == 1) {
        int driver_state = 0;
        // A failed read counts as "not on", so the driver is told again.
        if (!GetDriverState(&driver_state) || driver_state != PMAN_STATE_ON) {
            // Cancels an off stage that is still counting down, so a quick off and on does not end
            // in a suspend.
            _power_off_timer->stop_locked();
            SetDriverState(PMAN_STATE_ON);
            os::log("> PowerController::ON");
            // The other targets hear only a real change, but audio is told whenever the driver had
            // left its on state. Audio comes last when switching on and first when switching off.
            if (_power_state != kOn) {
                _power_state = kOn;
                TellOthers(_power_state);
            }
            TellAudio(_power_state);
        }
        RaisePowerEvent();
    } else {
        if (_power_state != kOff) {
            _power_state = kOff;
            TellAudio(kOff);
            TellOthers(kOff);
        }
        // The Sxa edition stays off when the ignition returns, until a
        // client switches it on.
        if (_sxa_edition)
            _user_ps = kOff;
        RaisePowerEvent();
        int driver_state = 0;
        GetDriverState(&driver_state);
        SetDriverState(PMAN_STATE_GOING_OFF);
        os::log("> PowerController::OFFING");
        _power_off_timer->start();
    }
    // Stores the choice for the next start. In the Sxa edition a lost ignition is therefore stored
    // as off.
    if (_UserPowerElement)
        _settings->SetBoolProperty(_UserPowerElement, "SettingPowerOn", _user_ps == kOn);
}

void Hx700PowerController::event_thread(void* p)
{
    Hx700PowerController* self = static_cast<Hx700PowerController*>(p);
    uint8_t record[PMAN_RECORD_SIZE];
    for (;;) {
        // The whole record: a short one leaves no field of the previous.
        memset(record, 0, sizeof record);
        ssize_t n = self->_device.ReadEvent(record, sizeof record);
        if (n < 0 && errno == EINTR)
            continue; // a signal cut the wait short: read again
        // Tested before n, so that the read ended by the destructor is not logged as an error.
        if (self->_stopping)
            break;
        if (n <= 0) {
            // An error, or a device that will give no more events.
            os::log("Error:: Error: reading PMAN\n");
            break;
        }
        // Taken for one record at a time and not during the read, so the timers and clients can
        // run while the thread waits.
        os::global_lock_guard lock;
        // Tested again, because the destructor may have set it while this thread waited for the
        // lock.
        if (self->_stopping)
            break;
        self->HandleEvent(record);
        ++self->_handled_events;
    }
    // The destructor deletes the task as soon as this post is seen, which
    // cancels a thread that has not yet left its function. Refuse the cancel
    // from here on: the thread only returns, and its end is its own.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    self->_event_task_done->post();
}

// Runs with the global lock held by the event thread. Ignition and telemute changes only restart a
// 500 ms timer, so a line that flickers leads to one action after it settles.
void Hx700PowerController::HandleEvent(const uint8_t* record)
{
    switch (get_le32(record + PMAN_EVENT_TYPE)) {
    case PMAN_EVENT_IGNITION_CHANGED:
        _ignition = record_int(record, PMAN_EVENT_IGNITION) == 1 ? 1 : 0;
        Restart(_power_update_timer);
        break;
    case PMAN_EVENT_POWER_KEY:
        // The key counts only while the ignition is on and the record's key field is 0.
        if (_ignition != 1 || record_int(record, PMAN_EVENT_KEY) != 0)
            break;
        _user_ps = _user_ps == kOn ? kOff : kOn;
        // Switching off waits 500 ms. A second press within that time sets _user_ps back to on,
        // and the one evaluation then leaves the unit on.
        if (_power_state == kOn) {
            Restart(_power_update_timer);
        } else {
            // Switching on does not wait.
            _power_update_timer->stop_locked();
            Evaluate();
        }
        break;
    case PMAN_EVENT_TELEMUTE_CHANGED:
        Restart(_telemute_update_timer);
        break;
    default:
        break;
    }
}

void Hx700PowerController::handle_timer_event(timer_event_args* args)
{
    os::global_lock_guard lock;
    if (_stopping)
        return;
    switch (args->get_id()) {
    case kPowerUpdateTimerId:
        _power_update_timer->stop();
        Evaluate();
        break;
    case kTelemuteUpdateTimerId:
        _telemute_update_timer->stop();
        TelemuteExpired();
        break;
    case kPowerOffTimerId:
        // Stopped before the call, because PowerOffExpired() may restart this same timer.
        _power_off_timer->stop();
        PowerOffExpired();
        break;
    default:
        break;
    }
}

void Hx700PowerController::TelemuteExpired()
{
    uint8_t status[PMAN_RECORD_SIZE];
    if (!ReadStatus(status)) {
        // No valid record: the input is not known, nothing changes.
        os::log("Error:: failed to get telemute input");
        return;
    }
    // The input is active at 0.
    bool line_active = record_int(status, PMAN_STATUS_TELEMUTE) == 0;
    // Option 0 mutes the amplifier here; option 1 leaves the amplifier alone and only raises an
    // update code. With any other option nothing happens.
    if (_telemute_option == 0)
        SetAmplifierMute(line_active);
    else if (_telemute_option == 1)
        RaiseUpdate(line_active ? kTelemuteActiveUpdate : kTelemuteEndedUpdate);
}

void Hx700PowerController::PowerOffExpired()
{
    // The unit was switched on again after the timer was started.
    if (_power_state != kOff)
        return;
    // Kept because _ignition may be read anew below, and only a change from 0 to 1 counts as a
    // return. A unit switched off by the user with the ignition on throughout still goes to sleep.
    int ignition_before = _ignition;
    SetDriverState(PMAN_STATE_OFF);
    os::log("> PowerController::OFF");
    // Without deep sleep the unit stays awake only while the ignition is on; with the ignition off
    // it goes on to the suspend.
    if (!_deep_sleep && _ignition != 0)
        return; // off, but awake

    uint8_t status[PMAN_RECORD_SIZE];
    if (ReadStatus(status))
        _ignition = record_int(status, PMAN_STATUS_IGNITION) == 1 ? 1 : 0;
    if (ignition_before == 0 && _ignition == 1) {
        // The ignition came back while going off: evaluate instead of sleeping.
        Restart(_power_update_timer);
    } else {
        if (_sxa_edition)
            Request(PMAN_SXA_IGNITION_OFF);
        // Returns once the unit has woken again.
        if (!os::host_suspend_to_memory())
            os::log("Error:: failed to suspend to memory");
    }

    // Reached after a wake-up and also when the ignition came back before the suspend. The ten
    // seconds start again, while a returned ignition is evaluated after 500 ms, early enough to
    // cancel them if the unit is to be on.
    SetDriverState(PMAN_STATE_GOING_OFF);
    TellAudio(_power_state);
    TellOthers(_power_state);
    Restart(_power_off_timer);

    memset(status, 0, sizeof status);
    if (ReadStatus(status)) {
        if (record_int(status, PMAN_STATUS_IGNITION) == 1) {
            _ignition = 1;
            if (_sxa_edition)
                Request(PMAN_SXA_IGNITION_ON);
            Restart(_power_update_timer);
        } else {
            _ignition = 0;
        }
    }
    os::log("> resume ignition state:%d _user_ps:%d", record_int(status, PMAN_STATUS_IGNITION), _user_ps);
}

void Hx700PowerController::TellAudio(int state)
{
    if (_targets)
        _targets->AudioPowerState(state);
}

void Hx700PowerController::TellOthers(int state)
{
    if (_targets)
        _targets->OtherPowerState(state);
}

// The arguments live on the stack, so a subscriber must not keep the pointer. The same holds for
// RaiseUpdate().
void Hx700PowerController::RaisePowerEvent()
{
    power_event_args args(_power_state);
    on_power_event.invoke(&args);
}

void Hx700PowerController::RaiseUpdate(uint32_t code)
{
    controller_update_event_args args(code, 0);
    on_update_event.invoke(&args);
}

// On failure *state is left as the caller set it.
bool Hx700PowerController::GetDriverState(int* state)
{
    uint8_t data[4] = {};
    if (_device.Ioctl(PMAN_GET_POWER_STATE, data) < 0)
        return false;
    *state = record_int(data, 0);
    return true;
}

void Hx700PowerController::SetDriverState(int state)
{
    uint8_t data[4];
    put_le32(data, static_cast<uint32_t>(state));
    _device.Ioctl(PMAN_SET_POWER_STATE, data);
}

void Hx700PowerController::SetFlag(uint32_t request, bool on)
{
    uint8_t data[4];
    put_le32(data, on ? 1u : 0u);
    _device.Ioctl(request, data);
}

void Hx700PowerController::Request(uint32_t request)
{
    _device.Ioctl(request, nullptr);
}

// A result of 0 is a failure here, while GetDriverState() accepts it. The record is cleared first,
// so the caller never sees old fields.
bool Hx700PowerController::ReadStatus(uint8_t* record)
{
    memset(record, 0, PMAN_RECORD_SIZE);
    return _device.Ioctl(PMAN_GET_STATUS, record) > 0;
}

void Hx700PowerController::Restart(timer* t)
{
    t->restart();
}
