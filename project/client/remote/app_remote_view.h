#pragma once
// The root of the remote's view stack for the program's whole life: builds
// every screen and the client-side models, turns the server's notifications
// (sources, power, mute, language) into screen changes, and takes the keys
// no screen above it takes (power, mute, volume, menu, source).
//
// Runs with the program's global lock held (client notifications, remote
// frames and timers all arrive under it).

#include "lib/base/source_type.h"
#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_screens.h"
#include "project/client/remote/remote_view.h"

#include <stdint.h>
#include <string>

class KP350Client;
class StorageDriver;
class XMLModel;
class remote_comm_engine;
class timer;

class app_remote_view : public remote_view, public timer_event_handler {
public:
    static constexpr int kSources = 10;
    static constexpr unsigned int kVirginPollMs = 100;
    static constexpr unsigned int kVirginWaitMs = 10000;
    // Setting ids.
    static constexpr uint32_t kSettingLanguage = 200017;
    static constexpr uint32_t kSettingTunerRegion = 200018;
    // Mute states of the server.
    static constexpr int kMuted = 1;
    static constexpr int kNotMuted = 2;

    // eng may be null (no remote hardware).
    app_remote_view(KP350Client* client, remote_comm_engine* eng);

    void cbSourceCount(uint8_t count);
    void cbSourceInfo(uint8_t index, const char* name, SourceType type);
    void cbNewSource(uint8_t index, SourceType type);
    // The screen of a source type; null (logged) for a type without one.
    remote_view* audio_source_to_screen_view(SourceType type);
    void cbPowerState(int state);
    void cbMuteState(int state);
    void cbSiriusEvent(int event, uint16_t value);
    void cbLanguage(int value);
    void CloseOverlays();

    void update() override;
    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;

    tuner_remote_view* get_tuner() const { return _tuner; }
    ipod_remote_view* get_ipod() const { return _ipod; }
    usb_remote_view* get_usb() const { return _usb; }
    aux_remote_view* get_aux() const { return _aux; }
    sirius_remote_view* get_sirius() const { return _sirius; }
    sirius_parental_remote_view* get_parental() const { return _parental; }
    zone_remote_view* get_zone() const { return _zone; }
    menu_remote_view* get_menu() const { return _menu; }
    mute_remote_view* get_mute() const { return _mute; }
    sub_limit_remote_view* get_sub_limit() const { return _sublimit; }
    KP350Client* get_client() const { return _client; }
    int get_tuner_band() const { return _band; }
    uint8_t get_source_index() const { return _sourceIndex; }
    SourceType get_source_type() const { return _sourceType; }
    remote_view* get_source_view() const { return _sourceView; }
    int get_power_state() const { return _powerState; }
    bool parental_pending() const { return _parentalPending; }
    int get_mute_state() const { return _muteState; }
    uint8_t get_source_count() const { return _sourceCount; }
    // The name of a source entry, null when the entry is empty.
    const char* get_source_name(int index) const;
    XMLModel* get_base_model() const { return _base; }
    XMLModel* get_fm_model() const { return _fmPresets; }
    XMLModel* get_am_model() const { return _amPresets; }
    StorageDriver* get_storage() const { return _storage; }

    // The longest wait for the client settings of a first start (tests shorten it).
    static void set_virgin_wait_ms(unsigned int ms) { _virginWaitMs = ms; }
    // Waits, polling every kVirginPollMs, while store reports itself virgin
    // (the main client has not written the client settings yet), at most
    // bound_ms; logs once when the bound ends it. Returns whether the
    // settings appeared.
    static bool wait_for_settings(StorageDriver* store, unsigned int bound_ms);

private:
    struct source_entry {
        bool used = false;
        std::string name;
        SourceType type = SourceTypeNone;
    };
    void next_source();
    bool playable(SourceType type) const;
    void apply_mute();

    KP350Client* _client;
    remote_view* _sourceView;
    tuner_remote_view* _tuner;
    ipod_remote_view* _ipod;
    sirius_remote_view* _sirius;
    sirius_parental_remote_view* _parental;
    aux_remote_view* _aux;
    zone_remote_view* _zone;
    menu_remote_view* _menu;
    mute_remote_view* _mute;
    usb_remote_view* _usb;
    sub_limit_remote_view* _sublimit;
    int _band;
    uint8_t _sourceIndex;
    SourceType _sourceType;
    int _muteState;
    XMLModel* _base;
    XMLModel* _fmPresets;
    XMLModel* _amPresets;
    StorageDriver* _storage;
    timer* _saveTimer;
    timer* _heartBeat;
    int _powerState;
    uint8_t _sourceCount;
    source_entry _sources[kSources];
    bool _sxa;
    // A parental change was asked for from the menu (event 1).
    bool _parentalPending;
    static unsigned int _virginWaitMs;
};
