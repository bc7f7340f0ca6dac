#pragma once
// The server's entry to the iPod: creates the state machine of a docked
// iPod when the media-mount daemon announces it and deletes it when it
// goes, keeps the user's iPod preferences and modes and pushes them into the
// machine, forwards the server's requests, and turns the machine's changes
// into update codes on its update source (24-28, 80 from the machine; 79
// added, 66 removed, 74, 76, 77, 78 its own).
//
// One iPod at a time. Every call comes with the global lock held.

#include "lib/base/controller.h"
#include "lib/base/event_handlers.h"
#include "project/server/ipod_state_machine.h"
#include "project/server/usb_event.h"

#include <stdint.h>

// One artwork data packet of an iPod (as if sent without transaction ID),
// valid during the call only.
class ipod_artwork_event_args : public event_args {
public:
    ipod_artwork_event_args(IpodStateMachine* machine, const uint8_t* packet, uint32_t length)
        : _machine(machine)
        , _packet(packet)
        , _length(length)
    {
    }
    IpodStateMachine* get_machine() const { return _machine; }
    const uint8_t* get_packet() const { return _packet; }
    uint32_t get_length() const { return _length; }

private:
    IpodStateMachine* _machine;
    const uint8_t* _packet;
    uint32_t _length;
};

class ipod_artwork_event_handler : public event_handler_base {
public:
    virtual void handle_ipod_artwork_event(ipod_artwork_event_args* args) = 0;
    virtual ~ipod_artwork_event_handler() = default;
};

class ipod_artwork_event_source : public event_source<ipod_artwork_event_handler, ipod_artwork_event_args> {
public:
    ipod_artwork_event_source()
        : event_source(&ipod_artwork_event_handler::handle_ipod_artwork_event)
    {
    }
};

class IpodsController : public controller, public usb_event_handler, public IpodMachineOwner {
public:
    // How a machine is made for a path (tests give their own).
    typedef IpodStateMachine* (*machine_factory)(const char* path, IpodMachineOwner* owner);

    explicit IpodsController(machine_factory factory = nullptr);
    ~IpodsController() override;
    IpodsController(const IpodsController&) = delete;
    IpodsController& operator=(const IpodsController&) = delete;

    enum UpdateCode : uint32_t {
        kAdded = 79,
        kRemoved = 66,
        kArtworkWanted = 74,
        kSubtitles = 76,
        kClass10 = 77,
        kClass2 = 78,
    };

    void handle_usb_event(usb_event_args* args) override;

    // The artwork listeners: called with each artwork packet while artwork
    // is wanted (on the receive thread, with the global lock held).
    ipod_artwork_event_source on_artwork_event;
    // Asks the iPod for its current track's artwork.
    void RequestArtwork(IpodStateMachine* m);

    uint32_t GetIpodCount() const { return _ipod_count; }
    IpodStateMachine* GetIpod(uint32_t index) const { return index < _ipod_count ? _machine : nullptr; }
    // Ready: the extended lingo runs (connection state 4).
    bool IsConnected(IpodStateMachine* m) const;

    // Track data of the machine's current track; the track number is the
    // index + 1. A text that is not known yet is asked for and "" returned:
    // its update code (26-28) follows with the answer.
    bool TitleKnown(IpodStateMachine* m) const;
    bool ArtistKnown(IpodStateMachine* m) const;
    bool AlbumKnown(IpodStateMachine* m) const;
    const char* GetTitle(IpodStateMachine* m);
    const char* GetArtist(IpodStateMachine* m);
    const char* GetAlbum(IpodStateMachine* m);
    uint32_t GetTrackNumber(IpodStateMachine* m);
    uint32_t GetNumTracks(IpodStateMachine* m);
    bool GetPlayStatus(IpodStateMachine* m, uint32_t* position, uint32_t* length);

    void OnPowerState(int state);

    // Preferences: class 2, class 10, subtitles (0-2), artwork; shuffle and
    // repeat modes.
    void SetClass2(uint8_t value);
    void SetClass10(uint8_t value);
    void SetSubtitles(int option);
    void SetShuffle(uint32_t mode);
    void SetRepeat(uint32_t mode);
    void SetArtworkWanted(uint8_t on);
    uint32_t GetShuffle() const { return _shuffle; }
    uint32_t GetRepeat() const { return _repeat; }
    uint8_t GetPreference(uint8_t pref_class) const;

    // IpodMachineOwner
    void OnIpodUpdate(IpodStateMachine* machine, int code) override;
    void OnIpodPreferenceAcked(IpodStateMachine* machine, uint8_t pref_class) override;
    void OnIpodReady(IpodStateMachine* machine) override;
    void OnIpodArtwork(IpodStateMachine* machine, const uint8_t* packet, uint32_t length) override;

private:
    IpodStateMachine* Find(const char* path);
    void SendToAll(uint8_t pref_class, uint8_t value);

    machine_factory _factory;
    uint32_t _ipod_count;
    IpodStateMachine* _machine;
    const char* _accessory_name;
    uint8_t _class0, _class1, _class2, _class8, _class9, _class10, _class12;
    uint8_t _artwork_wanted;
    bool _prefs_changed;
    uint32_t _shuffle, _repeat;
};
