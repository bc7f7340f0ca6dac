// INTERIM SCREENS: see remote_screens.h.

#include "project/client/remote/remote_screens.h"

#include "project/client/remote/kp350_client.h"

RemoteMenuInterface::RemoteMenuInterface(Transport* transport)
    : TovClient(transport)
    , _menuScreen(nullptr)
    , _model(nullptr)
    , _closeMark(false)
{
}

void RemoteMenuInterface::OnMenu(uint32_t, uint8_t, uint32_t, uint8_t) { }
void RemoteMenuInterface::OnMenuItemCount(uint32_t, uint8_t) { }
void RemoteMenuInterface::OnMenuItem(uint32_t, uint8_t, uint8_t, const char*, uint8_t) { }
void RemoteMenuInterface::OnUniqueId(uint8_t, uint8_t) { }

screen_slot::screen_slot(remote_view* parent, KP350Client* client, const char* title)
    : remote_view(parent)
    , _client(client)
{
    set_title(title);
}

tuner_remote_view::tuner_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Tuner")
    , _fm(nullptr)
    , _am(nullptr)
    , _region(0)
{
}

void tuner_remote_view::set_presets(Base_Model* fm, Base_Model* am)
{
    _fm = fm;
    _am = am;
}

void tuner_remote_view::am_frequency_update(uint8_t, uint32_t, uint8_t) { }
void tuner_remote_view::fm_frequency_update(uint8_t, uint32_t, uint8_t, uint8_t, const char*) { }
void tuner_remote_view::marine_status_update(uint8_t, uint8_t, uint8_t, uint8_t, const char*) { }

ipod_remote_view::ipod_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "iPod")
{
}
void ipod_remote_view::status_update(uint16_t, uint32_t, uint32_t, uint32_t, uint32_t) { }
void ipod_remote_view::track_update(uint32_t, const char*) { }

usb_remote_view::usb_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "USB")
{
}
void usb_remote_view::status_update(uint16_t, uint32_t, uint32_t, uint32_t, uint32_t) { }
void usb_remote_view::track_update(uint32_t, const char*) { }

aux_remote_view::aux_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "AUX")
{
}

sirius_remote_view::sirius_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Sirius")
{
}
void sirius_remote_view::state_update(uint8_t, uint8_t, uint8_t, bool) { }
void sirius_remote_view::channel_update(uint8_t, const char*) { }
void sirius_remote_view::title_update(uint8_t, const char*) { }
void sirius_remote_view::show_gci_progress(uint8_t) { }

sirius_parental_remote_view::sirius_parental_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Enter Code")
{
}

zone_remote_view::zone_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Volume")
{
}
void zone_remote_view::set_volume(uint8_t, uint8_t) { }

sub_limit_remote_view::sub_limit_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Sub Limit")
{
}
void sub_limit_remote_view::set_sub_limit(uint8_t, uint8_t) { }

mute_remote_view::mute_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Mute")
{
}

menu_remote_view::menu_remote_view(remote_view* parent, KP350Client* client)
    : screen_slot(parent, client, "Menu")
{
    if (client)
        client->SetMenuScreen(this);
}

bool menu_remote_view::link_sub_limit_screen(sub_limit_remote_view*)
{
    return true;
}

void remote_model_element_updated(void*, Element*) { }
