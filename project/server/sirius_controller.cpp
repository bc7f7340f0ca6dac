/*
 * Drives a satellite radio module through a state machine shared by two threads. The control
 * thread runs RunOnce, which sends the request of the current state, times it out and recovers the
 * link; the driver's callbacks end in OnEvent, which reads the answer and picks the next state.
 * _mtx guards the shared state and is released before the driver, the mute or the sink is called,
 * since driver events lock it too. PowerChange(1) has no effect until Start has been called.
 */
#include "project/server/sirius_controller.h"

#include "drivers/linux_hx700/linux_sirius_driver.h"
#include "lib/base/device_manager.h"
#include "lib/base/serial_driver.h"
#include "lib/base/singleton.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/task.h"
#include "project/server/power_controller.h"

#include <chrono>
#include <string.h>

namespace {

constexpr int kPriority = 15;
constexpr unsigned kStack = 4096;
constexpr uint16_t kStatusGci = 0x101;
constexpr uint16_t kStatusUnavailable = 0x400;
constexpr uint16_t kStatusUnsubscribed = 0x401;
constexpr uint16_t kStatusLocked = 0x402;
constexpr uint16_t kStatusNeedsCode = 0x403;

} // namespace

// _entered starts as SIRIUS_STATE_RETRY, a value SetStateLocked does not store in _state, so the
// first enabled pass of RunOnce counts as entering a state. _stored_service, _store_pending and
// _waiting_channel use -1 for none, because 0 is a usable service or channel.
SiriusController::SiriusController(SiriusDriver* driver, PowerController* power, Mute mute, Clock clock, bool thread)
    : _driver(driver)
    , _power(power)
    , _mute(std::move(mute))
    , _clock(clock ? std::move(clock) : Clock([] { return os::ticks(); }))
    , _update_context(nullptr)
    , _update(nullptr)
    , _state(SIRIUS_STATE_WAITMODULE)
    , _previous(SIRIUS_STATE_WAITMODULE)
    , _power_state(POWER_OFF)
    , _status(0)
    , _report_status(0)
    , _channel(0)
    , _service_id(0)
    , _flags(0)
    , _target_channel(0)
    , _target_service(0)
    , _tune {}
    , _browse {}
    , _signal {}
    , _active(false)
    , _enabled(false)
    , _alive(false)
    , _state_changed(false)
    , _retry(false)
    , _audio_ok(false)
    , _antenna_ok(false)
    , _unsubscribed(false)
    , _locked(false)
    , _unavailable(false)
    , _first_tune(true)
    , _gci(false)
    , _gci_value(0)
    , _saved_state(SIRIUS_STATE_IDLE)
    , _error_count(0)
    , _failed_reported(false)
    , _fallback(0)
    , _stored_service(-1)
    , _store_pending(-1)
    , _entered(SIRIUS_STATE_RETRY)
    , _may_send(true)
    , _attempts(0)
    , _failures(0)
    , _entry_tick(0)
    , _request_tick(0)
    , _idle_passes(0)
    , _mute_due(0)
    , _uas_due(0)
    , _power_off_wait_ms(kPowerOffWaitMs)
    , _step_direction(0)
    , _step_tick(0)
    , _stepped(false)
    , _tune_pending(false)
    , _waiting_channel(-1)
    , _parental_lock(false)
    , _stop_thread(false)
    , _task(nullptr)
{
    Attach(driver, thread);
}

// Starts the thread last, when the members it reads are set. With thread false, the caller has to
// run RunOnce itself.
void SiriusController::Attach(SiriusDriver* driver, bool thread)
{
    _driver = driver;
    if (_driver && thread) {
        _task = new os::task(
            [](void* p) { static_cast<SiriusController*>(p)->ControlThread(); }, this, kPriority, kStack,
            "SiriusController");
    }
}

// The driver needs its owner as callback context, so the controller is built first with neither
// driver nor thread, and Attach completes it. Returns null without a usable port.
SiriusController* SiriusController::Create(PowerController* power, Mute mute)
{
    SiriusController* c = new SiriusController(nullptr, power, std::move(mute), nullptr, false);
    SiriusDriver* driver = CreateDriver(c);
    if (!driver) {
        os::log("SiriusController: no port \"sirius_comm_port\", no satellite radio");
        delete c;
        return nullptr;
    }
    c->Attach(driver, true);
    return c;
}

SiriusDriver* SiriusController::CreateDriver(SiriusController* owner)
{
    device* d = singleton<device_manager>::instance()->find_by_friendly_name("sirius_comm_port");
    SerialDriver* serial = d ? dynamic_cast<SerialDriver*>(d) : nullptr;
    if (!serial)
        return nullptr;
    return new LinuxSiriusDriver(serial, owner, OnSiriusSetEvent, OnSiriusGetEvent, OnSiriusPutEvent, 0);
}

SiriusController::~SiriusController()
{
    {
        // The flag is set under _mtx so that the control thread cannot miss it between testing its
        // wait condition and going to sleep.
        std::lock_guard<std::mutex> g(_mtx);
        _stop_thread = true;
    }
    _wake.notify_all();
    if (_task) {
        const bool released = __atomic_load_n(&g_pthreads_running, __ATOMIC_ACQUIRE) != 0;
        for (unsigned waited = 0; released && !_task->ended() && waited < 3000; ++waited)
            os::sleep(1);
        delete _task;
    }
    // The driver's threads end before the controller they call goes.
    delete _driver;
}

void SiriusController::SetUpdateCallback(void* context, UpdateCallback callback)
{
    std::lock_guard<std::mutex> g(_mtx);
    _update_context = context;
    _update = callback;
}

void SiriusController::SetSink(Sink sink)
{
    std::lock_guard<std::mutex> g(_mtx);
    _sink = std::move(sink);
}

// Calls the callback with _mtx free: one that asks this controller for its state would otherwise
// lock the same std::mutex twice.
void SiriusController::PostUpdate(int code)
{
    void* context;
    UpdateCallback callback;
    {
        std::lock_guard<std::mutex> g(_mtx);
        context = _update_context;
        callback = _update;
    }
    if (callback)
        callback(context, code);
    else
        QueueUpdate(static_cast<uint32_t>(code));
}

// CMASK_POWER | CMASK_STATUS posts UPDATE_POWER, then UPDATE_STATUS; bits outside the table are
// ignored.
void SiriusController::cbSiriusModel(int cmask)
{
    // One update per bit, in this order, so that none is lost to another.
    static const struct {
        int bit;
        int code;
    } kCodes[] = {
        { CMASK_POWER, UPDATE_POWER },
        { CMASK_CHANNEL, UPDATE_CHANNEL },
        { CMASK_BROWSE, UPDATE_BROWSE },
        { CMASK_LABELS, UPDATE_LABELS },
        { CMASK_STATUS, UPDATE_STATUS },
        { CMASK_LOCKED, UPDATE_LOCKED },
        { CMASK_SIGNAL, UPDATE_SIGNAL },
        { CMASK_GCI, UPDATE_GCI },
        { CMASK_ITEM5, UPDATE_ITEM5 },
    };
    for (const auto& c : kCodes) {
        if (!(cmask & c.bit))
            continue;
        if (c.bit == CMASK_CHANNEL) {
            // Kept by the model, which needs the global lock: the control
            // thread hands it on.
            std::lock_guard<std::mutex> g(_mtx);
            // _store_pending hands the service to RunOnce. A later channel overwrites it, so a
            // quick series of changes may store just the last service.
            _first_tune = false;
            _stored_service = _service_id;
            _store_pending = _service_id;
            _wake.notify_all();
        }
        PostUpdate(c.code);
    }
}

// A sink, when set, takes the whole mask in place of cbSiriusModel, so posting the updates and
// storing the service then depend on the sink.
void SiriusController::Report(int cmask)
{
    if (!cmask)
        return;
    Sink sink;
    {
        std::lock_guard<std::mutex> g(_mtx);
        sink = _sink;
    }
    if (sink)
        sink(cmask);
    else
        cbSiriusModel(cmask);
}

void SiriusController::Apply(const Effects& fx)
{
    if (fx.mute && _mute)
        _mute(fx.mute);
    Report(fx.cmask);
}

void SiriusController::HandOn(const Effects& fx)
{
    // The dispatch thread never waits for the server: the mute, which needs
    // the global lock, is carried out by the control thread, in order.
    if (fx.mute) {
        std::lock_guard<std::mutex> g(_mtx);
        // A queue and not a single value, so that a mute followed by a release reaches _mute as
        // both.
        _pending_mutes.push_back(fx.mute);
        _wake.notify_all();
    }
    Report(fx.cmask);
}

// Call with _mtx held. A state other than RETRY counts as newly entered, even if it is the current
// one: RunOnce then resets the attempts and ticks. The fallback relies on this to go from
// SERVICEID to SERVICEID with a fresh request.
void SiriusController::SetStateLocked(State s)
{
    if (s == SIRIUS_STATE_RETRY) {
        // The same state again, counting on from its attempts so far: a
        // module that keeps refusing ends in a recovery.
        _retry = true;
        _wake.notify_all();
        return;
    }
    _previous = s;
    _state = s;
    _state_changed = true;
    _wake.notify_all();
}

// _fallback is raised before it is tested. It begins at 0, but a selected channel sets it to 1, so
// the next refusal after a success enters case 2, service 0. Beyond case 3 the state stays as the
// caller left it, which ends the chain.
void SiriusController::FallbackLocked()
{
    // After a service or channel the module turned down: the current
    // service again, then service 0, then channel 0 in mode 14.
    switch (++_fallback) {
    case 1:
        _target_service = _service_id;
        SetStateLocked(SIRIUS_STATE_SERVICEID);
        break;
    case 2:
        _target_service = 0;
        SetStateLocked(SIRIUS_STATE_SERVICEID);
        break;
    case 3:
        _target_channel = 0;
        _tune[0] = 0;
        _tune[1] = 0;
        _tune[2] = 14;
        SetStateLocked(SIRIUS_STATE_SETCHANNEL);
        break;
    default:
        break;
    }
}

void SiriusController::SetStoredService(int service)
{
    std::lock_guard<std::mutex> g(_mtx);
    _stored_service = service;
}

void SiriusController::SetServiceStore(std::function<void(int)> store)
{
    std::lock_guard<std::mutex> g(_mtx);
    _store_service = std::move(store);
}

// Picks one status word by rank, the first match winning: 5 GCI, 4 neither audio nor antenna, 3
// locked, 2 unsubscribed, 1 no audio on a tuned channel while idle, then 6 unavailable or 0. Words
// 3 and 2 also ask for a mute. A locked channel with a good antenna but no audio gives 3, not 1.
// Call with _mtx held and the members it reads already updated.
int SiriusController::UpdateStatusLocked(Effects* fx)
{
    int word;
    if (_state == SIRIUS_STATE_GCI)
        word = 5;
    else if (!_audio_ok && !_antenna_ok)
        word = 4;
    else if (_locked) {
        fx->mute = 1;
        word = 3;
    } else if (_unsubscribed) {
        fx->mute = 1;
        word = 2;
    } else if (!_audio_ok && _channel && _state == SIRIUS_STATE_IDLE)
        word = 1;
    else
        word = _unavailable ? 6 : 0;
    _status = word;
    return word;
}

// The caller reads before ahead of the change, since UpdateStatusLocked overwrites _status. Going
// from 0 to 3 adds CMASK_STATUS; staying at 3 adds otherwise, where 0 means no report.
void SiriusController::StatusChanged(int before, Effects* fx, int otherwise)
{
    fx->cmask |= UpdateStatusLocked(fx) != before ? CMASK_STATUS : otherwise;
}

void SiriusController::Start()
{
    if (!_driver)
        return;
    {
        std::lock_guard<std::mutex> g(_mtx);
        _active = true;
    }
    PowerChange(1);
}

void SiriusController::PowerChange(int change)
{
    if (!_driver)
        return;
    if (change == 1) {
        {
            std::lock_guard<std::mutex> g(_mtx);
            if (!_active)
                return;
            _first_tune = true;
            _power_state = POWER_STARTING;
            _error_count = 0;
            _failed_reported = false;
            _mute_due = 0;
            // Reset before Open, because a start event may arrive on the dispatch thread as soon
            // as the port is open and must not be overwritten afterwards.
            SetStateLocked(SIRIUS_STATE_WAITMODULE);
        }
        // Muted until the module is ready and the mute timer ends.
        if (_mute)
            _mute(1);
        Report(CMASK_POWER);
        // A port that does not open is recovered like any other link fault.
        _driver->Open();
        {
            std::lock_guard<std::mutex> g(_mtx);
            // Enabling after Open keeps the time Open takes out of kWaitModuleMs, as RunOnce notes
            // the entry tick in its first enabled pass.
            _enabled = true;
        }
        _wake.notify_all();
        SetControl7(false);
        return;
    }
    TakeDown();
}

void SiriusController::Stop()
{
    if (!_driver)
        return;
    {
        std::lock_guard<std::mutex> g(_mtx);
        // RunOnce runs the mute timer even while disabled, so a timer left set could release the
        // mute after the stop.
        _mute_due = 0;
    }
    TakeDown();
    std::lock_guard<std::mutex> g(_mtx);
    _active = false;
}

// Clearing _enabled first keeps RunOnce from sending further state requests and makes a second
// call return at once. Then the module is told to power down, the port is closed, and the mute and
// control 7 are set.
void SiriusController::TakeDown()
{
    bool powered;
    {
        std::lock_guard<std::mutex> g(_mtx);
        if (!_enabled)
            return;
        _enabled = false;
        // In this state OnEvent takes a good EVENT_POWER_MODE as the answer to SetPowerMode(1): it
        // sets POWER_OFF and wakes the wait below.
        _state = SIRIUS_STATE_WAITMODULE;
        // Depends on the order of the power states: up to POWER_STARTED, no power-down request is
        // sent.
        powered = _power_state > POWER_STARTED;
    }
    bool changed;
    {
        // The module's answer comes on the dispatch thread, and closing waits
        // for the driver's threads: never with the global lock held.
        os::global_lock_release unlocked;
        if (powered && _driver->IsPresent()) {
            bool sent = false;
            for (int i = 0; i < kAttempts && !sent; ++i) {
                sent = _driver->SetPowerMode(1);
                if (!sent)
                    os::sleep(100);
            }
            if (sent) {
                std::unique_lock<std::mutex> g(_mtx);
                _wake.wait_for(g, std::chrono::milliseconds(_power_off_wait_ms),
                    [this] { return _power_state == POWER_OFF; });
            }
        }
        {
            std::lock_guard<std::mutex> g(_mtx);
            // If the answer came in time, OnEvent has already set and reported POWER_OFF, so it is
            // not reported twice.
            changed = _power_state != POWER_OFF;
            _power_state = POWER_OFF;
            _status = 0;
        }
        _driver->Close();
    }
    if (changed)
        Report(CMASK_POWER);
    if (_mute)
        _mute(1);
    SetControl7(true);
}

// A call while the radio is not idle is refused, not queued. True means the state was set; the
// result comes later as EVENT_CHANNEL_SELECTED.
bool SiriusController::SelectChannel(uint8_t channel, uint8_t mode)
{
    std::lock_guard<std::mutex> g(_mtx);
    if (!_enabled || _state != SIRIUS_STATE_IDLE)
        return false;
    _target_channel = channel;
    _tune[0] = 0;
    _tune[1] = 0;
    _tune[2] = mode;
    SetStateLocked(SIRIUS_STATE_SETCHANNEL);
    return true;
}

bool SiriusController::BrowseNext()
{
    std::lock_guard<std::mutex> g(_mtx);
    if (!_enabled || _state != SIRIUS_STATE_IDLE)
        return false;
    SetStateLocked(SIRIUS_STATE_BROWSENEXT);
    return true;
}

bool SiriusController::BrowsePrevious()
{
    std::lock_guard<std::mutex> g(_mtx);
    if (!_enabled || _state != SIRIUS_STATE_IDLE)
        return false;
    SetStateLocked(SIRIUS_STATE_BROWSEPREV);
    return true;
}

// Begins repeated browsing: RunOnce takes a step whenever it is idle and kStepMs has passed, until
// Release. _stepped turns true with the first browse answer.
bool SiriusController::StartStepping(int direction)
{
    std::lock_guard<std::mutex> g(_mtx);
    if (!_enabled || _state != SIRIUS_STATE_IDLE || (direction != 1 && direction != -1))
        return false;
    _step_direction = direction;
    _step_tick = _clock() - kStepMs; // the first step at the next pass
    _stepped = false;
    _tune_pending = false;
    _wake.notify_all();
    return true;
}

// Ends stepping and tunes the channel browsed to. If a step is still unanswered, tuning waits for
// EVENT_BROWSE, so that the last step's channel is tuned and not the one before it. If no step was
// answered since StartStepping, there is nothing to tune.
void SiriusController::Release()
{
    std::lock_guard<std::mutex> g(_mtx);
    if (!_step_direction)
        return;
    _step_direction = 0;
    if (!_enabled)
        return;
    if (_state == SIRIUS_STATE_BROWSENEXT || _state == SIRIUS_STATE_BROWSEPREV) {
        _tune_pending = true; // once the step under way is answered
        return;
    }
    if (_stepped)
        TuneBrowsedLocked();
}

void SiriusController::TuneBrowsedLocked()
{
    _target_channel = _browse[0];
    _tune[0] = 0;
    _tune[1] = 0;
    _tune[2] = _service_id ? 1 : 0;
    SetStateLocked(SIRIUS_STATE_SETCHANNEL);
}

// Settles the wait begun by kStatusNeedsCode. Confirmed, it selects the waiting channel;
// otherwise, or with none waiting, it selects the current channel again. Both ways forget the
// waiting channel, so one confirmation serves one selection.
bool SiriusController::SelectWaiting(bool confirmed)
{
    std::lock_guard<std::mutex> g(_mtx);
    if (!_enabled || _state != SIRIUS_STATE_IDLE)
        return false;
    if (confirmed && _waiting_channel >= 0) {
        // The second byte marks a selection the code has confirmed.
        _target_channel = static_cast<uint8_t>(_waiting_channel);
        _tune[0] = 1;
    } else {
        _target_channel = _channel;
        _tune[0] = 0;
    }
    _waiting_channel = -1;
    _tune[1] = 0;
    _tune[2] = 10;
    SetStateLocked(SIRIUS_STATE_SETCHANNEL);
    return true;
}

int SiriusController::GetWaitingChannel()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _waiting_channel;
}

void SiriusController::SetParentalLock(bool on)
{
    std::lock_guard<std::mutex> g(_mtx);
    _parental_lock = on;
}

bool SiriusController::GetParentalLock()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _parental_lock;
}

bool SiriusController::IsStepping()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _step_direction != 0;
}

// True means the driver accepted the request, not that the module answered. The values are copied
// under _mtx and the driver is called without it. States without a request return false.
bool SiriusController::SendRequest(State s)
{
    uint8_t target, service, browse;
    uint8_t tune[3];
    {
        std::lock_guard<std::mutex> g(_mtx);
        target = _target_channel;
        service = _target_service;
        // A _browse[0] of 0 means no browsing since the last selected channel. With channel 20
        // selected and a first answer of 24, the first step starts from 20 and the next from 24.
        browse = _browse[0] ? _browse[0] : _channel;
        memcpy(tune, _tune, sizeof tune);
    }
    switch (s) {
    case SIRIUS_STATE_POWERON:
        return _driver->SetPowerMode(3);
    case SIRIUS_STATE_STATUS:
        return _driver->SetStatusMask(0x3F);
    case SIRIUS_STATE_FEATURE:
        return _driver->SetFeature(6, 0);
    case SIRIUS_STATE_TUNE_ATTR:
        return _driver->SetTuneAttributes(0, 0, 0);
    case SIRIUS_STATE_GAIN:
        return _driver->SetGain(0);
    case SIRIUS_STATE_AERIALS:
        return _driver->QueryItem(2);
    case SIRIUS_STATE_SIGNAL:
        return _driver->GetSignal();
    case SIRIUS_STATE_AUDIO:
        return _driver->QueryItem(1);
    case SIRIUS_STATE_CATEGORY_MODE:
        return _driver->SetCategoryMode(0);
    case SIRIUS_STATE_SERVICEID:
        return _driver->GetServiceChannel(service, true) == 0;
    case SIRIUS_STATE_SETCHANNEL:
        return _driver->SelectChannel(target, tune[0], tune[1], tune[2]);
    case SIRIUS_STATE_BROWSENEXT:
        return _driver->BrowseChannel(browse, 1, 0, 0, true);
    case SIRIUS_STATE_BROWSEPREV:
        return _driver->BrowseChannel(browse, 0xFF, 0, 0, true);
    default:
        return false;
    }
}

// One pass: hand on work left by other threads, run the timers, decide under _mtx what the state
// needs, then act with _mtx released. The decisions travel in request, check_alive, recover and
// fx; request stays SIRIUS_STATE_RETRY when there is nothing to send.
void SiriusController::RunOnce()
{
    if (!_driver)
        return;
    const unsigned now = _clock();
    Effects fx;
    bool recover = false;
    bool check_alive = false;
    State request = SIRIUS_STATE_RETRY;
    std::vector<int> mutes;
    int store_service;
    std::function<void(int)> store;
    {
        std::lock_guard<std::mutex> g(_mtx);
        mutes.swap(_pending_mutes);
        store_service = _store_pending;
        _store_pending = -1;
        store = _store_service;
    }
    if (store_service >= 0 && store)
        store(store_service);
    if (_mute) {
        for (int m : mutes)
            _mute(m);
    }
    {
        std::lock_guard<std::mutex> g(_mtx);
        // The signed difference keeps the test right when the tick counter wraps. With due
        // 0xFFFFFFFB and now 5 it is 10, so the timer has ended; with due 16 and now 0xFFFFFFF0 it
        // is -32, so it has not. A due tick of 0 means no timer.
        if (_mute_due && static_cast<int>(now - _mute_due) >= 0) {
            _mute_due = 0;
            fx.mute = 2;
        }
        // Ends the grace time after a channel selection: audio still missing now shows as status 1
        // or 4.
        if (_uas_due && static_cast<int>(now - _uas_due) >= 0) {
            _uas_due = 0;
            const int before = _status;
            StatusChanged(before, &fx, 0);
        }
        if (!_enabled) {
            // Timers above still run; the states wait for the next start.
        } else {
            // A retry may send again without waiting for kRequestMs, but it keeps _attempts, which
            // a new entry clears.
            if (_retry) {
                _retry = false;
                _may_send = true;
            }
            if (_state != _entered || _state_changed) {
                _entered = _state;
                _state_changed = false;
                _attempts = 0;
                _failures = 0;
                _may_send = true;
                _entry_tick = now;
                _request_tick = now;
                _idle_passes = 0;
            }
            const unsigned in_state = now - _entry_tick;
            switch (_state) {
            case SIRIUS_STATE_WAITMODULE:
                if (in_state >= kWaitModuleMs)
                    SetStateLocked(SIRIUS_STATE_ERROR);
                break;
            case SIRIUS_STATE_FIRMWARE:
                if (in_state >= kFirmwareMs)
                    SetStateLocked(SIRIUS_STATE_ERROR);
                break;
            case SIRIUS_STATE_ERROR:
                recover = true;
                break;
            case SIRIUS_STATE_IDLE:
                // The state leaves idle here and returns with EVENT_BROWSE, so steps do not
                // overlap even when an answer takes longer than kStepMs.
                if (_step_direction && now - _step_tick >= kStepMs) {
                    _step_tick = now;
                    SetStateLocked(_step_direction > 0 ? SIRIUS_STATE_BROWSENEXT : SIRIUS_STATE_BROWSEPREV);
                    break;
                }
                // Any event sets _alive. A check clears it and queries item 3, whose answer sets
                // it again; if nothing has come by the next check, the link is recovered. Passes
                // are counted, not time, and entering idle anew restarts the count.
                if (++_idle_passes >= kIdleChecks) {
                    _idle_passes = 0;
                    if (!_alive) {
                        os::log("SiriusController: no word from the module, recovering");
                        SetStateLocked(SIRIUS_STATE_ERROR);
                    } else {
                        _alive = false;
                        check_alive = true;
                    }
                }
                break;
            case SIRIUS_STATE_POWERON:
                // Unlike the states below, an accepted power-on request is not sent again after
                // kRequestMs; kPowerOnMs covers the whole wait.
                if (!_may_send && in_state >= kPowerOnMs) {
                    SetStateLocked(SIRIUS_STATE_ERROR);
                    break;
                }
                if (_may_send)
                    request = _state;
                break;
            case SIRIUS_STATE_STATUS:
            case SIRIUS_STATE_FEATURE:
            case SIRIUS_STATE_TUNE_ATTR:
            case SIRIUS_STATE_GAIN:
            case SIRIUS_STATE_AERIALS:
            case SIRIUS_STATE_SIGNAL:
            case SIRIUS_STATE_AUDIO:
            case SIRIUS_STATE_CATEGORY_MODE:
            case SIRIUS_STATE_SERVICEID:
            case SIRIUS_STATE_SETCHANNEL:
            case SIRIUS_STATE_BROWSENEXT:
            case SIRIUS_STATE_BROWSEPREV:
                // An accepted request blocks sending until kRequestMs has passed or a retry comes.
                // After kAttempts accepted requests without a new state, the next chance to send
                // leads to ERROR instead.
                if (!_may_send && now - _request_tick >= kRequestMs)
                    _may_send = true;
                if (_may_send) {
                    if (_attempts >= kAttempts) {
                        os::log("SiriusController: no answer in state %d, recovering", _state);
                        SetStateLocked(SIRIUS_STATE_ERROR);
                    } else {
                        request = _state;
                    }
                }
                break;
            default:
                break;
            }
        }
    }
    if (request != SIRIUS_STATE_RETRY) {
        const bool queued = SendRequest(request);
        std::lock_guard<std::mutex> g(_mtx);
        // The answer can arrive on the dispatch thread before SendRequest returns. The state has
        // then moved on, and this attempt must not be charged to the new one.
        if (_state == request && !_state_changed) {
            if (queued) {
                ++_attempts;
                _may_send = false;
                _request_tick = now;
                // _failures counts requests the driver turned down in a row. Such a request leaves
                // _may_send true, so the next pass tries again.
                _failures = 0;
            } else if (++_failures >= kAttempts) {
                SetStateLocked(SIRIUS_STATE_ERROR);
            }
        }
    }
    if (check_alive)
        _driver->QueryItem(3);
    Apply(fx);
    if (recover)
        RecoverLink();
}

// Reopens the port and waits for the module to start anew, up to kRecoveries times. A start byte
// of 0 or PowerChange(1) clears _error_count, so it counts rounds in which the module did not come
// up. Once it is used up, the port is reopened a last time and POWER_FAILED is reported; while the
// state stays ERROR, later passes end at the first test.
void SiriusController::RecoverLink()
{
    int count;
    {
        std::lock_guard<std::mutex> g(_mtx);
        count = _error_count;
        if (count >= kRecoveries && _failed_reported)
            return; // stays failed until the next start
    }
    if (count >= kRecoveries) {
        _driver->Reopen();
        {
            std::lock_guard<std::mutex> g(_mtx);
            _failed_reported = true;
            _power_state = POWER_FAILED;
        }
        os::log("SiriusController: the module did not recover, giving up");
        Report(CMASK_POWER);
        return;
    }
    {
        std::lock_guard<std::mutex> g(_mtx);
        _power_state = POWER_RECOVERING;
    }
    Report(CMASK_POWER);
    if (_mute)
        _mute(1);
    SetControl7(true);
    _driver->Reopen();
    {
        std::lock_guard<std::mutex> g(_mtx);
        ++_error_count;
        _power_state = POWER_STARTING;
        SetStateLocked(SIRIUS_STATE_WAITMODULE);
    }
    Report(CMASK_POWER);
    SetControl7(false);
}

// Call without _mtx: another thread may hold the global lock while it waits for _mtx in this
// controller, and the two would block each other.
void SiriusController::SetControl7(bool on)
{
    if (!_power)
        return;
    // The power controller is the server's: under the global lock.
    os::global_lock_guard locked;
    _power->SetControl7(on);
}

void SiriusController::ControlThread()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> g(_mtx);
            // RunOnce clears _state_changed and _retry only when enabled, so without _enabled here
            // a leftover flag would end the wait at once, over and over. The kLoopMs timeout
            // provides the passes that the timers and idle checks depend on.
            _wake.wait_for(g, std::chrono::milliseconds(kLoopMs),
                [this] { return _stop_thread || !_pending_mutes.empty() || _store_pending >= 0 || (_enabled && (_state_changed || _retry)); });
            if (_stop_thread)
                return;
        }
        RunOnce();
    }
}

// The set and get callbacks deliver answers, the put callback indications; the last argument tells
// OnEvent whether the driver's last status belongs to the event.
void SiriusController::OnSiriusSetEvent(void* context, uint32_t event, void* arg)
{
    static_cast<SiriusController*>(context)->OnEvent(event, static_cast<const uint8_t*>(arg), false);
}

void SiriusController::OnSiriusGetEvent(void* context, uint32_t event, void* arg)
{
    static_cast<SiriusController*>(context)->OnEvent(event, static_cast<const uint8_t*>(arg), false);
}

void SiriusController::OnSiriusPutEvent(void* context, uint32_t event, void* arg)
{
    static_cast<SiriusController*>(context)->OnEvent(event, static_cast<const uint8_t*>(arg), true);
}

// Call with _mtx held. Items 1 and 2 update their flag at any time, but move the state on only
// when set-up is waiting for that very item.
void SiriusController::OnItem(uint8_t item, uint8_t value, uint8_t third, Effects* fx)
{
    const int before = _status;
    switch (item) {
    case 0:
        if (value == 0)
            fx->cmask |= CMASK_CHANNEL;
        break;
    case 1:
        _audio_ok = value == 0;
        StatusChanged(before, fx, 0);
        if (_state == SIRIUS_STATE_AUDIO)
            SetStateLocked(SIRIUS_STATE_CATEGORY_MODE);
        break;
    case 2:
        _antenna_ok = value == 0;
        StatusChanged(before, fx, 0);
        if (_state == SIRIUS_STATE_AERIALS)
            SetStateLocked(SIRIUS_STATE_SIGNAL);
        break;
    case 3:
        // Also the answer to the alive check in RunOnce; a nonzero value starts a recovery.
        if (value != 0)
            SetStateLocked(SIRIUS_STATE_ERROR);
        break;
    case 4:
        _gci_value = third;
        // Value 1 pauses the state machine, as RunOnce sends nothing in the GCI state. The state
        // is saved on the first report only; a repeated one would save GCI itself.
        if (value == 1) {
            if (!_gci) {
                _gci = true;
                _saved_state = _state;
                SetStateLocked(SIRIUS_STATE_GCI);
            }
        } else if (_gci) {
            _gci = false;
            // States ordered before SERVICEID are resumed; from there on, the interrupted tuning
            // or browsing is dropped and the radio goes idle. The test depends on the order of
            // State.
            SetStateLocked(_saved_state < SIRIUS_STATE_SERVICEID ? _saved_state : SIRIUS_STATE_IDLE);
        }
        UpdateStatusLocked(fx);
        fx->cmask |= CMASK_GCI;
        break;
    case 5:
        fx->cmask |= CMASK_ITEM5;
        SetStateLocked(SIRIUS_STATE_IDLE);
        break;
    default:
        break;
    }
}

// Answers lead set-up through POWERON, STATUS, FEATURE, TUNE_ATTR, GAIN, AERIALS, SIGNAL, AUDIO
// and CATEGORY_MODE, then for a first tune through SERVICEID and SETCHANNEL to IDLE. In the plain
// set-up steps a nonzero status asks for a retry, which counts against kAttempts.
void SiriusController::OnEvent(uint32_t event, const uint8_t* arg, bool indication)
{
    static const uint8_t kNone[3] = { 0, 0, 0 };
    // A missing argument reads as three zero bytes, so the cases can index up to a[2].
    const uint8_t* a = arg ? arg : kNone;
    // Only an answer carries a status; an indication is judged by its content.
    const uint16_t status = indication ? 0 : _driver->GetLastStatus();
    Effects fx;
    {
        std::lock_guard<std::mutex> g(_mtx);
        _alive = true;
        // Late answers must not end the GCI pause. Items pass, because item 4 is what ends it.
        if (_state == SIRIUS_STATE_GCI && !indication && event != sirius::EVENT_ITEM)
            return;
        const int before = _status;
        switch (event) {
        case sirius::EVENT_POWER_MODE:
            if (status != 0) {
                SetStateLocked(_state == SIRIUS_STATE_POWERON ? SIRIUS_STATE_ERROR : SIRIUS_STATE_RETRY);
            } else if (_state == SIRIUS_STATE_POWERON) {
                _power_state = POWER_POWERED;
                SetStateLocked(SIRIUS_STATE_STATUS);
                fx.cmask |= CMASK_POWER;
            } else if (_state != SIRIUS_STATE_SLEEP) {
                _power_state = POWER_OFF;
                fx.cmask |= CMASK_POWER;
                _wake.notify_all();
            }
            break;
        case sirius::EVENT_STATUS_MASK:
            SetStateLocked(status ? SIRIUS_STATE_RETRY : SIRIUS_STATE_FEATURE);
            break;
        case sirius::EVENT_FEATURE:
            SetStateLocked(status ? SIRIUS_STATE_RETRY : SIRIUS_STATE_TUNE_ATTR);
            break;
        case sirius::EVENT_TUNE_ATTRIBUTES:
            SetStateLocked(status ? SIRIUS_STATE_RETRY : SIRIUS_STATE_GAIN);
            break;
        case sirius::EVENT_GAIN:
            SetStateLocked(status ? SIRIUS_STATE_RETRY : SIRIUS_STATE_AERIALS);
            break;
        case sirius::EVENT_ITEM:
        case sirius::EVENT_ITEM_INDICATION:
            if (status != 0)
                SetStateLocked(SIRIUS_STATE_RETRY);
            else
                OnItem(a[0], a[1], a[2], &fx);
            break;
        case sirius::EVENT_SIGNAL:
            // A failed reading keeps the old values, and set-up goes on to AUDIO all the same.
            if (status == 0)
                memcpy(_signal, a, sizeof _signal);
            SetStateLocked(SIRIUS_STATE_AUDIO);
            break;
        case sirius::EVENT_SIGNAL_INDICATION:
            memcpy(_signal, a, sizeof _signal);
            fx.cmask |= CMASK_SIGNAL;
            break;
        case sirius::EVENT_CATEGORY_MODE:
            if (status != 0) {
                SetStateLocked(SIRIUS_STATE_RETRY);
                break;
            }
            _power_state = POWER_READY;
            // RunOnce releases the mute at this tick. As 0 stands for no timer, a sum that wraps
            // to 0 becomes 1.
            _mute_due = _clock() + kMuteMs;
            if (!_mute_due)
                _mute_due = 1;
            // PowerChange(1) sets _first_tune and the first good service answer clears it, so a
            // recovery after that ends set-up in idle.
            if (_first_tune) {
                // Ready: tune the service last listened to.
                _target_service = static_cast<uint8_t>(_stored_service >= 0 ? _stored_service : 0);
                SetStateLocked(SIRIUS_STATE_SERVICEID);
            } else {
                SetStateLocked(SIRIUS_STATE_IDLE);
            }
            fx.cmask |= CMASK_POWER;
            break;
        case sirius::EVENT_SERVICE_CHANNEL:
            if (status == 0) {
                // The answer names the service in a[0] and its channel in a[1]; SETCHANNEL then
                // selects that channel.
                _target_channel = a[1];
                _tune[0] = 0;
                _tune[1] = 0;
                _tune[2] = 10;
                if (_first_tune) {
                    _first_tune = false;
                    _target_service = a[0];
                }
                SetStateLocked(SIRIUS_STATE_SETCHANNEL);
            } else if (status == 0x200 || status == 0x201 || status == kStatusUnavailable) {
                // Other statuses leave the state alone, so the request is repeated after
                // kRequestMs until its attempts run out.
                FallbackLocked();
            }
            break;
        case sirius::EVENT_CHANNEL_SELECTED:
            if (status == 0) {
                // The refusal that set these flags also muted, so an accepted channel releases the
                // mute. If the new channel is locked, UpdateStatusLocked below can turn this back
                // into a mute.
                if (_unsubscribed || _locked)
                    fx.mute = 2;
                // State, channel and flags are set ahead of UpdateStatusLocked, which reads them:
                // status 1 needs idle and a nonzero channel.
                SetStateLocked(SIRIUS_STATE_IDLE);
                _channel = a[0];
                _service_id = a[1];
                _flags = a[2];
                _browse[0] = 0; // browsing starts from the new channel
                _locked = (a[2] & 0x02) != 0;
                _unsubscribed = false;
                _fallback = 1;
                UpdateStatusLocked(&fx);
                // Missing audio right after a selection is held back: the status reads 0 until
                // kUasMs has passed or an item report evaluates it sooner.
                if (_status == 1 || _status == 4) {
                    _status = 0;
                    _uas_due = _clock() + kUasMs;
                    if (!_uas_due)
                        _uas_due = 1;
                }
                fx.cmask |= _status != before ? CMASK_STATUS : CMASK_CHANNEL;
                break;
            }
            // Idle is the outcome unless a case below picks another state. After kStatusNeedsCode
            // it stays idle, which SelectWaiting requires.
            SetStateLocked(SIRIUS_STATE_IDLE);
            switch (status) {
            case kStatusGci:
                // With idle saved, the end of GCI does not repeat the refused selection.
                _saved_state = SIRIUS_STATE_IDLE;
                _gci = true;
                SetStateLocked(SIRIUS_STATE_GCI);
                break;
            case kStatusUnavailable:
                if (_first_tune)
                    FallbackLocked();
                break;
            case kStatusUnsubscribed:
                // Only its own state: not subscribed.
                _unsubscribed = true;
                fx.mute = 1;
                FallbackLocked();
                // Passing CMASK_STATUS as the alternative reports the refusal even when the status
                // word is unchanged.
                StatusChanged(before, &fx, CMASK_STATUS);
                break;
            case kStatusLocked:
                _locked = true;
                fx.mute = 1;
                FallbackLocked();
                StatusChanged(before, &fx, CMASK_STATUS);
                break;
            case kStatusNeedsCode:
                // _target_channel still holds the refused channel, while _channel keeps the one
                // last accepted.
                _waiting_channel = _target_channel;
                fx.cmask |= CMASK_LOCKED;
                break;
            default:
                SetStateLocked(SIRIUS_STATE_RETRY);
                break;
            }
            break;
        case sirius::EVENT_CATEGORY_SELECTED:
            SetStateLocked(SIRIUS_STATE_IDLE);
            if (status == 0) {
                _channel = a[0];
                _service_id = a[1];
                _flags = a[2];
                _unavailable = false;
                _locked = (a[2] & 0x02) != 0;
                StatusChanged(before, &fx, CMASK_CHANNEL);
            } else if (status == kStatusUnavailable) {
                _unavailable = true;
                StatusChanged(before, &fx, CMASK_STATUS);
            } else {
                SetStateLocked(SIRIUS_STATE_ERROR);
            }
            break;
        case sirius::EVENT_BROWSE:
            memcpy(_browse, a, sizeof _browse);
            if (_step_direction)
                _stepped = true;
            if (_state == SIRIUS_STATE_BROWSENEXT || _state == SIRIUS_STATE_BROWSEPREV) {
                // Release came while this step was under way, so the channel just stored in
                // _browse[0] is tuned now.
                if (_tune_pending) {
                    _tune_pending = false;
                    TuneBrowsedLocked();
                } else {
                    SetStateLocked(SIRIUS_STATE_IDLE);
                }
            }
            fx.cmask |= CMASK_BROWSE;
            break;
        case sirius::EVENT_START:
            // Not tied to a set-up state, so a module that restarts in use goes through set-up
            // again. Byte 0 leads to power-on and clears the recovery count; byte 1 waits up to
            // kFirmwareMs.
            if (a[0] == 0) {
                _power_state = POWER_STARTED;
                _error_count = 0;
                SetStateLocked(SIRIUS_STATE_POWERON);
            } else if (a[0] == 1) {
                _power_state = POWER_FIRMWARE;
                SetStateLocked(SIRIUS_STATE_FIRMWARE);
            } else {
                // An unknown start byte is the module's fault, not the unit's.
                os::log("SiriusController: the module started with byte %u", a[0]);
                SetStateLocked(SIRIUS_STATE_ERROR);
            }
            fx.cmask |= CMASK_POWER;
            break;
        case sirius::EVENT_LABELS:
            fx.cmask |= CMASK_LABELS;
            break;
        default:
            break;
        }
    }
    // Outside the scope of the lock, because HandOn and Report lock _mtx themselves.
    HandOn(fx);
}

// This getter and those below lock _mtx because the control and dispatch threads change the
// values, so they must not be called with it held.
int SiriusController::GetState()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _state;
}

int SiriusController::GetPowerState()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _power_state;
}

int SiriusController::GetStatus()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _report_status ? _report_status : _status;
}

int SiriusController::GetChannel()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _channel;
}

int SiriusController::GetServiceId()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _service_id;
}

// Recoveries made since the last start byte of 0 or PowerChange(1).
int SiriusController::GetErrorCount()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _error_count;
}

bool SiriusController::IsEnabled()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _enabled;
}

bool SiriusController::IsActive()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _active;
}

int SiriusController::GetSignal()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _signal[0];
}

int SiriusController::GetGciValue()
{
    std::lock_guard<std::mutex> g(_mtx);
    return _gci_value;
}

// Without a driver the caller gets a cleared record, not an error.
sirius::SiriusInfo SiriusController::Info()
{
    if (_driver)
        return _driver->Info();
    sirius::SiriusInfo info;
    sirius::clear_info(&info);
    return info;
}
