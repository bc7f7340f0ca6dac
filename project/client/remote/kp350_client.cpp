/*
 * Hands server notifications on to a screen or to the root view. SetViews fills the screen
 * pointers once from the root; before that they are null and each handler drops its notification.
 * Changes that concern the whole remote, such as power, source and mute, go to the root, while the
 * details of a source go straight to its screen. OnSetting differs in that it picks the receiver
 * by id and checks the length before it reads any data.
 */
#include "project/client/remote/kp350_client.h"

#include "lib/base/byte_order.h"
#include "lib/transport/tov_messages.h"
#include "os/log.h"
#include "project/client/remote/app_remote_view.h"

// The screens start out null because the root view's constructor takes this client, so the client
// has to exist first.
KP350Client::KP350Client(Transport* transport)
    : RemoteMenuInterface(transport)
    , _root(nullptr)
    , _tuner(nullptr)
    , _usb(nullptr)
    , _ipod(nullptr)
    , _sirius(nullptr)
    , _zone(nullptr)
    , _sublimit(nullptr)
    , _mute(nullptr)
    , _menu(nullptr)
{
}

// root must not be null: its getters are called straight away. Call this before Start, as main
// does, or early notifications are dropped.
bool KP350Client::SetViews(app_remote_view* root)
{
    _root = root;
    _tuner = root->get_tuner();
    _usb = root->get_usb();
    _ipod = root->get_ipod();
    _sirius = root->get_sirius();
    _zone = root->get_zone();
    _sublimit = root->get_sub_limit();
    _mute = root->get_mute();
    _menu = root->get_menu();
    // The menu gets the same sub-limit screen that OnSubLimit updates, so both work on one object.
    _menu->link_sub_limit_screen(_sublimit);
    return true;
}

void KP350Client::OnAmTuner(uint8_t kind, uint32_t value, uint8_t state)
{
    if (_tuner)
        _tuner->am_frequency_update(kind, value, state);
}

void KP350Client::OnFmTuner(uint8_t kind, uint32_t value, uint8_t state, uint8_t count, const char* text)
{
    if (_tuner)
        _tuner->fm_frequency_update(kind, value, state, count, text);
}

void KP350Client::OnMarineStatus(
    uint8_t kind, uint8_t channel, uint8_t value, uint8_t count, const char* text)
{
    if (_tuner)
        _tuner->marine_status_update(kind, channel, value, count, text);
}

void KP350Client::OnPowerState(uint8_t state)
{
    if (_root)
        _root->cbPowerState(state);
}

void KP350Client::OnSource(uint8_t index, uint8_t type)
{
    // The byte becomes a SourceType without a range check, so the root has to cope with values
    // outside the enum.
    if (_root)
        _root->cbNewSource(index, static_cast<SourceType>(type));
}

void KP350Client::OnSourceCount(uint8_t count)
{
    if (_root)
        _root->cbSourceCount(count);
}

void KP350Client::OnGetSource(uint8_t index, uint8_t type, const char* name)
{
    if (_root)
        _root->cbSourceInfo(index, name, static_cast<SourceType>(type));
}

// Goes to the root, which keeps the mute state, and not to the mute screen held here.
void KP350Client::OnMute(uint8_t state)
{
    if (_root)
        _root->cbMuteState(state);
}

void KP350Client::OnSiriusParentalReq(uint8_t kind, uint16_t value)
{
    if (_root)
        _root->cbSiriusEvent(kind, value);
}

void KP350Client::OnIpod(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    if (_ipod)
        _ipod->status_update(flags, v1, v2, v3, v4);
}

void KP350Client::OnIpodTrack(uint32_t track, uint8_t /*count*/, const char* text)
{
    if (_ipod)
        _ipod->track_update(track, text);
}

void KP350Client::OnUsb(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    if (_usb)
        _usb->status_update(flags, v1, v2, v3, v4);
}

void KP350Client::OnUsbTrack(uint32_t track, uint8_t count, const char* text)
{
    // A count of 1 makes the screen get null in place of text; with any other count, 0 included,
    // it gets text itself.
    if (_usb)
        _usb->track_update(track, count == 1 ? nullptr : text);
}

void KP350Client::OnSirius(uint8_t v1, uint8_t v2, uint8_t v3, bool flag)
{
    if (_sirius)
        _sirius->state_update(v1, v2, v3, flag);
}

void KP350Client::OnSiriusChannel(uint8_t argument, uint8_t /*count*/, const char* text)
{
    if (_sirius)
        _sirius->channel_update(argument, text);
}

void KP350Client::OnSiriusTitle(uint8_t argument, uint8_t /*count*/, const char* text)
{
    if (_sirius)
        _sirius->title_update(argument, text);
}

void KP350Client::OnSiriusGci(uint8_t value)
{
    if (_sirius)
        _sirius->show_gci_progress(value);
}

void KP350Client::OnVolume(uint8_t zone, uint8_t volume)
{
    if (_zone)
        _zone->set_volume(zone, volume);
}

void KP350Client::OnSubLimit(uint8_t zone, uint8_t level)
{
    if (_sublimit)
        _sublimit->set_sub_limit(zone, level);
}

void KP350Client::OnSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    if (id == app_remote_view::kSettingLanguage) {
        int value;
        // The bytes 02 00 00 00 give 2, Dutch, and so does a one-byte setting of 2. A 32-bit type
        // with only 2 bytes matches neither case and leaves the language as it is.
        if (type == tov::SETTING_TYPE_U32 && length >= 4)
            value = static_cast<int>(get_le32(data));
        else if (type == tov::SETTING_TYPE_BYTE && length >= 1)
            value = data[0];
        else {
            os::log("Client:: Language setting of type %u and %u bytes ignored", type, length);
            return;
        }
        if (_root)
            _root->cbLanguage(value);
    } else if (id == app_remote_view::kSettingTunerRegion) {
        // The type is not looked at: the first byte counts whatever follows it, so 01 00 00 00
        // gives region 1. Empty data is ignored.
        if (length >= 1 && _tuner)
            _tuner->set_region(data[0]);
    }
}
