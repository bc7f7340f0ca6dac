#pragma once
// The server's single authority over what the listener hears: zone volumes,
// limits and balances, bass and treble, the subwoofer, the input of the
// current source, and muting. Every change goes to the audio driver first;
// only when the driver took it is it announced on the update source and
// stored in the settings model.
//
// A mute operation whose register write fails answers false.
//
// Muting is layered: a master mute (clients and the server), and mute flags
// of the AM/FM tuner, the satellite radio and the marine VHF source that
// count only while that source is current. Mute modes: 1 = muted, 2 = not
// muted. The output starts muted, until a power-on or an unmute.
//
// Update codes (posted with the value 0): 1 input set, 2 mute (SetMute),
// 3 balance, 4 low pass, 5 high pass, 6 sub limit, 7 sub-out zone, 8 bass
// and treble, 9 volume limit, 10, 11, 32, 33 volume of zone 1 to 4.
//
// All calls hold the global lock (protocol receive threads, the source
// switch notification, the power controller's thread).

#include "lib/base/controller.h"
#include "lib/base/event_handlers.h"
#include "lib/base/source_type.h"
#include "project/server/source.h"

#include <stdint.h>

class AppModel;
class AudioDriver;
class Element;
class PowerController;

class AudioController : public controller, public source_switch_event_handler {
public:
    enum UpdateCode : uint32_t {
        UpdateSource = 1,
        UpdateMute = 2,
        UpdateBalance = 3,
        UpdateLowPass = 4,
        UpdateHighPass = 5,
        UpdateSubLimit = 6,
        UpdateSubOut = 7,
        UpdateBassTreble = 8,
        UpdateVolumeLimit = 9,
        UpdateVolumeZone1 = 10,
        UpdateVolumeZone2 = 11,
        UpdateVolumeZone3 = 32,
        UpdateVolumeZone4 = 33,
    };

    // The source id and type the input override selects (the auxiliary input).
    static constexpr uint8_t kOverrideSourceId = 5;

    // Mutes the output and applies the stored settings. power may be null:
    // the amplifier's mute line is then left alone. Only the settings model
    // of model is used; its missing elements give defaults.
    AudioController(AudioDriver* driver, AppModel* model, PowerController* power);
    ~AudioController() override = default;
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    void handle_source_switch_event(source_switch_event_args* args) override;

    // 1: power on (every register again, then the mute state); other: mute.
    virtual void OnPowerState(int state);
    virtual uint8_t GetZoneCount();
    // Applies the stored settings to the driver in one update; nothing is
    // posted or persisted.
    virtual void LoadSettings();
    virtual bool SetSource(uint8_t id, SourceType type);
    virtual bool SetMute(int mode);
    virtual int GetMute() { return _masterMute; }
    virtual bool SetMarineMute(int mode);
    virtual bool SetSiriusMute(int mode);
    virtual bool SetMasterMute(int mode);
    virtual bool SetTunerMute(int mode);
    virtual int GetMarineMute() { return _marineMute; }
    virtual int GetSiriusMute() { return _siriusMute; }
    virtual bool SetBalance(uint8_t zone, uint8_t value);
    virtual uint8_t GetBalance(uint8_t zone);
    virtual bool SetLowPass(uint8_t zone, int value);
    virtual int GetLowPass();
    virtual bool SetHighPass(uint8_t zone, int value);
    virtual int GetHighPass();
    virtual bool SetSubLimit(uint8_t zone, uint8_t value);
    virtual uint8_t GetSubLimit(uint8_t zone);
    virtual bool SetSubOut(uint8_t zone);
    virtual uint8_t GetSubOut();
    virtual bool SetBassTreble(uint8_t zone, uint8_t bass, uint8_t treble);
    virtual bool SetMiddle(uint8_t zone, uint8_t level);
    virtual int GetBass();
    virtual int GetTreble();
    virtual bool SetVolumeLimit(uint8_t zone, uint8_t value);
    virtual uint8_t GetVolumeLimit(uint8_t zone);
    virtual bool SetVolume(uint8_t zone, uint8_t value);
    virtual uint8_t GetVolume(uint8_t zone);
    virtual bool SetInputOverride(bool on);
    virtual bool SetFixedZoneOutput(bool fixed);

    // Whether this controller holds the processor muted.
    bool IsOutputMuted() const { return _outputMuted != 0; }

private:
    static constexpr int kMaxZones = 4;

    // The driver's result of the mute write (true when none was needed).
    bool OutputMute(bool on);
    // The zone count, never above the four zones of the arrays.
    int Zones();
    int ReadInt(Element* e, const char* name, int fallback);
    // The zone count's bytes of a per-zone array, or fallback each.
    void ReadZones(Element* e, const char* name, uint8_t fallback, uint8_t* out);
    void PersistInt(Element* e, const char* name, int value);
    bool PersistZone(Element* e, const char* name, uint8_t zone, uint8_t value);

    AudioDriver* _driver;
    AppModel* _model;
    PowerController* _power;
    Element* _subOutZoneElement;
    Element* _subLimitElement;
    Element* _volumeParamsElement;
    Element* _sourceElement;
    Element* _balanceElement;
    Element* _lowPassElement;
    Element* _highPassElement;
    Element* _bassElement;
    Element* _trebleElement;
    int _masterMute;
    int _marineMute;
    int _siriusMute;
    int _tunerMute;
    SourceType _currentType;
    SourceType _rememberedType;
    uint8_t _rememberedId;
    int _outputMuted;
    bool _inputOverride;
};
