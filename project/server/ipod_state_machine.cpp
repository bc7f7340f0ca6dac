#include "project/server/ipod_state_machine.h"

#include "drivers/linux_hx700/ipod_usb_linux.h"
#include "os/log.h"
#include "project/server/lingo_general.h"

IpodStateMachine::IpodStateMachine(const char* path, IpodMachineOwner* owner)
    : IpodStateMachine(path, owner, new IpodUSBLinux(path))
{
}

IpodStateMachine::IpodStateMachine(const char* path, IpodMachineOwner* owner, IpodInterfaceDriver* transport)
    : _name(path)
    , _connect_state(IPOD_CONNSTATE_NONE)
    , _transport(transport)
    , _owner(owner)
    , _general(nullptr)
    , _use_transaction_ids(false)
    , _next_transaction_id(1)
    , _ipod_transaction_id(0)
    , _link_down(false)
    , _logged_extended(false)
    , _logged_audio(false)
    , _mutex("ipod machine")
{
    _transport->StartRx(this, rx_iAp);
    CreateLingoes();
}

IpodStateMachine::~IpodStateMachine()
{
    // The transport first: its receive thread ends before the lingoes go.
    DestroyLink();
}

void IpodStateMachine::CreateLingoes()
{
    _general = new LingoGeneral(this, _transport);
}

void IpodStateMachine::DestroyLink()
{
    delete _transport;
    _transport = nullptr;
    delete _general;
    _general = nullptr;
}

bool IpodStateMachine::start(const char* accessory_name)
{
    _accessory_name = accessory_name;
    if (!_transport || !_transport->IsConnected())
        return false;
    _general->SetProductName(accessory_name);
    _general->SetIdentStep(LingoGeneral::IDENT_START);
    return true;
}

void IpodStateMachine::rx_iAp(void* machine, const uint8_t* packet, uint32_t length)
{
    static_cast<IpodStateMachine*>(machine)->Dispatch(packet, length);
}

void IpodStateMachine::Dispatch(const uint8_t* packet, uint32_t length)
{
    if (length < 5)
        return;
    const uint8_t lingo = packet[packet[1] != 0 ? 2 : 4];
    switch (lingo) {
    case 0x00:
        _general->Receive(packet, length);
        break;
    case 0x04:
        if (!_logged_extended)
            os::log("> extended interface lingo not handled, packets dropped");
        _logged_extended = true;
        break;
    case 0x0A:
        if (!_logged_audio)
            os::log("> digital audio lingo not handled, packets dropped");
        _logged_audio = true;
        break;
    default:
        break;
    }
}

void IpodStateMachine::SetConnectState(int state)
{
    _connect_state = state;
    switch (state) {
    case IPOD_CONNSTATE_ACCEPTED:
        _general->RequestRemoteUiMode();
        break;
    case IPOD_CONNSTATE_REMOTE_UI:
        if (!_general->NameKnown())
            _general->RequestName();
        break;
    default:
        break;
    }
    if (state >= IPOD_CONNSTATE_ACCEPTED)
        PostUpdate(kUpdateStatus);
}

const char* IpodStateMachine::GetIpodName()
{
    return _general ? _general->GetName() : "iPod";
}

bool IpodStateMachine::OpenLink()
{
    IpodUSBLinux* link = new IpodUSBLinux(_name.c_str());
    _transport = link;
    CreateLingoes();
    return _transport->StartRx(this, rx_iAp) == 0;
}

void IpodStateMachine::OnPowerChange(int state)
{
    if (state != 1) {
        if (_link_down)
            return;
        _link_down = true;
        if (_transport)
            _transport->Close();
        _connect_state = IPOD_CONNSTATE_NONE;
        PostUpdate(kUpdateStatus);
        return;
    }
    if (!_link_down)
        return;
    _link_down = false;
    DestroyLink();
    if (OpenLink())
        start(_accessory_name.c_str());
}

void IpodStateMachine::SetUseTransactionIds(bool on)
{
    if (on && !_use_transaction_ids)
        _next_transaction_id = 0;
    _use_transaction_ids = on;
}

uint16_t IpodStateMachine::TakeTransactionId()
{
    const uint16_t id = _next_transaction_id;
    _next_transaction_id = static_cast<uint16_t>(id + 1);
    return id;
}

void IpodStateMachine::PostUpdate(int code)
{
    if (_owner)
        _owner->OnIpodUpdate(this, code);
}

void IpodStateMachine::OnPreferenceAcked(uint8_t pref_class)
{
    if (_owner)
        _owner->OnIpodPreferenceAcked(this, pref_class);
}
