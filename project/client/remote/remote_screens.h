#pragma once
// The wired remote's screens as the root and the client see them: the one
// header that brings them together, behind which app_remote_view and
// KP350Client build and feed them.
// - source_screens.h: tuner (AM, FM, marine), iPod, USB, auxiliary input;
// - sirius_screens.h: satellite radio and its alert screen;
// - settings_screens.h: menu, zone volume, subwoofer limit, mute, parental
//   code;
// - remote_menu_interface.h: the menu engine between the client and the
//   menu screen.

#include "project/client/remote/remote_menu_interface.h"
#include "project/client/remote/remote_view.h"
#include "project/client/remote/settings_screens.h"
#include "project/client/remote/sirius_screens.h"
#include "project/client/remote/source_screens.h"
#include "project/client/remote/tov_client.h"

class Element;

// The element-updated callback of the root's three models (menu actions on
// tuner items, root is the app_remote_view): only while the client is
// connected and for elements with an int "actionid".
void remote_model_element_updated(void* root, Element* element);
