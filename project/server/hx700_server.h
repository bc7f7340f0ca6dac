#pragma once
// Hx700Server: the head unit's protocol server. It answers the version
// request; the other requests are accepted and handled here without their
// controllers, which the server gains as they are built: no answer yet, and
// no "Unhandled" log line.

#include "project/server/tov_server.h"

class Hx700Server : public TovServer {
public:
    // Neither transport is owned; kelvaneTransport may be null.
    Hx700Server(Transport* transport, Transport* kelvaneTransport);
    ~Hx700Server() override;

    // The server's version, also shown as the text "10.3281".
    static constexpr uint16_t kVersion = 10;
    static constexpr uint16_t kBuild = 3281;

protected:
    bool OnGetSwVersion() override;

    // Not handled yet: their controllers come with the server's later parts.
    bool OnTunerAlign(uint8_t) override { return false; }
    bool OnAmTunerControl(uint8_t, uint32_t) override { return false; }
    bool OnGetPowerState() override { return false; }
    bool OnSetPowerState(uint8_t) override { return false; }
    bool OnSetSource(uint8_t) override { return false; }
    bool OnGetSourceCount() override { return false; }
    bool OnGetSource(uint8_t) override { return false; }
    bool OnSetMute(uint8_t) override { return false; }
    bool OnSetBalance(uint8_t, uint8_t) override { return false; }
    bool OnSetLowpass(uint8_t, uint8_t) override { return false; }
    bool OnFmTunerControl(uint8_t, uint32_t) override { return false; }
    bool OnSetIpod(uint8_t) override { return false; }
    bool OnGetIpodTrack() override { return false; }
    bool OnGetIpodArtist() override { return false; }
    bool OnGetIpodAlbum() override { return false; }
    bool OnGotoMenu(uint32_t, uint8_t, uint8_t, uint8_t) override { return false; }
    bool OnGetMenuItemCount(uint8_t) override { return false; }
    bool OnGetMenuItem(uint32_t, uint8_t, uint8_t) override { return false; }
    bool OnGetZoneCount() override { return false; }
    bool OnSetSubLimit(uint8_t, uint8_t) override { return false; }
    bool OnSetEq(uint8_t, uint8_t, uint8_t) override { return false; }
    bool OnSetVolumeLimit(uint8_t, uint8_t) override { return false; }
    bool OnSetVolume(uint8_t, uint8_t) override { return false; }
    bool OnMarineTunerControl(uint8_t, uint8_t) override { return false; }
    bool OnGetStartupInfo() override { return false; }
    bool OnUpdateFw(uint8_t, const char*) override { return false; }
    bool OnSetUsb(uint8_t) override { return false; }
    bool OnGetUsbTrack() override { return false; }
    bool OnGetUsbArtist() override { return false; }
    bool OnGetUsbAlbum() override { return false; }
    bool OnMarineTunerSetSquelch(uint8_t) override { return false; }
    bool OnGetUniqueId(uint8_t) override { return false; }
    bool OnSetSirius(uint8_t) override { return false; }
    bool OnGetSiriusChannel(uint8_t) override { return false; }
    bool OnGetSiriusTitle(uint8_t) override { return false; }
    bool OnGetSiriusArtist(uint8_t) override { return false; }
    bool OnGetSiriusComposer(uint8_t) override { return false; }
    bool OnGetSiriusCategory(uint8_t) override { return false; }
    bool OnSetSiriusParental(uint8_t, uint16_t) override { return false; }
    bool OnMarineTunerSetFavMode(bool) override { return false; }
    bool OnMarineTunerStoreFav(uint8_t) override { return false; }
    bool OnMarineTunerScanOnOff(bool) override { return false; }
    bool OnGetSetting(uint32_t) override { return false; }
    bool OnSetSetting(uint32_t, uint8_t, const uint8_t*, uint8_t) override { return false; }
    bool OnGetNvSetting(uint32_t) override { return false; }
    bool OnSetNvSetting(uint32_t, uint8_t, const uint8_t*, uint8_t) override { return false; }
};
