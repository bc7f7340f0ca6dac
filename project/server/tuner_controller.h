#pragma once
// The AM, FM and marine VHF sources: turns client requests into tuner
// driver calls (lib/base/tuner_driver.h), keeps the tuner settings in the
// "SettingTuner" element of the settings model, runs the marine side
// (channel plans, squelch with muting, favourites and favourite scanning)
// and the factory alignment, and reports every change as a controller
// update.
//
// Every entry point runs with the program's global lock held (requests,
// timers, the driver's events). The driver may be null: then the requests
// do nothing (the region getter answers 3).

#include "lib/base/controller.h"
#include "lib/base/timer.h"
#include "lib/base/tuner_driver.h"
#include "project/server/marine_channels.h"
#include "project/server/source.h"

#include <stdint.h>

class Base_Model;
class Element;
class TunerMutes;

class TunerController : public controller, public timer_event_handler, public Source {
public:
    typedef TunerDriver::Band Band;
    typedef TunerDriver::Region Region;

    static constexpr uint32_t MARINE_SCAN_TIMER_ID = 2344;
    static constexpr uint32_t MARINE_SCAN_TIMER_MS = 100;
    static constexpr uint32_t ERROR_TIMER_ID = 2374;
    static constexpr uint32_t ERROR_TIMER_MS = 3000;
    static constexpr int MAX_FAVOURITES = 15;
    // Ticks below the squelch before a favourite scan moves on.
    static constexpr int SCAN_TICKS = 5;
    // A squelch above this opens only on the third event in a row above it.
    static constexpr int SQUELCH_HOLD_ABOVE = 139;
    static constexpr int SQUELCH_HOLD_EVENTS = 3;
    // Level changes up to this post no status update.
    static constexpr int LEVEL_HYSTERESIS = 5;
    static constexpr uint32_t PERIODIC_UPDATE_MS = 1000;
    // The fixed AM alignment word (any stored non-zero "TDX_80_AM" selects it).
    static constexpr uint32_t AM_ALIGNMENT = 0x007134E3;
    static constexpr uint32_t ALIGN_FREQUENCY_HZ = 88850000;

    // Update codes.
    enum : uint32_t {
        UpdateStatus = 14,
        UpdateMarineCurrent = 22,
        UpdateAmCurrent = 29,
        UpdateFmCurrent = 30,
        UpdateSquelch = 48,
        UpdateMarineScan = 51,
        UpdateFavouriteMode = 52,
        UpdateMarinePlan = 53,
        UpdateFavouriteStored = 56,
        UpdateFavouriteExists = 57,
        UpdateTooFewFavourites = 64,
        UpdateFavouritesFull = 65,
        UpdateRegionChanged = 67,
        UpdateAligned = 72,
        UpdateAlignFailed = 73,
    };

    // What the driver is created with at start: the stored band, its
    // frequency and the region, each checked (a band outside 1-3 or a
    // region outside 0-3 takes band FM at 87.5 MHz or region USA, logged).
    struct Start {
        int hz;
        Region region;
        Band band;
    };
    static Start ReadStart(Base_Model* settings);

    // driver may be null (no tuner). settings: the settings model, which
    // holds "SettingTuner" (its absence, or of a tuner setting, ends the
    // program). audio: the mute flags.
    TunerController(TunerDriver* driver, Base_Model* settings, TunerMutes* audio);
    ~TunerController() override;

    void Construct();
    static void _cbDeviceEvent(uint32_t bits, void* context);

    void SaveData(uint32_t bits);
    void SetBand(Band band);
    void LoadTunerParamsForBand(Band band);
    void UpdateRegion(Region region);
    void UpdateMarineRegion(int plan);
    int GetFreqAm();
    int GetFreqFm();
    void SetSquelch(uint8_t squelch);

    void SaveChannelAsFavorite(uint8_t channel);
    void RemoveFavorite(uint8_t channel);
    void ClearAllFavorites();
    bool SetMarineFavMode(bool on);
    bool SetMarineScan(bool on);
    // The favourites element (the marine favourites model's list).
    void SetFavourites(Element* favourites);

    void Tune(uint32_t hz);
    void StepUp();
    void StepDown();
    void SetMarineChannel(int channel);
    void MarineUp(int channel);
    void MarineDown(int channel);
    // The marine output muted by the squelch flag (a channel chosen directly
    // is tuned muted).
    void MarineMuteOn() { MarineMute(true); }
    void OnPowerState(int state);
    bool Align();

    Band GetBand();
    Region GetRegion();
    int GetMarinePlan() const { return _plan; }
    uint8_t GetSquelch() const { return _squelch; }
    bool GetFavouriteMode() const { return _favMode; }
    bool GetMarineScan() const { return _scanOn; }
    int GetCurrentChannel() const { return _channel; }
    uint8_t GetLastSignalLevel() const { return _lastLevel; }
    uint32_t GetLastFrequency() const { return _lastFreq; }
    bool IsScanning();
    bool IsMarineMuted() const { return _marineMuted; }
    int GetFavouriteIndex() const { return _favIndex; }
    // Active favourites (at most 15, and no more than the list has entries).
    int FavouriteCount();
    // The channel of favourites entry pos (active or not), 0 when there is none.
    int FavouriteChannel(int pos);

    void handle_timer_event(timer_event_args* args) override;
    void handle_source_switch_event(source_switch_event_args* args) override;

    // The pause between muting and tuning (os::sleep unless replaced; tests
    // record it instead).
    typedef void (*sleep_func)(unsigned int ms);
    static void SetSleep(sleep_func sleep);

private:
    void OnDeviceEvent(uint32_t bits);
    void OnScanTick();
    void OnErrorTimer();
    void MarineMute(bool on);
    void StartScan();
    // Stops the scan timer; an active scan ends (posting 51).
    void StopScan();
    void Persist(const char* name, int value);
    void PersistBool(const char* name, bool value);
    int ReadSetting(const char* name);
    bool IsFavourite(int channel, int* pos);
    void SetFavouriteEntry(int pos, int channel, bool active);
    Band ValidBand();
    uint32_t MarineFrequency();
    void Post(uint32_t code) { NotifyUpdate(code); }

    TunerDriver* _driver;
    Base_Model* _settings;
    Element* _setting;
    timer* _scanTimer;
    timer* _errorTimer;
    TunerMutes* _audio;
    uint8_t _lastLevel;
    int _channel;
    Band _lastBand;
    Region _lastRegion;
    uint32_t _lastFreq;
    bool _lastScanning;
    marine::Plan _plan;
    uint8_t _squelch;
    const marine::Label* _labels;
    bool _marineMuted;
    Element* _favourites;
    bool _favMode;
    bool _scanOn;
    int _scanCount;
    int _favIndex;
    int _power;
    bool _selected;
    uint32_t _lastPost;
    // Consecutive events above a high squelch while muted.
    int _squelchHold;
    // A reset is being recovered from; the master mute to restore then.
    bool _recovering;
    int _muteBeforeReset;
};
