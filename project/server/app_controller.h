#pragma once
// AppController: builds the server's drivers and controllers in a fixed
// order from the application model, owns them for the life of the process
// and hands out pointers to them (the protocol server takes them when it is
// built). It turns selected menu items into controller calls by their
// "actionid", supplies the text of the menu's data items, reacts to source
// switches for the iPod, the satellite radio and the marine source, tells
// the controllers of power state changes for the power controller, and
// starts the unit's other programs for main, as fatal children.
//
// The iPod and satellite radio controllers are not part of this build yet:
// their accessors answer null,
// and every effect that needs one of them does nothing (marked "no ... yet"
// where it would happen).

#include "lib/base/controller.h"
#include "lib/base/event_handlers.h"
#include "project/server/power_state_targets.h"
#include "project/server/source.h"

class AppModel;
class AudioController;
class AudioDriver;
class Base_Model;
class Element;
class IpodsController;
class MasterMediaController;
class MP3Controller;
class Hx700PowerController;
class SiriusController;
class SourceController;
class TunerController;
class TunerDriver;
class TunerMutes;
class UpdateController;
class menu_controller;

class AppController : public menu_select_event_handler,
                      public controller,
                      public remote_menu_select_event_handler,
                      public source_info_event_handler,
                      public source_switch_event_handler,
                      public PowerStateTargets {
public:
    // Action ids of the menu items handled here.
    enum ActionId : int {
        kAlphaThreshold = 200001,
        kIpodCaptions = 200002,
        kIpodScreenFormat = 200003,
        kIpodVideoFormat = 200004,
        kStoreFavourite = 200007,
        kMarineChannel = 200008,
        kRemoveFavourite = 200009,
        kIpodRepeat = 200011,
        kIpodShuffle = 200012,
        kUsbRepeat = 200013,
        kUsbShuffle = 200014,
        kClearFavourites = 200015,
        kTunerRegion = 200018,
        kMarineRegion = 200019,
    };

    // Builds every controller in order (see the source file).
    explicit AppController(AppModel* model);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    void handle_menu_select_event(event_args*) override { }
    // Starts argv[0] with the arguments argv as a fatal child (its end ends
    // the server) and tells the power manager that a client program runs.
    virtual void StartClientApp(char** argv);
    void handle_remote_menu_select_event(event_args*) override { }
    void handle_source_info_event(event_args*) override { }
    void handle_source_switch_event(source_switch_event_args* args) override;

    // The power controller's targets: the audio controller, and the others
    // that exist (tuner, iPod, satellite radio, master media, in that order).
    void AudioPowerState(int state) override;
    void OtherPowerState(int state) override;

    TunerDriver* GetTunerDriver() const { return _tuner_driver; }
    TunerController* GetTunerController() const { return _tuner; }
    AudioDriver* GetAudioDriver() const { return _audio_driver; }
    AudioController* GetAudioController() const { return _audio; }
    IpodsController* GetIpodsController() const { return _ipods; }
    SiriusController* GetSiriusController() const { return _sirius; }
    menu_controller* GetMenuController() const { return _menu; }
    Hx700PowerController* GetPowerController() const { return _power; }
    MasterMediaController* GetMasterMediaController() const { return _media; }
    MP3Controller* GetMP3Controller() const { return _mp3; }
    SourceController* GetSourceController() const { return _source; }
    UpdateController* GetUpdateController() const { return _update; }
    AppModel* GetModel() const { return _model; }

    // Model callbacks (context: this controller): an element created at
    // loading, and an element selected or updated.
    static void OnElementAdded(void* context, Element* e);
    static void OnElementUpdated(void* context, Element* e);
    // The removable media model's callbacks (context: the master media
    // controller): an item or a file selected, and an item created.
    static void cb_SelectEvent_mmc(void* context, Element* e);
    static void cb_CreatedEvent_mmc(void* context, Element* e);
    // The menu's data items (marine channels): text and flags. True when the
    // action id is one of them.
    static bool HandleDataItemID_Get(
        Element* item, int id, unsigned int position, bool* enabled, bool* on, char* text);
    // The text of a marine channel element: "     --     " when it is not
    // active, else "Channel %i" or, from 89 on, "WX Channel %02d" (text holds
    // 16 bytes).
    static void ChannelText(Element* channel, char* text);

private:
    // Runs in the forked child: replaces it with the program.
    static void StartApp(char** argv, void* context);
    // At process exit: no client program runs any more.
    static void OnExit(void* context);

    void ElementAdded(Element* e);
    void ElementUpdated(Element* e);
    // Makes e the only item of its list whose "itemon" is true.
    void MakeOnlyItemOn(Element* e);
    // The effect of a list item that has become the current choice.
    void ApplyChoice(int id, Element* e);
    // The marine menu's favourite and channel items.
    void MarineItem(int id, Element* e);

    AppModel* _model;
    TunerDriver* _tuner_driver; // null when the tuner device is missing
    TunerController* _tuner; // null without a tuner driver
    TunerMutes* _tuner_mutes; // the audio controller's mutes for the tuner
    AudioDriver* _audio_driver;
    AudioController* _audio;
    IpodsController* _ipods;
    SiriusController* _sirius; // null without "enableSirius" or without its port
    menu_controller* _menu;
    Hx700PowerController* _power;
    MasterMediaController* _media;
    MP3Controller* _mp3;
    SourceController* _source;
    UpdateController* _update;
};
