#pragma once
// INTERIM SCREENS. This file pair is the one place that stands in for the
// wired remote's screens and its menu engine until they are written: the
// source screens (tuner, iPod, USB, auxiliary input, satellite radio), the
// settings screens (menu, zone volume, subwoofer limit, mute, parental
// code) and the menu interface between the protocol client and the menu
// screen.
//
// What the stand-ins do, and no more:
// - Each screen is a plain remote_view that shows its title on the top line
//   and passes every key to its parent (the root takes power, mute, volume,
//   menu and source keys).
// - The update operations the client routes to the screens accept their
//   arguments and change nothing on the display.
// - The tuner screen keeps the tuner region (setting 200018) and the preset
//   models, which the root's source key and the menu need; the iPod screen
//   reports no iPod and the USB screen no drive, as the real screens do
//   until the server reports otherwise.
// - RemoteMenuInterface keeps the client-side model the root chooses and
//   drops the server's menu messages.
//
// The real screens replace the classes below with the same names and
// operations; app_remote_view and KP350Client do not change.

#include "project/client/remote/remote_view.h"
#include "project/client/remote/tov_client.h"

#include <stdint.h>

class Base_Model;
class Element;
class KP350Client;
class menu_remote_view;

// The layer between the protocol client and the menu screen.
class RemoteMenuInterface : public TovClient {
public:
    explicit RemoteMenuInterface(Transport* transport);

    void SetMenuScreen(menu_remote_view* screen) { _menuScreen = screen; }
    // The client-side model shown after the server's top menu.
    void SetCurrentModel(Base_Model* model) { _model = model; }
    Base_Model* GetCurrentModel() const { return _model; }
    void RequestMenuClose() { _closeMark = true; }
    bool IsMenuClosePending() const { return _closeMark; }

    void OnMenu(uint32_t index, uint8_t kind, uint32_t value, uint8_t id) override;
    void OnMenuItemCount(uint32_t count, uint8_t id) override;
    void OnMenuItem(uint32_t index, uint8_t flags, uint8_t kind, const char* text, uint8_t id) override;
    void OnUniqueId(uint8_t seed, uint8_t id) override;

private:
    menu_remote_view* _menuScreen;
    Base_Model* _model;
    bool _closeMark;
};

// A screen slot: a plain view with a title.
class screen_slot : public remote_view {
public:
    screen_slot(remote_view* parent, KP350Client* client, const char* title);

protected:
    KP350Client* _client;
};

class tuner_remote_view : public screen_slot {
public:
    tuner_remote_view(remote_view* parent, KP350Client* client);
    void set_presets(Base_Model* fm, Base_Model* am);
    void set_region(uint8_t region) { _region = region; }
    uint8_t get_region() const { return _region; }
    void am_frequency_update(uint8_t kind, uint32_t value, uint8_t state);
    void fm_frequency_update(uint8_t kind, uint32_t value, uint8_t state, uint8_t count, const char* text);
    void marine_status_update(uint8_t kind, uint8_t channel, uint8_t value, uint8_t count, const char* text);

private:
    Base_Model* _fm;
    Base_Model* _am;
    uint8_t _region;
};

class ipod_remote_view : public screen_slot {
public:
    ipod_remote_view(remote_view* parent, KP350Client* client);
    bool is_connected() const { return false; }
    void status_update(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    void track_update(uint32_t track, const char* text);
};

class usb_remote_view : public screen_slot {
public:
    usb_remote_view(remote_view* parent, KP350Client* client);
    bool is_present() const { return false; }
    void status_update(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    void track_update(uint32_t track, const char* text);
};

class aux_remote_view : public screen_slot {
public:
    aux_remote_view(remote_view* parent, KP350Client* client);
};

class sirius_remote_view : public screen_slot {
public:
    sirius_remote_view(remote_view* parent, KP350Client* client);
    void state_update(uint8_t state, uint8_t alert, uint8_t channel, bool last);
    void channel_update(uint8_t argument, const char* text);
    void title_update(uint8_t argument, const char* text);
    void show_gci_progress(uint8_t value);
};

class sirius_parental_remote_view : public screen_slot {
public:
    sirius_parental_remote_view(remote_view* parent, KP350Client* client);
};

class zone_remote_view : public screen_slot {
public:
    zone_remote_view(remote_view* parent, KP350Client* client);
    void set_volume(uint8_t zone, uint8_t volume);
};

class sub_limit_remote_view : public screen_slot {
public:
    sub_limit_remote_view(remote_view* parent, KP350Client* client);
    void set_sub_limit(uint8_t zone, uint8_t level);
};

class mute_remote_view : public screen_slot {
public:
    mute_remote_view(remote_view* parent, KP350Client* client);
};

class menu_remote_view : public screen_slot {
public:
    menu_remote_view(remote_view* parent, KP350Client* client);
    bool link_sub_limit_screen(sub_limit_remote_view* screen);
};

// The element-updated callback of the root's three models (menu actions on
// tuner items); the screens act on it.
void remote_model_element_updated(void* root, Element* element);
