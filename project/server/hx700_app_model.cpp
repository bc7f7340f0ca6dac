/*
 * Builds the XML-backed models of one of two editions, chosen once from the configuration, and
 * hands them out through plain getters. Models made through Model() share one settings store, so
 * the store is created and locked before the first of them and freed after the last. Construction
 * follows the dependencies, since some models take an earlier one as a constructor argument. A
 * timer then has the store checked periodically, but only after loading has ended.
 */
#include "project/server/hx700_app_model.h"

#include "drivers/linux_hx700/hx700_serial_driver.h"
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/device_manager.h"
#include "lib/base/singleton.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "project/server/linux_removable_media_model.h"
#include "project/server/placeholder_source_model.h"

namespace {

// The model files, relative to the working directory as on the unit.
#define HX700_XMLS "usr//hx700xmls//"
const char* const kSxaSettings = HX700_XMLS "sxa_settings.xml";
const char* const kSxaTuner = HX700_XMLS "base_tuner_model.xml";
const char* const kSxaSources = HX700_XMLS "SourceModel_sxa.xml";
const char* const kSxaIpodPrefs = HX700_XMLS "ipod_pref_model_sxa.xml";
const char* const kSiriusPresets = HX700_XMLS "SiriusPresetsParental.xml";
const char* const kSettings = HX700_XMLS "hx700_settings.xml";
const char* const kUsbPrefs = HX700_XMLS "usb_pref_model.xml";
const char* const kSources = HX700_XMLS "SourceModel_hx700.xml";
const char* const kIpodPrefs = HX700_XMLS "ipod_pref_model.xml";
const char* const kMarineFav = HX700_XMLS "MarineFavModel.xml";
#undef HX700_XMLS

} // namespace

Hx700AppModel::Hx700AppModel(bool ClearData)
    : _Storage(CreateHx700StorageDriver(true))
    , _sxa(false)
    , _sirius_port(nullptr)
    , _ipod(nullptr)
    , _sirius(nullptr)
    , _media(nullptr)
    , _settings(nullptr)
    , _ipod_prefs(nullptr)
    , _usb_prefs(nullptr)
    , _fm(nullptr)
    , _am(nullptr)
    , _marine_fav(nullptr)
    , _sirius_presets(nullptr)
    , _sources(nullptr)
    , _flush(nullptr)
{
    _Storage->LockForLoading();
    // Clearing comes before the first LoadElements() below, so no model can pick up a value that
    // is about to be deleted.
    if (ClearData)
        _Storage->ClearStoredData();

    bool sxa = false;
    // The parameter must both exist and be true; when it is missing the standard edition is built.
    _sxa = os::GetConfigParam("StartSxaClient", &sxa) && sxa;

    if (_sxa) {
        _settings = Model(kSxaSettings, nullptr, nullptr);
        _fm = Model(kSxaTuner, nullptr, nullptr);
        _fm->LoadElements();
        // AM and FM are one object here, which is why the destructor has no delete for _am. In the
        // standard edition both stay null.
        _am = _fm;
        _sources = Model(kSxaSources, this, _settings);
        _ipod_prefs = Model(kSxaIpodPrefs, nullptr, nullptr);
    } else {
        _sirius_port = CreateHx700SerialDriver(kSiriusPort);
        singleton<device_manager>::instance()->add(_sirius_port, kSiriusPortName);
        _sirius_presets = Model(kSiriusPresets, nullptr, nullptr);
        // Loaded before the placeholder is made, because its root element is handed over just
        // below.
        _sirius_presets->LoadElements();
        // PLACEHOLDER until the satellite radio model exists: it will be
        // built over the presets model the same way.
        PlaceholderSourceModel* sirius = new PlaceholderSourceModel("Sirius", _sirius_presets);
        sirius->SetValueElement(_sirius_presets->GetRootElement());
        _sirius = sirius;
        _settings = Model(kSettings, nullptr, nullptr);
        _usb_prefs = Model(kUsbPrefs, nullptr, nullptr);
        _sources = Model(kSources, this, _settings);
        _ipod_prefs = Model(kIpodPrefs, nullptr, nullptr);
    }

    // The mounted media under "/media", then the USB preferences.
    _media = new LinuxRemovableMediaModel(nullptr, nullptr, nullptr, nullptr, _usb_prefs);
    // PLACEHOLDER until the iPod browse model exists: an empty model over
    // its preference model.
    _ipod = new PlaceholderSourceModel("iPod", _ipod_prefs);

    _marine_fav = Model(kMarineFav, nullptr, _fm);

    _flush = new timer(kFlushTimerId, kFlushPeriodMs, true, kFlushTimerName);
    *_flush += this;
    // Started last: by now the handler is subscribed and the store it uses is set up.
    _flush->start();
}

Hx700AppModel::~Hx700AppModel()
{
    // The timer goes first because its handler uses _Storage, and the store goes last because the
    // models were built on it. In between, each model goes before the one it was built over:
    // _marine_fav before _fm, _sources before _settings, _media before _usb_prefs. Pointers the
    // edition left null are harmless to delete.
    delete _flush;
    delete _ipod;
    delete _media;
    delete _sirius;
    delete _marine_fav;
    delete _sources;
    delete _ipod_prefs;
    delete _usb_prefs;
    delete _settings;
    delete _fm; // also the AM model
    delete _sirius_presets;
    delete _Storage;
}

// The caller owns the result. Only the file, the context and the extended model vary; the store
// and the handling of a missing file are the same for each model.
XMLModel* Hx700AppModel::Model(const char* file, void* context, Base_Model* extended)
{
    return new XMLModel(
        file, context, nullptr, nullptr, nullptr, extended, _Storage, XMLModel::MissingFile::Empty);
}

Base_Model* Hx700AppModel::GetSettingsModel()
{
    return _settings;
}

Base_Model* Hx700AppModel::GetSourceModel()
{
    return _sources;
}

Base_Model* Hx700AppModel::GetAmModel()
{
    return _am;
}

Base_Model* Hx700AppModel::GetFmModel()
{
    return _fm;
}

Base_Model* Hx700AppModel::GetMarineFavModel()
{
    return _marine_fav;
}

Base_Model* Hx700AppModel::GetIpodPrefModel()
{
    return _ipod_prefs;
}

Base_Model* Hx700AppModel::GetUsbPrefModel()
{
    return _usb_prefs;
}

Base_Model* Hx700AppModel::GetSiriusPresetsModel()
{
    return _sirius_presets;
}

// Tests the runtime type, so null and a model of another class both give false.
bool Hx700AppModel::IsPlaceholder(Base_Model* model)
{
    return model && dynamic_cast<PlaceholderSourceModel*>(model) != nullptr;
}

void Hx700AppModel::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() != kFlushTimerId)
        return;
    if (!_Storage->IsVirgin())
        Hx700CheckData(_Storage);
}
