/*
 * Controls the radio tuner for the FM, AM and marine bands and keeps its settings in the
 * SettingTuner element. Commands go down to the driver, mostly through Tune and SetBand, and the
 * outcome comes back through OnDeviceEvent, which compares the driver's state with the last values
 * seen, saves what changed and posts updates. The same event path opens and closes the marine
 * squelch, while a scan timer hops through the marine favourites and an error timer brings the
 * tuner back after a reset. Source selection and power state together decide whether the tuner is
 * active. Without a driver neither the timers nor the settings element are set up, so most methods
 * return early.
 */
#include "project/server/tuner_controller.h"

#include "lib/base/byte_order.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "project/server/tuner_alignment.h"
#include "project/server/tuner_mutes.h"

#include <stdlib.h>

namespace {

constexpr int kExceptionContract = 6;
// Time in ms the audio mute gets to take hold before the frequency changes.
constexpr unsigned int kTuneMuteMs = 16;
// On is 1 and off is 2 for mutes and for power, so a bool must be mapped to these values and not
// passed directly: false would be 0, which is neither.
constexpr int kMuteOn = 1;
constexpr int kMuteOff = 2;
constexpr int kPowerOn = 1;
constexpr int kPowerOff = 2;
constexpr int kDefaultBand = TunerDriver::BandFM;
constexpr int kDefaultHz = 87500000;
constexpr int kDefaultRegion = TunerDriver::RegionUSA;

// Save bits of SaveData.
constexpr uint32_t kSaveFrequency = 1;
constexpr uint32_t kSaveRegion = 2;
constexpr uint32_t kSaveBand = 4;

void os_sleep(unsigned int ms)
{
    os::sleep(ms);
}

// Shared by all controllers. SetSleep replaces it, and a null argument brings back the real sleep.
TunerController::sleep_func s_sleep = os_sleep;

uint32_t now_ms()
{
    return singleton<timed_callback_manager>::instance()->now();
}

bool known_band(int band)
{
    return band == TunerDriver::BandFM || band == TunerDriver::BandAM || band == TunerDriver::BandMarine;
}

// A child of e with its reference given back at once: model elements live
// as long as their model.
class ChildRef {
public:
    ChildRef(Element* parent, int pos)
        : _e(parent ? parent->GetChild(pos) : nullptr)
    {
    }
    ~ChildRef()
    {
        if (_e)
            _e->Release();
    }
    ChildRef(const ChildRef&) = delete;
    ChildRef& operator=(const ChildRef&) = delete;
    Element* get() const { return _e; }

private:
    Element* _e;
};

} // namespace

void TunerController::SetSleep(sleep_func sleep)
{
    s_sleep = sleep ? sleep : os_sleep;
}

// Reads the stored band, frequency and region without a controller. Unlike ReadSetting it does not
// call the exception handler: missing or unknown values are logged and replaced by the defaults.
TunerController::Start TunerController::ReadStart(Base_Model* settings)
{
    Start start { kDefaultHz, TunerDriver::RegionUSA, TunerDriver::BandFM };
    Element* root = settings ? settings->GetRootElement() : nullptr;
    Element* setting = settings && root ? settings->GetChildWithName(root, "SettingTuner") : nullptr;
    int band = kDefaultBand;
    if (!setting || !setting->GetIntProperty("SettingBand", &band))
        os::log("Error:: Errot getting Band");
    if (!known_band(band)) {
        os::log("Error:: stored tuner band %i unknown: FM", band);
        band = kDefaultBand;
    }
    // Each band has its own stored frequency, so the band must be settled before this name is
    // chosen.
    const char* freq = band == TunerDriver::BandFM ? "SettingCurrentFreqFM"
        : band == TunerDriver::BandAM              ? "SettingCurrentFreqAM"
                                                   : "SettingCurrentFreqMarine";
    int hz = kDefaultHz;
    if (!setting || !setting->GetIntProperty(freq, &hz)) {
        os::log("Error:: Errot getting Freq");
        hz = kDefaultHz;
    }
    int region = kDefaultRegion;
    if (!setting || !setting->GetIntProperty("SettingTunerRegion", &region))
        os::log("Error:: Errot getting Region");
    // The range check relies on RegionUSA and RegionAustralasia being the lowest and highest
    // region values.
    if (region < TunerDriver::RegionUSA || region > TunerDriver::RegionAustralasia) {
        os::log("Error:: stored tuner region %i unknown: USA", region);
        region = kDefaultRegion;
    }
    // Gives back the reference obtained from GetChildWithName; the values have been copied out by
    // now.
    if (setting)
        setting->Release();
    start.hz = hz;
    start.band = static_cast<Band>(band);
    start.region = static_cast<Region>(region);
    return start;
}

// The initial values make later comparisons work: _lastBand starts as BandNone, so the first event
// that reports a real band counts as a change, and _power starts as 3, neither on nor off, so a
// source switch does not activate the tuner before OnPowerState has reported power on.
TunerController::TunerController(TunerDriver* driver, Base_Model* settings, TunerMutes* audio)
    : _driver(driver)
    , _settings(settings)
    , _setting(nullptr)
    , _scanTimer(nullptr)
    , _errorTimer(nullptr)
    , _audio(audio)
    , _lastLevel(0xFF)
    , _channel(1)
    , _lastBand(TunerDriver::BandNone)
    , _lastRegion(TunerDriver::RegionUSA)
    , _lastFreq(0)
    , _lastScanning(false)
    , _plan(marine::PlanInternational)
    , _squelch(0)
    , _labels(marine::labels(marine::PlanInternational))
    , _marineMuted(false)
    , _favourites(nullptr)
    , _favMode(false)
    , _scanOn(false)
    , _scanCount(0)
    , _favIndex(-1)
    , _power(3)
    , _selected(false)
    , _lastPost(0)
    , _squelchHold(0)
    , _recovering(false)
    , _muteBeforeReset(kMuteOff)
{
    if (_driver) {
        _driver->SetupCallback(_cbDeviceEvent, this);
        Construct();
    }
}

TunerController::~TunerController()
{
    // The callback goes first because OnDeviceEvent uses the error timer deleted below.
    if (_driver)
        _driver->SetupCallback(nullptr, nullptr);
    delete _scanTimer;
    delete _errorTimer;
    if (_setting)
        _setting->Release();
}

// Reads a setting that must exist. A missing one goes to the exception handler as a broken
// contract instead of getting a default, unlike in ReadStart.
int TunerController::ReadSetting(const char* name)
{
    int value = 0;
    if (!_setting || !_setting->GetIntProperty(name, &value)) {
        os::log("Error:: tuner setting %s missing", name);
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
    return value;
}

void TunerController::Persist(const char* name, int value)
{
    if (!_setting || !_setting->SetIntProperty(name, value)) {
        os::log("Error:: tuner setting %s not written", name);
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
}

void TunerController::PersistBool(const char* name, bool value)
{
    if (!_setting || !_setting->SetBoolProperty(name, value)) {
        os::log("Error:: tuner setting %s not written", name);
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
}

// Takes over the stored settings, creates both timers and brings the driver in line with them.
// Needs a driver; the constructor calls it only with one.
void TunerController::Construct()
{
    Element* root = _settings ? _settings->GetRootElement() : nullptr;
    _setting = root ? _settings->GetChildWithName(root, "SettingTuner") : nullptr;
    if (!_setting) {
        os::log("Error:: no SettingTuner in the settings model");
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
    // Taken from the settings, so the first driver event reports a region change only if the
    // driver differs from what is stored.
    _lastRegion = static_cast<Region>(ReadSetting("SettingTunerRegion"));
    _plan = marine::plan_of(ReadSetting("SettingMarineRegion"));
    _labels = marine::labels(_plan);
    _squelch = static_cast<uint8_t>(ReadSetting("SettingSquelch"));
    bool fav = false;
    if (!_setting->GetBoolProperty("SettingFavourite", &fav)) {
        os::log("Error:: tuner setting SettingFavourite missing");
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
    // Favourite mode needs the favourites, which come later (SetFavourites).
    _favMode = fav;
    // The channel can only be checked once _plan is known, because the same number may be valid in
    // one plan and missing in another. A frequency of 0 kHz means no such channel.
    _channel = ReadSetting("SettingCurrentMarine");
    if (marine::khz(_plan, _channel) == 0) {
        os::log("Error:: stored marine channel %i is not a channel of the plan: 1", _channel);
        _channel = 1;
        Persist("SettingCurrentMarine", _channel);
    }
    _errorTimer = new timer(ERROR_TIMER_ID, ERROR_TIMER_MS, false, "tuner error timer");
    *_errorTimer += this;
    _scanTimer = new timer(MARINE_SCAN_TIMER_ID, MARINE_SCAN_TIMER_MS, true, "Marine scan timer");
    *_scanTimer += this;
    // A driver already on the marine band is set again so that it takes the frequency of the
    // channel just read.
    if (_driver->GetBand() == TunerDriver::BandMarine)
        SetBand(TunerDriver::BandMarine);
    LoadTunerParamsForBand(_driver->GetBand());
}

// ---- Bands, regions, alignment values ---------------------------------------

TunerController::Band TunerController::ValidBand()
{
    Band band = _driver->GetBand();
    // After a reset the tuner may report no band: the last one seen stands.
    if (!known_band(band))
        band = known_band(_lastBand) ? _lastBand : TunerDriver::BandFM;
    return band;
}

// Returns the current channel's frequency in Hz. A channel the plan does not have is replaced by
// channel 1, in memory only.
uint32_t TunerController::MarineFrequency()
{
    if (marine::khz(_plan, _channel) == 0)
        _channel = 1;
    return marine::khz(_plan, _channel) * 1000;
}

// Switches the driver to a band at that band's remembered frequency: FM and AM from their
// settings, marine from the current channel. The alignment value is loaded first because it
// differs between AM and the other bands.
void TunerController::SetBand(Band band)
{
    uint32_t hz;
    switch (band) {
    case TunerDriver::BandFM:
        hz = static_cast<uint32_t>(GetFreqFm());
        break;
    case TunerDriver::BandAM:
        hz = static_cast<uint32_t>(GetFreqAm());
        break;
    case TunerDriver::BandMarine:
        _labels = marine::labels(_plan);
        hz = MarineFrequency();
        break;
    default:
        os::log("Error:: tuner band %i unknown", static_cast<int>(band));
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
    LoadTunerParamsForBand(band);
    // Set before the driver call so that the following event does not take this frequency for a
    // change. OnPowerState also relies on it when it tunes to _lastFreq.
    _lastFreq = hz;
    _driver->SetBand(band, hz);
}

// Writes the alignment value for a band to the tuner; marine shares the FM one. A missing
// parameter is only logged, but a failing write goes to the exception handler.
void TunerController::LoadTunerParamsForBand(Band band)
{
    if (!_driver || !known_band(band))
        return;
    bool am = band == TunerDriver::BandAM;
    int value = 0;
    if (!os::GetConfigParam(am ? "TDX_80_AM" : "TDY_0_FM", &value)) {
        os::log(am ? "Server:: Error getting TDX_80_AM Band event"
                   : "Server:: Error getting TDY_0_fm Band event");
        return;
    }
    // Zero counts as not aligned, and the tuner keeps the value it has.
    if (value == 0)
        return;
    uint8_t word[4];
    // For AM the stored parameter only decides whether a word is written; the word itself is
    // AM_ALIGNMENT. For FM and marine the stored value is sent, high byte first.
    put_be32(word, am ? AM_ALIGNMENT : static_cast<uint32_t>(value));
    if (!_driver->SetAlignment(TunerDriver::kAlignWriteValue, word, sizeof word)) {
        os::log("Error:: tuner alignment value not written");
        global_except_handler(kExceptionContract, __PRETTY_FUNCTION__, __LINE__);
    }
}

int TunerController::GetFreqAm()
{
    return ReadSetting("SettingCurrentFreqAM");
}

int TunerController::GetFreqFm()
{
    return ReadSetting("SettingCurrentFreqFM");
}

// The stored FM and AM frequencies go to the new region's lowest ones, as the old ones may lie
// outside its limits or off its grid. The region itself is saved by OnDeviceEvent once the driver
// reports it as changed.
void TunerController::UpdateRegion(Region region)
{
    if (!_driver)
        return;
    _driver->SetRegion(region);
    LoadTunerParamsForBand(_driver->GetBand());
    Persist("SettingCurrentFreqFM", static_cast<int>(_driver->GetMinFreqFor(TunerDriver::BandFM, region)));
    Persist("SettingCurrentFreqAM", static_cast<int>(_driver->GetMinFreqFor(TunerDriver::BandAM, region)));
    Post(UpdateRegionChanged);
}

void TunerController::UpdateMarineRegion(int plan)
{
    if (!_driver)
        return;
    // The plan must be replaced before SetMarineChannel is called, which looks the channel up in
    // _plan. Channel 1 is chosen because the old number may not exist in the new plan.
    _plan = marine::plan_of(plan);
    _labels = marine::labels(_plan);
    if (_driver->GetBand() == TunerDriver::BandMarine) {
        SetMarineChannel(1);
    } else {
        _channel = 1;
        Persist("SettingCurrentMarine", _channel);
    }
    Persist("SettingMarineRegion", _plan);
    Post(UpdateMarinePlan);
}

// Writes the driver's current values for the bits given. A marine frequency is not stored, because
// that band is remembered by channel number in SetMarineChannel.
void TunerController::SaveData(uint32_t bits)
{
    if (!_driver)
        return;
    Band band = _driver->GetBand();
    if (bits & kSaveFrequency) {
        int hz = static_cast<int>(_driver->GetFrequency());
        if (band == TunerDriver::BandFM)
            Persist("SettingCurrentFreqFM", hz);
        else if (band == TunerDriver::BandAM)
            Persist("SettingCurrentFreqAM", hz);
    }
    if (bits & kSaveBand)
        Persist("SettingBand", band);
    if (bits & kSaveRegion)
        Persist("SettingTunerRegion", _driver->GetRegion());
}

// ---- Tuning -----------------------------------------------------------------

void TunerController::Tune(uint32_t hz)
{
    if (!_driver)
        return;
    Band band = _driver->GetBand();
    Region region = _driver->GetRegion();
    uint32_t lo = _driver->GetMinFreqFor(band, region);
    uint32_t hi = _driver->GetMaxFreqFor(band, region);
    // A frequency off the US grid goes to the band's lowest one, not to the nearest. In FM,
    // 100100000 % 200000 is 100000 and passes, while 100200000 % 200000 is 0 and is replaced by
    // lo.
    if (region == TunerDriver::RegionUSA) {
        // FM: odd multiples of 100 kHz; AM: multiples of 10 kHz.
        if (band == TunerDriver::BandFM && hz % 200000 != 100000)
            hz = lo;
        else if (band == TunerDriver::BandAM && hz % 10000 != 0)
            hz = lo;
    }
    // Marine too: a request may name any frequency.
    if (lo && hz < lo)
        hz = lo;
    if (hi && hz > hi)
        hz = hi;
    // The mute needs its wait before the frequency changes, so that the change itself is not
    // heard. This mute is separate from the marine squelch, so _marineMuted stays as it is.
    _audio->SetTunerMute(kMuteOn);
    s_sleep(kTuneMuteMs);
    _driver->SetFrequency(hz);
    _audio->SetTunerMute(kMuteOff);
}

void TunerController::StepUp()
{
    if (!_driver)
        return;
    // Stepping past the upper limit continues at the lowest frequency.
    uint32_t hz = _driver->GetFrequency() + _driver->GetStep();
    if (hz > _driver->GetMaxFreq())
        hz = _driver->GetMinFreq();
    Tune(hz);
}

void TunerController::StepDown()
{
    if (!_driver)
        return;
    uint32_t step = _driver->GetStep();
    uint32_t hz = _driver->GetFrequency();
    // The unsigned subtraction must not wrap: with a frequency of 0 and a step of 100000 it would
    // give a huge value. The 0 used instead falls below the band's minimum, and the step continues
    // at the highest frequency.
    hz = hz >= step ? hz - step : 0;
    if (hz < _driver->GetMinFreq())
        hz = _driver->GetMaxFreq();
    Tune(hz);
}

// Selects a channel of the current plan and tunes to it; a number the plan does not have is
// ignored.
void TunerController::SetMarineChannel(int channel)
{
    if (!_driver)
        return;
    uint32_t khz = marine::khz(_plan, channel);
    if (khz == 0)
        return;
    _channel = channel;
    // If the tuner is already on this frequency, OnDeviceEvent will see no change, so the news is
    // posted here.
    if (_driver->GetFrequency() == khz * 1000)
        Post(UpdateMarineCurrent);
    Tune(khz * 1000);
    // A scan would otherwise write the settings at every hop. SetMarineScan(false) saves the
    // channel the scan ended on.
    if (!_scanOn)
        Persist("SettingCurrentMarine", _channel);
}

// The single place that switches the marine mute, so _marineMuted matches what the audio was told.
// Clearing the hold count makes every reopening count its events from zero.
void TunerController::MarineMute(bool on)
{
    _audio->SetMarineMute(on ? kMuteOn : kMuteOff);
    _marineMuted = on;
    _squelchHold = 0;
}

// Steps to the next favourite in favourite mode, otherwise to the next channel of the plan after
// the one given. The mute set here stays until an event or a scan tick finds the level above the
// squelch.
void TunerController::MarineUp(int channel)
{
    if (!_driver)
        return;
    MarineMute(true);
    s_sleep(kTuneMuteMs);
    // While scanning, the key only ends the scan and the current channel stays.
    if (_scanOn) {
        StopScan();
        return;
    }
    int n = FavouriteCount();
    if (_favMode && n > 0) {
        // Goes round the list, and starts at the first entry when none is current. With 3
        // favourites, index 2 leads to 0 and so does -1.
        _favIndex = _favIndex < 0 || _favIndex + 1 >= n ? 0 : _favIndex + 1;
        SetMarineChannel(FavouriteChannel(_favIndex));
        return;
    }
    int next;
    if (!marine::step(_plan, channel, true, &next))
        return;
    SetMarineChannel(next);
}

// Mirror of MarineUp, with the same mute and the same rule that a running scan is only stopped.
void TunerController::MarineDown(int channel)
{
    if (!_driver)
        return;
    MarineMute(true);
    s_sleep(kTuneMuteMs);
    if (_scanOn) {
        StopScan();
        return;
    }
    int n = FavouriteCount();
    if (_favMode && n > 0) {
        // With 3 favourites, index 0 leads to 2, and so do -1 and an index left beyond the end of
        // a shortened list.
        _favIndex = _favIndex - 1 < 0 || _favIndex >= n ? n - 1 : _favIndex - 1;
        SetMarineChannel(FavouriteChannel(_favIndex));
        return;
    }
    int next;
    if (!marine::step(_plan, channel, false, &next))
        return;
    SetMarineChannel(next);
}

// Stores the squelch and applies it to the current level at once, without waiting for the next
// event or for the hold count. A level equal to the squelch is closed. Without a driver only the
// member is set.
void TunerController::SetSquelch(uint8_t squelch)
{
    _squelch = squelch;
    if (!_driver)
        return;
    Persist("SettingSquelch", squelch);
    if (_driver->GetBand() == TunerDriver::BandMarine) {
        uint8_t level = _driver->GetSignalLevel();
        if (_marineMuted && level > squelch)
            MarineMute(false);
        else if (!_marineMuted && level <= squelch)
            MarineMute(true);
    }
    Post(UpdateSquelch);
}

// ---- Driver events ----------------------------------------------------------

void TunerController::_cbDeviceEvent(uint32_t bits, void* context)
{
    // The context is the this pointer that the constructor gave to SetupCallback.
    static_cast<TunerController*>(context)->OnDeviceEvent(bits);
}

void TunerController::OnDeviceEvent(uint32_t bits)
{
    if (!_driver)
        return;
    if (bits & TunerDriver::kEventReset) {
        // Resets that arrive while the timer runs do not start it again, so a burst of them cannot
        // put off the recovery. The mute is noted only on the first, because OnErrorTimer switches
        // the master mute on and a later reading would return that one.
        if (!_errorTimer->is_running()) {
            if (!_recovering) {
                // The mute to go back to once the tuner works again.
                _muteBeforeReset = _audio->GetMute();
                _recovering = true;
            }
            _errorTimer->start();
        }
        // Values read during a reset are not compared, so they cannot overwrite the stored band or
        // frequency.
        return;
    }
    // Apart from the reset and seek-ended bits, what happened is found by comparing the driver's
    // state with the last one seen. Every difference marks the status as changed; some also set a
    // save bit.
    uint32_t save = 0;
    bool changed = false;
    Band band = _driver->GetBand();
    if (band != _lastBand) {
        _lastBand = band;
        save |= kSaveBand;
        changed = true;
    }
    uint32_t hz = _driver->GetFrequency();
    // A frequency of 0 is not taken as a station. Frequencies passed during a seek are reported
    // but not saved.
    if (hz != _lastFreq && hz != 0) {
        _lastFreq = hz;
        if (band != TunerDriver::BandMarine && !_driver->IsScanning())
            save |= kSaveFrequency;
        changed = true;
    }
    Region region = _driver->GetRegion();
    if (region != _lastRegion) {
        _lastRegion = region;
        save |= kSaveRegion;
        changed = true;
    }
    // The final frequency may already be in _lastFreq from an event during the seek, where it was
    // not saved, so the end of the seek asks for the save itself.
    if (bits & TunerDriver::kEventSeekEnded)
        save |= kSaveFrequency;
    // A seek that starts or ends is news for the clients (their seek state).
    bool scanning = _driver->IsScanning();
    if (scanning != _lastScanning) {
        _lastScanning = scanning;
        changed = true;
    }
    SaveData(save);

    uint8_t level = _driver->GetSignalLevel();
    // _lastLevel is the level last reported, not the last one read, so small jitter stays quiet
    // while a slow drift is still reported once it adds up.
    if (abs(static_cast<int>(level) - static_cast<int>(_lastLevel)) > LEVEL_HYSTERESIS) {
        _lastLevel = level;
        changed = true;
    }

    if (band == TunerDriver::BandMarine) {
        if (level <= _squelch) {
            // At or below the squelch: closed, also while scanning.
            _squelchHold = 0;
            if (!_marineMuted)
                MarineMute(true);
        } else if (_marineMuted) {
            // With a high squelch setting the level must stay above it for SQUELCH_HOLD_EVENTS
            // events in a row; one event at or below it starts the count again. With a lower
            // setting the first event above opens the audio.
            if (_squelch > SQUELCH_HOLD_ABOVE) {
                if (++_squelchHold >= SQUELCH_HOLD_EVENTS)
                    MarineMute(false);
            } else {
                MarineMute(false);
            }
        }
    }

    uint32_t now = now_ms();
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 it gives 32. The periodic update depends on an event arriving, as no timer drives it.
    if (changed || (_selected && now - _lastPost > PERIODIC_UPDATE_MS)) {
        _lastPost = now;
        Post(UpdateStatus);
    }
}

// ---- Timers -----------------------------------------------------------------

void TunerController::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == MARINE_SCAN_TIMER_ID)
        OnScanTick();
    else if (args->get_id() == ERROR_TIMER_ID)
        OnErrorTimer();
}

// Stays on a channel while it has a signal and moves to the next favourite after SCAN_TICKS ticks
// in a row below the squelch. Audio opens here at once, without the hold count of OnDeviceEvent.
void TunerController::OnScanTick()
{
    if (!_driver)
        return;
    uint8_t level = _driver->GetSignalLevel();
    if (level < _squelch) {
        ++_scanCount;
    } else {
        _scanCount = 0;
        // Exactly at the squelch the channel is kept but stays closed.
        if (_marineMuted && level > _squelch)
            MarineMute(false);
    }
    if (_scanCount < SCAN_TICKS)
        return;
    // Closed before the hop so that the next channel starts silent until its level has been
    // checked.
    if (!_marineMuted)
        MarineMute(true);
    _scanCount = 0;
    int n = FavouriteCount();
    if (n <= 0)
        return;
    // After the last favourite the scan goes on with the first: with 3 entries, index 2 leads to
    // 0.
    _favIndex = _favIndex + 1 >= n || _favIndex < 0 ? 0 : _favIndex + 1;
    SetMarineChannel(FavouriteChannel(_favIndex));
}

// Recovers the tuner after a reset. It keeps the master mute on and tries again at each expiry
// until the driver accepts the reinitialisation.
void TunerController::OnErrorTimer()
{
    if (!_driver)
        return;
    _audio->SetMasterMute(kMuteOn);
    if (!_driver->SetAlignment(TunerDriver::kAlignReinitialise, nullptr, 0)) {
        // Muted until the tuner is back (restart: this is the timer's own handler).
        _errorTimer->restart();
        return;
    }
    // Restores the band together with its alignment value and stored frequency.
    SetBand(ValidBand());
    _recovering = false;
    // The unmute is left out if the unit was muted before the reset, so that mute survives the
    // recovery.
    if (_muteBeforeReset != kMuteOn)
        _audio->SetMasterMute(kMuteOff);
    if (_selected && _power == kPowerOn)
        _driver->Activate();
}

// ---- Sources and power ------------------------------------------------------

void TunerController::handle_source_switch_event(source_switch_event_args* args)
{
    if (!_driver)
        return;
    SourceType type = args->get_type();
    bool tuner = type == SourceTypeAM || type == SourceTypeFM || type == SourceTypeMarine;
    // Another source only matters when it is switched on, which puts the tuner to rest. _selected
    // is cleared by the tuner source's own off event.
    if (!tuner) {
        if (args->is_on())
            _driver->Deactivate();
        return;
    }
    // _scanOn is kept when the tuner source goes off, so coming back to marine resumes the scan.
    if (!args->is_on()) {
        _selected = false;
        _driver->Deactivate();
        if (type == SourceTypeMarine && _scanTimer->is_running()) {
            Post(UpdateMarineScan);
            _scanTimer->stop_locked();
        }
        _scanCount = 0;
        return;
    }
    _selected = true;
    // The selection is remembered even without power; OnPowerState then sets the band and
    // activates the tuner.
    if (_power != kPowerOn)
        return;
    if (type == SourceTypeFM) {
        Post(UpdateFmCurrent);
        SetBand(TunerDriver::BandFM);
    } else if (type == SourceTypeAM) {
        Post(UpdateAmCurrent);
        SetBand(TunerDriver::BandAM);
    } else {
        Post(UpdateMarineCurrent);
        // The band is set before StartScan, which does nothing unless the driver is on the marine
        // band. The marine audio starts closed until a level above the squelch is seen.
        SetBand(TunerDriver::BandMarine);
        MarineMute(true);
        if (_scanOn)
            StartScan();
    }
    _driver->Activate();
}

void TunerController::OnPowerState(int state)
{
    if (!_driver) {
        _power = state;
        return;
    }
    _driver->SetPowerState(
        state == kPowerOn ? TunerDriver::PowerOn : static_cast<TunerDriver::PowerStatus>(state));
    _power = state;
    if (state == kPowerOn) {
        if (_selected) {
            // SetBand puts the band's stored frequency into _lastFreq, which Tune then sets once
            // more on the active tuner, under mute and within the band's limits.
            SetBand(ValidBand());
            _driver->Activate();
            Tune(_lastFreq);
        }
    } else if (state == kPowerOff) {
        // Only the timer and its count are stopped; _scanOn stays as it was.
        if (_scanTimer->is_running())
            _scanTimer->stop_locked();
        _scanCount = 0;
        if (_driver->IsScanning())
            _driver->StopScaning();
    }
}

// ---- Favourites -------------------------------------------------------------

void TunerController::SetFavourites(Element* favourites)
{
    // Only the pointer is kept, with no reference taken here or released in the destructor. The
    // old index means nothing in a new list.
    _favourites = favourites;
    _favIndex = -1;
    // Favourite mode needs at least two entries to step between. The stored setting is left alone.
    if (_favMode && FavouriteCount() < 2)
        _favMode = false;
}

// The active favourites are the first entries of the list, and this returns how many. ActiveFav is
// limited to MAX_FAVOURITES and to the entries that exist, so 5 with only 3 children gives no more
// than 3, and a negative or missing value gives 0.
int TunerController::FavouriteCount()
{
    if (!_favourites)
        return 0;
    int n = 0;
    if (!_favourites->GetIntProperty("ActiveFav", &n) || n < 0)
        n = 0;
    if (n > MAX_FAVOURITES)
        n = MAX_FAVOURITES;
    int children = _favourites->GetChildCount();
    return n < children ? n : children;
}

// Returns 0 if there is no entry at this position.
int TunerController::FavouriteChannel(int pos)
{
    ChildRef child(_favourites, pos);
    int channel = 0;
    if (child.get())
        child.get()->GetIntProperty("Channel", &channel);
    return channel;
}

// Writes one entry only. The caller must set ActiveFav to match.
void TunerController::SetFavouriteEntry(int pos, int channel, bool active)
{
    ChildRef child(_favourites, pos);
    if (!child.get())
        return;
    child.get()->SetIntProperty("Channel", channel);
    child.get()->SetBoolProperty("Active", active);
}

// Searches the active entries only. pos may be null, and it is left untouched when the channel is
// not found.
bool TunerController::IsFavourite(int channel, int* pos)
{
    int n = FavouriteCount();
    for (int i = 0; i < n; ++i) {
        if (FavouriteChannel(i) == channel) {
            if (pos)
                *pos = i;
            return true;
        }
    }
    return false;
}

void TunerController::SaveChannelAsFavorite(uint8_t channel)
{
    if (!_favourites)
        return;
    if (marine::khz(_plan, channel) == 0) {
        os::log("Error:: marine channel %u is no channel: not a favourite", channel);
        return;
    }
    if (IsFavourite(channel, nullptr)) {
        Post(UpdateFavouriteExists);
        return;
    }
    int n = FavouriteCount();
    if (n >= MAX_FAVOURITES || n >= _favourites->GetChildCount()) {
        Post(UpdateFavouritesFull);
        return;
    }
    // The list is kept in ascending channel order. Adding 22 to 6, 16, 68 stops at position 2,
    // moves 68 to position 3 and sets ActiveFav to 4.
    int at = 0;
    while (at < n && FavouriteChannel(at) < channel)
        ++at;
    // Runs from the end so that each entry is copied before it is overwritten.
    for (int i = n; i > at; --i)
        SetFavouriteEntry(i, FavouriteChannel(i - 1), true);
    SetFavouriteEntry(at, channel, true);
    _favourites->SetIntProperty("ActiveFav", n + 1);
    // Keeps the index on the same channel: in that example an index of 2 for channel 68 becomes 3.
    if (_favIndex >= at)
        ++_favIndex;
    Post(UpdateFavouriteStored);
}

void TunerController::RemoveFavorite(uint8_t channel)
{
    if (!_favourites)
        return;
    int n = FavouriteCount();
    int at;
    if (IsFavourite(channel, &at)) {
        // Closes the gap by moving later entries down. Removing 16 from 6, 16, 22, 68 leaves 6,
        // 22, 68, and the last slot keeps 68 but is marked inactive.
        for (int i = at; i + 1 < n; ++i)
            SetFavouriteEntry(i, FavouriteChannel(i + 1), true);
        SetFavouriteEntry(n - 1, FavouriteChannel(n - 1), false);
        _favourites->SetIntProperty("ActiveFav", n - 1);
        if (_favIndex == at)
            _favIndex = -1;
        else if (_favIndex > at)
            --_favIndex;
        // n is the count before the removal, so below 3 means that fewer than two favourites
        // remain, too few for favourite mode or a scan.
        if (n < 3) {
            _favMode = false;
            _scanOn = false;
            _favIndex = -1;
            PersistBool("SettingFavourite", false);
            Post(UpdateFavouriteMode);
            Post(UpdateMarineScan);
        }
    }
    // Runs even if the channel was no favourite. If _scanOn was cleared above, only the timer is
    // stopped and the scan update is not posted twice.
    StopScan();
}

void TunerController::ClearAllFavorites()
{
    if (!_favourites)
        return;
    int n = FavouriteCount();
    // The entries keep their channel numbers and are only marked inactive.
    for (int i = 0; i < n; ++i)
        SetFavouriteEntry(i, FavouriteChannel(i), false);
    _favourites->SetIntProperty("ActiveFav", 0);
    _favIndex = -1;
    _favMode = false;
    _scanOn = false;
    PersistBool("SettingFavourite", false);
    Post(UpdateFavouriteMode);
    // Also stops the timer, saves the current channel and posts the scan state.
    SetMarineScan(false);
}

bool TunerController::SetMarineFavMode(bool on)
{
    if (!_favourites)
        return false;
    // A running scan ends even if the mode change is then refused.
    StopScan();
    if (on && FavouriteCount() < 2)
        return false;
    _favMode = on;
    Post(UpdateFavouriteMode);
    PersistBool("SettingFavourite", on);
    return true;
}

// Records the wish to scan and starts or stops it. True does not mean that the scan runs: away
// from the marine source only _scanOn is set, and the source switch starts it later.
bool TunerController::SetMarineScan(bool on)
{
    if (!_favourites)
        return false;
    if (on && FavouriteCount() < 2) {
        Post(UpdateTooFewFavourites);
        return false;
    }
    _scanOn = on;
    if (on) {
        StartScan();
    } else {
        if (_scanTimer && _scanTimer->is_running())
            _scanTimer->stop_locked();
        _scanCount = 0;
        // Makes up for the saves that SetMarineChannel leaves out during a scan.
        Persist("SettingCurrentMarine", _channel);
    }
    Post(UpdateMarineScan);
    return true;
}

void TunerController::StartScan()
{
    if (!_driver || !_scanTimer)
        return;
    // Scanning runs on the marine source only; switching to it starts it.
    if (!_selected || _driver->GetBand() != TunerDriver::BandMarine)
        return;
    int pos;
    // Starts from the current channel if it is a favourite, otherwise from the first one, so that
    // _favIndex matches the tuned channel when the timer begins.
    if (IsFavourite(_channel, &pos)) {
        _favIndex = pos;
    } else {
        _favIndex = 0;
        SetMarineChannel(FavouriteChannel(0));
    }
    _scanCount = 0;
    _scanTimer->restart();
}

void TunerController::StopScan()
{
    if (_scanTimer && _scanTimer->is_running())
        _scanTimer->stop_locked();
    _scanCount = 0;
    // The update is posted only if a scan was on, so callers may use this without checking first.
    if (_scanOn) {
        _scanOn = false;
        Post(UpdateMarineScan);
    }
}

// ---- Alignment --------------------------------------------------------------

bool TunerController::Align()
{
    if (!_driver)
        return false;
    // ok carries the first failure through the sequence: every later step is skipped, but the
    // result is still posted at the end.
    bool ok = true;
    uint8_t word[4];
    TunerAlignment words {};
    if (!_driver->SetAlignment(TunerDriver::kAlignReinitialise, nullptr, 0)) {
        os::log("Error:: RESET_TUNER");
        ok = false;
    }
    if (ok) {
        s_sleep(100);
        _driver->SetBand(TunerDriver::BandFM, ALIGN_FREQUENCY_HZ);
        s_sleep(100);
        // The measurement frequency is sent in kHz, high byte first: 88850 for 88.85 MHz.
        put_be32(word, ALIGN_FREQUENCY_HZ / 1000);
        if (!_driver->SetAlignment(TunerDriver::kAlignStartMeasurement, word, sizeof word)) {
            os::log("Error:: FREQUENCY_SPECIAL");
            ok = false;
        }
    }
    if (ok) {
        s_sleep(500);
        if (!_driver->GetAlignment(TunerDriver::kAlignReadMeasurement, word, sizeof word)) {
            os::log("Error:: FE_OFFSET");
            ok = false;
        }
    }
    if (ok) {
        // For example, a measurement of 0 gives an FM word of 7419106 and an AM word of 37050.
        words = tuner_alignment(get_be32(word));
        os::log("Server:: AmAlignment %i FmAlignment %i val %i", static_cast<int>(words.am),
            static_cast<int>(words.fm), static_cast<int>(words.magnitude));
        // Only the FM word goes to the tuner now, as it is on the FM band; the AM value is just
        // stored below.
        put_be32(word, words.fm);
        if (!_driver->SetAlignment(TunerDriver::kAlignWriteValue, word, sizeof word)) {
            os::log("Error:: TDY_0");
            ok = false;
        }
    }
    if (ok) {
        int fm = static_cast<int>(words.fm);
        int am = static_cast<int>(words.am);
        if (!os::SetConfigParam("TDY_0_FM", &fm)) {
            os::log("Error:: TDY_0_FM");
            ok = false;
        } else if (!os::SetConfigParam("TDX_80_AM", &am)) {
            os::log("Error:: TDX_80_AM");
            ok = false;
        }
    }
    // Leaves the measurement frequency for the lowest one of the band.
    if (ok)
        Tune(_driver->GetMinFreq());
    Post(ok ? UpdateAligned : UpdateAlignFailed);
    return ok;
}

// ---- Getters ----------------------------------------------------------------

TunerController::Band TunerController::GetBand()
{
    // Without a driver the getters return fixed answers: BandNone, RegionAustralasia and not
    // scanning.
    return _driver ? _driver->GetBand() : TunerDriver::BandNone;
}

TunerController::Region TunerController::GetRegion()
{
    return _driver ? _driver->GetRegion() : TunerDriver::RegionAustralasia;
}

bool TunerController::IsScanning()
{
    return _driver && _driver->IsScanning();
}
