#pragma once
// INTERIM SCREENS. This file pair is the one place that stands in for the
// wired remote's screens until they are written: the source screens (tuner,
// iPod, USB, auxiliary input, satellite radio). The settings screens (menu,
// zone volume, subwoofer limit, mute, parental code) are in
// settings_screens.h, the menu interface in remote_menu_interface.h.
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
//
// The real screens replace the classes below with the same names and
// operations; app_remote_view and KP350Client do not change.

#include "project/client/remote/remote_menu_interface.h"
#include "project/client/remote/remote_view.h"
#include "project/client/remote/settings_screens.h"
#include "project/client/remote/source_screens.h"
#include "project/client/remote/tov_client.h"

#include <stdint.h>

class Base_Model;
class Element;
class KP350Client;

// A screen slot: a plain view with a title.
class screen_slot : public remote_view {
public:
    screen_slot(remote_view* parent, KP350Client* client, const char* title);

protected:
    KP350Client* _client;
};





class sirius_remote_view : public screen_slot {
public:
    sirius_remote_view(remote_view* parent, KP350Client* client);
    void state_update(uint8_t state, uint8_t alert, uint8_t channel, bool last);
    void channel_update(uint8_t argument, const char* text);
    void title_update(uint8_t argument, const char* text);
    void show_gci_progress(uint8_t value);
};






// The element-updated callback of the root's three models (menu actions on
// tuner items); the screens act on it.
void remote_model_element_updated(void* root, Element* element);
