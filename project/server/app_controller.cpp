#include "project/server/app_controller.h"

#include "drivers/linux_hx700/hx700_audio_driver.h"
#include "drivers/linux_hx700/hx700_tuner_driver.h"
#include "lib/base/storage_driver.h"
#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"
#include "project/server/app_model.h"
#include "project/server/audio_controller.h"
#include "project/server/hx700_power_controller.h"
#include "project/server/ipods_controller.h"
#include "project/server/linux_removable_media_model.h"
#include "project/server/master_media_controller.h"
#include "project/server/mp3_controller.h"
#include "project/server/update_controller.h"
#include "project/server/menu_controller.h"
#include "project/server/sirius_controller.h"
#include "project/server/source_controller.h"
#include "project/server/tuner_controller.h"
#include "project/server/tuner_mutes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

bool ItemOn(Element* e)
{
    bool on = false;
    return e->GetBoolProperty("itemon", &on) && on;
}

bool ReadActionId(Element* e, int* id)
{
    return e && e->GetIntProperty("actionid", id);
}

bool IsListChoice(int id)
{
    switch (id) {
    case AppController::kAlphaThreshold:
    case AppController::kIpodCaptions:
    case AppController::kIpodScreenFormat:
    case AppController::kIpodVideoFormat:
    case AppController::kIpodRepeat:
    case AppController::kIpodShuffle:
    case AppController::kTunerRegion:
    case AppController::kMarineRegion:
        return true;
    default:
        return false;
    }
}

// The audio controller behind the tuner controller's mute interface.
class AudioTunerMutes : public TunerMutes {
public:
    explicit AudioTunerMutes(AudioController* audio)
        : _audio(audio)
    {
    }
    bool SetTunerMute(int mode) override { return _audio->SetTunerMute(mode); }
    bool SetMarineMute(int mode) override { return _audio->SetMarineMute(mode); }
    bool SetMasterMute(int mode) override { return _audio->SetMasterMute(mode); }
    int GetMute() override { return _audio->GetMute(); }

private:
    AudioController* _audio;
};

// The region names of the menus, by region (the loading's match).
const char* const kRegionNames[] = { "USA", "Europe", "Japan", "Australasia" };

const char* RegionName(int region)
{
    return region >= 0 && region <= 3 ? kRegionNames[region] : "";
}

// Ticks the one item of list whose name is name (without regard to case);
// each item is written only when it differs.
void TickByName(Element* list, const char* name)
{
    const int n = list->GetChildCount();
    for (int i = 0; i < n; ++i) {
        Element* item = list->GetChild(i);
        if (!item)
            continue;
        const bool want = item->GetName() && strcasecmp(item->GetName(), name) == 0;
        if (ItemOn(item) != want)
            item->SetBoolProperty("itemon", want);
        item->Release();
    }
}

} // namespace

// Initialisation, in this order: the audio driver; the settings model; the
// power controller; the audio controller (told the power state); the source
// model and controller, with this controller as its first handler; the menu
// controller; the iPod model's callbacks; the end of the settings store's
// loading phase; the exit function. The tuner (and its driver), iPod,
// satellite radio, USB media and update controllers come in between once
// they exist.
AppController::AppController(AppModel* model)
    : controller(model)
    , _model(model)
    , _tuner_driver(nullptr)
    , _tuner(nullptr)
    , _tuner_mutes(nullptr)
    , _audio_driver(nullptr)
    , _audio(nullptr)
    , _ipods(nullptr)
    , _sirius(nullptr)
    , _menu(nullptr)
    , _power(nullptr)
    , _media(nullptr)
    , _mp3(nullptr)
    , _source(nullptr)
    , _update(nullptr)
{
    _audio_driver = new Hx700AudioDriver();

    // The settings, and the tuner driver from the stored band, frequency
    // and region; no driver when the tuner device is missing.
    _model->GetSettingsModel()->LoadElements();
    const TunerController::Start start = TunerController::ReadStart(_model->GetSettingsModel());
    _tuner_driver = Hx700TunerDriver::Create(start.hz, start.region, start.band);

    _power = new Hx700PowerController(_model, this);

    _audio = new AudioController(_audio_driver, _model, _power);
    _audio->OnPowerState(_power->GetPowerState());

    if (_tuner_driver) {
        _tuner_mutes = new AudioTunerMutes(_audio);
        _tuner = new TunerController(_tuner_driver, _model->GetSettingsModel(), _tuner_mutes);
        _tuner->OnPowerState(_power->GetPowerState());
    }

    Base_Model* sources = _model->GetSourceModel();
    sources->LoadElements();
    _source = new SourceController(sources);
    *_source += this;

    _menu = new menu_controller(_source, _model, HandleDataItemID_Get);

    // The Sxa edition's region list ticks the tuner's region.
    Base_Model* fm = _model->GetFmModel();
    if (fm && _tuner) {
        Element* first = fm->GetChild(fm->GetRootElement(), 0);
        Element* list = first ? fm->GetChild(first, 0) : nullptr;
        if (list) {
            static const char* const kListNames[] = { "USA", "EUROPE", "JAPAN", "Australasia" };
            const int region = _tuner->GetRegion();
            TickByName(list, region >= 0 && region <= 3 ? kListNames[region] : "");
            list->Release();
        }
        if (first)
            first->Release();
    }

    // The iPod controller, before its model's items (quick-search
    // threshold, captions, formats, repeat, shuffle) are loaded: their
    // effects reach it.
    _ipods = new IpodsController();
    if (Base_Model* ipod = _model->GetIpodModel()) {
        ipod->ReplaceElementUpdatedCallBack(this, OnElementUpdated, true);
        ipod->ReplaceElementAddedCallBack(this, OnElementAdded, true);
        ipod->LoadElements();
    }

    // The satellite radio, when the configuration asks for it and the unit
    // has its port. Its mute changes come from its own threads.
    bool sirius = false;
    if (os::GetConfigParam("enableSirius", &sirius) && sirius) {
        AudioController* audio = _audio;
        _sirius = SiriusController::Create(_power, [audio](int mode) {
            os::global_lock_guard locked;
            audio->SetSiriusMute(mode);
        });
    }
    // The service last listened to lives in the presets model's root.
    Base_Model* presets = _model->GetSiriusPresetsModel();
    Element* settings = presets ? presets->GetRootElement() : nullptr;
    if (_sirius && settings) {
        int last = 0;
        if (settings->GetIntProperty("last_serviceid", &last))
            _sirius->SetStoredService(last);
        _sirius->SetServiceStore([settings](int service) {
            os::global_lock_guard locked;
            settings->SetIntProperty("last_serviceid", service);
        });
    }

    // The USB media controller with its MP3 player, over the removable
    // media model: its files are selected and played there, its preference
    // items (repeat, shuffle) set the controller.
    _mp3 = new MP3Controller();
    _media = new MasterMediaController(_model);
    _media->AddPlayer(_mp3);
    if (Base_Model* media = _model->GetMediaModel()) {
        media->ReplaceElementUpdatedCallBack(_media, cb_SelectEvent_mmc, true);
        media->ReplaceElementSupportedCallBack(_media, MasterMediaController::cb_IsElementSupported, false);
        media->ReplaceElementAddedCallBack(_media, cb_CreatedEvent_mmc, true);
        if (LinuxRemovableMediaModel* files = dynamic_cast<LinuxRemovableMediaModel*>(media))
            files->AddFileType("mp3");
        media->LoadElements();
    }

    _update = new Hx700UpdateController();

    // The marine favourites (the marine source's menu). The tuner controller
    // gets its favourites from it once it exists; until then selecting a
    // favourite or a channel does nothing.
    if (Base_Model* favourites = _model->GetMarineFavModel()) {
        favourites->ReplaceElementUpdatedCallBack(this, OnElementUpdated, true);
        favourites->LoadElements();
    }

    // The settings store's loading phase ends here in every case, so that
    // the deferred writes begin also on a unit without a tuner (the tuner's
    // favourites are loaded just before, once the tuner controller exists).
    if (StorageDriver* store = _model->GetStorage())
        store->SetNotVirgin();
    // The tuner's favourites: the favourites model's root's first child's second child.
    if (Base_Model* favourites = _model->GetMarineFavModel(); favourites && _tuner) {
        Element* first = favourites->GetChild(favourites->GetRootElement(), 0);
        Element* list = first ? favourites->GetChild(first, 1) : nullptr;
        if (list) {
            _tuner->SetFavourites(list);
            list->Release();
        }
        if (first)
            first->Release();
    }

    os::AtExitFunction(OnExit, this);
}

AppController::~AppController()
{
    os::log("Server:: App controller Destructor");
}

void AppController::StartApp(char** argv, void* /*context*/)
{
    // The program's path is a unit path: under a host root it lies below it.
    std::string program = os::fixed_path(argv[0]);
    execv(program.c_str(), argv);
}

void AppController::StartClientApp(char** argv)
{
    os::log("Server:: StartClientApp");
    os::StartApp(argv, StartApp, this, true);
    if (_power)
        _power->SetClientRunning(true);
}

void AppController::OnExit(void* context)
{
    AppController* self = static_cast<AppController*>(context);
    if (self->_power)
        self->_power->SetClientRunning(false);
}

void AppController::AudioPowerState(int state)
{
    if (_audio)
        _audio->OnPowerState(state);
}

void AppController::OtherPowerState(int state)
{
    // The tuner, the iPod, then the satellite radio controller once it
    // exists, and the master media controller.
    if (_tuner)
        _tuner->OnPowerState(state);
    if (_ipods)
        _ipods->OnPowerState(state);
    if (_sirius && (state == 1 || state == 2))
        _sirius->PowerChange(state);
    if (_media)
        _media->OnPowerState(state);
}

void AppController::cb_SelectEvent_mmc(void* context, Element* e)
{
    MasterMediaController* media = static_cast<MasterMediaController*>(context);
    int id = 0;
    if (ReadActionId(e, &id) && (id == kUsbRepeat || id == kUsbShuffle)) {
        // The item itself keeps the choice (stored with the settings).
        const bool on = !ItemOn(e);
        e->SetBoolProperty("itemon", on);
        if (id == kUsbRepeat)
            media->SetRepeat(on ? 1 : 0);
        else
            media->SetShuffle(on ? 1 : 0);
        return;
    }
    media->SelectAndPlay(e);
}

void AppController::cb_CreatedEvent_mmc(void* context, Element* e)
{
    MasterMediaController* media = static_cast<MasterMediaController*>(context);
    int id = 0;
    if (!ReadActionId(e, &id))
        return;
    if (id == kUsbRepeat)
        media->SetRepeat(ItemOn(e) ? 1 : 0);
    else if (id == kUsbShuffle)
        media->SetShuffle(ItemOn(e) ? 1 : 0);
}

void AppController::handle_source_switch_event(source_switch_event_args* args)
{
    switch (args->get_type()) {
    case SourceTypeIpod:
        if (IpodStateMachine* ipod = _ipods ? _ipods->GetIpod(0) : nullptr) {
            ipod->SetSelected(args->is_on());
            if (args->is_on() && _ipods->IsConnected(ipod))
                ipod->Play();
        }
        break;
    case SourceTypeSirius:
        if (_sirius) {
            if (args->is_on())
                _sirius->Start();
            else
                _sirius->Stop();
        }
        break;
    case SourceTypeMarine:
        if (_audio_driver)
            _audio_driver->SetMiddle(0, args->is_on() ? 12 : 6);
        break;
    default:
        break;
    }
}

void AppController::OnElementAdded(void* context, Element* e)
{
    static_cast<AppController*>(context)->ElementAdded(e);
}

void AppController::OnElementUpdated(void* context, Element* e)
{
    static_cast<AppController*>(context)->ElementUpdated(e);
}

void AppController::ElementAdded(Element* e)
{
    int id = 0;
    if (!ReadActionId(e, &id))
        return;
    switch (id) {
    case kAlphaThreshold:
    case kIpodCaptions:
    case kIpodScreenFormat:
    case kIpodVideoFormat:
    case kIpodRepeat:
    case kIpodShuffle:
        if (ItemOn(e))
            ApplyChoice(id, e);
        break;
    case kTunerRegion:
        // The list follows the tuner's region.
        if (_tuner && _tuner_driver) {
            const bool want = e->GetName() && strcasecmp(e->GetName(), RegionName(_tuner->GetRegion())) == 0;
            if (ItemOn(e) != want)
                e->SetBoolProperty("itemon", want);
        }
        break;
    case kMarineRegion:
        os::log("Error:: This should not be created ACTION_ID_MARINE_ZONE_SET");
        break;
    default:
        os::log("Server:: Added invalid actionid %i", id);
        break;
    }
}

void AppController::ElementUpdated(Element* e)
{
    int id = 0;
    if (!ReadActionId(e, &id))
        return;
    if (IsListChoice(id)) {
        if (ItemOn(e))
            return; // already the current choice
        // For the marine region the favourite mode ends and the favourites
        // go first.
        if (id == kMarineRegion && _tuner) {
            if (_tuner->GetFavouriteMode())
                _tuner->SetMarineFavMode(false);
            _tuner->ClearAllFavorites();
        }
        MakeOnlyItemOn(e);
        ApplyChoice(id, e);
        return;
    }
    switch (id) {
    case kStoreFavourite:
    case kMarineChannel:
    case kRemoveFavourite:
    case kClearFavourites:
        MarineItem(id, e);
        break;
    default:
        os::log("Server:: invalid actionid %i", id);
        break;
    }
}

void AppController::MakeOnlyItemOn(Element* e)
{
    Element* parent = e->GetParent();
    if (parent) {
        const int n = parent->GetChildCount();
        for (int i = 0; i < n; ++i) {
            Element* sibling = parent->GetChild(i);
            if (!sibling)
                continue;
            if (sibling != e && ItemOn(sibling))
                sibling->SetBoolProperty("itemon", false);
            sibling->Release();
        }
    }
    e->SetBoolProperty("itemon", true);
}

void AppController::ApplyChoice(int id, Element* e)
{
    const char* name = e->GetName() ? e->GetName() : "";
    switch (id) {
    case kAlphaThreshold: {
        const int threshold = strcmp(name, "Off") == 0 ? 0 : atoi(name);
        if (_menu)
            _menu->SetAlphaThreshold(threshold);
        break;
    }
    case kIpodCaptions:
        if (_ipods)
            _ipods->SetSubtitles(strcmp(name, "Subtitles") == 0 ? 1 : strcmp(name, "Closed Caption") == 0 ? 2 : 0);
        break;
    case kIpodScreenFormat:
        if (_ipods)
            _ipods->SetClass10(strcmp(name, "16:9") == 0 ? 1 : 0);
        break;
    case kIpodVideoFormat:
        // "NTSC" gives 0; the other item of the list ("PAL") gives 1.
        if (_ipods)
            _ipods->SetClass2(strcmp(name, "NTSC") == 0 ? 0 : 1);
        break;
    case kIpodRepeat:
        if (_ipods)
            _ipods->SetRepeat(strcmp(name, "One") == 0 ? 1 : strcmp(name, "All") == 0 ? 2 : 0);
        break;
    case kIpodShuffle:
        if (_ipods)
            _ipods->SetShuffle(strcmp(name, "Tracks") == 0 ? 1 : strcmp(name, "Albums") == 0 ? 2 : 0);
        break;
    case kTunerRegion: {
        int region = -1;
        if (strcasecmp(name, "EUROPE") == 0)
            region = TunerDriver::RegionEurope;
        else if (strcasecmp(name, "USA") == 0)
            region = TunerDriver::RegionUSA;
        else if (strcasecmp(name, "JAPAN") == 0)
            region = TunerDriver::RegionJapan;
        else if (strcasecmp(name, "Australasia") == 0)
            region = TunerDriver::RegionAustralasia;
        if (region < 0)
            os::log("Server:: Error seeting region %s", name);
        else if (_tuner && _tuner_driver)
            _tuner->UpdateRegion(static_cast<TunerDriver::Region>(region));
        break;
    }
    case kMarineRegion: {
        int plan = marine::PlanUSA;
        if (strcasecmp(name, "CANADA") == 0)
            plan = marine::PlanCanada;
        else if (strcasecmp(name, "INTERNATIONAL") == 0)
            plan = marine::PlanInternational;
        if (_tuner)
            _tuner->UpdateMarineRegion(plan);
        break;
    }
    default:
        break;
    }
}

// Favourite and channel items of the marine menu: the channel element is the
// item (200008) or the favourites entry at the item's position (200009); an
// entry that is not active does nothing.
void AppController::MarineItem(int id, Element* e)
{
    if (!_tuner)
        return;
    switch (id) {
    case kStoreFavourite:
        _tuner->SaveChannelAsFavorite(static_cast<uint8_t>(_tuner->GetCurrentChannel()));
        return;
    case kClearFavourites:
        _tuner->ClearAllFavorites();
        _tuner->SetMarineFavMode(false);
        return;
    default:
        break;
    }
    Element* entry = e;
    Element* list = nullptr;
    if (id == kRemoveFavourite) {
        int position = -1;
        e->GetIntProperty("Channel", &position);
        Element* parent = e->GetParent();
        Element* grandparent = parent ? parent->GetParent() : nullptr;
        list = grandparent ? grandparent->GetChild(1) : nullptr;
        entry = list && position >= 0 ? list->GetChild(position) : nullptr;
    }
    int channel = 0;
    bool active = false;
    const bool live = entry && entry->GetIntProperty("Channel", &channel)
        && entry->GetBoolProperty("Active", &active) && active;
    if (live) {
        if (id == kMarineChannel)
            _tuner->SetMarineChannel(channel);
        else
            _tuner->RemoveFavorite(static_cast<uint8_t>(channel));
    }
    if (entry && entry != e)
        entry->Release();
    if (list)
        list->Release();
}

void AppController::ChannelText(Element* channel, char* text)
{
    // At most 16 bytes with the terminator.
    constexpr size_t kTextSize = 16;
    int n = 0;
    bool active = false;
    char line[48];
    channel->GetIntProperty("Channel", &n);
    if (!channel->GetBoolProperty("Active", &active) || !active)
        snprintf(line, sizeof line, "     --     ");
    else if (n < 89)
        snprintf(line, sizeof line, "Channel %i", n);
    else
        snprintf(line, sizeof line, "WX Channel %02d", n - 89);
    snprintf(text, kTextSize, "%.15s", line);
}

bool AppController::HandleDataItemID_Get(
    Element* item, int id, unsigned int /*position*/, bool* enabled, bool* on, char* text)
{
    if (id == kMarineChannel) {
        ChannelText(item, text);
    } else if (id == kRemoveFavourite) {
        // The item's "Channel" is a position in the favourites list: the
        // second child of the item's grandparent.
        int position = 0;
        item->GetIntProperty("Channel", &position);
        Element* parent = item->GetParent();
        Element* grandparent = parent ? parent->GetParent() : nullptr;
        Element* list = grandparent ? grandparent->GetChild(1) : nullptr;
        Element* channel = list && position >= 0 ? list->GetChild(position) : nullptr;
        if (channel) {
            ChannelText(channel, text);
            channel->Release();
        } else {
            snprintf(text, 16, "     --     ");
        }
        if (list)
            list->Release();
    } else {
        return false;
    }
    *enabled = true;
    *on = true;
    return true;
}
