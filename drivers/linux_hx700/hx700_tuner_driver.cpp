/*
 * Controls a radio tuner through requests to its device and passes on what the tuner reports as
 * events. The last status block is kept in _status; the getters for the current state decode it,
 * and Poll renews it on timers and after tuning commands. One thread collects RDS text and another
 * waits for the tuner's reset signal; both take the program's global lock before they touch shared
 * tuner state or send events. _threadLock guards only the state of the threads, and where both
 * locks are needed the global one is taken first. Stopping RDS is a request that its thread
 * notices later, not a wait.
 */
#include "drivers/linux_hx700/hx700_tuner_driver.h"

#include "lib/base/byte_order.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"

#include <chrono>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kExceptionContract = 6;
constexpr unsigned int kRdsTaskStack = 16384;
constexpr unsigned int kResetTaskStack = 16384;
// How long the destructor waits for a thread to end.
constexpr unsigned int kThreadEndWaitMs = 3000;
// A failing RDS request (not "no block") is not repeated at once.
constexpr unsigned int kRdsErrorPauseMs = 100;

// The single driver, for the reset signal and the exit function.
Hx700TunerDriver* s_instance = nullptr;
// Woken by the reset signal; never freed, so that the handler never sees it go.
os::semaphore* s_resetSignals = nullptr;
// Stays set when a driver is destroyed, so that a later driver does not register the exit function
// a second time.
bool s_exitRegistered = false;

uint32_t now_ms()
{
    return singleton<timed_callback_manager>::instance()->now();
}

// Until this flag is set, new tasks are held at their start gate and cannot report an end, so
// WaitThreads must not wait for them.
bool threads_released()
{
    return __atomic_load_n(&g_pthreads_running, __ATOMIC_ACQUIRE) != 0;
}

} // namespace

// The constructor cannot return a failure, so an unopened device is detected here. Such an object
// has null timers that most methods would use unchecked; it is fit only for deletion.
Hx700TunerDriver* Hx700TunerDriver::Create(int hz, Region region, Band band)
{
    Hx700TunerDriver* driver = new Hx700TunerDriver(hz, region, band);
    if (!driver->IsOpen()) {
        delete driver;
        return nullptr;
    }
    return driver;
}

Hx700TunerDriver::Hx700TunerDriver(int hz, Region region, Band band)
    : _generalTimer(nullptr)
    , _scanTimer(nullptr)
    , _active(false)
    , _power(PowerOn)
    , _lastEvent(0)
    , _rds(RdsState::None)
    , _rdsTask(nullptr)
    , _resetTask(nullptr)
    , _resetRunning(false)
    , _stopping(false)
{
    memset(_status, 0, sizeof _status);
    memset(_rdsText, 0, sizeof _rdsText);
    if (!_device.open())
        return;

    tda7705::Params init = tda7705::make_params(static_cast<uint32_t>(hz), band, region);
    uint8_t block[tda7705::PARAM_BLOCK_SIZE];
    tda7705::encode_params(init, block);
    Request(tda7705::INITIALISE, block, true, __LINE__);
    // Fills _status so that the getters have real values before the first Poll. If this fails they
    // work on an all-zero block.
    if (_device.request(tda7705::GET_STATUS, block) > 0)
        memcpy(_status, block, sizeof _status);
    else
        os::log("Error:: Failed to update params at boot");

    if (!s_exitRegistered) {
        os::AtExitFunction(DeactivateOnExit, nullptr);
        s_exitRegistered = true;
    }
    if (!s_resetSignals)
        s_resetSignals = new os::semaphore(0);
    // Drops posts left from an earlier driver, which the new reset thread would take for a reset.
    while (s_resetSignals->try_wait()) { }
    s_instance = this;

    // The reset receiver from the start: a reset on AM or marine before
    // any FM use must be seen too.
    _resetRunning = true;
    // The semaphore and _resetRunning must be set before this thread starts: it waits on the one
    // and clears the other when it ends.
    _resetTask = new os::task(ResetTask, this, 15, kResetTaskStack, "TunerReset");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = ResetTuner;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Installed before the process registers for the signal, since the default action of a signal
    // without a handler may end the process.
    sigaction(tda7705::RESET_SIGNAL, &action, nullptr);
    RegisterResetReceiver();

    // Timer events have no effect until Activate, because handle_timer_event ignores them while
    // _active is false.
    _generalTimer = new timer(GENERAL_TIMER_ID, GENERAL_TIMER_MS, true, "General Tuner");
    *_generalTimer += this;
    _scanTimer = new timer(SCAN_TIMER_ID, SCAN_TIMER_MS, true, "SCAN Tuner");
    *_scanTimer += this;
}

// The order matters. Clearing s_instance keeps the exit function away, and the stop flags must be
// set before the post, so that the reset thread wakes to find _stopping. The RDS thread sees its
// flag once its current request returns. The device is closed after the wait because a thread may
// still be using it.
Hx700TunerDriver::~Hx700TunerDriver()
{
    if (s_instance == this)
        s_instance = nullptr;
    delete _generalTimer;
    delete _scanTimer;
    {
        std::lock_guard<std::mutex> guard(_threadLock);
        _stopping = true;
        if (_rds == RdsState::Running)
            _rds = RdsState::Stopping;
    }
    if (_resetTask && s_resetSignals)
        s_resetSignals->post();
    WaitThreads();
    _device.close();
}

void Hx700TunerDriver::WaitThreads()
{
    std::vector<os::task*> tasks = _endedTasks;
    if (_rdsTask)
        tasks.push_back(_rdsTask);
    if (_resetTask)
        tasks.push_back(_resetTask);
    _endedTasks.clear();
    _rdsTask = nullptr;
    _resetTask = nullptr;
    if (threads_released()) {
        // Both threads may need the global lock before they can report their end. Waiting with it
        // held would block them until the time ran out.
        os::global_lock_release unlocked;
        std::unique_lock<std::mutex> guard(_threadLock);
        // Yields the condition's value, so false means that a thread was still running after the
        // full wait.
        bool ended = _threadEnded.wait_for(guard, std::chrono::milliseconds(kThreadEndWaitMs),
            [this] { return _rds == RdsState::None && !_resetRunning; });
        guard.unlock();
        // Past the state change a thread still returns from its function:
        // destroying its task before it has would cancel it there.
        unsigned int waited = 0;
        // waited is shared by all tasks, so together they get at most kThreadEndWaitMs here, not
        // that much each.
        for (os::task* t : tasks) {
            while (ended && !t->ended() && waited < kThreadEndWaitMs) {
                os::sleep(1);
                ++waited;
            }
        }
        if (!ended || waited >= kThreadEndWaitMs) {
            // A thread still inside a request: leave it and what it uses.
            os::log("Error:: tuner threads busy at exit");
            return;
        }
    }
    // Ended threads, or threads still held at the start gate (a program
    // that never started them), which have not touched this driver: the
    // driver owns their tasks and frees them here; a gated thread is
    // cancelled at the gate.
    for (os::task* t : tasks)
        delete t;
}

// Frees the tasks of RDS threads that have ended. Called with _threadLock held.
void Hx700TunerDriver::ReapEndedTasks()
{
    // The index moves on only when nothing was erased, because erase shifts the next task into the
    // same place. With an ended task at 0 and a running one at 1, the second is checked at 0 as
    // well.
    for (size_t i = 0; i < _endedTasks.size();) {
        if (_endedTasks[i]->ended()) {
            delete _endedTasks[i];
            _endedTasks.erase(_endedTasks.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// Only a result above 0 is success. A failure is fatal or silently ignored, as the caller chooses;
// code that handles a failure itself calls _device.request directly. line is the caller's, for the
// report.
void Hx700TunerDriver::Request(uint32_t code, void* arg, bool fatal, unsigned int line)
{
    if (_device.request(code, arg) > 0 || !fatal)
        return;
    os::log("Error:: tuner request %s failed", tda7705::request_name(code));
    global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, line);
}

// A failure is logged and no more: the tuner still works, but its resets may go unnoticed.
void Hx700TunerDriver::RegisterResetReceiver()
{
    uint32_t pid = static_cast<uint32_t>(getpid());
    if (_device.request(tda7705::REGISTER_RESET, &pid) <= 0)
        os::log("Error:: tuner reset receiver not registered");
}

void Hx700TunerDriver::StopRdsRequest()
{
    Request(tda7705::STOP_RDS, nullptr, true, __LINE__);
}

// The block is kept raw and decoded at each use, because Poll compares it byte by byte and
// INITIALISE takes it back as its argument.
tda7705::Params Hx700TunerDriver::LastStatus()
{
    tda7705::Params p;
    tda7705::decode_params(_status, sizeof _status, &p);
    return p;
}

// Both timers lead to the same poll and differ in their interval; the scan timer takes over while
// a seek runs.
void Hx700TunerDriver::handle_timer_event(timer_event_args* args)
{
    uint32_t id = args->get_id();
    if ((id == GENERAL_TIMER_ID || id == SCAN_TIMER_ID) && _active)
        Poll();
}

void Hx700TunerDriver::Poll()
{
    uint8_t block[tda7705::PARAM_BLOCK_SIZE];
    if (_device.request(tda7705::GET_STATUS, block) <= 0) {
        os::log("Error:: Error getting TDA7705_GET_STATUS");
        return;
    }
    uint32_t now = now_ms();
    // An unchanged status is still reported once REPORT_INTERVAL_MS has passed, possibly with no
    // bits set. The unsigned difference holds when the clock wraps: now 5 and last 0xFFFFFFFB give
    // 10.
    if (memcmp(block, _status, sizeof block) == 0 && now - _lastEvent <= REPORT_INTERVAL_MS)
        return;
    tda7705::Params old = LastStatus();
    tda7705::Params fresh;
    tda7705::decode_params(block, sizeof block, &fresh);
    uint32_t bits = 0;
    if (fresh.freq_khz != old.freq_khz)
        bits |= kEventFrequency;
    if (fresh.level != old.level)
        bits |= kEventLevel;
    // Only the low byte tells whether a seek runs. The event marks the step from non-zero to zero,
    // so it comes once per seek, and the timers are swapped back at that point.
    if ((old.scanning & 0xFF) != 0 && (fresh.scanning & 0xFF) == 0) {
        bits |= kEventSeekEnded;
        _scanTimer->stop_locked();
        _generalTimer->start();
    }
    // Stored before the event, so that a listener calling the getters sees the new state, but
    // after the comparison with the old one.
    memcpy(_status, block, sizeof _status);
    CallEvent(bits);
    _lastEvent = now;
}

void Hx700TunerDriver::Activate()
{
    _generalTimer->start();
    _active = true;
    if (GetBand() == BandFM)
        StartRds();
}

// Also called by the reset thread. EndRds does not wait, so the RDS thread may still be finishing
// a request when this returns.
void Hx700TunerDriver::Deactivate()
{
    _generalTimer->stop_locked();
    _scanTimer->stop_locked();
    StopRdsRequest();
    EndRds();
    _active = false;
}

void Hx700TunerDriver::SetPowerState(PowerStatus state)
{
    if (state == PowerOn) {
        // Returning from another power state hands the last status back to the tuner. This must
        // come before the frequency in that block is zeroed below.
        if (_power != PowerOn)
            Request(tda7705::INITIALISE, _status, true, __LINE__);
        // The next poll reports the frequency as changed.
        put_le32(_status, 0);
        if (_active) {
            Poll();
            if (GetBand() == BandFM)
                StartRds();
            _generalTimer->start();
        }
    } else {
        // _active is left set, so that switching the power on again resumes polling and, on FM,
        // RDS.
        if (_active) {
            EndRds();
            _generalTimer->stop_locked();
            _scanTimer->stop_locked();
        }
        StopRdsRequest();
    }
    _power = state;
}

uint32_t Hx700TunerDriver::GetMaxFreq()
{
    tda7705::Params p = LastStatus();
    return tda7705::band_max(p.band, p.region);
}

uint32_t Hx700TunerDriver::GetMinFreq()
{
    tda7705::Params p = LastStatus();
    return tda7705::band_min(p.band, p.region);
}

uint32_t Hx700TunerDriver::GetStep()
{
    tda7705::Params p = LastStatus();
    return tda7705::band_step(p.band, p.region);
}

uint32_t Hx700TunerDriver::GetMaxFreqFor(Band band, Region region)
{
    return tda7705::band_max(band, region);
}

uint32_t Hx700TunerDriver::GetMinFreqFor(Band band, Region region)
{
    return tda7705::band_min(band, region);
}

uint32_t Hx700TunerDriver::GetStepFor(Band band, Region region)
{
    return tda7705::band_step(band, region);
}

// The tuner takes kHz and the division drops the rest: 87950500 Hz becomes 87950. The Poll after a
// successful request means that GetFrequency can answer with the new value as soon as this
// returns.
bool Hx700TunerDriver::SetFrequency(uint32_t hz)
{
    _generalTimer->stop_locked();
    ClearRdsText();
    uint32_t khz = hz / 1000;
    if (_device.request(tda7705::SET_FREQUENCY, &khz) <= 0) {
        // Polling goes on, so the tuner's own state keeps being reported.
        _generalTimer->start();
        return false;
    }
    Poll();
    _generalTimer->start();
    return true;
}

// Bands from BandMarine upwards have no seek. The request only starts it: the scan timer then
// polls until Poll sees the seek end and restarts the general timer.
void Hx700TunerDriver::ScanForward()
{
    if (GetBand() >= BandMarine)
        return;
    ClearRdsText();
    _generalTimer->stop_locked();
    Request(tda7705::SEEK_UP, nullptr, true, __LINE__);
    _scanTimer->restart();
}

void Hx700TunerDriver::ScanBackward()
{
    if (GetBand() >= BandMarine)
        return;
    ClearRdsText();
    _generalTimer->stop_locked();
    Request(tda7705::SEEK_DOWN, nullptr, true, __LINE__);
    _scanTimer->restart();
}

bool Hx700TunerDriver::IsScanning()
{
    return (LastStatus().scanning & 0xFF) != 0;
}

void Hx700TunerDriver::StopScaning()
{
    if (GetBand() >= BandMarine)
        return;
    Request(tda7705::STOP_SEEK, nullptr, true, __LINE__);
    // If the last status showed a seek and the fresh one does not, Poll sends the seek-ended event
    // and swaps the timers back.
    Poll();
}

uint32_t Hx700TunerDriver::GetFrequency()
{
    return LastStatus().freq_khz * 1000;
}

uint8_t Hx700TunerDriver::GetSignalLevel()
{
    return static_cast<uint8_t>(LastStatus().level & 0xFF);
}

TunerDriver::Band Hx700TunerDriver::GetBand()
{
    return static_cast<Band>(LastStatus().band);
}

TunerDriver::Region Hx700TunerDriver::GetRegion()
{
    return static_cast<Region>(LastStatus().region);
}

// Ignored unless the power is on. A band other than FM, AM or marine is sent as BandNone, and the
// region is kept from the last status.
void Hx700TunerDriver::SetBand(Band band, uint32_t hz)
{
    if (_power != PowerOn)
        return;
    os::log("Server:: Starting band set %i", static_cast<int>(os::ticks()));
    ClearRdsText();
    uint32_t known = band == BandFM || band == BandAM || band == BandMarine ? band : BandNone;
    uint8_t block[tda7705::PARAM_BLOCK_SIZE];
    tda7705::encode_params(tda7705::make_params(hz, known, LastStatus().region), block);
    _generalTimer->stop_locked();
    _scanTimer->stop_locked();
    if (_device.request(tda7705::SET_BAND, block) <= 0)
        os::log("Error:: tuner band not set");
    // Done even when the request failed, so that _status shows the band the tuner is really on.
    Poll();
    _generalTimer->start();
    if (known == BandFM) {
        // An RDS thread that is already running is kept when FM is set again.
        if (!RdsRunning()) {
            os::log("Server:: Starting rds");
            StartRds();
        }
    } else if (RdsRunning()) {
        os::log("Server:: Killing RDS");
        EndRds();
        StopRdsRequest();
    }
}

void Hx700TunerDriver::SetRegion(Region region)
{
    _generalTimer->stop_locked();
    _scanTimer->stop_locked();
    tda7705::Params last = LastStatus();
    // The old frequency may lie outside the new region's range, so tuning restarts at that
    // region's lowest frequency for the same band.
    tda7705::Params p = tda7705::make_params(tda7705::band_min(last.band, region), last.band, region);
    uint8_t block[tda7705::PARAM_BLOCK_SIZE];
    tda7705::encode_params(p, block);
    StopRdsRequest();
    EndRds();
    if (_device.request(tda7705::SET_REGION, block) <= 0)
        os::log("Server:: failed to set region");
    // Read directly instead of through Poll, so the change goes out as the single region event
    // below and not as a frequency or level change too.
    if (_device.request(tda7705::GET_STATUS, block) > 0)
        memcpy(_status, block, sizeof _status);
    else
        os::log("Error:: Error getting TDA7705_GET_STATUS");
    ClearRdsText();
    {
        os::global_lock_guard lock;
        CallEvent(kEventRdsOrRegion);
    }
    // If the RDS thread has not yet acted on the EndRds above, this takes the stop back and the
    // same thread carries on.
    if (GetBand() == BandFM)
        StartRds();
    if (_active)
        _generalTimer->start();
}

bool Hx700TunerDriver::GetAlignment(int command, uint8_t* buffer, int length)
{
    if (command != kAlignReadMeasurement || !buffer || length < 4)
        return false;
    uint32_t value = 0;
    if (_device.request(tda7705::ALIGN_READ, &value) <= 0)
        return false;
    // The value goes out with its highest byte first: 0x01020304 fills the buffer with 01 02 03
    // 04. That is why at least 4 bytes are required.
    put_be32(buffer, value);
    return true;
}

bool Hx700TunerDriver::SetAlignment(int command, const uint8_t* buffer, int length)
{
    uint32_t code;
    switch (command) {
    // Needs no buffer, so it returns before the buffer check below. The request gets a copy, which
    // keeps _status out of its reach.
    case kAlignReinitialise: {
        uint8_t block[tda7705::PARAM_BLOCK_SIZE];
        memcpy(block, _status, sizeof block);
        return _device.request(tda7705::INITIALISE, block) > 0;
    }
    case kAlignWriteValue:
        code = tda7705::ALIGN_WRITE;
        break;
    case kAlignStartMeasurement:
        code = tda7705::ALIGN_START;
        break;
    case kAlignWriteValue2:
        code = tda7705::ALIGN_WRITE2;
        break;
    default:
        return false;
    }
    if (!buffer || length < 4)
        return false;
    uint32_t value = get_be32(buffer);
    return _device.request(code, &value) > 0;
}

// ---- The RDS thread ---------------------------------------------------------

bool Hx700TunerDriver::RdsRunning()
{
    std::lock_guard<std::mutex> guard(_threadLock);
    return _rds == RdsState::Running;
}

// Running needs nothing, Stopping is turned back into Running, and None gets a new thread. After
// the destructor has set _stopping no thread may start, as nobody would wait for it.
void Hx700TunerDriver::StartRds()
{
    std::lock_guard<std::mutex> guard(_threadLock);
    if (_stopping || _rds == RdsState::Running)
        return;
    if (_rds == RdsState::Stopping) {
        // Still inside its last request: it carries on instead of a second one.
        _rds = RdsState::Running;
        return;
    }
    // State None with a task present means that the old thread has announced its end but may still
    // be returning. Its task is put aside and freed once it reports ended.
    if (_rdsTask)
        _endedTasks.push_back(_rdsTask);
    ReapEndedTasks();
    _rds = RdsState::Running;
    _rdsTask = new os::task(RDSReadTask, this, 15, kRdsTaskStack, "RDS");
}

// Only asks; it must not wait here, because the thread may itself be waiting for the global lock
// that the caller holds.
void Hx700TunerDriver::EndRds()
{
    std::lock_guard<std::mutex> guard(_threadLock);
    if (_rds == RdsState::Running)
        _rds = RdsState::Stopping;
}

// Checks and accepts the stop in one step under _threadLock. StartRds therefore sees either
// Stopping, which it can take back, or None, which needs a new thread. After true the thread must
// leave its loop at once.
bool Hx700TunerDriver::RdsMustEnd()
{
    std::lock_guard<std::mutex> guard(_threadLock);
    if (_rds != RdsState::Stopping)
        return false;
    _rds = RdsState::None;
    _threadEnded.notify_all();
    return true;
}

void Hx700TunerDriver::RDSReadTask(void* context)
{
    static_cast<Hx700TunerDriver*>(context)->RdsLoop();
}

void Hx700TunerDriver::RdsLoop()
{
    RegisterResetReceiver();
    for (;;) {
        uint8_t block[tda7705::RDS_BLOCK_SIZE];
        memset(block, 0, sizeof block);
        // Made without the global lock, since the request may block and would hold up the rest of
        // the program.
        int got = _device.request(tda7705::READ_RDS, block);
        if (RdsMustEnd())
            return;
        if (got < 0)
            os::sleep(kRdsErrorPauseMs);
        if (got <= 0)
            continue;
        tda7705::Rds rds;
        tda7705::decode_rds(block, sizeof block, &rds);
        os::global_lock_guard lock;
        // A thread told to end while it waited for the lock reports nothing.
        if (RdsMustEnd())
            return;
        if (rds.valid) {
            // The same text again is not reported. The continue also gives the global lock back
            // before the next request.
            if (strcmp(rds.text, _rdsText) == 0)
                continue;
            memcpy(_rdsText, rds.text, sizeof rds.text);
        } else {
            // The first invalid block after a text clears it and sends one event; further invalid
            // blocks find it empty and send nothing.
            if (_rdsText[0] == '\0')
                continue;
            ClearRdsText();
        }
        CallEvent(kEventRdsOrRegion);
    }
}

// ---- The reset signal -------------------------------------------------------

void Hx700TunerDriver::ResetTuner(int signal)
{
    // Only what is safe in a signal handler: the reset thread does the rest.
    if (signal == tda7705::RESET_SIGNAL && s_resetSignals)
        s_resetSignals->post();
}

void Hx700TunerDriver::ResetTask(void* context)
{
    static_cast<Hx700TunerDriver*>(context)->ResetLoop();
}

void Hx700TunerDriver::ResetLoop()
{
    for (;;) {
        s_resetSignals->wait(0);
        // Signals that came meanwhile belong to the same reset.
        while (s_resetSignals->try_wait()) { }
        {
            // The destructor wakes this thread through the same semaphore as the signal, so
            // _stopping tells an end from a reset.
            std::lock_guard<std::mutex> guard(_threadLock);
            if (_stopping)
                break;
        }
        os::log("Server:: tuner reset by its driver");
        os::global_lock_guard lock;
        {
            // Checked again because the destructor may have begun while this thread waited for the
            // global lock; it must not touch the timers then.
            std::lock_guard<std::mutex> guard(_threadLock);
            if (_stopping)
                break;
        }
        // Stops polling and RDS before listeners hear of the reset. Nothing here starts them
        // again; that takes a new Activate.
        Deactivate();
        CallEvent(kEventReset);
    }
    std::lock_guard<std::mutex> guard(_threadLock);
    // The last use of the driver's state by this thread; WaitThreads waits for this flag before it
    // looks at the task itself.
    _resetRunning = false;
    _threadEnded.notify_all();
}

// Does not wait for the threads. The timers are checked because s_instance is set before they are
// created, so an exit in between would find them null.
void Hx700TunerDriver::DeactivateOnExit(void*)
{
    Hx700TunerDriver* d = s_instance;
    if (!d)
        return;
    if (d->_generalTimer)
        d->_generalTimer->stop_locked();
    if (d->_scanTimer)
        d->_scanTimer->stop_locked();
    d->EndRds();
    // Sent directly, not through Request, so that a failure during exit does not call the
    // exception handler.
    d->_device.request(tda7705::STOP_RDS, nullptr);
    os::sleep(1);
    d->_device.close();
}
