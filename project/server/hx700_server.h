#pragma once
// Hx700Server: the head unit's protocol server. Each client request is
// handed to the controller it concerns (sources, audio, menus, power,
// settings); every controller update becomes the server messages that tell
// all clients of the change; a client that connects asks for the start-up
// burst of the whole state. It also repeats the power state as a heart beat
// while the unit is on, and reads the media-mount daemon's messages on the
// thread "Mounter events".
//
// Every handler runs with the global lock held: requests on the bus receive
// thread, updates on the thread of the controller that raises them, the
// heart beat on the timer thread, power events on the power controller's
// thread, mount messages on the mounter thread.
//
// The satellite radio controller is not part of this build yet: its
// requests do nothing and answer nothing. The iPod's browse menu is not
// either: entering the menu with the iPod source is refused. A unit without a tuner device has no tuner
// controller: AM, FM and marine requests and settings 200010 and 200019 do
// nothing, 200018 reads 3, and the tuner sources stay selectable (input and
// mute).

#include "lib/base/controller.h"
#include "lib/base/event_handlers.h"
#include "lib/base/source_type.h"
#include "lib/base/timer.h"
#include "project/server/mount_message.h"
#include "project/server/tov_server.h"
#include "project/server/usb_event.h"

#include <stdint.h>

class AppController;
class AppModel;
class AudioController;
class Base_Model;
class Hx700PowerController;
class IpodsController;
class MasterMediaController;
class SiriusController;
class SourceController;
class TunerController;
class UpdateController;
class menu_controller;

class usb_event_source : public event_source<usb_event_handler, usb_event_args> {
public:
    usb_event_source()
        : event_source(&usb_event_handler::handle_usb_event)
    {
    }
};

class Hx700Server : public TovServer,
                    public timer_event_handler,
                    public power_event_handler,
                    public controller_update_event_handler {
public:
    // None of the pointers is owned; kelvaneTransport and mounter may be null.
    Hx700Server(AppController* app, AppModel* model, Transport* transport, Transport* kelvaneTransport,
        Transport* mounter);
    ~Hx700Server() override;

    // The server's version, also shown as the text "10.3281".
    static constexpr uint16_t kVersion = 10;
    static constexpr uint16_t kBuild = 3281;
    // The heart beat: the power state again after 3000 ms without updates.
    static constexpr uint32_t kHeartBeatTimerId = 111;
    static constexpr uint32_t kHeartBeatMs = 3000;
    // The source the telephone line switches to (the auxiliary input).
    static constexpr uint8_t kAuxSourceId = 5;

    // The handlers of the media-mount daemon's messages.
    usb_event_source on_usb_event;

    void handle_timer_event(timer_event_args* args) override;
    void handle_power_event(power_event_args* args) override;
    void handle_controller_update_event(controller_update_event_args* args) override;

    // One message of the media-mount daemon (the mounter thread's work, with
    // the global lock held).
    void HandleMountMessage(const MountMessage& message);

    int GetMountCount() const { return _mount_count; }
    uint8_t GetZoneCount() const { return _zone_count; }
    timer* GetHeartBeat() const { return _heartbeat; }

protected:
    bool OnGetSwVersion() override;
    bool OnTunerAlign(uint8_t) override { return false; }
    bool OnAmTunerControl(uint8_t command, uint32_t value) override;
    bool OnGetPowerState() override;
    bool OnSetPowerState(uint8_t state) override;
    bool OnSetSource(uint8_t source) override;
    bool OnGetSourceCount() override;
    bool OnGetSource(uint8_t source) override;
    bool OnSetMute(uint8_t mute) override;
    bool OnSetBalance(uint8_t zone, uint8_t balance) override;
    bool OnSetLowpass(uint8_t zone, uint8_t lowpass) override;
    bool OnFmTunerControl(uint8_t command, uint32_t value) override;
    bool OnSetIpod(uint8_t command) override;
    bool OnGetIpodTrack() override;
    bool OnGetIpodArtist() override;
    bool OnGetIpodAlbum() override;
    bool OnGotoMenu(uint32_t index, uint8_t action, uint8_t argument, uint8_t menuId) override;
    bool OnGetMenuItemCount(uint8_t menuId) override;
    bool OnGetMenuItem(uint32_t index, uint8_t menuId, uint8_t language) override;
    bool OnGetZoneCount() override;
    bool OnSetSubLimit(uint8_t zone, uint8_t level) override;
    bool OnSetEq(uint8_t zone, uint8_t bass, uint8_t treble) override;
    bool OnSetVolumeLimit(uint8_t zone, uint8_t limit) override;
    bool OnSetVolume(uint8_t zone, uint8_t volume) override;
    bool OnMarineTunerControl(uint8_t command, uint8_t value) override;
    bool OnGetStartupInfo() override;
    bool OnUpdateFw(uint8_t command, const char* text) override;
    bool OnSetUsb(uint8_t command) override;
    bool OnGetUsbTrack() override;
    bool OnGetUsbArtist() override;
    bool OnGetUsbAlbum() override;
    bool OnMarineTunerSetSquelch(uint8_t squelch) override;
    bool OnGetUniqueId(uint8_t seed) override;
    bool OnSetSirius(uint8_t command) override;
    bool OnGetSiriusChannel(uint8_t argument) override;
    bool OnGetSiriusTitle(uint8_t argument) override;
    bool OnGetSiriusArtist(uint8_t argument) override;
    bool OnGetSiriusComposer(uint8_t argument) override;
    bool OnGetSiriusCategory(uint8_t argument) override;
    bool OnSetSiriusParental(uint8_t command, uint16_t code) override;
    bool OnMarineTunerSetFavMode(bool on) override;
    bool OnMarineTunerStoreFav(uint8_t favourite) override;
    bool OnMarineTunerScanOnOff(bool on) override;
    bool OnGetSetting(uint32_t id) override;
    bool OnSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override;
    bool OnGetNvSetting(uint32_t id) override;
    bool OnSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override;

private:
    static void MounterTask(void* p);
    [[noreturn]] void MounterLoop();

    void SendIntSetting(uint32_t id, int value);
    void SendByteSetting(uint32_t id, uint8_t value);
    void SendByteNvSetting(uint32_t id, uint8_t value);
    bool SetLanguage(int value);
    void SetKelvane(int value);
    void SendUsbStatus(uint32_t code);
    void SendIpodStatus(uint32_t code);
    bool TunerControl(uint8_t command, uint32_t value);
    void SendAmStatus();
    void SendFmStatus();
    void SendMarineKind(uint8_t kind);
    void SendTunerStatus();
    // The satellite messages of an update code 34-47.
    void SendSiriusStatus(uint32_t code);
    // The parental code kept in the satellite presets model (0 none).
    uint16_t SiriusLockCode();
    void SendParentalRequest(uint8_t kind, uint16_t value);
    // Closes the holder's menu: kind 4 to it, the menu back to its top, released.
    void ResetMenuOfHolder();
    SourceType CurrentType();

    [[maybe_unused]] AppController* _app;
    AudioController* _audio;
    AppModel* _model;
    TunerController* _tuner; // null without a tuner
    menu_controller* _menu;
    Hx700PowerController* _power;
    SourceController* _sources;
    SiriusController* _sirius; // null
    UpdateController* _update;
    MasterMediaController* _media;
    Base_Model* _media_model;
    IpodsController* _ipods; // null
    uint8_t _zone_count;
    Transport* _mounter;
    os::task* _mounter_task;
    int _mount_count;
    [[maybe_unused]] bool _ipod_selected; // the iPod controller's, once it exists
    bool _parental_pending; // a parental request waits for the client's answer
    bool _sirius_menu_flag;
    unsigned int _power_on_time;
    timer* _heartbeat;
    uint8_t _saved_source;
    bool _sxa;
    bool _unmuted_once;
    [[maybe_unused]] int _id_list[255]; // ids handed out: none are recorded
};
