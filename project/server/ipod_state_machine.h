#pragma once
// One docked iPod: owns its transport and lingo handlers, dispatches the
// packets received by lingo, keeps the connection state and the
// transaction-ID rules, and reports changes to its owner as update codes.
//
// The extended interface and digital audio lingoes are not part of this
// machine yet: their packets are dropped (one log line each kind), so the
// machine goes no further than the remote UI state.

#include "os/mutex.h"

#include <stdint.h>
#include <string>

class IpodInterfaceDriver;
class IpodStateMachine;
class LingoGeneral;

// What the machine reports to whoever owns it (the iPod controller).
class IpodMachineOwner {
public:
    virtual void OnIpodUpdate(IpodStateMachine* machine, int code) = 0;
    virtual void OnIpodPreferenceAcked(IpodStateMachine* machine, uint8_t pref_class) = 0;
    virtual ~IpodMachineOwner() = default;
};

class IpodStateMachine {
public:
    enum ConnectState {
        IPOD_CONNSTATE_NONE = 0,
        IPOD_CONNSTATE_IDENTIFYING = 1,
        IPOD_CONNSTATE_ACCEPTED = 2,
        IPOD_CONNSTATE_REMOTE_UI = 3,
        IPOD_CONNSTATE_READY = 4,
        IPOD_CONNSTATE_REJECTED = 6,
    };
    enum UpdateCode { kUpdateStatus = 24, kUpdateName = 80 };

    // Opens the iPod's hidraw node at path.
    IpodStateMachine(const char* path, IpodMachineOwner* owner);
    // Takes a transport made elsewhere (owned from here on).
    IpodStateMachine(const char* path, IpodMachineOwner* owner, IpodInterfaceDriver* transport);
    ~IpodStateMachine();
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
    void CreateLingoes();
    void DestroyLink();
    bool OpenLink();

    std::string _name;
    int _connect_state;
    IpodInterfaceDriver* _transport;
    IpodMachineOwner* _owner;
    LingoGeneral* _general;
    bool _use_transaction_ids;
    uint16_t _next_transaction_id;
    uint16_t _ipod_transaction_id;
    std::string _accessory_name;
    bool _link_down; // closed by a power change
    bool _logged_extended;
    bool _logged_audio;
    os::mutex _mutex;
};
