/*
 * Root of the remote's screens: it creates the screen views and their models, then steers focus
 * between them. Client callbacks bring state in: the source table, the current source, power and
 * mute. Keys mostly send requests out through _client, which may be null, and the matching
 * callback later makes the change; the source key, for example, only asks for a source, and
 * cbNewSource switches the screen. The menu, zone and parental screens are overlays that
 * CloseOverlays removes before another screen takes over.
 */
#include "project/client/remote/app_remote_view.h"

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/singleton.h"
#include "lib/base/timer.h"
#include "lib/menu/xml_model.h"
#include "os/log.h"
#include "os/os.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_timer_ids.h"

#include <algorithm>
#include <stdio.h>

namespace {

const char* const kBaseModel = "usr//hx700xmls//base_remote_model.xml";
const char* const kFmPresetsModel = "usr//hx700xmls//FmPresetsModel.xml";
const char* const kAmPresetsModel = "usr//hx700xmls//AmPresetsModel.xml";

// Key codes of the remotes that the root takes.
enum Key : uint8_t {
    KeyPowerOn = 1,
    KeyMute = 3,
    KeyPowerOff = 4,
    KeyVolume1 = 5,
    KeyVolume2 = 6,
    KeyVolume3 = 7,
    KeyMenu = 13,
    KeySource = 14,
    KeyPowerOn2 = 15,
    KeyPowerOff2 = 16,
};

// PowerUnknown is the starting value, so the first on or off reported to cbPowerState counts as a
// change.
enum PowerState { PowerOn = 1, PowerOff = 2, PowerUnknown = 3 };
enum Band { BandFM = 0, BandAM = 1, BandMarine = 2 };

} // namespace

// Static and not const, so the bound can be changed before a view is constructed.
unsigned int app_remote_view::_virginWaitMs = app_remote_view::kVirginWaitMs;

// Blocks the calling thread while it waits for the settings, at most for about _virginWaitMs, and
// not at all when StartSxaClient is set.
app_remote_view::app_remote_view(KP350Client* client, remote_comm_engine* eng)
    : remote_view(eng)
    , _client(client)
    , _sourceView(nullptr)
    , _tuner(nullptr)
    , _ipod(nullptr)
    , _sirius(nullptr)
    , _parental(nullptr)
    , _aux(nullptr)
    , _zone(nullptr)
    , _menu(nullptr)
    , _mute(nullptr)
    , _usb(nullptr)
    , _sublimit(nullptr)
    , _band(BandFM)
    , _sourceIndex(0)
    , _sourceType(SourceTypeNone)
    , _muteState(kNotMuted)
    , _base(nullptr)
    , _fmPresets(nullptr)
    , _amPresets(nullptr)
    , _storage(nullptr)
    , _saveTimer(nullptr)
    , _heartBeat(nullptr)
    , _powerState(PowerUnknown)
    , _sourceCount(0)
    , _sxa(false)
    , _parentalPending(false)
{
    // The language setting, answered through OnSetting.
    if (_client)
        _client->ClientGetSetting(kSettingLanguage);

    _storage = CreateHx700StorageDriver(false);
    // A failed lookup, for instance with no config getter registered, counts as not set.
    if (!os::GetConfigParam("StartSxaClient", &_sxa))
        _sxa = false;
    // The result is not used: after a time-out, construction goes on in the same way.
    if (!_sxa)
        wait_for_settings(_storage, _virginWaitMs);
    _storage->LockForLoading();

    _tuner = new tuner_remote_view(this, client);
    _ipod = new ipod_remote_view(this, client);
    _sirius = new sirius_remote_view(this, client);
    _parental = new sirius_parental_remote_view(this, client);
    _aux = new aux_remote_view(this, client);
    _zone = new zone_remote_view(this, client);
    _menu = new menu_remote_view(this, client);
    _mute = new mute_remote_view(this, client);
    // Its parent is the menu and not this view, so _menu has to be created first.
    _sublimit = new sub_limit_remote_view(_menu, client);
    _usb = new usb_remote_view(this, client);

    // The FM preset model takes _base as an argument, so _base must be constructed before it. Only
    // the two preset models are given the storage driver.
    _base = new XMLModel(kBaseModel, this, nullptr, remote_model_element_updated, nullptr, nullptr, nullptr);
    _fmPresets = new XMLModel(
        kFmPresetsModel, this, nullptr, remote_model_element_updated, nullptr, _base, _storage);
    _amPresets = new XMLModel(
        kAmPresetsModel, this, nullptr, remote_model_element_updated, nullptr, nullptr, _storage);
    _fmPresets->LoadElements();
    _base->LoadElements();
    _amPresets->LoadElements();

    if (_client)
        _client->SetCurrentModel(_base);
    _tuner->set_presets(_fmPresets, _amPresets);
    _storage->SetNotVirgin();

    _saveTimer
        = new timer(remote_timer::kSaveTimerId, remote_timer::kSavePeriodMs, true, "Remote save timer");
    *_saveTimer += this;
    // Only created and subscribed here; it is started when cbPowerState reports power on, whereas
    // the save timer runs from construction.
    _heartBeat
        = new timer(remote_timer::kHeartBeatId, remote_timer::kHeartBeatPeriodMs, true, "Remote HeartBeat");
    *_heartBeat += this;

    set_focus();
    _saveTimer->start();
    for (source_entry& e : _sources)
        e = source_entry();
}

bool app_remote_view::wait_for_settings(StorageDriver* store, unsigned int bound_ms)
{
    // The client data store is written by the unit's main client; without
    // one it never appears, so the wait is bounded. The loading lock taken
    // afterwards keeps a late writer out until the models are loaded.
    unsigned int waited = 0;
    // Only the sleeps are counted, and the store is checked again after each one before the bound
    // is. With a bound of 1000 and a poll period of 300 it sleeps four times and gives up at 1200.
    while (store->IsVirgin()) {
        if (waited >= bound_ms) {
            os::log("Remote:: No client settings after %u ms, loading the defaults", waited);
            return false;
        }
        os::sleep(kVirginPollMs);
        waited += kVirginPollMs;
    }
    return true;
}

// Returns null for an index outside the table and for a slot not yet filled. The pointer refers to
// the string in the table, so the caller must not free it.
const char* app_remote_view::get_source_name(int index) const
{
    if (index < 0 || index >= kSources || !_sources[index].used)
        return nullptr;
    return _sources[index].name.c_str();
}

void app_remote_view::update()
{
    os::log("Remote:: error as app_remote_view should never have focus");
}

void app_remote_view::cbSourceCount(uint8_t count)
{
    if (count > kSources) {
        os::log("Server:: Remote source count %u, only %d shown", count, kSources);
        count = kSources;
    }
    // The count is already limited to the table size here, so the loop requests no index that
    // cbSourceInfo would refuse.
    _sourceCount = count;
    for (uint8_t i = 0; i < count; ++i) {
        if (_client)
            _client->ClientGetSource(i);
    }
}

void app_remote_view::cbSourceInfo(uint8_t index, const char* name, SourceType type)
{
    if (index >= kSources) {
        os::log("Server:: Remote source index %u ignored", index);
        return;
    }
    source_entry& e = _sources[index];
    // The first description of a slot stays and later ones are dropped, so pointers handed out by
    // get_source_name are not invalidated here.
    if (e.used)
        return;
    e.used = true;
    e.name = name ? name : "";
    e.type = type;
    // The screen can be shown before its name is known; cbNewSource then leaves the title alone
    // and it is set here.
    if (index == _sourceIndex && _sourceView)
        _sourceView->set_title(e.name.c_str());
}

remote_view* app_remote_view::audio_source_to_screen_view(SourceType type)
{
    switch (type) {
    case SourceTypeAM:
    case SourceTypeFM:
    case SourceTypeMarine:
        // One view serves all three bands; cbNewSource tells them apart through _band and the
        // model.
        return _tuner;
    case SourceTypeIpod:
        return _ipod;
    case SourceTypeAux:
        return _aux;
    case SourceTypeSirius:
        return _sirius;
    case SourceTypeUSB:
        return _usb;
    default:
        // A source the remotes have no screen for (SD, CD, DVD, Kelvane).
        os::log("Server:: Remote trying to set to %i", static_cast<int>(type));
        return nullptr;
    }
}

// Switches to the screen of the given source. Overlays are closed even if the source is then
// refused; in that case the current screen, index and type stay as they were.
void app_remote_view::cbNewSource(uint8_t index, SourceType type)
{
    CloseOverlays();
    if (type < SourceTypeAM || type > kSourceTypeLast)
        return;
    if (index >= kSources) {
        os::log("Server:: Remote source index %u ignored", index);
        return;
    }
    remote_view* next = audio_source_to_screen_view(type);
    if (!next)
        return;
    // The old screen gives up focus before the new one takes it, also when both are the same view,
    // as from FM to AM. If another screen has the focus, nothing is released.
    if (_sourceView && _sourceView != this && _sourceView->has_focus())
        _sourceView->release();
    _sourceView = next;
    if (_sources[index].used)
        next->set_title(_sources[index].name.c_str());
    _sourceIndex = index;
    _sourceType = type;
    // AM and FM replace this with their preset models; marine and the sources without a band keep
    // the base model.
    Base_Model* model = _base;
    switch (type) {
    case SourceTypeAM:
        _band = BandAM;
        model = _amPresets;
        break;
    case SourceTypeFM:
        _band = BandFM;
        model = _fmPresets;
        break;
    case SourceTypeMarine:
        _band = BandMarine;
        break;
    default:
        break;
    }
    if (_client)
        _client->SetCurrentModel(model);
    next->set_focus();
    // Must follow set_focus, so that while muted the mute screen is the last to take focus.
    apply_mute();
}

// Brings the mute screen's focus in line with _muteState. The focus checks make repeated calls
// harmless, and a state other than the two constants changes nothing.
void app_remote_view::apply_mute()
{
    if (_muteState == kMuted && !_mute->has_focus())
        _mute->set_focus();
    else if (_muteState == kNotMuted && _mute->has_focus())
        _mute->release();
}

void app_remote_view::cbPowerState(int state)
{
    // A repeated report is dropped, so the screens and the heartbeat are not started or stopped
    // twice.
    if (state == _powerState)
        return;
    _powerState = state;
    if (state == PowerOn) {
        power_on();
        // Index and type survive power off, so the last source is shown again without a new report
        // from the client. SourceTypeNone means that none has been accepted yet.
        if (_sourceType != SourceTypeNone)
            cbNewSource(_sourceIndex, _sourceType);
        _heartBeat->start();
    } else if (state == PowerOff) {
        _heartBeat->stop_locked();
        CloseOverlays();
        power_off();
    }
}

void app_remote_view::cbMuteState(int state)
{
    _muteState = state;
    apply_mute();
}

void app_remote_view::cbSiriusEvent(int event, uint16_t value)
{
    // The satellite-radio lock events: the parental screen asks for the code.
    switch (event) {
    case 1:
        // The menu's focus has to be tested before CloseOverlays, which releases the menu.
        if (!_menu->has_focus())
            return;
        _parentalPending = true;
        CloseOverlays();
        _parental->set_lock_code(value);
        _parental->set_focus();
        break;
    case 2:
        // Returns to the menu only after event 1 has set the flag; events 4 and 8 open the
        // parental screen without setting it.
        if (!_parentalPending)
            return;
        CloseOverlays();
        _parentalPending = false;
        _menu->set_focus();
        break;
    case 4:
        fprintf(stderr, "Client:: Sirius Parental Change ID\n");
        if (!_menu->has_focus())
            return;
        CloseOverlays();
        _parental->set_lock_code(value);
        _parental->set_verify_only(false);
        _parental->set_focus();
        break;
    case 8:
        // Unlike events 1 and 4, this one does not require the menu to have focus.
        CloseOverlays();
        _parental->set_lock_code(value);
        _parental->set_channel_check(true);
        _parental->set_focus();
        break;
    default:
        break;
    }
}

void app_remote_view::cbLanguage(int value)
{
    singleton<locale_manager>::instance()->set_language(value);
}

void app_remote_view::CloseOverlays()
{
    // The mute screen is left out on purpose of the loop: apply_mute and the mute key control it.
    // The casts give the list a single element type, and the null check covers calls made before
    // the views exist.
    for (remote_view* v : { static_cast<remote_view*>(_menu), static_cast<remote_view*>(_zone),
             static_cast<remote_view*>(_parental) }) {
        if (v && v->has_focus())
            v->release();
    }
}

// Tells next_source which sources to pass over: an iPod that is not connected, USB that is not
// present, and Sirius when the tuner's region is not 0.
bool app_remote_view::playable(SourceType type) const
{
    switch (type) {
    case SourceTypeIpod:
        return _ipod->is_connected();
    case SourceTypeUSB:
        return _usb->is_present();
    case SourceTypeSirius:
        return _tuner->get_region() == 0;
    default:
        return true;
    }
}

void app_remote_view::next_source()
{
    const int count = std::min<int>(_sourceCount, kSources);
    if (count == 0)
        return;
    // With four sources and index 1 current, the order is 2, 3, 0, 1; with index 3 current it
    // starts at 0. If no other source is playable, the current one can be requested again.
    const int start = _sourceIndex + 1 < count ? _sourceIndex + 1 : 0;
    // One pass over the sources, ending with the current one.
    for (int k = 0; k < count; ++k) {
        const int candidate = (start + k) % count;
        const source_entry& e = _sources[candidate];
        // A slot not yet described ends the search without any request.
        if (!e.used)
            return;
        // With _sxa set, the next described source is taken without asking whether it is playable.
        if (_sxa || playable(e.type)) {
            if (_client)
                _client->ClientSetSource(static_cast<uint8_t>(candidate));
            return;
        }
    }
}

void app_remote_view::handle_remote_key_event(remote_key_event_args* args)
{
    if (args->is_handled())
        return;
    switch (args->get_key()) {
    case KeyPowerOn:
    case KeyPowerOn2:
        if (_client) {
            _client->ClientSetPowerState(PowerOn);
            _client->ClientGetSwVersion();
        }
        break;
    case KeyPowerOff:
    case KeyPowerOff2:
        if (_client)
            _client->ClientSetPowerState(PowerOff);
        break;
    case KeyMute:
        // The mute screen reacts at once, but _muteState is left for cbMuteState to update when
        // the client reports the new state.
        if (_muteState == kNotMuted) {
            if (_client)
                _client->ClientSetMute(kMuted);
            if (!_mute->has_focus())
                _mute->set_focus();
        } else {
            if (_client)
                _client->ClientSetMute(kNotMuted);
            if (_mute->has_focus())
                _mute->release();
        }
        break;
    case KeyVolume1:
    case KeyVolume2:
    case KeyVolume3:
        // This also releases the zone screen if it is already open, so it takes focus afresh on
        // each volume key.
        CloseOverlays();
        _zone->set_focus();
        break;
    case KeyMenu:
        _menu->set_focus();
        break;
    case KeySource:
        next_source();
        break;
    default:
        // Leaves the event unmarked, so an unknown key does not count as handled.
        return;
    }
    args->set_handled(true);
}

void app_remote_view::handle_timer_event(timer_event_args* args)
{
    // Both timers report to this one handler, so the id tells them apart.
    switch (args->get_id()) {
    case remote_timer::kSaveTimerId:
        // Writes the client settings when they changed.
        Hx700CheckData(_storage);
        break;
    case remote_timer::kHeartBeatId:
        notify();
        break;
    default:
        break;
    }
}
