#pragma once
// The wired remote's source screens: tuner (AM, FM, marine VHF), iPod, USB
// and auxiliary input. Each shows what plays, turns the transport keys
// (2, 8..12) into requests to the server and passes every other key to the
// root (mute, power, volume, menu, source). The client calls the update
// operations as the server's notifications arrive; everything runs under
// the program's global lock.

#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_view.h"

#include <stdint.h>

class Base_Model;
class Element;
class KP350Client;
class timer;

class aux_remote_view : public remote_view {
public:
    aux_remote_view(remote_view* parent, KP350Client* client);
    void handle_remote_key_event(remote_key_event_args* args) override;

private:
    KP350Client* _client;
};

// The iPod and USB screens share the track and position texts.
class player_remote_view : public remote_view {
public:
    static constexpr int kTrackSize = 64;
    static constexpr int kPositionSize = 15;
    const char* track_text() const { return _track; }
    const char* position_text() const { return _position; }

protected:
    player_remote_view(remote_view* parent, KP350Client* client);
    void set_position(uint32_t track, uint32_t count);
    void show_track(const char* text);

    KP350Client* _client;
    char _track[kTrackSize];
    char _position[kPositionSize];
};

class ipod_remote_view : public player_remote_view {
public:
    ipod_remote_view(remote_view* parent, KP350Client* client);
    bool is_connected() const { return _connected; }
    int play_state() const { return _playState; }
    void status_update(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    void track_update(uint32_t track, const char* text);
    void handle_remote_key_event(remote_key_event_args* args) override;

private:
    bool _connected;
    int _playState; // 2, 3, 4; 0 unset
};

class usb_remote_view : public player_remote_view {
public:
    usb_remote_view(remote_view* parent, KP350Client* client);
    bool is_present() const { return _present; }
    bool is_playing() const { return _playing; }
    void status_update(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // text null: the server sent no title.
    void track_update(uint32_t track, const char* text);
    void handle_remote_key_event(remote_key_event_args* args) override;

private:
    bool _present;
    bool _playing;
    bool _flag2;
    bool _flag800;
};

class tuner_remote_view : public remote_view, public focus_event_handler, public timer_event_handler {
public:
    enum Band { BandFM = 0, BandAM = 1, BandMarine = 2 };
    enum Mode { ModePreset = 0, ModeAuto = 1, ModeManual = 2 };
    static constexpr int kPresets = 15;
    static constexpr int kTextSize = 16;
    static constexpr uint32_t kPresetPeriodMs = 1500;
    static constexpr uint32_t kPopupPeriodMs = 2000;
    // Tuner control commands.
    static constexpr uint8_t kTune = 5;
    static constexpr uint8_t kStop = 6;

    tuner_remote_view(remote_view* parent, KP350Client* client);
    ~tuner_remote_view() override;

    void set_presets(Base_Model* fm, Base_Model* am);
    void set_region(uint8_t region) { _region = region; }
    uint8_t get_region() const { return _region; }
    // The band comes from the root; a screen without one shows FM.
    int band() const;
    void set_band_override(int band) { _bandOverride = band; }

    // kind: 1 while the tuner seeks, else 2; value: the frequency in Hz.
    void am_frequency_update(uint8_t kind, uint32_t value, uint8_t state);
    void fm_frequency_update(uint8_t kind, uint32_t value, uint8_t state, uint8_t count, const char* text);
    // kind: the preset flags (0x1 saved, 0x2 none, 0x4 saved before, 0x8 full).
    void marine_status_update(uint8_t kind, uint8_t channel, uint8_t value, uint8_t count, const char* text);

    // Menu actions on the current band's list.
    void store_preset();
    bool delete_preset(int freq);
    void clear_presets();
    // Tunes the current band (the band's tuner control request, command 5).
    void tune(int freq);
    // The auto-scan menu item: a search upwards.
    void scan();

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;
    void handle_locale_update_event(event_args* args) override;

    int frequency(int band) const { return band == BandAM ? _freq[1] : _freq[0]; }
    int mode() const { return _mode; }
    bool searching() const { return _searching; }
    const char* frequency_text() const { return _freqText; }
    const char* channel_text() const { return _chanText; }
    remote_view* popup() const { return _popup; }
    timer* preset_timer() const { return _presetTimer; }
    int active_presets() const;
    int preset_frequency(int slot) const;

    static void format_frequency(int band, int freq, char out[kTextSize]);
    static void format_channel(uint8_t channel, char out[kTextSize]);

private:
    Base_Model* list() const;
    Element* slot(int i) const;
    bool slot_active(int i, int* freq) const;
    void write_slot(int i, int freq, bool active);
    void set_active_count(int n);
    void show_popup(const char* text);
    void frequency_update(int band, uint8_t kind, uint32_t value);
    void redraw_frequency();
    void fall_back();
    int next_lower() const;
    int next_higher() const;
    void control(uint8_t command, uint32_t value);

    KP350Client* _client;
    bool _searching;
    int _searchStart;
    // One frequency per band: FM, AM.
    int _freq[2];
    uint8_t _channel;
    int _mode;
    char _freqText[kTextSize];
    char _chanText[kTextSize];
    Base_Model* _fm;
    Base_Model* _am;
    remote_view* _popup;
    timer* _presetTimer;
    timer* _popupTimer;
    uint8_t _region;
    int _bandOverride;
};
