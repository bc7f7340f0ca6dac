/*
 * Exchanges numbered messages with the server over a packet transport. A receive thread waits for
 * packets, takes the global lock and passes them to Dispatch, which decodes them and has Notify
 * call the matching On method with the fields unpacked. In the other direction the Client methods
 * name a message id and its fields, and Send encodes them into one shared buffer and hands that to
 * the transport. Requests return only whether the packet was sent; what the server has to say
 * comes back through the notifications.
 */
#include "project/client/remote/tov_client.h"

#include "lib/transport/tov_messages.h"
#include "lib/transport/transport.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/task.h"

using tov::Field;

namespace {

// Also bounds how long the receive thread can take to notice that the client is stopping.
constexpr uint32_t kReceiveTimeoutMs = 1000;

// The field belongs to a message that lives only for one Dispatch call, so a handler that needs
// the text later should keep its own copy.
const char* text_of(const tov::Field& f)
{
    return f.str();
}

} // namespace

TovClient::TovClient(Transport* transport)
    : _transport(transport)
    , _maxPacket(transport ? transport->GetMaxPacketSize() : 0)
    , _txBuffer(nullptr)
    , _rxBuffer(nullptr)
    , _rxTask(nullptr)
    , _started(false)
    , _stopping(false)
    , _gate(nullptr)
{
    // A null transport counts as packet size 0. The client then has no buffers and no thread, Send
    // returns false and the destructor has nothing to stop.
    if (_maxPacket == 0)
        return;
    _txBuffer = new uint8_t[_maxPacket];
    _rxBuffer = new uint8_t[_maxPacket];
    _gate = new receive_gate(this);
    // Created last, because the thread may run at once and needs the buffers and the gate. Packets
    // that arrive before _started is set are dropped by Dispatch.
    _rxTask = new os::task(rxThread, _gate, 15, 2048, "TOVBUS_CLIENT");
}

TovClient::~TovClient()
{
    if (_rxTask) {
        // The flag is set before the gate closes so that the receive loop can end, and the buffers
        // go last because that loop reads into one of them.
        _stopping = true;
        // A running thread leaves at its next receive time-out at the latest.
        _gate->close(_rxTask);
    }
    delete[] _rxBuffer;
    delete[] _txBuffer;
}

// Touches the client only between begin and end; if begin refuses, the owner is not used at all.
// park is static, so the thread needs neither object by then.
void TovClient::rxThread(void* gate)
{
    receive_gate* g = static_cast<receive_gate*>(gate);
    if (g->begin()) {
        static_cast<TovClient*>(g->owner())->Receive();
        g->end();
    }
    receive_gate::park();
}

void TovClient::Receive()
{
    while (!_stopping) {
        uint32_t n = _transport->ReceivePacket(_rxBuffer, _maxPacket, kReceiveTimeoutMs);
        // Fewer than two bytes cannot hold the 16-bit id. The stop flag is tested again because it
        // may have been set during the wait.
        if (n < 2 || _stopping)
            continue;
        // Taken after the wait and released at the end of each turn, so other threads are not held
        // up while no packet arrives. The On methods therefore run with the lock held and should
        // not wait for long.
        os::global_lock_guard lock;
        Dispatch(_rxBuffer, n);
    }
}

// Sorts packets three ways: well-formed server messages go to Notify, malformed ones with a known
// id vanish quietly, and anything else is logged with its id.
void TovClient::Dispatch(const uint8_t* packet, uint32_t length)
{
    if (!_started || !packet || length < 2)
        return;
    tov::Message m;
    switch (tov::decode(packet, length, m)) {
    case tov::DecodeResult::Ok:
        // SERVER_TUNER_ALIGN is kept out although it is a server message, so it ends in the log
        // below.
        if (tov::is_server_message(m.id) && m.id != tov::SERVER_TUNER_ALIGN) {
            Notify(m);
            return;
        }
        break;
    case tov::DecodeResult::BadLength:
        // A message the client decodes, malformed: dropped silently.
        if (tov::is_server_message(m.id) && m.id != tov::SERVER_TUNER_ALIGN)
            return;
        break;
    default:
        break;
    }
    os::log("Client:: Message not handled %04x", m.id);
}

// The index given to m.u8, m.u16 and m.u is the field's position in the message, and the accessor
// must suit its width. Where a handler takes a number and a text from the same field, it gets that
// field's value cut to eight bits, then its string.
void TovClient::Notify(const tov::Message& m)
{
    const tov::Field* f = m.fields;
    switch (m.id) {
    case tov::SERVER_SW_VERSION:
        return OnSwVersion(m.u16(0), m.u16(1));
    case tov::SERVER_AM_TUNER:
        return OnAmTuner(m.u8(0), m.u(1), m.u8(2));
    case tov::SERVER_POWER_STATE:
        return OnPowerState(m.u8(0));
    case tov::SERVER_SOURCE:
        return OnSource(m.u8(0), m.u8(1));
    case tov::SERVER_SOURCE_COUNT:
        return OnSourceCount(m.u8(0));
    case tov::SERVER_GET_SOURCE:
        return OnGetSource(m.u8(0), m.u8(1), text_of(f[2]));
    case tov::SERVER_MUTE:
        return OnMute(m.u8(0));
    case tov::SERVER_BALANCE:
        return OnBalance(m.u8(0), m.u8(1));
    case tov::SERVER_LOWPASS:
        return OnLowpass(m.u8(0), m.u8(1));
    case tov::SERVER_FM_TUNER:
        return OnFmTuner(m.u8(0), m.u(1), m.u8(2), static_cast<uint8_t>(f[3].value), text_of(f[3]));
    case tov::SERVER_IPOD:
        return OnIpod(m.u16(0), m.u(1), m.u(2), m.u(3), m.u(4));
    case tov::SERVER_IPOD_TRACK:
        return OnIpodTrack(m.u(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_IPOD_ARTIST:
        return OnIpodArtist(m.u(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_IPOD_ALBUM:
        return OnIpodAlbum(m.u(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_MENU:
        return OnMenu(m.u(0), m.u8(1), m.u(2), m.u8(3));
    case tov::SERVER_MENU_ITEM_COUNT:
        return OnMenuItemCount(m.u(0), m.u8(1));
    case tov::SERVER_MENU_ITEM:
        // On the wire the menu id comes before the label.
        return OnMenuItem(m.u(0), m.u8(1), m.u8(2), text_of(f[4]), m.u8(3));
    case tov::SERVER_ZONE_COUNT:
        return OnZoneCount(m.u8(0));
    case tov::SERVER_SUB_LIMIT:
        return OnSubLimit(m.u8(0), m.u8(1));
    case tov::SERVER_EQ:
        return OnEq(m.u8(0), m.u8(1), m.u8(2));
    case tov::SERVER_VOLUME_LIMIT:
        return OnVolumeLimit(m.u8(0), m.u8(1));
    case tov::SERVER_VOLUME:
        return OnVolume(m.u8(0), m.u8(1));
    case tov::SERVER_IPOD_TRACKPOS:
        return OnIpodTrackPos(m.u(0));
    case tov::SERVER_ZONE_SET:
        // Where the handler takes a bool, any value other than zero counts as true.
        return OnZoneSet(m.u8(0), m.u8(1) != 0);
    case tov::SERVER_ZONE_LINK:
        return OnZoneLink(m.u8(0), m.u8(1));
    case tov::SERVER_ZONE_LINK_CLEAR:
        return OnZoneLinkClear();
    case tov::SERVER_UPDATE_FW:
        // An empty text is passed as null, so this handler must test the pointer before it reads
        // the string.
        return OnUpdateFw(m.u8(0), f[1].size ? text_of(f[1]) : nullptr);
    case tov::SERVER_MARINE_STATUS:
        return OnMarineStatus(m.u8(0), m.u8(1), m.u8(2), static_cast<uint8_t>(f[3].value), text_of(f[3]));
    case tov::SERVER_USB:
        return OnUsb(m.u16(0), m.u(1), m.u(2), m.u(3), m.u(4));
    case tov::SERVER_USB_TRACK:
        return OnUsbTrack(m.u(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_USB_ARTIST:
        return OnUsbArtist(m.u(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_USB_ALBUM:
        return OnUsbAlbum(m.u(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_USB_TRACKPOS:
        return OnUsbTrackPos(m.u(0));
    case tov::SERVER_UNIQUE_ID:
        return OnUniqueId(m.u8(0), m.u8(1));
    case tov::SERVER_MARINE_TUNER_SQUELCH:
        return OnMarineTunerSquelch(m.u8(0));
    case tov::SERVER_SIRIUS:
        return OnSirius(m.u8(0), m.u8(1), m.u8(2), m.u8(3) != 0);
    case tov::SERVER_SIRIUS_CHANNEL:
        return OnSiriusChannel(m.u8(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_SIRIUS_TITLE:
        return OnSiriusTitle(m.u8(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_SIRIUS_ARTIST:
        return OnSiriusArtist(m.u8(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_SIRIUS_COMPOSER:
        return OnSiriusComposer(m.u8(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_SIRIUS_CATEGORY:
        return OnSiriusCategory(m.u8(0), static_cast<uint8_t>(f[1].value), text_of(f[1]));
    case tov::SERVER_SIRIUS_GCI:
        return OnSiriusGci(m.u8(0));
    case tov::SERVER_SIRIUS_SIGNAL:
        return OnSiriusSignal(m.u8(0));
    case tov::SERVER_SIRIUS_PARENTALREQ:
        return OnSiriusParentalReq(m.u8(0), m.u16(1));
    case tov::SERVER_MARINE_TUNER_SCAN_ONOFF:
        return OnMarineTunerScanOnOff(m.u8(0) != 0);
    case tov::SERVER_MARINE_TUNER_SET_FAV_MODE:
        return OnMarineTunerSetFavMode(m.u8(0) != 0);
    case tov::SERVER_SETTING:
        // Passes the field's value, raw bytes and size, the counterparts of the type, data and
        // length that ClientSetSetting packs into one field.
        return OnSetting(
            m.u(0), static_cast<uint8_t>(f[1].value), f[1].bytes, static_cast<uint8_t>(f[1].size));
    case tov::SERVER_NVSETTING:
        return OnNvSetting(
            m.u(0), static_cast<uint8_t>(f[1].value), f[1].bytes, static_cast<uint8_t>(f[1].size));
    // Reached by ids that is_server_message accepts but that have no case above.
    default:
        os::log("Client:: Message not handled %04x", m.id);
        return;
    }
}

// Returns true only if the transport took the whole packet. A message the encoder cannot fit into
// the packet size yields 0 and is not sent. The buffer is shared and no lock is taken here, so
// calls must not overlap.
bool TovClient::Send(uint16_t id, std::initializer_list<tov::Field> fields)
{
    if (!_txBuffer || !_transport)
        return false;
    uint32_t n = tov::encode(id, fields, _txBuffer, _maxPacket);
    if (n == 0)
        return false;
    // Waits without a time limit; a caller that holds a lock keeps it for as long as the transport
    // needs.
    return _transport->SendPacket(_txBuffer, n, TRANSPORT_WAIT_FOREVER) == n;
}

// An empty field list sends the id alone. In the requests below, the order inside the braces is
// the order in which the encoder receives the fields.
bool TovClient::ClientGetSwVersion()
{
    return Send(tov::CLIENT_GET_SW_VERSION, {});
}
bool TovClient::ClientTunerAlign(uint8_t argument)
{
    return Send(tov::CLIENT_TUNER_ALIGN, { argument });
}
// The tuner screen passes a frequency in Hz as value with command 5 and 0 with its other commands.
bool TovClient::ClientAmTunerControl(uint8_t command, uint32_t value)
{
    return Send(tov::CLIENT_AM_TUNER_CONTROL, { command, value });
}
bool TovClient::ClientSetPowerState(uint8_t state)
{
    return Send(tov::CLIENT_SET_POWER_STATE, { state });
}
bool TovClient::ClientSetSource(uint8_t index)
{
    return Send(tov::CLIENT_SET_SOURCE, { index });
}
bool TovClient::ClientGetSourceCount()
{
    return Send(tov::CLIENT_GET_SOURCE_COUNT, {});
}
bool TovClient::ClientGetSource(uint8_t index)
{
    return Send(tov::CLIENT_GET_SOURCE, { index });
}
bool TovClient::ClientSetMute(uint8_t state)
{
    return Send(tov::CLIENT_SET_MUTE, { state });
}
bool TovClient::ClientSetBalance(uint8_t zone, uint8_t balance)
{
    return Send(tov::CLIENT_SET_BALANCE, { zone, balance });
}
bool TovClient::ClientSetLowpass(uint8_t zone, uint8_t setting)
{
    return Send(tov::CLIENT_SET_LOWPASS, { zone, setting });
}
// Same fields as the AM request under another id, which lets the tuner screen choose between the
// two by band alone.
bool TovClient::ClientFmTunerControl(uint8_t command, uint32_t value)
{
    return Send(tov::CLIENT_FM_TUNER_CONTROL, { command, value });
}
// The iPod screen sends 1 to 6 here; the number goes out unchecked.
bool TovClient::ClientSetIpod(uint8_t command)
{
    return Send(tov::CLIENT_SET_IPOD, { command });
}
// Track, artist and album are separate requests, as their notifications are, so a full description
// of a title takes three.
bool TovClient::ClientGetIpodTrack(uint32_t value)
{
    return Send(tov::CLIENT_GET_IPOD_TRACK, { value });
}
bool TovClient::ClientGetIpodArtist(uint32_t value)
{
    return Send(tov::CLIENT_GET_IPOD_ARTIST, { value });
}
bool TovClient::ClientGetIpodAlbum(uint32_t value)
{
    return Send(tov::CLIENT_GET_IPOD_ALBUM, { value });
}
// The menu id comes last here but second in ClientGetMenuItem. Both are small integers, so swapped
// arguments would compile without complaint.
bool TovClient::ClientGotoMenu(uint32_t index, uint8_t action, uint8_t argument, uint8_t id)
{
    return Send(tov::CLIENT_GOTO_MENU, { index, action, argument, id });
}
bool TovClient::ClientGetMenuItemCount(uint8_t id)
{
    return Send(tov::CLIENT_GET_MENU_ITEM_COUNT, { id });
}
bool TovClient::ClientGetMenuItem(uint32_t index, uint8_t id, uint8_t language)
{
    return Send(tov::CLIENT_GET_MENU_ITEM, { index, id, language });
}
bool TovClient::ClientGetZoneCount()
{
    return Send(tov::CLIENT_GET_ZONE_COUNT, {});
}
bool TovClient::ClientSetSubLimit(uint8_t zone, uint8_t level)
{
    return Send(tov::CLIENT_SET_SUB_LIMIT, { zone, level });
}
// Bass and treble travel together, so changing one means sending the current value of the other
// too.
bool TovClient::ClientSetEq(uint8_t zone, uint8_t bass, uint8_t treble)
{
    return Send(tov::CLIENT_SET_EQ, { zone, bass, treble });
}
bool TovClient::ClientSetVolumeLimit(uint8_t zone, uint8_t limit)
{
    return Send(tov::CLIENT_SET_VOLUME_LIMIT, { zone, limit });
}
bool TovClient::ClientSetVolume(uint8_t zone, uint8_t volume)
{
    return Send(tov::CLIENT_SET_VOLUME, { zone, volume });
}
bool TovClient::ClientGetPowerState()
{
    return Send(tov::CLIENT_GET_POWER_STATE, {});
}
bool TovClient::ClientGetStartupInfo()
{
    return Send(tov::CLIENT_GET_STARTUPINFO, {});
}
bool TovClient::ClientUpdateFw(uint8_t command, const char* text)
{
    // Too long for the bus: the encoder refuses it.
    return Send(tov::CLIENT_UPDATE_FW, { command, Field::text(text) });
}
// The marine screen passes its current channel as value, with command 2 for key 8 and 1 for key
// 10.
bool TovClient::ClientMarineTunerControl(uint8_t command, uint8_t value)
{
    return Send(tov::CLIENT_MARINE_TUNER_CONTROL, { command, value });
}
// Numbered like the iPod commands for 1 to 6 as the screens use them; the USB screen also sends
// 14.
bool TovClient::ClientSetUsb(uint8_t command)
{
    return Send(tov::CLIENT_SET_USB, { command });
}
bool TovClient::ClientGetUsbTrack(uint32_t value)
{
    return Send(tov::CLIENT_GET_USB_TRACK, { value });
}
bool TovClient::ClientGetUsbArtist(uint32_t value)
{
    return Send(tov::CLIENT_GET_USB_ARTIST, { value });
}
bool TovClient::ClientGetUsbAlbum(uint32_t value)
{
    return Send(tov::CLIENT_GET_USB_ALBUM, { value });
}
bool TovClient::ClientMarineTunerSetSquelch(uint8_t level)
{
    return Send(tov::CLIENT_MARINE_TUNER_SET_SQUELCH, { level });
}
// The value goes out as given and is not reduced to 0 or 1, whereas Notify turns the server's own
// report into a bool.
bool TovClient::ClientMarineTunerScanOnOff(uint8_t on)
{
    return Send(tov::CLIENT_MARINE_TUNER_SCAN_ONOFF, { on });
}
bool TovClient::ClientMarineTunerStoreFav(uint8_t favourite)
{
    return Send(tov::CLIENT_MARINE_TUNER_STORE_FAV, { favourite });
}
bool TovClient::ClientMarineTunerSetFavMode(uint8_t on)
{
    return Send(tov::CLIENT_MARINE_TUNER_SET_FAV_MODE, { on });
}
bool TovClient::ClientGetUniqueId(uint8_t seed)
{
    return Send(tov::CLIENT_GET_UNIQUE_ID, { seed });
}
bool TovClient::ClientSetSirius(uint8_t command)
{
    return Send(tov::CLIENT_SET_SIRIUS, { command });
}
// The Sirius text requests take an 8-bit argument, where those for iPod and USB take 32 bits;
// Notify reads the first field of the replies with the same widths.
bool TovClient::ClientGetSiriusChannel(uint8_t argument)
{
    return Send(tov::CLIENT_GET_SIRIUS_CHANNEL, { argument });
}
bool TovClient::ClientGetSiriusTitle(uint8_t argument)
{
    return Send(tov::CLIENT_GET_SIRIUS_TITLE, { argument });
}
bool TovClient::ClientGetSiriusArtist(uint8_t argument)
{
    return Send(tov::CLIENT_GET_SIRIUS_ARTIST, { argument });
}
bool TovClient::ClientGetSiriusComposer(uint8_t argument)
{
    return Send(tov::CLIENT_GET_SIRIUS_COMPOSER, { argument });
}
bool TovClient::ClientGetSiriusCategory(uint8_t argument)
{
    return Send(tov::CLIENT_GET_SIRIUS_CATEGORY, { argument });
}
// The code is a 16-bit number, the width Notify also reads from the parental request.
bool TovClient::ClientSetSiriusParental(uint8_t command, uint16_t code)
{
    return Send(tov::CLIENT_SET_SIRIUS_PARENTAL, { command, code });
}
bool TovClient::ClientGetSetting(uint32_t id)
{
    return Send(tov::CLIENT_GET_SETTING, { id });
}
// Type, data and length form a single field, so the message has two. The length is 8 bits wide and
// limits a setting to 255 bytes; the packet size may limit it further.
bool TovClient::ClientSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    return Send(tov::CLIENT_SET_SETTING, { id, Field::setting(type, data, length) });
}
bool TovClient::ClientGetNvSetting(uint32_t id)
{
    return Send(tov::CLIENT_GET_NVSETTING, { id });
}
// Same layout as ClientSetSetting under its own id; the server's messages are kept apart likewise
// and arrive at OnNvSetting.
bool TovClient::ClientSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    return Send(tov::CLIENT_SET_NVSETTING, { id, Field::setting(type, data, length) });
}
