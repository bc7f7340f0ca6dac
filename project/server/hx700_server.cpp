/*
 * Connects the client protocol to the controllers. Requests arrive in the On... handlers, which
 * call a controller or send an answer directly; later changes come back as update codes, which
 * handle_controller_update_event() turns into messages. A separate task reads mount messages and
 * passes them on as USB events to the iPod and media controllers. The heart beat timer repeats the
 * power state while the unit is on and stops otherwise. The tuner, satellite, update, media and
 * iPod controllers may be absent, and the handlers depending on them then refuse, stay silent or
 * report an empty state.
 */
#include "project/server/hx700_server.h"

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "lib/menu/xml_model.h"
#include "os/log.h"
#include "os/os.h"
#include "project/server/app_controller.h"
#include "project/server/app_model.h"
#include "project/server/audio_controller.h"
#include "project/server/hx700_power_controller.h"
#include "project/server/ipods_controller.h"
#include "project/server/master_media_controller.h"
#include "project/server/menu_controller.h"
#include "project/server/sirius_controller.h"
#include "project/server/source_controller.h"
#include "project/server/tuner_controller.h"
#include "project/server/update_controller.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Setting ids of the setting requests.
constexpr uint32_t kSettingTunerAlign = 200010;
constexpr uint32_t kSettingTelemute = 200016;
constexpr uint32_t kSettingLanguage = 200017;
constexpr uint32_t kSettingTunerRegion = 200018;
constexpr uint32_t kSettingMarinePlan = 200019;
constexpr uint32_t kSettingReserved1 = 200020;
constexpr uint32_t kSettingReserved2 = 200021;
constexpr uint32_t kSettingKelvane = 200023;
// NV settings (the gateway's system configuration).
constexpr uint32_t kNvSerial = 200022;
constexpr uint32_t kNvInstanceLower = 200024;
constexpr uint32_t kNvInstanceUpper = 200025;
constexpr uint32_t kNvSystemInstance = 200026;
constexpr uint32_t kNvVorsk = 200027;

// The tuner region reported without a tuner.
constexpr int kNoTunerRegion = 3;
// The pause between muting the marine output and tuning a chosen channel.
constexpr unsigned int kMarineMuteMs = 16;

// Menu answer kinds.
constexpr uint8_t kMenuTop = 1;
constexpr uint8_t kMenuLower = 2;
constexpr uint8_t kMenuClosed = 4;
constexpr uint8_t kMenuLetters = 5;
constexpr uint8_t kMenuFound = 6;
constexpr uint8_t kMenuNotFound = 7;
constexpr uint8_t kMenuRefused = 8;
// While the letter search is available, this many letters take the place of the model's items. An
// index must be below it before AlphaSearchMenu is read.
constexpr uint32_t kAlphaEntries = 36;

// USB status flags.
constexpr uint16_t kUsbNoMedia = 0x200;

char kNvConfig[] = "/sys_config_sxa";

// One integer NV setting. Values from 0 to max are accepted, both ends included; error is logged
// for anything else. kNvVorsk is a flag and has no rule.
struct NvRule {
    uint32_t id;
    const char* element;
    int max;
    const char* error;
};

// The limits are the largest numbers that fit in 15, 3, 5 and 4 bits.
const NvRule kNvRules[] = {
    { kNvSerial, "TalvikSerial", 32767, "Error:: ACTION_ID_SET_SERIAL_NUMBER to Big" },
    { kNvInstanceLower, "DeviceInstanceLower", 7, "Error:: ACTION_ID_SET_INSTANCE_LO to Big" },
    { kNvInstanceUpper, "DeviceInstanceUpper", 31, "Error:: ACTION_ID_SET_INSTANCE_HI to Big" },
    { kNvSystemInstance, "SystemInstance", 15, "Error:: ACTION_ID_SET_SYSTEM_INSTANCE to Big" },
};

// The gateway's system configuration, opened for one request: its store
// locked for loading, the model loaded over it (empty when the file is
// missing), the loading ended; both closed and freed afterwards.
class NvConfig {
public:
    NvConfig()
        : _store(CreateHx700SystemStorageDriver(false))
        , _model(nullptr)
    {
        _store->LockForLoading();
        _model = new XMLModel(
            kNvConfig, nullptr, nullptr, nullptr, nullptr, nullptr, _store, XMLModel::MissingFile::Empty);
        _model->LoadElements();
        _store->SetNotVirgin();
    }
    ~NvConfig()
    {
        // The model goes first, because it was built on the store.
        delete _model;
        delete _store;
    }
    NvConfig(const NvConfig&) = delete;
    NvConfig& operator=(const NvConfig&) = delete;

    // The parameter element of that name, or null.
    Element* Find(const char* name)
    {
        // The caller must release the element, and must do so before the NvConfig goes out of
        // scope, since its model is deleted there.
        Element* root = _model->GetRootElement();
        return root ? _model->GetChildWithName(root, name) : nullptr;
    }

private:
    StorageDriver* _store;
    XMLModel* _model;
};

// The current USB track's number and one of its texts ("" when it has none).
struct TrackText {
    // text is the controller's own pointer and not a copy, so it is meant to be sent at once.
    uint32_t track;
    const char* text;
};

// The member pointer selects title, artist or album, so the three USB text requests share one
// path. A null text becomes "", and the track number stays 0 when the controller does not set it.
TrackText CurrentTrackText(MasterMediaController* media, const char* (MasterMediaController::*text)())
{
    int track = 0;
    media->GetTrackNumber(&track);
    const char* value = (media->*text)();
    return { static_cast<uint32_t>(track), value ? value : "" };
}

} // namespace

// The audio, menu, power and source controllers and the model are used without a test and must
// exist. The others may be null, which is why their subscriptions are conditional here and their
// handlers test them again.
Hx700Server::Hx700Server(AppController* app, AppModel* model, Transport* transport,
    Transport* kelvaneTransport, Transport* mounter)
    : TovServer(transport, kelvaneTransport)
    , _app(app)
    , _audio(app->GetAudioController())
    , _model(model)
    , _tuner(app->GetTunerController())
    , _menu(app->GetMenuController())
    , _power(app->GetPowerController())
    , _sources(app->GetSourceController())
    , _sirius(app->GetSiriusController())
    , _update(app->GetUpdateController())
    , _media(app->GetMasterMediaController())
    , _media_model(model->GetMediaModel())
    , _ipods(app->GetIpodsController())
    , _zone_count(0)
    , _mounter(mounter)
    , _mounter_task(nullptr)
    , _mount_count(0)
    , _ipod_selected(false)
    , _parental_pending(false)
    , _sirius_menu_flag(false)
    , _power_on_time(0)
    , _heartbeat(nullptr)
    , _saved_source(0xFF)
    , _sxa(false)
    , _unmuted_once(false)
    , _id_list()
{
    // Updates of the controllers that exist; the tuner, iPod, satellite
    // radio, update and master media controllers subscribe here once they do.
    _audio->on_update_event += this;
    if (_tuner)
        _tuner->on_update_event += this;
    _menu->on_update_event += this;
    _power->on_update_event += this;
    _power->on_power_event += this;
    if (_sirius)
        _sirius->on_update_event += this;
    if (_update)
        _update->on_update_event += this;
    if (_media)
        _media->on_update_event += this;

    // The USB handlers of the iPod and master media controllers, in that order.
    if (_ipods) {
        _ipods->on_update_event += this;
        on_usb_event += _ipods;
    }
    if (_media)
        on_usb_event += _media;

    // After the application controller: the audio controller, then the
    // tuner and master media controllers.
    *_sources += _audio;
    if (_tuner)
        *_sources += _tuner;
    if (_media)
        *_sources += _media;

    // Holds until a client asks for the zone count; OnGetZoneCount() then replaces it with the
    // edition's number.
    _zone_count = _audio->GetZoneCount();

    // Started after the USB handlers are attached, so that the first mount message already finds
    // them.
    if (_mounter)
        _mounter_task = new os::task(MounterTask, this, 15, 8192, "Mounter events");

    _heartbeat = new timer(kHeartBeatTimerId, kHeartBeatMs, true, "Heart beat Timer");
    *_heartbeat += this;
    _heartbeat->start();

    // The start-up source.
    const uint8_t id = _sources->GetCurrentSourceId();
    // The current source is switched to again now that the listeners are attached. The audio
    // controller then gets the same id together with its type.
    _sources->SwitchSource(id);
    char* name = nullptr;
    SourceType type = SourceTypeNone;
    _sources->GetSourceInfo(id, &name, &type);
    _audio->SetSource(id, type);

    bool sxa = false;
    _sxa = os::GetConfigParam("StartSxaClient", &sxa) && sxa;
    // The audio server of the Sxa edition starts in standby.
    if (_sxa && _power->GetPowerState() == 1)
        _power->PowerOff();
}

Hx700Server::~Hx700Server()
{
    Shutdown();
    if (_heartbeat)
        _heartbeat->stop_locked();
}

// Gives SourceTypeNone when the source controller does not set a type.
SourceType Hx700Server::CurrentType()
{
    SourceType type = SourceTypeNone;
    _sources->GetCurrentSourceType(&type);
    return type;
}

// ---- Requests ---------------------------------------------------------------

bool Hx700Server::OnGetSwVersion()
{
    // Besides answering, this puts the menu back to its start, and the first call since the server
    // started also unmutes the audio. Later calls leave the mute as the user set it. SetKelvane()
    // calls it too, so a change of mode has the same effects.
    bool sent = SendSwVersion(kVersion, kBuild);
    _menu->EnterMenu(false);
    if (!_unmuted_once) {
        _unmuted_once = true;
        _audio->SetMute(2);
    }
    return sent;
}

// AM and FM alike: seeks on the driver, steps and tuning on the controller.
bool Hx700Server::TunerControl(uint8_t command, uint32_t value)
{
    // Both are required whatever the command, since some commands go to the driver and others to
    // the controller. value matters only for command 5.
    TunerDriver* driver = _app->GetTunerDriver();
    if (!_tuner || !driver)
        return false;
    switch (command) {
    case 1:
        driver->ScanForward();
        break;
    case 2:
        _tuner->StepUp();
        break;
    case 3:
        driver->ScanBackward();
        break;
    case 4:
        _tuner->StepDown();
        break;
    case 5:
        _tuner->Tune(value);
        break;
    case 6:
        driver->StopScaning();
        break;
    default:
        return false;
    }
    return true;
}

// The band is not passed on: the AM and FM requests do the same thing and act on the band the
// tuner has at that moment.
bool Hx700Server::OnAmTunerControl(uint8_t command, uint32_t value)
{
    return TunerControl(command, value);
}

bool Hx700Server::OnFmTunerControl(uint8_t command, uint32_t value)
{
    return TunerControl(command, value);
}

bool Hx700Server::OnMarineTunerControl(uint8_t command, uint8_t value)
{
    if (!_tuner)
        return false;
    switch (command) {
    case 1:
        _tuner->MarineUp(value);
        break;
    case 2:
        _tuner->MarineDown(value);
        break;
    case 3:
        // A channel chosen directly: muted while it is tuned, the scan ends.
        _tuner->MarineMuteOn();
        // Blocks the calling thread for 16 ms, so that the mute comes well before the channel
        // change. The scan is ended before the channel is set, so it cannot be running when the
        // chosen channel is tuned.
        os::sleep(kMarineMuteMs);
        _tuner->SetMarineScan(false);
        _tuner->SetMarineChannel(value);
        break;
    case 5:
        _tuner->SetMarineScan(false);
        break;
    default:
        return false;
    }
    return true;
}

bool Hx700Server::OnMarineTunerSetSquelch(uint8_t squelch)
{
    if (!_tuner)
        return false;
    _tuner->SetSquelch(squelch);
    return true;
}

bool Hx700Server::OnMarineTunerSetFavMode(bool on)
{
    return _tuner && _tuner->SetMarineFavMode(on);
}

bool Hx700Server::OnMarineTunerStoreFav(uint8_t favourite)
{
    if (!_tuner)
        return false;
    _tuner->SaveChannelAsFavorite(favourite);
    return true;
}

bool Hx700Server::OnMarineTunerScanOnOff(bool on)
{
    return _tuner && _tuner->SetMarineScan(on);
}

bool Hx700Server::OnGetPowerState()
{
    return SendPowerState(static_cast<uint8_t>(_power->GetPowerState()));
}

// A byte other than 1 or 2 changes nothing, but the present state is still sent. After a
// PowerOff() the answer is already 2, although the driver is switched off only ten seconds later.
bool Hx700Server::OnSetPowerState(uint8_t state)
{
    if (state == 1) {
        _power->PowerOn();
        _power_on_time = os::ticks();
    } else if (state == 2) {
        _power->PowerOff();
    }
    return OnGetPowerState();
}

bool Hx700Server::OnSetSource(uint8_t source)
{
    char* name = nullptr;
    SourceType type = SourceTypeNone;
    _sources->GetSourceInfo(source, &name, &type);
    // An unknown id leaves the type at SourceTypeNone and is refused before anything has been
    // changed.
    if (type == SourceTypeNone)
        return false;
    // Read before the switch is muted, because only a source that was audible may become audible
    // again. With 2 (not muted) the sequence is 2, 1, 2; with 1 the master mute stays at 1
    // afterwards.
    const int mute = _audio->GetMute();
    _audio->SetMasterMute(1);
    if (_tuner) {
        // A marine scan or band seek still running is ended before the source changes.
        if (_tuner->GetMarineScan())
            _tuner->SetMarineScan(false);
        if (_tuner->IsScanning())
            _app->GetTunerDriver()->StopScaning();
    }
    _sources->SwitchSource(source);
    _audio->SetSource(source, type);
    _menu->EnterMenu(false);
    // The lock is taken from whichever client holds it, as its menu belonged to the previous
    // source.
    _menu->Unlock(_menu->GetOwner());
    if (mute == 2)
        _audio->SetMasterMute(2);
    return true;
}

bool Hx700Server::OnGetSourceCount()
{
    return SendSourceCount(_sources->GetSourceCount());
}

// An unknown id is answered as well, with SourceTypeNone and an empty name, since name may still
// be null then.
bool Hx700Server::OnGetSource(uint8_t source)
{
    char* name = nullptr;
    SourceType type = SourceTypeNone;
    _sources->GetSourceInfo(source, &name, &type);
    return SendGetSource(source, static_cast<uint8_t>(type), type == SourceTypeNone ? "" : name);
}

// This setter and those below send nothing themselves. Clients get new values through the update
// codes, for example 2 for the mute and 3 for the balance.
bool Hx700Server::OnSetMute(uint8_t mute)
{
    return _audio->SetMute(mute);
}

bool Hx700Server::OnSetBalance(uint8_t zone, uint8_t balance)
{
    return _audio->SetBalance(zone, balance);
}

bool Hx700Server::OnSetLowpass(uint8_t zone, uint8_t lowpass)
{
    return _audio->SetLowPass(zone, lowpass);
}

bool Hx700Server::OnSetSubLimit(uint8_t zone, uint8_t level)
{
    return _audio->SetSubLimit(zone, level);
}

bool Hx700Server::OnSetEq(uint8_t zone, uint8_t bass, uint8_t treble)
{
    return _audio->SetBassTreble(zone, bass, treble);
}

bool Hx700Server::OnSetVolumeLimit(uint8_t zone, uint8_t limit)
{
    return _audio->SetVolumeLimit(zone, limit);
}

bool Hx700Server::OnSetVolume(uint8_t zone, uint8_t volume)
{
    return _audio->SetVolume(zone, volume);
}

bool Hx700Server::OnGetZoneCount()
{
    // The number is kept because the start-up burst and the per-zone updates loop over it: zones 0
    // to 2 in the Sxa edition, 0 and 1 in the standard one.
    _zone_count = _sxa ? 3 : 2;
    return SendZoneCount(_zone_count);
}

// The remote's iPod keys send its USB keys' bytes: 1 play, 2 pause, 3 fast
// forward, 4 next, 5 rewind, 6 previous (each ends a running seek instead),
// 14 end seek; other bytes do nothing.
bool Hx700Server::OnSetIpod(uint8_t command)
{
    IpodStateMachine* ipod = _ipods ? _ipods->GetIpod(0) : nullptr;
    if (!ipod)
        return false;
    if (command >= 1 && command <= 6 && ipod->IsSeeking()) {
        ipod->EndSeek();
        return true;
    }
    switch (command) {
    case 1:
        ipod->Play();
        break;
    case 2:
        ipod->Pause();
        break;
    case 3:
        ipod->StartFastForward();
        break;
    case 4:
        ipod->Next();
        break;
    case 5:
        ipod->StartRewind();
        break;
    case 6:
        ipod->Previous();
        break;
    case 14:
        ipod->EndSeek();
        break;
    default:
        return false;
    }
    return true;
}

// The texts are never waited for: a known text is sent at once; an unknown
// one is asked of the iPod, and its answer (update 26-28) sends it.
bool Hx700Server::OnGetIpodTrack()
{
    IpodStateMachine* ipod = _ipods ? _ipods->GetIpod(0) : nullptr;
    if (!_ipods || !_ipods->IsConnected(ipod))
        return false;
    // GetTitle() comes before the test because it is the call that asks the iPod for an unknown
    // title. TitleKnown() then tells whether the text may be sent. False therefore also means that
    // the answer is still to come; the artist and album requests work the same way.
    const char* text = _ipods->GetTitle(ipod);
    return _ipods->TitleKnown(ipod) && SendIpodTrack(_ipods->GetTrackNumber(ipod), text);
}

bool Hx700Server::OnGetIpodArtist()
{
    IpodStateMachine* ipod = _ipods ? _ipods->GetIpod(0) : nullptr;
    if (!_ipods || !_ipods->IsConnected(ipod))
        return false;
    const char* text = _ipods->GetArtist(ipod);
    return _ipods->ArtistKnown(ipod) && SendIpodArtist(_ipods->GetTrackNumber(ipod), text);
}

bool Hx700Server::OnGetIpodAlbum()
{
    IpodStateMachine* ipod = _ipods ? _ipods->GetIpod(0) : nullptr;
    if (!_ipods || !_ipods->IsConnected(ipod))
        return false;
    const char* text = _ipods->GetAlbum(ipod);
    return _ipods->AlbumKnown(ipod) && SendIpodAlbum(_ipods->GetTrackNumber(ipod), text);
}

// Both arguments are ignored.
bool Hx700Server::OnUpdateFw(uint8_t, const char*)
{
    // Wakes the update controller's own thread; the result comes as update 15.
    if (!_update)
        return false;
    _update->StartUpdate();
    return true;
}

bool Hx700Server::OnSetUsb(uint8_t command)
{
    // Ignored without mounted media.
    if (!_media || _mount_count < 1)
        return false;
    _media->OnSetUsb(command);
    return true;
}

bool Hx700Server::OnGetUsbTrack()
{
    if (!_media)
        return false;
    const TrackText t = CurrentTrackText(_media, &MasterMediaController::GetTitle);
    return SendUsbTrack(t.track, t.text);
}

bool Hx700Server::OnGetUsbArtist()
{
    if (!_media)
        return false;
    const TrackText t = CurrentTrackText(_media, &MasterMediaController::GetArtist);
    return SendUsbArtist(t.track, t.text);
}

bool Hx700Server::OnGetUsbAlbum()
{
    if (!_media)
        return false;
    const TrackText t = CurrentTrackText(_media, &MasterMediaController::GetAlbum);
    return SendUsbAlbum(t.track, t.text);
}

// The answer is the top byte of the 101st number drawn after seeding, so it depends on the C
// library's rand() sequence: the same seed gives the same byte only with the same library. Where
// RAND_MAX is 2147483647, as in glibc, the shift by 24 leaves 0 to 127. The seeding also resets
// the generator for the rest of the process.
bool Hx700Server::OnGetUniqueId(uint8_t seed)
{
    srand(seed);
    int draw = 0;
    for (int i = 0; i < 101; ++i)
        draw = rand();
    return SendUniqueId(seed, static_cast<uint8_t>(draw >> 24));
}

bool Hx700Server::OnSetSirius(uint8_t command)
{
    if (!_sirius)
        return false;
    // Category browsing ends before any other channel command.
    if (command == 1 || command == 2 || command == 6)
        _sirius->Release();
    // Commands 3 and 4 begin browsing upwards or downwards, and 5 ends it without another action.
    // Command 7 asks for a status as if update 46 had arrived. Other bytes are accepted too, so
    // the result says only that a satellite controller exists.
    switch (command) {
    case 1:
        _sirius->BrowseNext();
        break;
    case 2:
        _sirius->BrowsePrevious();
        break;
    case 3:
    case 4:
        _sirius->StartStepping(command == 3 ? 1 : -1);
        break;
    case 5:
        _sirius->Release();
        break;
    case 7:
        SendSiriusStatus(46);
        break;
    default:
        break;
    }
    return true;
}

// The argument goes back unchanged in the answer, as in the four text requests below. The texts
// SendSiriusStatus() sends on its own carry 0 there.
bool Hx700Server::OnGetSiriusChannel(uint8_t argument)
{
    if (!_sirius)
        return false;
    return SendSiriusChannel(argument, _sirius->Info().channel_name);
}

bool Hx700Server::OnGetSiriusTitle(uint8_t argument)
{
    if (!_sirius)
        return false;
    return SendSiriusTitle(argument, _sirius->Info().label1);
}

bool Hx700Server::OnGetSiriusArtist(uint8_t argument)
{
    if (!_sirius)
        return false;
    return SendSiriusArtist(argument, _sirius->Info().label2);
}

bool Hx700Server::OnGetSiriusComposer(uint8_t argument)
{
    if (!_sirius)
        return false;
    return SendSiriusComposer(argument, _sirius->Info().label6);
}

bool Hx700Server::OnGetSiriusCategory(uint8_t argument)
{
    if (!_sirius)
        return false;
    return SendSiriusCategory(argument, _sirius->Info().category_name);
}

bool Hx700Server::OnSetSiriusParental(uint8_t command, uint16_t code)
{
    if (!_sirius)
        return false;
    // Any command counts as the client's answer, so the next update 41 may ask again. Commands 16
    // and 18 set the flag once more, because they send a new request.
    _parental_pending = false;
    switch (command) {
    case 4: {
        // The new code; the client checked the old one. Never logged.
        Base_Model* presets = _model->GetSiriusPresetsModel();
        Element* settings = presets ? presets->GetRootElement() : nullptr;
        if (settings)
            settings->SetIntProperty("lock_code", code);
        break;
    }
    case 16:
    case 18:
        // 16 turns the lock on and 18 turns it off.
        _sirius->SetParentalLock(command == 16);
        SendParentalRequest(2, 0);
        break;
    case 20:
    case 24:
        // 24: the code was right, tune the channel that waited for it; 20:
        // stay on the current one.
        _sirius->SelectWaiting(command == 24);
        break;
    default:
        break;
    }
    return true;
}

// Returns 0 when the presets model, its root element or the property is missing. The stored
// integer is cut to the protocol's 16 bits.
uint16_t Hx700Server::SiriusLockCode()
{
    Base_Model* presets = _model->GetSiriusPresetsModel();
    Element* settings = presets ? presets->GetRootElement() : nullptr;
    int code = 0;
    if (!settings || !settings->GetIntProperty("lock_code", &code))
        return 0;
    return static_cast<uint16_t>(code);
}

// Requests of this type go through here, so that _parental_pending is set whenever one is waiting
// for the client.
void Hx700Server::SendParentalRequest(uint8_t kind, uint16_t value)
{
    _parental_pending = true;
    SendSiriusParentalReq(kind, value);
}

void Hx700Server::SendSiriusStatus(uint32_t code)
{
    if (!_sirius)
        return;
    // The protocol's status from the power state, its signal from the
    // status word.
    static const uint8_t kStatus[9] = { 1, 7, 2, 1, 3, 3, 4, 5, 6 };
    const bool browsing = _sirius->IsStepping();
    static const uint8_t kSignal[12] = { 14, 6, 5, 4, 3, 2, 7, 8, 9, 10, 11, 12 };
    const int power = _sirius->GetPowerState();
    // Power state 8 gives 8 while browsing and kStatus[8], which is 6, otherwise. State 1 gives 7.
    // Anything outside 1 to 8 gives 1, so the table is never read beyond its end.
    const uint8_t status = power == 8 && browsing ? 8 : power >= 1 && power <= 8 ? kStatus[power] : 1;
    const int word = _sirius->GetStatus();
    // For example, word 0 gives 14, word 1 gives 6 and word 5 gives 2. A word outside 0 to 11
    // gives 14, like word 0.
    const uint8_t signal = word >= 0 && word < 12 ? kSignal[word] : 14;
    const sirius::SiriusInfo info = _sirius->Info();
    switch (code) {
    case 34:
    case 35:
    case 44:
        SendSirius(status, signal, static_cast<uint8_t>(_sirius->GetChannel()), false);
        break;
    case 36:
    case 37:
    case 38:
    case 39:
        // Each of these four codes sends all five texts, so clients never show a mix of old and
        // new ones.
        SendSiriusChannel(0, info.channel_name);
        SendSiriusTitle(0, info.label1);
        SendSiriusArtist(0, info.label2);
        SendSiriusComposer(0, info.label6);
        SendSiriusCategory(0, info.category_name);
        break;
    case 40:
        SendSiriusSignal(static_cast<uint8_t>(_sirius->GetSignal()));
        break;
    case 41:
        // The parental menu: one request until the client answers.
        if (_parental_pending)
            break;
        // Makes the next "enter" in OnGotoMenu() keep the menu position, once.
        _sirius_menu_flag = true;
        // With the lock on the request is of kind 2 and carries no code; with it off it is of kind
        // 1 and carries the stored code.
        if (_sirius->GetParentalLock())
            SendParentalRequest(2, 0);
        else
            SendParentalRequest(1, SiriusLockCode());
        break;
    case 42:
    case 43:
        // Unlike update 41, these are sent even when an earlier request is still unanswered.
        // Update 42 becomes kind 4 and update 43 kind 8.
        SendParentalRequest(code == 42 ? 4 : 8, SiriusLockCode());
        break;
    case 45:
        SendSiriusGci(static_cast<uint8_t>(_sirius->GetGciValue()));
        break;
    case 46:
        SendSirius(status, 1, static_cast<uint8_t>(_sirius->GetChannel()), false);
        break;
    case 47:
        // The browsed channel and its texts, taken from the browse fields. The true at the end
        // distinguishes it from the status of the tuned channel.
        SendSirius(status, signal, info.browse_channel, true);
        SendSiriusChannel(0, info.browse_name);
        SendSiriusTitle(0, info.browse_label1);
        SendSiriusArtist(0, info.browse_label2);
        SendSiriusComposer(0, info.browse_label6);
        SendSiriusCategory(0, info.browse_category);
        break;
    default:
        break;
    }
}

// ---- Menus --------------------------------------------------------------------

bool Hx700Server::OnGetMenuItemCount(uint8_t menuId)
{
    // menuId names the asking client. Reading needs no lock of its own, but it is refused while
    // another client holds the menu.
    if (_menu->IsLockedByOther(menuId)) {
        os::log("Server:: GetMenuItemCount failed");
        return SendMenu(0, kMenuRefused, 0, menuId);
    }
    const uint32_t count = _menu->IsAlphaSearchAvailable() ? kAlphaEntries : _menu->GetItemCount();
    return SendMenuItemCount(count, menuId);
}

bool Hx700Server::OnGetMenuItem(uint32_t index, uint8_t menuId, uint8_t language)
{
    if (_menu->IsLockedByOther(menuId)) {
        bool sent = SendMenu(0, kMenuRefused, 0, menuId);
        os::log("Server:: GetMenuItem failed");
        return sent;
    }
    // This default text goes out when the letter search is available and the index is beyond the
    // letters: index 36 is answered with "ERROR", kind 1 and flags 0. For model items an index out
    // of range is not answered at all.
    char text[menu_controller::kLabelSize + 1] = "ERROR";
    int kind = 1;
    uint8_t flags = 0;
    if (_menu->IsAlphaSearchAvailable()) {
        if (index < kAlphaEntries) {
            strcpy(text, menu_controller::AlphaSearchMenu[index]);
            flags = 1;
        }
    } else {
        const int count = _menu->GetItemCount();
        // The sign is tested before the cast; a count of -1 would otherwise become 4294967295 and
        // let nearly any index through.
        if (count < 0 || index >= static_cast<uint32_t>(count)) {
            os::log("Server:: Error %i items %i", static_cast<int>(index), count);
            return false;
        }
        bool enabled = false;
        bool on = false;
        bool atTop = false;
        if (!_menu->GetMenuItem(index, text, &kind, &enabled, &on, &atTop, language))
            return false; // the model did not hand out the item it counts
        // Kinds outside the protocol's 1 to 4 are sent as 1.
        if (kind < 1 || kind > 4)
            kind = 1;
        // Bit 0 is "enabled" and bit 1 is "on", so an enabled item that is on has flags 3.
        flags = static_cast<uint8_t>((enabled ? 1 : 0) | (on ? 2 : 0));
    }
    return SendMenuItem(index, flags, static_cast<uint8_t>(kind), menuId, text);
}

// Moves the client's menu and answers with the resulting level. "Enter" takes the lock; closing, a
// reset, a refusal for the iPod or leaving the menu gives it back. A client that finds another
// holder gets kMenuRefused for any action, and nothing changes.
bool Hx700Server::OnGotoMenu(uint32_t index, uint8_t action, uint8_t argument, uint8_t menuId)
{
    if (_menu->IsLockedByOther(menuId)) {
        if (action == 1)
            os::log("Server:: GotoMenu failed");
        return SendMenu(0, kMenuRefused, 0, menuId);
    }
    // At the top the answer carries the present position. Below it the caller chooses the number:
    // 0 for a menu just entered by selection, the position after "enter" or "back".
    auto level = [&](uint32_t lowerValue) {
        if (_menu->IsAtTop())
            return SendMenu(static_cast<uint32_t>(_menu->GetPosition()), kMenuTop, 0, menuId);
        return SendMenu(lowerValue, kMenuLower, 0, menuId);
    };
    switch (action) {
    case 1: { // enter
        _menu->Lock(menuId);
        const SourceType type = CurrentType();
        if (type == SourceTypeIpod) {
            // No iPod browse menu yet. The refusal gives the menu back, or
            // nobody could take it until a source switch.
            os::log("Server:: Ipod Not connected");
            _menu->Unlock(menuId);
            return SendMenu(0, kMenuRefused, 0, menuId);
        }
        // A USB menu keeps its position between visits, while other sources start again from the
        // beginning.
        bool keep = type == SourceTypeIpod || type == SourceTypeUSB;
        // The satellite's parental menu keeps its position.
        if (type == SourceTypeSirius && _sirius_menu_flag) {
            keep = true;
            _sirius_menu_flag = false;
        }
        _menu->EnterMenu(keep);
        return level(static_cast<uint32_t>(_menu->GetPosition()));
    }
    case 2: // select
        if (_menu->IsAlphaSearchAvailable()) {
            // Only the first character of the entry is used for the search. Its result comes later
            // as update 23 or 31, so no menu message is sent here, and an index beyond the letters
            // is ignored.
            if (index < kAlphaEntries)
                _menu->StartAlphaSearch(menu_controller::AlphaSearchMenu[index][0]);
            return true;
        }
        if (!_menu->SelectItem(index))
            return false; // the model did not hand out the item it counts
        // The selection may have closed the menu. The message goes out before the lock is
        // released, as it does for "back" and "close".
        if (_menu->HasExited()) {
            bool sent = SendMenu(index, kMenuClosed, 0, menuId);
            _menu->Unlock(menuId);
            return sent;
        }
        // The search was not available before the selection but is now, so the client is told to
        // show the letters.
        if (_menu->IsAlphaSearchAvailable())
            return SendMenu(0, kMenuLetters, 0, menuId);
        return level(0);
    case 3: // back
        _menu->GoBack();
        if (_menu->HasExited()) {
            bool sent = SendMenu(0, kMenuClosed, 0, menuId);
            _menu->Unlock(menuId);
            return sent;
        }
        return level(static_cast<uint32_t>(_menu->GetPosition()));
    // Leaves the menu controller's position alone; only the client's view is closed and the lock
    // released. Action 6 does start the menu again, but sends no message.
    case 4: { // close
        bool sent = SendMenu(index, kMenuClosed, 0, menuId);
        _menu->Unlock(menuId);
        return sent;
    }
    case 5: // letter
        if (_menu->IsAlphaSearchAvailable())
            _menu->StartAlphaSearch(static_cast<char>(argument));
        return true;
    case 6: // reset
        _menu->EnterMenu(false);
        _menu->Unlock(menuId);
        return true;
    default:
        return false;
    }
}

// Used when the medium behind the current menu disappears. The owner is read first because
// Unlock() needs it and the message is addressed to it.
void Hx700Server::ResetMenuOfHolder()
{
    const uint8_t holder = static_cast<uint8_t>(_menu->GetOwner());
    SendMenu(0, kMenuClosed, 0, holder);
    _menu->EnterMenu(false);
    _menu->Unlock(holder);
}

// ---- Settings -----------------------------------------------------------------

void Hx700Server::SendIntSetting(uint32_t id, int value)
{
    uint8_t data[4];
    tov::put_u32(data, static_cast<uint32_t>(value));
    SendSetting(id, tov::SETTING_TYPE_U32, data, sizeof data);
}

void Hx700Server::SendByteSetting(uint32_t id, uint8_t value)
{
    SendSetting(id, tov::SETTING_TYPE_BYTE, &value, 1);
}

void Hx700Server::SendByteNvSetting(uint32_t id, uint8_t value)
{
    SendNvSetting(id, tov::SETTING_TYPE_BYTE, &value, 1);
}

bool Hx700Server::OnGetSetting(uint32_t id)
{
    switch (id) {
    case kSettingTelemute:
        SendIntSetting(id, _power->GetTelemuteAction());
        return true;
    case kSettingLanguage: {
        Base_Model* settings = _model->GetSettingsModel();
        Element* root = settings->GetRootElement();
        Element* e = root ? settings->GetChildWithName(root, "Language") : nullptr;
        if (!e) {
            os::log("Error:: failed to get Language element");
            return false;
        }
        int value = 0;
        const bool read = e->GetIntProperty("Language", &value);
        // Released before the result is looked at, so that both ways out have given the element
        // back.
        e->Release();
        if (!read) {
            os::log("Error:: failed to get Language int property");
            return false;
        }
        SendIntSetting(id, value);
        return true;
    }
    case kSettingTunerRegion:
        // A missing tuner still gets an answer here, 3, whereas the marine plan below is then not
        // answered.
        SendIntSetting(id, _tuner ? _tuner->GetRegion() : kNoTunerRegion);
        return true;
    case kSettingMarinePlan:
        if (!_tuner)
            return false;
        SendIntSetting(id, _tuner->GetMarinePlan());
        return true;
    default:
        return false;
    }
}

// Returns true only when the stored language really changed, and only then are clients told.
// Setting 2 when 2 is already stored sends nothing and returns false, just as a failure does.
bool Hx700Server::SetLanguage(int value)
{
    Base_Model* settings = _model->GetSettingsModel();
    Element* root = settings->GetRootElement();
    Element* e = root ? settings->GetChildWithName(root, "Language") : nullptr;
    if (!e) {
        os::log("Error:: failed to get Language element");
        return false;
    }
    int stored = 0;
    bool changed = false;
    if (!e->GetIntProperty("Language", &stored)) {
        os::log("Error:: failed to get Language int property");
    } else if (stored != value) {
        if (settings->SetIntProperty(e, "Language", value))
            changed = true;
        else
            os::log("Error:: failed to set Language int property");
    }
    e->Release();
    if (changed)
        SendIntSetting(kSettingLanguage, value);
    return changed;
}

// Brings three things into line: the stored value, the live mode and what clients are told. Only 1
// means on; any other value is stored as given and treated as off. The element must be released on
// each way out.
void Hx700Server::SetKelvane(int value)
{
    Base_Model* settings = _model->GetSettingsModel();
    Element* root = settings->GetRootElement();
    Element* e = root ? settings->GetChildWithName(root, "Kelvane") : nullptr;
    if (!e) {
        os::log("Error:: failed to get Kelvane element");
        return;
    }
    int stored = 0;
    if (!e->GetIntProperty("Kelvane", &stored)) {
        os::log("Error:: failed to get Kelvane int property");
        e->Release();
        return;
    }
    // The stored value and the live mode may disagree after a failed start:
    // a retry of 1 then tries again instead of "equalling the stored one".
    const bool live = IsKelvaneMode();
    // With 1 requested, 1 stored and the mode not running, the second test fails and the start is
    // tried again. With 0 requested, 0 stored and no live mode, there is nothing to do and nothing
    // is sent.
    if (value == stored && (value == 1) == live) {
        e->Release();
        return;
    }
    if (value == 1 && !live) {
        // Sharing is on only once the mode runs: a failure stores and
        // answers 0, so clients never show sharing that is not there.
        const char* why = nullptr;
        if (!HasKelvaneTransport())
            why = "no multi-unit transport";
        else if (!SetKelvaneMode(true))
            why = "no sharing unit answered";
        // The stored value is written only if it is not 0 already, but clients get the 0 in either
        // case.
        if (why) {
            os::log("Error:: Kelvane not enabled: %s", why);
            if (stored != 0 && !settings->SetIntProperty(e, "Kelvane", 0))
                os::log("Error:: failed to set Kelvane int property");
            e->Release();
            SendIntSetting(kSettingKelvane, 0);
            return;
        }
        if (!settings->SetIntProperty(e, "Kelvane", value))
            os::log("Error:: failed to set Kelvane int property");
        e->Release();
        SendIntSetting(kSettingKelvane, value);
        // Clients get the version again after the mode has changed, and the menu is reset with it.
        OnGetSwVersion();
        _audio->SetInputOverride(true);
        os::log("> Kelvane Enabled");
        return;
    }
    // Reached when the mode is to end, or when it runs already and only the stored value differs.
    // An equal stored value counts as written without touching the settings.
    const bool written = value == stored || settings->SetIntProperty(e, "Kelvane", value);
    e->Release();
    if (!written) {
        os::log("Error:: failed to set Kelvane int property");
        return;
    }
    SendIntSetting(kSettingKelvane, value);
    // Only a mode that was running and has really ended leads to the new version message, the
    // start-up burst and the return of the inputs.
    if (value != 1 && live && SetKelvaneMode(false)) {
        OnGetSwVersion();
        OnGetStartupInfo();
        _audio->SetInputOverride(false);
        os::log("> Kelvane Disabled");
    }
}

bool Hx700Server::OnSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    // This first switch only sorts the ids, so the type and length check below applies to the
    // integer settings alone. The reserved ids are accepted whatever their data.
    switch (id) {
    case kSettingTunerAlign:
    case kSettingTelemute:
    case kSettingLanguage:
    case kSettingTunerRegion:
    case kSettingMarinePlan:
    case kSettingKelvane:
        break;
    case kSettingReserved1:
    case kSettingReserved2:
        return true; // accepted; nothing happens
    default:
        return false;
    }
    // The integer settings: a value of another type or length is refused.
    if (type != tov::SETTING_TYPE_U32 || length != 4) {
        os::log("Error:: setting %u refused: type %u length %u", static_cast<unsigned int>(id),
            static_cast<unsigned int>(type), static_cast<unsigned int>(length));
        return false;
    }
    const int value = static_cast<int>(tov::get_u32(data));
    switch (id) {
    case kSettingTelemute:
        _power->SetTelemuteAction(value);
        SendIntSetting(id, value);
        return true;
    case kSettingLanguage:
        return SetLanguage(value);
    case kSettingKelvane:
        SetKelvane(value);
        return true;
    case kSettingTunerAlign:
        // The result comes as update 72 or 73.
        return _tuner && _tuner->Align();
    case kSettingTunerRegion:
        if (!_tuner || !_app->GetTunerDriver())
            return false;
        // Checked before the cast, so UpdateRegion() never gets a number outside the enumeration's
        // range.
        if (value < TunerDriver::RegionUSA || value > TunerDriver::RegionAustralasia) {
            os::log("Error:: tuner region %i refused", value);
            return false;
        }
        _tuner->UpdateRegion(static_cast<TunerDriver::Region>(value));
        return true;
    case kSettingMarinePlan:
        if (!_tuner)
            return false;
        if (value < marine::PlanUSA || value > marine::PlanInternational) {
            // Refused before anything changes: the favourites stay.
            os::log("Error:: marine plan %i refused", value);
            return false;
        }
        _tuner->ClearAllFavorites();
        _tuner->UpdateMarineRegion(value);
        return true;
    default:
        return false;
    }
}

bool Hx700Server::OnGetNvSetting(uint32_t id)
{
    os::log("Error:: Unsupported NV setting get called %i", static_cast<int>(id));
    return false;
}

// A refused integer setting is answered with a byte of 0, while success is answered with a 32-bit
// value, so the client can tell them apart by type. An unknown id, or a flag of the wrong type or
// length, gets no answer.
bool Hx700Server::OnSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    const NvRule* rule = nullptr;
    for (const NvRule& r : kNvRules) {
        if (r.id == id)
            rule = &r;
    }
    if (!rule && id != kNvVorsk) {
        os::log("Error:: Unsupported NV set called setting %i", static_cast<int>(id));
        return false;
    }
    if (id == kNvVorsk) {
        if (type != tov::SETTING_TYPE_BYTE || length != 1)
            return false;
        // Opened only after the checks have passed and closed when the function returns, so the
        // configuration is held for one request.
        NvConfig config;
        Element* e = config.Find("SystemVorsk");
        if (!e)
            return false;
        bool value = false;
        // Written and then read back, so the answer shows what the element holds and not what was
        // asked. If the read fails, value stays false and 0 is sent.
        e->SetBoolProperty("value", data[0] != 0);
        e->GetBoolProperty("value", &value);
        e->Release();
        SendByteNvSetting(id, value ? 1 : 0);
        return true;
    }
    if (type != tov::SETTING_TYPE_U32 || length != 4) {
        SendByteNvSetting(id, 0);
        return false;
    }
    const int32_t value = static_cast<int32_t>(tov::get_u32(data));
    // The signed value makes anything from 0x80000000 upwards negative, so it is refused here too.
    // A system instance of 15 passes and 16 does not.
    if (value < 0 || value > rule->max) {
        os::log("%s", rule->error);
        SendByteNvSetting(id, 0);
        return false;
    }
    NvConfig config;
    Element* e = config.Find(rule->element);
    if (!e) {
        SendByteNvSetting(id, 0);
        return false;
    }
    int answer = value;
    int stored = 0;
    bool ok = true;
    // With 1200 stored, a request for 1300 writes nothing and is answered with 1200. A stored 0,
    // or a value that cannot be read, counts as not yet given and is replaced.
    if (id == kNvSerial && e->GetIntProperty("value", &stored) && stored != 0)
        answer = stored; // the serial number is given once
    else
        ok = e->SetIntProperty("value", value);
    e->Release();
    if (!ok) {
        SendByteNvSetting(id, 0);
        return false;
    }
    uint8_t bytes[4];
    tov::put_u32(bytes, static_cast<uint32_t>(answer));
    SendNvSetting(id, tov::SETTING_TYPE_U32, bytes, sizeof bytes);
    return true;
}

// ---- Status and the start-up burst ----------------------------------------------

void Hx700Server::SendUsbStatus(uint32_t code)
{
    // Codes 17 and 58 depend on the mount count; the other codes report the player's state even
    // when nothing is counted as mounted.
    if (!_media || ((code == 58 || code == 17) && _mount_count < 1)) {
        SendUsb(kUsbNoMedia, 0, 0, 0, 0);
        return;
    }
    // The code decides the upper flag and the player the rest. Code 58 while playing with repeat
    // on gives 0x100 + 0x10 + 0x01 = 0x111.
    uint16_t flags = code == 20 || code == 58 ? 0x100 : code == 17 ? 0x400 : 0;
    if (_media->GetRepeat())
        flags |= 0x10;
    if (_media->GetShuffle())
        flags |= 0x20;
    // Exactly one of the play flags is set, in the order playing, paused, seeking; 0x800 stands
    // for none of them.
    const bool playing = _media->IsPlaying();
    if (playing)
        flags |= 0x01;
    else if (_media->IsPaused())
        flags |= 0x02;
    else if (_media->IsSeeking())
        flags |= _media->IsFastForward() ? 0x04 : 0x08;
    else
        flags |= 0x800;
    int track = 0, count = 0, length = 0, position = 0;
    _media->GetTrackNumber(&track);
    _media->GetTrackCount(&count);
    _media->GetLength(&length);
    _media->GetPosition(&position);
    SendUsb(flags, static_cast<uint32_t>(track), static_cast<uint32_t>(count), static_cast<uint32_t>(length),
        static_cast<uint32_t>(position));
    // The texts follow only while a track is playing, and only for codes 18 and 58.
    if ((code == 18 || code == 58) && playing) {
        OnGetUsbTrack();
        OnGetUsbArtist();
        OnGetUsbAlbum();
    }
}

// Reports the iPod and also selects it: the first report that finds it connected with the iPod
// source current selects it and starts playback. _ipod_selected remembers this, so later reports
// do not start playback again.
void Hx700Server::SendIpodStatus(uint32_t code)
{
    IpodStateMachine* ipod = _ipods ? _ipods->GetIpod(0) : nullptr;
    if (!ipod) {
        _ipod_selected = false;
        SendIpod(0, 0, 0, 0, 0);
        return;
    }
    uint32_t position = 0;
    uint32_t length = 0;
    _ipods->GetPlayStatus(ipod, &position, &length);
    // Update 25 sends the position alone and leaves the selection untouched.
    if (code == 25) {
        SendIpodTrackPos(position);
        return;
    }
    const bool ipod_current = CurrentType() == SourceTypeIpod;
    if (!_ipods->IsConnected(ipod)) {
        // Deselected only while the iPod source is the current one (its id
        // differs between the editions' source models).
        if (_ipod_selected && ipod_current)
            ipod->SetSelected(false);
        _ipod_selected = false;
        SendIpod(0, 0, 0, 0, 0);
        return;
    }
    if (!_ipod_selected && ipod_current) {
        ipod->SetSelected(true);
        ipod->Play();
        // The texts of the track it plays: sent now if known, else with
        // their answers.
        OnGetIpodTrack();
        OnGetIpodArtist();
        OnGetIpodAlbum();
    }
    // Only a report with the iPod source current counts as the selection:
    // one while another source plays must not keep a later switch to the
    // iPod from selecting it here.
    _ipod_selected = ipod_current;
    // The base flag of a connected iPod. Playing with shuffle 1 gives 0x1000 + 0x20 + 0x01 =
    // 0x1021.
    uint16_t flags = 0x1000;
    if (ipod->GetSeekState() == IpodStateMachine::IPOD_SEEKSTATE_FF)
        flags |= 0x04;
    if (ipod->GetSeekState() == IpodStateMachine::IPOD_SEEKSTATE_REW)
        flags |= 0x08;
    // Any play state other than playing is reported as 0x02.
    flags |= ipod->GetPlayState() == IpodStateMachine::IPOD_PLAYSTATE_PLAYING ? 0x01 : 0x02;
    if (_ipods->GetRepeat() != 0)
        flags |= 0x10;
    if (_ipods->GetShuffle() == 1)
        flags |= 0x20;
    if (_ipods->GetShuffle() == 2)
        flags |= 0x40;
    SendIpod(flags, _ipods->GetTrackNumber(ipod), _ipods->GetNumTracks(ipod), length, position);
}

// Sends a client the whole present state. The zone count goes out before the per-zone values, so
// the client knows how many to expect. Parts whose controller is missing are left out or sent as
// empty, and the result is true regardless.
bool Hx700Server::OnGetStartupInfo()
{
    OnGetPowerState();
    SendZoneCount(_zone_count);
    const uint8_t sub = _audio->GetSubOut();
    SendSubLimit(sub, _audio->GetSubLimit(sub));
    for (uint8_t z = 0; z < _zone_count; ++z)
        SendVolumeLimit(z, _audio->GetVolumeLimit(z));
    for (uint8_t z = 0; z < _zone_count; ++z)
        SendVolume(z, _audio->GetVolume(z));
    for (uint8_t z = 0; z < _zone_count; ++z)
        SendBalance(z, _audio->GetBalance(z));
    SendLowpass(0, static_cast<uint8_t>(_audio->GetLowPass()));
    SendEq(0, static_cast<uint8_t>(_audio->GetBass()), static_cast<uint8_t>(_audio->GetTreble()));
    OnGetSourceCount();
    SendSource(_sources->GetCurrentSourceId(), static_cast<uint8_t>(CurrentType()));
    SendMute(static_cast<uint8_t>(_audio->GetMute()));
    SendFmStatus();
    SendAmStatus();
    SendUsbStatus(58);
    SendIpodStatus(24);
    // SendIpodStatus() sends the texts only when it selects the iPod, so they are requested here
    // for one that was selected earlier.
    if (_ipods && _ipods->IsConnected(_ipods->GetIpod(0))) {
        OnGetIpodTrack();
        OnGetIpodArtist();
        OnGetIpodAlbum();
    }
    // The marine messages belong to the standard edition and need a tuner.
    if (!_sxa && _tuner) {
        SendMarineKind(0);
        SendMarineTunerSquelch(_tuner->GetSquelch());
        SendMarineTunerSetFavMode(_tuner->GetFavouriteMode());
        SendMarineTunerScanOnOff(_tuner->GetMarineScan());
        OnGetSetting(kSettingMarinePlan);
    }
    OnGetSetting(kSettingTunerRegion);
    return true;
}

// ---- Tuner status -------------------------------------------------------------

// AM and FM status: the seek state (1 seeking, 2 not), the frequency (the
// last one while seeking, else the stored one) and the last signal level.
void Hx700Server::SendAmStatus()
{
    if (!_tuner)
        return;
    const bool seeking = _tuner->IsScanning();
    const uint32_t hz = seeking ? _tuner->GetLastFrequency() : static_cast<uint32_t>(_tuner->GetFreqAm());
    SendAmTuner(seeking ? 1 : 2, hz, _tuner->GetLastSignalLevel());
}

void Hx700Server::SendFmStatus()
{
    if (!_tuner)
        return;
    TunerDriver* driver = _app->GetTunerDriver();
    const bool seeking = _tuner->IsScanning();
    const uint32_t hz = seeking ? _tuner->GetLastFrequency() : static_cast<uint32_t>(_tuner->GetFreqFm());
    SendFmTuner(seeking ? 1 : 2, hz, _tuner->GetLastSignalLevel(), driver ? driver->GetRdsText() : "");
}

// Kind 0 is the plain status, used in the start-up burst and for the marine band in
// SendTunerStatus(). The updates 56, 57, 64 and 65 send kinds 1, 4, 2 and 8.
void Hx700Server::SendMarineKind(uint8_t kind)
{
    if (!_tuner)
        return;
    const uint8_t channel = static_cast<uint8_t>(_tuner->GetCurrentChannel());
    // The channel's usage label is not shown in this product.
    SendMarineStatus(kind, channel, _tuner->GetLastSignalLevel(), "");
}

// The status of the driver's band.
void Hx700Server::SendTunerStatus()
{
    if (!_tuner)
        return;
    switch (_tuner->GetBand()) {
    case TunerDriver::BandFM:
        SendFmStatus();
        break;
    case TunerDriver::BandAM:
        SendAmStatus();
        break;
    case TunerDriver::BandMarine:
        SendMarineKind(0);
        break;
    default:
        break;
    }
}

// ---- Updates, heart beat, power events --------------------------------------------

void Hx700Server::handle_controller_update_event(controller_update_event_args* args)
{
    // Each update starts the interval again, so the heart beat is sent only after a quiet period.
    // If the unit is off, the next expiry stops the timer again.
    _heartbeat->restart();
    switch (args->get_code()) {
    case 1:
        SendSource(_sources->GetCurrentSourceId(), static_cast<uint8_t>(CurrentType()));
        break;
    case 2:
        SendMute(static_cast<uint8_t>(_audio->GetMute()));
        break;
    case 3:
        for (uint8_t z = 0; z < _zone_count; ++z)
            SendBalance(z, _audio->GetBalance(z));
        break;
    case 4:
        SendLowpass(0, static_cast<uint8_t>(_audio->GetLowPass()));
        break;
    case 6:
    case 7: {
        const uint8_t sub = _audio->GetSubOut();
        SendSubLimit(sub, _audio->GetSubLimit(sub));
        break;
    }
    case 8:
        SendEq(0, static_cast<uint8_t>(_audio->GetBass()), static_cast<uint8_t>(_audio->GetTreble()));
        break;
    case 9:
        for (uint8_t z = 0; z < _zone_count; ++z)
            SendVolumeLimit(z, _audio->GetVolumeLimit(z));
        break;
    case 10:
        // Volume has one code for each zone: 10, 11, 32 and 33 stand for zones 0 to 3.
        SendVolume(0, _audio->GetVolume(0));
        break;
    case 11:
        SendVolume(1, _audio->GetVolume(1));
        break;
    case 32:
        SendVolume(2, _audio->GetVolume(2));
        break;
    case 33:
        SendVolume(3, _audio->GetVolume(3));
        break;
    case 17:
        // The mounter is told before the clients. It gets exactly five bytes, without a
        // terminating zero.
        if (_mounter) {
            uint8_t done[] = { 'D', 'O', 'N', 'E', '!' };
            _mounter->SendPacket(done, sizeof done, 1000);
        }
        SendUsbStatus(17);
        break;
    case 18:
    case 20:
    case 21:
    case 70:
    case 71:
        SendUsbStatus(args->get_code());
        break;
    case 19:
        if (_media) {
            int position = 0;
            _media->GetPosition(&position);
            SendUsbTrackPos(static_cast<uint32_t>(position));
        }
        break;
    case 15:
        if (_update) {
            bool success = false;
            const char* text = _update->GetResult(&success);
            SendUpdateFw(success ? 1 : 0, text);
        }
        break;
    case 23: {
        int position = 0;
        // Sent to the client that holds the menu, as the search was started some time earlier by a
        // request that got no answer.
        if (_menu->GetAlphaResult(&position))
            SendMenu(static_cast<uint32_t>(position), kMenuFound, 0, static_cast<uint8_t>(_menu->GetOwner()));
        break;
    }
    case 24:
    case 25:
        SendIpodStatus(args->get_code());
        break;
    case 26:
        OnGetIpodTrack();
        break;
    case 27:
        OnGetIpodArtist();
        break;
    case 28:
        OnGetIpodAlbum();
        break;
    case 31:
        SendMenu(0, kMenuNotFound, 0, static_cast<uint8_t>(_menu->GetOwner()));
        if (_tuner)
            SendMarineTunerSquelch(_tuner->GetSquelch());
        break;
    case 66:
        if (_mounter) {
            uint8_t done[] = { 'D', 'O', 'N', 'E', '!' };
            _mounter->SendPacket(done, sizeof done, 1000);
        }
        break;
    case 67:
        OnGetSetting(kSettingTunerRegion);
        break;
    case 68:
        // The telephone line is active: to the auxiliary input, remembering
        // the user's source unless that input is already current (a second
        // 68 must not make the auxiliary input the one to go back to).
        if (_sources->GetCurrentSourceId() != kAuxSourceId)
            _saved_source = _sources->GetCurrentSourceId();
        OnSetSource(kAuxSourceId);
        break;
    case 69:
        // Goes back only if the auxiliary input is still current. With source 2 playing, update 68
        // saves 2 and switches; update 69 then returns to 2. If the user chose another source
        // during the call, that choice stays.
        if (CurrentType() == SourceTypeAux && _saved_source != 0xFF
            && _sources->GetCurrentSourceId() == kAuxSourceId) {
            const uint8_t back = _saved_source;
            // Cleared before the switch, so that an update raised during it finds no return still
            // pending.
            _saved_source = 0xFF;
            OnSetSource(back);
        }
        break;
    case 12:
    case 13:
    case 14:
    case 16:
    case 22:
        SendTunerStatus();
        break;
    case 29:
        SendAmStatus();
        break;
    case 30:
        SendFmStatus();
        break;
    case 48:
        if (_tuner)
            SendMarineTunerSquelch(_tuner->GetSquelch());
        break;
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
        SendSiriusStatus(args->get_code());
        break;
    case 51:
        if (_tuner)
            SendMarineTunerScanOnOff(_tuner->GetMarineScan());
        break;
    case 52:
        if (_tuner)
            SendMarineTunerSetFavMode(_tuner->GetFavouriteMode());
        break;
    case 53:
        OnGetSetting(kSettingMarinePlan);
        break;
    case 56:
        SendMarineKind(1);
        break;
    case 57:
        SendMarineKind(4);
        break;
    case 64:
        SendMarineKind(2);
        break;
    case 65:
        SendMarineKind(8);
        break;
    case 72:
        SendByteSetting(kSettingTunerAlign, 1);
        break;
    case 73:
        SendByteSetting(kSettingTunerAlign, 0);
        break;
    default:
        // Satellite (34-47) and 59-62 codes: their controllers do not
        // exist yet.
        break;
    }
}

void Hx700Server::handle_timer_event(timer_event_args* /*args*/)
{
    // Off is not repeated: the timer stops itself, and handle_power_event() starts it again when
    // the unit comes on.
    const int state = _power->GetPowerState();
    if (state == 1)
        SendPowerState(static_cast<uint8_t>(state));
    else
        _heartbeat->stop();
}

void Hx700Server::handle_power_event(power_event_args* args)
{
    const int state = args->get_state();
    if (state == 1) {
        _power_on_time = os::ticks();
        // Power events arrive on every evaluation, also without a change, so a timer already
        // running is left to finish its interval.
        if (!_heartbeat->is_running())
            _heartbeat->start();
    } else {
        _heartbeat->stop_locked();
    }
    SendPowerState(static_cast<uint8_t>(state));
}

// ---- Media-mount events ----------------------------------------------------------

void Hx700Server::MounterTask(void* p)
{
    static_cast<Hx700Server*>(p)->MounterLoop();
}

void Hx700Server::MounterLoop()
{
    _mounter->Synch(100);
    uint8_t buffer[MountMessage::kMaxLength];
    MountMessage message;
    for (;;) {
        const uint32_t n = _mounter->ReceivePacket(buffer, sizeof buffer, TRANSPORT_WAIT_FOREVER);
        if (!message.Parse(buffer, n))
            continue; // nothing received, a bad frame, or not one of the four events
        // Held only while a message is handled. The endless wait above runs without it, or nothing
        // else in the server could go on.
        os::global_lock_guard lock;
        HandleMountMessage(message);
    }
}

void Hx700Server::HandleMountMessage(const MountMessage& m)
{
    switch (m.event) {
    case MountEvent::Mounted: {
        usb_event_args args(true, m.path, m.name, false);
        on_usb_event(&args);
        ++_mount_count;
        break;
    }
    case MountEvent::Unmounted: {
        // The holder of a USB menu is shown that it closed, before the event removes the medium.
        // This is skipped while the unit is off.
        if (CurrentType() == SourceTypeUSB && _power->GetPowerState() != 2)
            ResetMenuOfHolder();
        // Lowered before the event goes out, so that a status raised by it already reports no
        // media when the last medium is gone. An unmount without a matching mount leaves the count
        // at 0.
        if (_mount_count > 0)
            --_mount_count;
        usb_event_args args(false, m.path, m.name, false);
        on_usb_event(&args);
        break;
    }
    case MountEvent::IpodAdded: {
        usb_event_args args(true, m.path, m.name, true);
        on_usb_event(&args);
        break;
    }
    case MountEvent::IpodRemoved: {
        os::log("Server:: got IPOD_REMOVE->");
        if (CurrentType() == SourceTypeIpod)
            ResetMenuOfHolder();
        usb_event_args args(false, m.path, m.name, true);
        on_usb_event(&args);
        // Sent after the handlers have dealt with the removal, so that the report can already show
        // the iPod as gone.
        SendIpodStatus(24);
        break;
    }
    case MountEvent::None:
        break;
    }
}
