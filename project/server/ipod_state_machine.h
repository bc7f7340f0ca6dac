#pragma once
// One docked iPod: owns its transport and lingo handlers, dispatches the
// packets received by lingo, keeps the connection state and the
// transaction-ID rules, and reports changes to its owner as update codes.
//
// The digital audio lingo is not part of this machine yet: its packets are
// dropped (one log line), and the audio stream goes to an IpodAudioDriver
// given from outside (none: no stream).
//
// All operations run with the global lock held: the receive thread's
// packets, the status timer, and the client threads' requests.

#include "lib/base/timer.h"
#include "lib/base/timer_event_handler.h"
#include "os/mutex.h"

#include <stdint.h>
#include <string>

class IpodAudioDriver;
class IpodInterfaceDriver;
class IpodStateMachine;
class LingoExtended;
class LingoGeneral;

// What the machine reports to whoever owns it (the iPod controller).
class IpodMachineOwner {
public:
    virtual void OnIpodUpdate(IpodStateMachine* machine, int code) = 0;
    virtual void OnIpodPreferenceAcked(IpodStateMachine* machine, uint8_t pref_class) = 0;
    // The machine became ready: the owner sends its first preference and
    // the shuffle and repeat modes.
    virtual void OnIpodReady(IpodStateMachine*) { }
    // An artwork data packet (0x0011) as if sent without transaction ID.
    virtual void OnIpodArtwork(IpodStateMachine*, const uint8_t* /*packet*/, uint32_t /*length*/) { }
    virtual ~IpodMachineOwner() = default;
};

class IpodStateMachine : public timer_event_handler {
public:
    enum ConnectState {
        IPOD_CONNSTATE_NONE = 0,
        IPOD_CONNSTATE_IDENTIFYING = 1,
        IPOD_CONNSTATE_ACCEPTED = 2,
        IPOD_CONNSTATE_REMOTE_UI = 3,
        IPOD_CONNSTATE_READY = 4,
        IPOD_CONNSTATE_REJECTED = 6,
    };
    enum PlayState { IPOD_PLAYSTATE_STOPPED = 1, IPOD_PLAYSTATE_PAUSED = 2, IPOD_PLAYSTATE_PLAYING = 3 };
    enum SeekState { IPOD_SEEKSTATE_NORMAL = 0, IPOD_SEEKSTATE_FF = 1, IPOD_SEEKSTATE_REW = 2 };
    enum UpdateCode { kUpdateStatus = 24, kUpdatePosition = 25, kUpdateName = 80 };
    enum : uint32_t { kStatusTimerId = 6063, kStatusInterval = 1000, kDefaultRate = 44100 };

    // Opens the iPod's hidraw node at path.
    IpodStateMachine(const char* path, IpodMachineOwner* owner);
    // Takes a transport made elsewhere (owned from here on).
    IpodStateMachine(const char* path, IpodMachineOwner* owner, IpodInterfaceDriver* transport);
    ~IpodStateMachine() override;
    IpodStateMachine(const IpodStateMachine&) = delete;
    IpodStateMachine& operator=(const IpodStateMachine&) = delete;

    // Sets the accessory name and starts identification. False without a
    // device (the transport could not be opened or started).
    bool start(const char* accessory_name);

    static void rx_iAp(void* machine, const uint8_t* packet, uint32_t length);

    void SetConnectState(int state);
    int GetConnectState() const { return _connect_state; }
    const std::string& name() const { return _name; }
    LingoGeneral* general() { return _general; }
    LingoExtended* extended() { return _extended; }
    // The audio path (owned from here on); nullptr: no stream.
    void SetAudioDriver(IpodAudioDriver* audio);
    int GetPlayState() const { return _play_state; }
    int GetSeekState() const { return _seek_state; }
    bool IsSelected() const { return _selected; }
    bool IsSeeking() const { return _seeking; }
    const char* AudioCardName() const { return _audio_card_name; }

    // User commands; nothing unless the machine is ready.
    void Play();
    void Pause();
    void Next();
    void Previous();
    void StartFastForward();
    void StartRewind();
    void EndSeek();
    void SetSelected(bool on);

    // From the extended lingo.
    void OnPlayStatus(uint32_t length, uint32_t position, int state);
    void OnPlayStatusChange(int type, uint32_t value);
    void PollPlayStatus();
    void SetCommandPending() { _command_pending = true; }
    void ClearCommandPending();
    bool CommandPending() const { return _command_pending; }
    void SetLastStatusTime();
    void OnArtwork(const uint8_t* packet, uint32_t length);

    void handle_timer_event(timer_event_args* args) override;
    const char* GetIpodName();

    // Any power state but 1 (on) takes the link down and reports it not
    // connected; 1 reopens it and identifies again. Repeated states are
    // harmless.
    void OnPowerChange(int state);

    // Transaction IDs (used by the lingo handlers).
    bool UseTransactionIds() const { return _use_transaction_ids; }
    void SetUseTransactionIds(bool on);
    uint16_t TakeTransactionId();
    uint16_t NextTransactionId() const { return _next_transaction_id; }
    void SetIpodTransactionId(uint16_t id) { _ipod_transaction_id = id; }
    uint16_t IpodTransactionId() const { return _ipod_transaction_id; }

    void PostUpdate(int code);
    void OnPreferenceAcked(uint8_t pref_class);

private:
    void Dispatch(const uint8_t* packet, uint32_t length);
    void StartAudio(const char* forced_log);
    void StopAudio();
    void ReadCardName();
    static uint32_t Now();
    void CreateLingoes();
    void DestroyLink();
    bool OpenLink();

    std::string _name;
    int _connect_state;
    IpodInterfaceDriver* _transport;
    IpodMachineOwner* _owner;
    LingoGeneral* _general;
    LingoExtended* _extended;
    IpodAudioDriver* _audio;
    int _play_state;
    int _seek_state;
    uint32_t _sample_rate;
    bool _selected;
    bool _seeking;
    bool _command_pending;
    bool _poll_deferred;
    int _last_command;
    uint32_t _last_status_time;
    bool _status_seen;
    char _audio_card_name[100];
    bool _use_transaction_ids;
    uint16_t _next_transaction_id;
    uint16_t _ipod_transaction_id;
    std::string _accessory_name;
    bool _link_down; // closed by a power change
    bool _logged_audio;
    os::mutex _mutex;
    timer _status_timer;
};
