/*
 * Passes sound settings and mute requests to the audio driver, and keeps the settings model and
 * listeners in step with it. Construction looks up the settings elements, mutes the output, then
 * loads the stored values into the driver. Later changes go through the setters, which try the
 * driver first and stop if it refuses. The master mode, the source flags and the current source
 * type together decide whether OutputMute may open the output, so each path that unmutes has to
 * consult them. Getters for levels and filters ask the driver, not the model.
 */
#include "project/server/audio_controller.h"

#include "lib/base/audio_driver.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/log.h"
#include "project/server/app_model.h"
#include "project/server/power_controller.h"

namespace {

// SetMasterMute and source_mute treat every mode other than 2 as a request to mute.
constexpr int MUTED = 1;
constexpr int NOT_MUTED = 2;

// Settings elements and their properties.
constexpr const char* SUB_OUT_ZONE = "SettingSuboutzone";
// A property name, not an element: it is read from the SettingSuboutzone element. Where no
// separate property constant exists, as for SettingSubLimit or SettingBalance, the same string
// names both the element and its property.
constexpr const char* SUB_OUT = "SettingSubout";
constexpr const char* SUB_LIMIT = "SettingSubLimit";
constexpr const char* VOLUME_PARAMS = "SettingVolumeParams";
constexpr const char* VOLUME_LIMITS = "VolumeLimits";
constexpr const char* VOLUMES = "Volumes";
constexpr const char* SOURCE = "SettingSource";
constexpr const char* SOURCE_ID = "SettingSourceid";
constexpr const char* SOURCE_TYPE = "SettingSourcetype";
constexpr const char* BALANCE = "SettingBalance";
constexpr const char* LOW_PASS = "SettingLowPass";
constexpr const char* HIGH_PASS_ELEMENT = "SettingHiPass";
constexpr const char* HIGH_PASS = "SettingHighPass";
constexpr const char* BASS = "SettingBassVolume";
constexpr const char* TREBLE = "SettingTrebleVolume";

// Defaults of settings that are not stored.
constexpr int DEFAULT_SUB_OUT = 0;
constexpr int DEFAULT_SUB_LIMIT = 24;
constexpr uint8_t DEFAULT_VOLUME_LIMIT = 24;
constexpr uint8_t DEFAULT_VOLUME = 8;
constexpr int DEFAULT_SOURCE_ID = 0;
constexpr int DEFAULT_SOURCE_TYPE = 1;
constexpr uint8_t DEFAULT_BALANCE = 7;
constexpr int DEFAULT_FILTER = 1;
constexpr int DEFAULT_TONE = 7;

// Indexed by the zone number counted from 0. The codes have a gap (10, 11, 32, 33), so they cannot
// be computed as 10 plus the zone.
const uint32_t VOLUME_UPDATES[] = { AudioController::UpdateVolumeZone1, AudioController::UpdateVolumeZone2,
    AudioController::UpdateVolumeZone3, AudioController::UpdateVolumeZone4 };

// A stored int as the byte the driver takes; values no byte holds become 255,
// which every driver setter refuses (instead of wrapping into a valid value).
uint8_t stored_byte(int v)
{
    // For example 300 becomes 255, where a plain cast would give 44, and -1 becomes 255 as well.
    return v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 255;
}

bool is_tuner(SourceType t)
{
    return t == SourceTypeAM || t == SourceTypeFM;
}

} // namespace

// The driver must not be null, since the constructor body already calls it; model and power may
// be. With the master mode starting at 1, neither a source unmute nor a source switch can open the
// output until SetMasterMute or SetMute is called with 2.
AudioController::AudioController(AudioDriver* driver, AppModel* model, PowerController* power)
    : _driver(driver)
    , _model(model)
    , _power(power)
    , _subOutZoneElement(nullptr)
    , _subLimitElement(nullptr)
    , _volumeParamsElement(nullptr)
    , _sourceElement(nullptr)
    , _balanceElement(nullptr)
    , _lowPassElement(nullptr)
    , _highPassElement(nullptr)
    , _bassElement(nullptr)
    , _trebleElement(nullptr)
    , _masterMute(MUTED)
    , _marineMute(NOT_MUTED)
    , _siriusMute(MUTED)
    , _tunerMute(NOT_MUTED)
    , _currentType(SourceTypeNone)
    , _rememberedType(SourceTypeNone)
    , _rememberedId(0)
    , _outputMuted(0)
    , _inputOverride(false)
{
    // Without a settings model the element pointers stay null; ReadInt and ReadZones then give
    // defaults, and PersistInt and PersistZone store nothing.
    Base_Model* settings = _model ? _model->GetSettingsModel() : nullptr;
    if (settings) {
        Element* root = settings->GetRootElement();
        struct {
            const char* name;
            Element** element;
        } elements[] = {
            { SUB_OUT_ZONE, &_subOutZoneElement },
            { SUB_LIMIT, &_subLimitElement },
            { VOLUME_PARAMS, &_volumeParamsElement },
            { SOURCE, &_sourceElement },
            { BALANCE, &_balanceElement },
            { LOW_PASS, &_lowPassElement },
            { HIGH_PASS_ELEMENT, &_highPassElement },
            { BASS, &_bassElement },
            { TREBLE, &_trebleElement },
        };
        // Held for the controller's life.
        for (auto& e : elements)
            *e.element = settings->GetChildWithName(root, e.name);
    }
    // Muting comes first so that the input and volumes are set while the output is silent.
    // _outputMuted starts at 0, which makes this first call really write to the driver.
    OutputMute(true);
    LoadSettings();
}

// --- Settings ----------------------------------------------------------------

int AudioController::Zones()
{
    int zones = _driver->GetZoneCount();
    return zones > kMaxZones ? kMaxZones : zones;
}

int AudioController::ReadInt(Element* e, const char* name, int fallback)
{
    int value = 0;
    return e && e->GetIntProperty(name, &value) ? value : fallback;
}

void AudioController::ReadZones(Element* e, const char* name, uint8_t fallback, uint8_t* out)
{
    // All or nothing: if the array cannot be read, all four entries get the fallback. On success
    // just the first Zones() bytes of out are set, so callers must not read beyond that count.
    int zones = Zones();
    if (e && zones > 0 && e->GetByteArray(name, out, zones))
        return;
    for (int z = 0; z < kMaxZones; ++z)
        out[z] = fallback;
}

void AudioController::PersistInt(Element* e, const char* name, int value)
{
    Base_Model* settings = _model ? _model->GetSettingsModel() : nullptr;
    if (settings && e)
        settings->SetIntProperty(e, name, value);
}

bool AudioController::PersistZone(Element* e, const char* name, uint8_t zone, uint8_t value)
{
    // The array is stored as a whole, so one zone is changed by reading, patching and writing
    // back: 8,8,8,8 with zone 2 set to 12 becomes 8,8,12,8. If the old array cannot be read,
    // nothing is stored, because the other zones' values would be unknown.
    Base_Model* settings = _model ? _model->GetSettingsModel() : nullptr;
    int zones = Zones();
    uint8_t values[kMaxZones];
    if (!settings || !e || zone >= zones || !e->GetByteArray(name, values, zones))
        return false;
    values[zone] = value;
    return settings->SetByteArray(e, name, values, zones);
}

void AudioController::LoadSettings()
{
    const int zones = Zones();
    uint8_t limits[kMaxZones], volumes[kMaxZones], balances[kMaxZones];
    ReadZones(_volumeParamsElement, VOLUME_LIMITS, DEFAULT_VOLUME_LIMIT, limits);
    ReadZones(_volumeParamsElement, VOLUMES, DEFAULT_VOLUME, volumes);
    ReadZones(_balanceElement, BALANCE, DEFAULT_BALANCE, balances);
    const int subOut = ReadInt(_subOutZoneElement, SUB_OUT, DEFAULT_SUB_OUT);
    const int subLimit = ReadInt(_subLimitElement, SUB_LIMIT, DEFAULT_SUB_LIMIT);
    int sourceId = DEFAULT_SOURCE_ID, sourceType = DEFAULT_SOURCE_TYPE;
    // Id and type are valid only as a pair. If the id reads as 3 but the type is missing, sourceId
    // already holds 3, so both are reset, to 0 and 1.
    if (!_sourceElement || !_sourceElement->GetIntProperty(SOURCE_ID, &sourceId)
        || !_sourceElement->GetIntProperty(SOURCE_TYPE, &sourceType)) {
        sourceId = DEFAULT_SOURCE_ID;
        sourceType = DEFAULT_SOURCE_TYPE;
    }
    int bass = DEFAULT_TONE, treble = DEFAULT_TONE;
    // Tone is also treated as a pair: if either element is missing, both values stay at 7.
    if (_bassElement && _trebleElement) {
        bass = ReadInt(_bassElement, BASS, DEFAULT_TONE);
        treble = ReadInt(_trebleElement, TREBLE, DEFAULT_TONE);
    }
    // Out-of-range stored values are passed on as bytes; the driver refuses
    // what it has no register setting for.
    _rememberedId = stored_byte(sourceId);
    // Only the remembered pair is set here, not _currentType. After construction that is still
    // SourceTypeNone, so no source mute flag counts until SetSource is called.
    _rememberedType = static_cast<SourceType>(stored_byte(sourceType));

    // The driver is called directly because this class's own setters would post updates and write
    // the values back to the model. Results are not checked, so one refused value does not keep
    // the rest from being applied.
    _driver->BeginUpdate();
    _driver->SetSubOutZone(stored_byte(subOut));
    _driver->SetSubLimit(stored_byte(subOut), stored_byte(subLimit));
    for (int z = 0; z < zones; ++z)
        _driver->SetVolumeLimit(static_cast<uint8_t>(z), limits[z]);
    for (int z = 0; z < zones; ++z)
        _driver->SetVolume(static_cast<uint8_t>(z), volumes[z]);
    _driver->SelectInput(stored_byte(sourceId), stored_byte(sourceType));
    for (int z = 0; z < zones; ++z)
        _driver->SetBalance(static_cast<uint8_t>(z), balances[z]);
    _driver->SetLowPass(0, ReadInt(_lowPassElement, LOW_PASS, DEFAULT_FILTER));
    _driver->SetHighPass(0, ReadInt(_highPassElement, HIGH_PASS, DEFAULT_FILTER));
    _driver->SetBassTreble(0, stored_byte(bass), stored_byte(treble));
    _driver->EndUpdate();
}

// --- Mute --------------------------------------------------------------------

bool AudioController::OutputMute(bool on)
{
    // Muting is skipped when this controller already holds the mute, but unmuting always writes.
    // Callers must check the master mode and source flags first, as nothing is checked here.
    if (on) {
        if (_outputMuted == 0) {
            _outputMuted = 1;
            return _driver->SetMute(MUTED);
        }
        return true;
    }
    _outputMuted = 0;
    return _driver->SetMute(NOT_MUTED);
}

bool AudioController::SetMasterMute(int mode)
{
    // The mode is stored before any early return, so it takes effect later even when the answer is
    // false. False can mean that the output was already muted, or that the current source's own
    // flag keeps it muted, not just a failed write.
    _masterMute = mode;
    if (mode != NOT_MUTED) {
        if (_driver->GetMute() != NOT_MUTED)
            return false; // already muted
        return OutputMute(true);
    }
    if ((is_tuner(_currentType) && _tunerMute != NOT_MUTED)
        || (_currentType == SourceTypeSirius && _siriusMute != NOT_MUTED)
        || (_currentType == SourceTypeMarine && _marineMute != NOT_MUTED))
        return false;
    return OutputMute(false);
}

bool AudioController::SetMute(int mode)
{
    // The update is posted even when the result is false, because the mode that GetMute returns
    // has been stored by then.
    bool done = SetMasterMute(mode);
    NotifyUpdate(UpdateMute);
    return done;
}

namespace {

// The shared rule of the three source mute flags.
template <class Driver, class Apply>
bool source_mute(int mode, bool current, int masterMute, Driver* driver, Apply apply)
{
    // A flag of a source that is not current is just remembered by the caller. Example with the
    // tuner current: tuner mute 1, then master mute 1, then tuner mute 2 leaves the output muted,
    // since the master is still 1; master mute 2 then opens it.
    if (!current)
        return false;
    if (mode != NOT_MUTED) {
        if (driver->GetMute() != NOT_MUTED)
            return false;
        return apply(true);
    }
    if (masterMute != NOT_MUTED)
        return false;
    return apply(false);
}

} // namespace

bool AudioController::SetTunerMute(int mode)
{
    _tunerMute = mode;
    // OutputMute is private, so the free template gets it through a lambda created inside the
    // member function.
    return source_mute(
        mode, is_tuner(_currentType), _masterMute, _driver, [this](bool on) { return OutputMute(on); });
}

bool AudioController::SetSiriusMute(int mode)
{
    _siriusMute = mode;
    return source_mute(mode, _currentType == SourceTypeSirius, _masterMute, _driver,
        [this](bool on) { return OutputMute(on); });
}

bool AudioController::SetMarineMute(int mode)
{
    _marineMute = mode;
    return source_mute(mode, _currentType == SourceTypeMarine, _masterMute, _driver,
        [this](bool on) { return OutputMute(on); });
}

void AudioController::handle_source_switch_event(source_switch_event_args* args)
{
    if (!args)
        return;
    SourceType type = args->get_type();
    int flag;
    if (is_tuner(type))
        flag = _tunerMute;
    else if (type == SourceTypeSirius)
        flag = _siriusMute;
    else if (type == SourceTypeMarine)
        flag = _marineMute;
    else
        return;
    // Switching to a source whose flag is 1 mutes the output. Switching away from one lifts that
    // mute, unless the master mode forbids it. Source types without a flag have returned above.
    if (args->is_on() && flag == MUTED)
        OutputMute(true);
    else if (!args->is_on() && _masterMute == NOT_MUTED)
        OutputMute(false);
}

void AudioController::OnPowerState(int state)
{
    if (state != 1) {
        OutputMute(true);
        return;
    }
    // The registers are restored before the mute state is decided, so the output is not opened on
    // old settings. While the master mode is 1 the output mute is left as it is.
    _driver->ApplyAll();
    if (_masterMute != MUTED) {
        bool keep = (_marineMute == MUTED && _currentType == SourceTypeMarine)
            || (_siriusMute == MUTED && _currentType == SourceTypeSirius);
        OutputMute(keep);
    }
    os::log("> Clear Master mute");
    // The amplifier's mute line is released last, and on every power-on, whatever the master mode
    // is.
    if (_power)
        _power->SetAmplifierMute(false);
}

// --- Source ------------------------------------------------------------------

bool AudioController::SetSource(uint8_t id, SourceType type)
{
    bool done;
    // The mute rules follow this type even while the override keeps the auxiliary input selected,
    // and even if the driver refuses the input. The choice is not written to the settings model
    // here.
    _currentType = type;
    if (!_inputOverride) {
        _rememberedId = id;
        _rememberedType = type;
        done = _driver->SelectInput(id, static_cast<uint8_t>(type));
    } else {
        done = _driver->SelectInput(kOverrideSourceId, SourceTypeAux);
    }
    if (done)
        NotifyUpdate(UpdateSource);
    return done;
}

bool AudioController::SetInputOverride(bool on)
{
    // The flag also makes later SetSource calls keep the auxiliary input. Switching off selects
    // the remembered pair, which comes from LoadSettings or from a SetSource made without the
    // override. No update is posted.
    _inputOverride = on;
    if (on)
        _driver->SelectInput(kOverrideSourceId, SourceTypeAux);
    else
        _driver->SelectInput(_rememberedId, static_cast<uint8_t>(_rememberedType));
    return true;
}

// --- Setters of the stored settings ----------------------------------------------

bool AudioController::SetBalance(uint8_t zone, uint8_t value)
{
    // The result tells whether the driver took the value; a failure to store it is not reported.
    // The other setters of stored settings work the same way.
    if (!_driver->SetBalance(zone, value))
        return false;
    PersistZone(_balanceElement, BALANCE, zone, value);
    NotifyUpdate(UpdateBalance);
    return true;
}

bool AudioController::SetLowPass(uint8_t zone, int value)
{
    if (!_driver->SetLowPass(zone, value))
        return false;
    NotifyUpdate(UpdateLowPass);
    // One value is stored without its zone, and LoadSettings applies it to zone 0. The high pass
    // filter is handled likewise.
    PersistInt(_lowPassElement, LOW_PASS, value);
    return true;
}

bool AudioController::SetHighPass(uint8_t zone, int value)
{
    if (!_driver->SetHighPass(zone, value))
        return false;
    NotifyUpdate(UpdateHighPass);
    PersistInt(_highPassElement, HIGH_PASS, value);
    return true;
}

bool AudioController::SetSubLimit(uint8_t zone, uint8_t value)
{
    if (!_driver->SetSubLimit(zone, value))
        return false;
    NotifyUpdate(UpdateSubLimit);
    PersistInt(_subLimitElement, SUB_LIMIT, value);
    return true;
}

bool AudioController::SetSubOut(uint8_t zone)
{
    if (!_driver->SetSubOutZone(zone))
        return false;
    NotifyUpdate(UpdateSubOut);
    PersistInt(_subOutZoneElement, SUB_OUT, zone);
    return true;
}

bool AudioController::SetBassTreble(uint8_t zone, uint8_t bass, uint8_t treble)
{
    if (!_driver->SetBassTreble(zone, bass, treble))
        return false;
    NotifyUpdate(UpdateBassTreble);
    Base_Model* settings = _model ? _model->GetSettingsModel() : nullptr;
    // Treble is stored only after bass was stored successfully.
    if (settings && _bassElement && settings->SetIntProperty(_bassElement, BASS, bass) && _trebleElement)
        settings->SetIntProperty(_trebleElement, TREBLE, treble);
    return true;
}

bool AudioController::SetVolumeLimit(uint8_t zone, uint8_t value)
{
    if (!_driver->SetVolumeLimit(zone, value))
        return false;
    NotifyUpdate(UpdateVolumeLimit);
    PersistZone(_volumeParamsElement, VOLUME_LIMITS, zone, value);
    return true;
}

bool AudioController::SetVolume(uint8_t zone, uint8_t value)
{
    if (!_driver->SetVolume(zone, value))
        return false;
    // Guards the four-entry table. For a higher zone that the driver accepts, nothing is posted,
    // and PersistZone refuses it too.
    if (zone < kMaxZones)
        NotifyUpdate(VOLUME_UPDATES[zone]);
    PersistZone(_volumeParamsElement, VOLUMES, zone, value);
    return true;
}

// --- Pass-through ------------------------------------------------------------

uint8_t AudioController::GetZoneCount()
{
    // The driver's own count, not capped as in Zones(): a driver with 6 zones gives 6 here, while
    // stored settings cover 4.
    return _driver->GetZoneCount();
}

uint8_t AudioController::GetBalance(uint8_t zone)
{
    return _driver->GetBalance(zone);
}

int AudioController::GetLowPass()
{
    return _driver->GetLowPass();
}

int AudioController::GetHighPass()
{
    return _driver->GetHighPass();
}

uint8_t AudioController::GetSubLimit(uint8_t zone)
{
    return _driver->GetSubLimit(zone);
}

uint8_t AudioController::GetSubOut()
{
    return _driver->GetSubOutZone();
}

bool AudioController::SetMiddle(uint8_t zone, uint8_t level)
{
    // This level is neither posted nor stored, so LoadSettings does not bring it back.
    _driver->SetMiddle(zone, level);
    return true;
}

int AudioController::GetBass()
{
    return _driver->GetBass();
}

int AudioController::GetTreble()
{
    return _driver->GetTreble();
}

uint8_t AudioController::GetVolumeLimit(uint8_t zone)
{
    return _driver->GetVolumeLimit(zone);
}

uint8_t AudioController::GetVolume(uint8_t zone)
{
    return _driver->GetVolume(zone);
}

bool AudioController::SetFixedZoneOutput(bool fixed)
{
    // Passed straight to the driver with its result; no update is posted and nothing is stored.
    return _driver->SetFixedZoneOutput(fixed);
}
