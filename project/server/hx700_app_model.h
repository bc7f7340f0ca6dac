#pragma once
// The unit's application model. Construction opens the server settings
// store (locked for loading until the application controller ends the
// loading), builds the model files of the configured edition, registers the
// satellite module's serial port and starts the flush timer that writes
// deferred settings changes. Only the models the start-up needs at once are
// loaded here (the Sxa tuner model, the satellite presets); the other users
// load their model when they attach their callbacks, so that its callbacks
// fire for them.
//
// Model files of the editions, in the order they are built:
//   Sxa:      sxa_settings.xml, base_tuner_model.xml (loaded; AM and FM),
//             SourceModel_sxa.xml, ipod_pref_model_sxa.xml
//   standard: SiriusPresetsParental.xml (loaded), hx700_settings.xml,
//             usb_pref_model.xml, SourceModel_hx700.xml, ipod_pref_model.xml
//   both:     MarineFavModel.xml (extends to the FM model, when there is one)
// A file that cannot be opened leaves an empty model; start-up goes on.
//
// In the server everything created here lives for the whole process. The
// destructor (for tools and tests) stops the flush timer and frees the
// models and the store; the satellite port stays with the device registry,
// which never gives up a device.

#include "lib/base/timer.h"
#include "lib/base/timer_event_handler.h"
#include "project/server/app_model.h"

#include <stdint.h>

class SerialDriver;
class XMLModel;

class Hx700AppModel : public AppModel, public timer_event_handler {
public:
    static constexpr uint32_t kFlushTimerId = 45712;
    static constexpr uint32_t kFlushPeriodMs = 3210;
    static constexpr const char* kFlushTimerName = "Timer Event App Model";
    // The satellite module's UART and the name the satellite driver finds it by.
    static constexpr const char* kSiriusPort = "/dev/ttyAMA2";
    static constexpr const char* kSiriusPortName = "sirius_comm_port";

    // ClearData: delete the stored settings first ("clearnvdata"), so every
    // setting takes its default from the model files.
    explicit Hx700AppModel(bool ClearData);
    ~Hx700AppModel() override;
    Hx700AppModel(const Hx700AppModel&) = delete;
    Hx700AppModel& operator=(const Hx700AppModel&) = delete;

    Base_Model* GetCdModel() override { return nullptr; }
    Base_Model* GetDvdModel() override { return nullptr; }
    Base_Model* GetIpodModel() override { return _ipod; }
    Base_Model* GetSiriusModel() override { return _sirius; }
    Base_Model* GetAuxModel() override { return nullptr; }
    Base_Model* GetMediaModel() override { return _media; }
    Base_Model* GetSettingsModel() override;
    Base_Model* GetSourceModel() override;
    Base_Model* GetAmModel() override;
    Base_Model* GetFmModel() override;
    Base_Model* GetMarineFavModel() override;

    StorageDriver* GetStorage() override { return _Storage; }
    bool IsSxaEdition() override { return _sxa; }
    Base_Model* GetIpodPrefModel() override;
    Base_Model* GetUsbPrefModel() override;
    Base_Model* GetSiriusPresetsModel() override;
    bool IsPlaceholder(Base_Model* model) override;

    // The satellite module's serial port (null in the Sxa edition).
    SerialDriver* GetSiriusPort() const { return _sirius_port; }
    timer* GetFlushTimer() const { return _flush; }

    // The flush timer: writes pending settings once the store is no longer virgin.
    void handle_timer_event(timer_event_args* args) override;

    // The server settings storage; read by the application controller.
    StorageDriver* _Storage;

private:
    XMLModel* Model(const char* file, void* context, Base_Model* extended);

    bool _sxa;
    SerialDriver* _sirius_port;
    Base_Model* _ipod;
    Base_Model* _sirius;
    Base_Model* _media;
    XMLModel* _settings;
    XMLModel* _ipod_prefs;
    XMLModel* _usb_prefs;
    XMLModel* _fm;
    XMLModel* _am;
    XMLModel* _marine_fav;
    XMLModel* _sirius_presets;
    XMLModel* _sources;
    timer* _flush;
};
