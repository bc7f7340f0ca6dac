/*
 * Declares a client that receives the server's notifications as virtual calls and forwards those
 * the remote acts on. It is built first, passed to the root view's constructor and then given that
 * root through SetViews, since each needs the other. Handlers with a body here are empty and drop
 * what they get; the others are defined in the source file and check their pointer before using
 * it.
 */
#pragma once
// The wired-remote client: routes each server notification to the screen
// that shows it (through the root view), on top of the menu interface and
// the protocol client.

#include "project/client/remote/remote_screens.h"

class app_remote_view;

// The views are borrowed: nothing in this class deletes them, so they must outlive the last
// notification.
class KP350Client : public RemoteMenuInterface {
public:
    explicit KP350Client(Transport* transport);

    // Takes the screens from the root; returns true.
    bool SetViews(app_remote_view* root);
    // Null until SetViews has run.
    app_remote_view* GetRoot() const { return _root; }

    // An empty body means the notification has no effect on the remote. One that is to reach a
    // screen needs the same null check as the defined handlers, since it may arrive before
    // SetViews.
    void OnSwVersion(uint16_t, uint16_t) override { }
    void OnAmTuner(uint8_t kind, uint32_t value, uint8_t state) override;
    void OnPowerState(uint8_t state) override;
    void OnSource(uint8_t index, uint8_t type) override;
    void OnSourceCount(uint8_t count) override;
    void OnGetSource(uint8_t index, uint8_t type, const char* name) override;
    void OnMute(uint8_t state) override;
    void OnBalance(uint8_t, uint8_t) override { }
    void OnLowpass(uint8_t, uint8_t) override { }
    void OnFmTuner(uint8_t kind, uint32_t value, uint8_t state, uint8_t count, const char* text) override;
    void OnIpod(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) override;
    // count is not passed on to the screen, whereas OnUsbTrack uses its own count to decide about
    // the text.
    void OnIpodTrack(uint32_t track, uint8_t count, const char* text) override;
    void OnIpodArtist(uint32_t, uint8_t, const char*) override { }
    void OnIpodAlbum(uint32_t, uint8_t, const char*) override { }
    void OnZoneCount(uint8_t) override { }
    void OnSubLimit(uint8_t zone, uint8_t level) override;
    void OnEq(uint8_t, uint8_t, uint8_t) override { }
    void OnVolumeLimit(uint8_t, uint8_t) override { }
    void OnVolume(uint8_t zone, uint8_t volume) override;
    void OnIpodTrackPos(uint32_t) override { }
    void OnZoneSet(uint8_t, bool) override { }
    void OnZoneLink(uint8_t, uint8_t) override { }
    void OnZoneLinkClear() override { }
    void OnMarineStatus(
        uint8_t kind, uint8_t channel, uint8_t value, uint8_t count, const char* text) override;
    void OnUpdateFw(uint8_t, const char*) override { }
    void OnUsb(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) override;
    void OnUsbTrack(uint32_t track, uint8_t count, const char* text) override;
    void OnUsbArtist(uint32_t, uint8_t, const char*) override { }
    void OnUsbAlbum(uint32_t, uint8_t, const char*) override { }
    void OnUsbTrackPos(uint32_t) override { }
    void OnMarineTunerSquelch(uint8_t) override { }
    void OnSirius(uint8_t v1, uint8_t v2, uint8_t v3, bool flag) override;
    void OnSiriusChannel(uint8_t argument, uint8_t count, const char* text) override;
    void OnSiriusTitle(uint8_t argument, uint8_t count, const char* text) override;
    void OnSiriusArtist(uint8_t, uint8_t, const char*) override { }
    void OnSiriusComposer(uint8_t, uint8_t, const char*) override { }
    void OnSiriusCategory(uint8_t, uint8_t, const char*) override { }
    void OnSiriusSignal(uint8_t) override { }
    // Goes to the root's cbSiriusEvent, not to the Sirius screen that gets the other Sirius
    // notifications handled here.
    void OnSiriusParentalReq(uint8_t kind, uint16_t value) override;
    void OnSiriusGci(uint8_t value) override;
    void OnMarineTunerScanOnOff(bool) override { }
    void OnMarineTunerSetFavMode(bool) override { }
    // 200017 (language): the value by its type (1: 32-bit, 2: one byte) to
    // the root; 200018 (tuner region): the first byte to the tuner screen.
    void OnSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override;
    // Dropped whole, so a language or region id arriving this way changes nothing; OnSetting is
    // the one that acts on them.
    void OnNvSetting(uint32_t, uint8_t, const uint8_t*, uint8_t) override { }

private:
    app_remote_view* _root;
    // Copies of the root's screen pointers, taken in SetViews and not refreshed afterwards, so the
    // root must keep the same screens while notifications arrive.
    tuner_remote_view* _tuner;
    usb_remote_view* _usb;
    ipod_remote_view* _ipod;
    sirius_remote_view* _sirius;
    zone_remote_view* _zone;
    sub_limit_remote_view* _sublimit;
    mute_remote_view* _mute;
    menu_remote_view* _menu;
};
