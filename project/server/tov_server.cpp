/*
 * Answers requests from the local bus and, in relay mode, shares the work with a peer unit on a
 * second transport. One thread receives bus packets, decodes them and calls the handler from the
 * dispatch table; in relay mode the entry's route may send the request to the peer instead of, or
 * after, handling it here. A second thread, run in relay mode, passes chosen server messages from
 * the peer to the bus. Handlers run under the global lock, and the Send methods encode into one
 * shared buffer. Each thread ends through a ThreadGate, which tells the owner when its task can be
 * deleted.
 */
#include "project/server/tov_server.h"

#include "os/except.h"
#include "os/log.h"

#include <array>

using namespace tov;

namespace {

constexpr int kThreadPriority = 15;
constexpr unsigned int kThreadStack = 2048;
constexpr uint32_t kBusReceiveTimeout = 1000;
constexpr uint32_t kBusSynchTimeout = 3000;
constexpr unsigned int kBusSynchRetryMs = 100;
// Short, so that an idle peer thread looks at the relay flag about ten times a second and leaving
// relay mode is quick.
constexpr uint32_t kPeerReceiveTimeout = 100;
constexpr uint32_t kPeerSynchTimeout = 2000;
constexpr uint32_t kForwardTimeout = 1000;
// Leaving relay mode waits this long for the peer thread to see the change
// (longer than one of its receive time-outs).
constexpr unsigned int kKelvaneStopPause = 200;
// The bus thread gets somewhat more than one receive time-out to park.
constexpr unsigned int kBusStopPatience = kBusReceiveTimeout + 500;

// What relay mode does with a server message from the peer.
enum class PeerAction : uint8_t {
    // Not a known server message: it is logged and goes no further.
    Unhandled,
    Drop, // this unit's own state wins
    Forward, // to the local bus, when its length is right
};

// Sorts the peer's messages so that a bus client does not hear two units on the same subject. The
// types this unit sends with kAlways are all dropped here, and those forwarded are types this unit
// sends with kLocalOnly. A new message needs both choices made together: volume, for example, is
// kAlways in SendVolume() and Drop here, while the FM tuner is kLocalOnly and Forward.
PeerAction peer_action(uint16_t id)
{
    switch (id) {
    case SERVER_SW_VERSION:
    case SERVER_TUNER_ALIGN:
    case SERVER_POWER_STATE:
    case SERVER_MUTE:
    case SERVER_BALANCE:
    case SERVER_LOWPASS:
    case SERVER_ZONE_COUNT:
    case SERVER_SUB_LIMIT:
    case SERVER_EQ:
    case SERVER_VOLUME_LIMIT:
    case SERVER_VOLUME:
    case SERVER_ZONE_SET:
    case SERVER_ZONE_LINK:
    case SERVER_ZONE_LINK_CLEAR:
    case SERVER_UPDATE_FW:
    case SERVER_SETTING:
    case SERVER_NVSETTING:
        return PeerAction::Drop;
    case SERVER_AM_TUNER:
    case SERVER_SOURCE:
    case SERVER_SOURCE_COUNT:
    case SERVER_GET_SOURCE:
    case SERVER_FM_TUNER:
    case SERVER_IPOD:
    case SERVER_IPOD_TRACK:
    case SERVER_IPOD_ARTIST:
    case SERVER_IPOD_ALBUM:
    case SERVER_MENU:
    case SERVER_MENU_ITEM_COUNT:
    case SERVER_MENU_ITEM:
    case SERVER_MARINE_STATUS:
    case SERVER_USB:
    case SERVER_USB_TRACK:
    case SERVER_USB_ARTIST:
    case SERVER_USB_ALBUM:
    case SERVER_MARINE_TUNER_SQUELCH:
    case SERVER_MARINE_TUNER_SCAN_ONOFF:
    case SERVER_MARINE_TUNER_SET_FAV_MODE:
    case SERVER_IPOD_TRACKPOS:
    case SERVER_USB_TRACKPOS:
    case SERVER_UNIQUE_ID:
    case SERVER_SIRIUS:
    case SERVER_SIRIUS_CHANNEL:
    case SERVER_SIRIUS_TITLE:
    case SERVER_SIRIUS_ARTIST:
    case SERVER_SIRIUS_COMPOSER:
    case SERVER_SIRIUS_CATEGORY:
    case SERVER_SIRIUS_GCI:
    case SERVER_SIRIUS_SIGNAL:
    case SERVER_SIRIUS_PARENTALREQ:
        return PeerAction::Forward;
    default:
        return PeerAction::Unhandled;
    }
}

} // namespace

// What relay mode does with a request.
enum class TovServer::Route : uint8_t {
    Local, // always handled here
    Forward, // sent to the peer instead of handled
    LocalForward, // handled here, then also sent to the peer
    Ignore, // dropped
    None, // accepted, never handled (CLIENT_GET_SIRIUS_ALERT)
};

// One accepted request. Relay routing is data in this entry, so a handler need not know whether
// relay mode is on.
struct TovServer::DispatchEntry {
    uint16_t id;
    Route route;
    // Calls the handler with the decoded fields; null: nothing to call.
    bool (*handle)(TovServer& server, const Message& m);
};

// The dispatch table: every request the server accepts, its relay route and
// its handler. Lengths come from the message catalogue.
const TovServer::DispatchEntry TovServer::kDispatch[] = {
    { CLIENT_GET_SW_VERSION, Route::LocalForward,
        [](TovServer& s, const Message&) { return s.OnGetSwVersion(); } },
    { CLIENT_TUNER_ALIGN, Route::Ignore,
        [](TovServer& s, const Message& m) { return s.OnTunerAlign(m.u8(0)); } },
    { CLIENT_AM_TUNER_CONTROL, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnAmTunerControl(m.u8(0), m.u(1)); } },
    { CLIENT_SET_POWER_STATE, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetPowerState(m.u8(0)); } },
    { CLIENT_SET_SOURCE, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnSetSource(m.u8(0)); } },
    { CLIENT_GET_SOURCE_COUNT, Route::Forward,
        [](TovServer& s, const Message&) { return s.OnGetSourceCount(); } },
    { CLIENT_GET_SOURCE, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetSource(m.u8(0)); } },
    { CLIENT_SET_MUTE, Route::Local, [](TovServer& s, const Message& m) { return s.OnSetMute(m.u8(0)); } },
    { CLIENT_SET_BALANCE, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetBalance(m.u8(0), m.u8(1)); } },
    { CLIENT_SET_LOWPASS, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetLowpass(m.u8(0), m.u8(1)); } },
    { CLIENT_FM_TUNER_CONTROL, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnFmTunerControl(m.u8(0), m.u(1)); } },
    { CLIENT_SET_IPOD, Route::Forward, [](TovServer& s, const Message& m) { return s.OnSetIpod(m.u8(0)); } },
    { CLIENT_GET_IPOD_TRACK, Route::Forward,
        [](TovServer& s, const Message&) { return s.OnGetIpodTrack(); } },
    { CLIENT_GET_IPOD_ARTIST, Route::Forward,
        [](TovServer& s, const Message&) { return s.OnGetIpodArtist(); } },
    { CLIENT_GET_IPOD_ALBUM, Route::Forward,
        [](TovServer& s, const Message&) { return s.OnGetIpodAlbum(); } },
    { CLIENT_GOTO_MENU, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGotoMenu(m.u(0), m.u8(1), m.u8(2), m.u8(3)); } },
    { CLIENT_GET_MENU_ITEM_COUNT, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetMenuItemCount(m.u8(0)); } },
    { CLIENT_GET_MENU_ITEM, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetMenuItem(m.u(0), m.u8(1), m.u8(2)); } },
    { CLIENT_GET_ZONE_COUNT, Route::Forward,
        [](TovServer& s, const Message&) { return s.OnGetZoneCount(); } },
    { CLIENT_SET_SUB_LIMIT, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetSubLimit(m.u8(0), m.u8(1)); } },
    { CLIENT_SET_EQ, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetEq(m.u8(0), m.u8(1), m.u8(2)); } },
    { CLIENT_SET_VOLUME_LIMIT, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetVolumeLimit(m.u8(0), m.u8(1)); } },
    { CLIENT_SET_VOLUME, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnSetVolume(m.u8(0), m.u8(1)); } },
    // Two bytes ask for the power state; with a payload byte the request sets it.
    { CLIENT_GET_POWER_STATE, Route::Local,
        [](TovServer& s, const Message& m) {
            return m.field_count == 0 ? s.OnGetPowerState() : s.OnSetPowerState(m.u8(0));
        } },
    { CLIENT_GET_STARTUPINFO, Route::LocalForward,
        [](TovServer& s, const Message&) { return s.OnGetStartupInfo(); } },
    { CLIENT_UPDATE_FW, Route::Local,
        [](TovServer& s, const Message& m) {
            // The 3-byte form has no text: an empty one.
            return s.OnUpdateFw(m.u8(0), m.fields[1].bytes ? m.fields[1].str() : "");
        } },
    { CLIENT_MARINE_TUNER_CONTROL, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnMarineTunerControl(m.u8(0), m.u8(1)); } },
    { CLIENT_SET_USB, Route::Forward, [](TovServer& s, const Message& m) { return s.OnSetUsb(m.u8(0)); } },
    { CLIENT_GET_USB_TRACK, Route::Forward, [](TovServer& s, const Message&) { return s.OnGetUsbTrack(); } },
    { CLIENT_GET_USB_ARTIST, Route::Forward,
        [](TovServer& s, const Message&) { return s.OnGetUsbArtist(); } },
    { CLIENT_GET_USB_ALBUM, Route::Forward, [](TovServer& s, const Message&) { return s.OnGetUsbAlbum(); } },
    { CLIENT_MARINE_TUNER_SET_SQUELCH, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnMarineTunerSetSquelch(m.u8(0)); } },
    { CLIENT_MARINE_TUNER_SCAN_ONOFF, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnMarineTunerScanOnOff(m.u(0) != 0); } },
    { CLIENT_MARINE_TUNER_STORE_FAV, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnMarineTunerStoreFav(m.u8(0)); } },
    { CLIENT_MARINE_TUNER_SET_FAV_MODE, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnMarineTunerSetFavMode(m.u(0) != 0); } },
    { CLIENT_GET_UNIQUE_ID, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetUniqueId(m.u8(0)); } },
    { CLIENT_SET_SIRIUS, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnSetSirius(m.u8(0)); } },
    { CLIENT_GET_SIRIUS_CHANNEL, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetSiriusChannel(m.u8(0)); } },
    { CLIENT_GET_SIRIUS_TITLE, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetSiriusTitle(m.u8(0)); } },
    { CLIENT_GET_SIRIUS_ARTIST, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetSiriusArtist(m.u8(0)); } },
    { CLIENT_GET_SIRIUS_COMPOSER, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetSiriusComposer(m.u8(0)); } },
    { CLIENT_GET_SIRIUS_CATEGORY, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnGetSiriusCategory(m.u8(0)); } },
    { CLIENT_GET_SIRIUS_ALERT, Route::None, nullptr },
    { CLIENT_SET_SIRIUS_PARENTAL, Route::Forward,
        [](TovServer& s, const Message& m) { return s.OnSetSiriusParental(m.u8(0), m.u16(1)); } },
    { CLIENT_GET_SETTING, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnGetSetting(m.u(0)); } },
    { CLIENT_SET_SETTING, Route::Local,
        [](TovServer& s, const Message& m) {
            // One decoded field supplies three handler arguments: value, bytes and size, the first
            // and last narrowed to a byte.
            const Field& v = m.fields[1];
            return s.OnSetSetting(
                m.u(0), static_cast<uint8_t>(v.value), v.bytes, static_cast<uint8_t>(v.size));
        } },
    { CLIENT_GET_NVSETTING, Route::Local,
        [](TovServer& s, const Message& m) { return s.OnGetNvSetting(m.u(0)); } },
    { CLIENT_SET_NVSETTING, Route::Local,
        [](TovServer& s, const Message& m) {
            const Field& v = m.fields[1];
            return s.OnSetNvSetting(
                m.u(0), static_cast<uint8_t>(v.value), v.bytes, static_cast<uint8_t>(v.size));
        } },
};

// Finds an entry by indexing with the id. The index is built once, on the first call, and C++
// guards that initialisation against two threads arriving together. Building does not check
// ranges, so each id in kDispatch must be below NAME_TABLE_SIZE; if an id were listed twice, the
// later entry would win. Ids without an entry keep a null pointer.
const TovServer::DispatchEntry* TovServer::dispatch_entry(uint16_t id)
{
    static const std::array<const DispatchEntry*, NAME_TABLE_SIZE> byIndex = [] {
        std::array<const DispatchEntry*, NAME_TABLE_SIZE> index {};
        for (const DispatchEntry& e : kDispatch)
            index[e.id] = &e;
        return index;
    }();
    // The id comes straight from a packet and can be any 16-bit value, so it is checked before it
    // is used as an index.
    if (id >= NAME_TABLE_SIZE)
        return nullptr;
    return byIndex[id];
}

// ---------------------------------------------------------------------------

void TovServer::ThreadGate::reset()
{
    // Must run before the thread that will use the gate is created. The drain removes a post left
    // by an earlier thread that was abandoned in its receive, came back and parked before it was
    // deleted; such a leftover would send the next settle() into its spin for Parked too early.
    _state.store(Receiving);
    while (_parked.try_wait()) { }
}

bool TovServer::ThreadGate::enter()
{
    // Claims the packet just received. This fails once settle() has marked the thread abandoned;
    // the thread must then leave the packet and the global lock alone and go to park().
    int expected = Receiving;
    return _state.compare_exchange_strong(expected, Handling);
}

void TovServer::ThreadGate::leave()
{
    // Back to the state in which settle() may abandon the thread. While Handling stands, settle()
    // keeps waiting instead.
    int expected = Handling;
    _state.compare_exchange_strong(expected, Receiving);
}

void TovServer::ThreadGate::park()
{
    // The post wakes settle() at once instead of at the end of its current wait.
    _parked.post();
    // Marked parked only once out of the post: the owner cancels the thread
    // after seeing this, and the cancel must land in the sleep.
    _state.store(Parked);
    // Does not return: the thread stays in this sleep until its owner deletes the task.
    for (;;)
        os::sleep(60000);
}

// Returns when the thread has parked or is known to sit in a receive. The caller sets the thread's
// stop condition first and must not hold the global lock, because a thread in the middle of a
// packet may need it to finish. The first wait lasts patience_ms, with 0 taken as 1, and later
// ones 50 ms. With a patience of 200 and a packet that takes 330 ms, the waits run out at 200, 250
// and 300, and the next one ends with the post at about 330.
void TovServer::ThreadGate::settle(unsigned int patience_ms)
{
    for (unsigned int wait_ms = patience_ms ? patience_ms : 1;; wait_ms = 50) {
        if (_parked.wait(wait_ms)) {
            // Reading Parked also orders everything the thread did before
            // parking ahead of what the owner does next.
            while (_state.load() != Parked)
                os::thread_yield();
            return;
        }
        // Set anew on each pass, because a failed exchange overwrites it with the state it found.
        int expected = Receiving;
        // Still inside a receive that ignores its time-out: it holds nothing.
        if (_state.compare_exchange_strong(expected, Abandoned))
            return;
        // Otherwise it is handling a packet; that ends, and the thread then parks.
    }
}

// ---------------------------------------------------------------------------

TovServer::TovServer(Transport* transport, Transport* kelvaneTransport)
    : _transport(transport)
    , _kelvaneTransport(kelvaneTransport)
    , _maxPacket(transport ? transport->GetMaxPacketSize() : 0)
    , _txBuffer(nullptr)
    , _rxBuffer(nullptr)
    , _kelvaneMode(false)
    , _rxTask(nullptr)
    , _kelvaneRxTask(nullptr)
    , _stop(false)
    , _kelvaneBuffer(nullptr)
    , _kelvaneMaxPacket(0)
    , _kelvaneSwitching(false)
{
    // A null transport or a packet size of 0 leaves the server without buffers and bus thread.
    // send() then returns false, and KelvaneDispatch() forwards nothing.
    if (_maxPacket == 0)
        return;
    _txBuffer = new uint8_t[_maxPacket];
    _rxBuffer = new uint8_t[_maxPacket];
    // Created last, because the thread uses the transport and the receive buffer as soon as it
    // runs.
    _rxTask = new os::task(rxThread, this, kThreadPriority, kThreadStack, "TOVBUS_SERVER");
}

TovServer::~TovServer()
{
    // Both threads must be gone before the buffers they receive into are freed.
    Shutdown();
    delete[] _txBuffer;
    delete[] _rxBuffer;
    delete[] _kelvaneBuffer;
}

// Stops the bus thread first, since a handler it is still running may switch relay mode on and so
// create a peer thread; the peer thread is stopped after that. A second call finds both task
// pointers null and has nothing left to stop. Called with the global lock held, which is given up
// during the waits.
void TovServer::Shutdown()
{
    if (_rxTask) {
        _stop.store(true);
        {
            // The bus thread may be waiting for this lock with a packet claimed. Keeping it here
            // would leave settle() waiting for a thread that cannot go on.
            os::global_lock_release unlocked;
            _rxGate.settle(kBusStopPatience);
        }
        delete _rxTask;
        _rxTask = nullptr;
    }
    _kelvaneMode.store(false);
    stopKelvaneThread();
}

void TovServer::rxThread(void* p)
{
    static_cast<TovServer*>(p)->receiveLoop();
}

void TovServer::receiveLoop()
{
    while (!_stop.load()) {
        if (!_transport->isConnected()) {
            // A failed attempt is followed by a short pause, so that a transport which fails at
            // once does not turn this loop into a busy one. Either way the connection is tested
            // again before anything is received.
            if (!_transport->Synch(kBusSynchTimeout))
                os::sleep(kBusSynchRetryMs);
            continue;
        }
        uint32_t n = _transport->ReceivePacket(_rxBuffer, _maxPacket, kBusReceiveTimeout);
        // The smallest packet is a bare two-byte id. A count beyond the buffer is not taken as a
        // packet either, so Dispatch() gets lengths from 2 to _maxPacket.
        if (n < 2 || n > _maxPacket)
            continue;
        if (!_rxGate.enter())
            break;
        // The stop flag may have been set during the receive. The packet is then dropped without
        // taking the lock, which lets Shutdown() finish sooner.
        if (!_stop.load()) {
            os::global_lock_guard lock;
            Dispatch(_rxBuffer, n);
        }
        _rxGate.leave();
    }
    // Both ways out of the loop, the stop flag and a refused enter(), end here; returning instead
    // would leave settle() without its post.
    _rxGate.park();
}

// Takes one bus packet through lookup, decoding, routing and handling. receiveLoop() calls it with
// the global lock held, so handlers do not overlap with other work under that lock.
void TovServer::Dispatch(uint8_t* packet, uint32_t length)
{
    if (!packet || length < 2)
        return;
    // The id is little-endian: the bytes 34 12 give 0x1234.
    const uint16_t id = get_le16(packet);
    const DispatchEntry* entry = dispatch_entry(id);
    if (!entry) {
        os::log("Server:: Unhandled message %04x", id);
        return;
    }
    // Decoding comes before routing, so a packet that does not fit its catalogue entry is neither
    // handled here nor passed to the peer.
    Message m;
    if (decode(packet, length, m) != DecodeResult::Ok)
        return;

    // The route is chosen by one reading of the flag. With relay on, a Forward request leaves for
    // the peer and its handler is not called; with relay off it is handled like a Local one.
    const bool relay = _kelvaneMode.load();
    switch (entry->route) {
    case Route::None:
        return;
    case Route::Forward:
        if (relay) {
            forwardToPeer(packet, length);
            return;
        }
        break;
    case Route::Ignore:
        if (relay)
            return;
        break;
    case Route::Local:
    case Route::LocalForward:
        break;
    }
    // handle is not null here: the one entry without a handler has Route::None and returned above,
    // so a new entry with a null handler needs that route too. The handler's result is not used.
    entry->handle(*this, m);
    // The handler may have switched relay mode; forward only while it is on.
    if (entry->route == Route::LocalForward && _kelvaneMode.load())
        forwardToPeer(packet, length);
}

// Sends the request on unchanged, so the peer sees the same bytes as the bus client sent. True
// means the whole packet went out. When Dispatch() calls this, the global lock stays held for up
// to the forward time-out.
bool TovServer::forwardToPeer(uint8_t* packet, uint32_t length)
{
    if (!_kelvaneTransport)
        return false;
    return _kelvaneTransport->SendPacket(packet, length, kForwardTimeout) == length;
}

// ---------------------------------------------------------------------------

bool TovServer::SetKelvaneMode(bool on)
{
    // While stopKelvaneThread() waits, the global lock is free and another caller can get in here.
    // Refusing it keeps that caller from creating a second peer thread or deleting the same task
    // again.
    if (!_kelvaneTransport || _kelvaneSwitching)
        return false;
    if (on == _kelvaneMode.load())
        return true;
    if (!on) {
        // Cleared before the wait, so that the peer thread sees it at its next test and leaves its
        // loop.
        _kelvaneMode.store(false);
        stopKelvaneThread();
        return true;
    }
    // The peer must answer before anything changes; on failure relay mode is still off and
    // requests go on being handled here.
    if (!_kelvaneTransport->Synch(kPeerSynchTimeout))
        return false;
    // Set before the task is created: the peer thread loops only while this flag is true and would
    // otherwise park straight away.
    _kelvaneMode.store(true);
    // Allocated the first time relay mode comes on and kept for later switches; the destructor
    // frees it.
    if (!_kelvaneBuffer) {
        _kelvaneMaxPacket = _kelvaneTransport->GetMaxPacketSize();
        if (_kelvaneMaxPacket)
            _kelvaneBuffer = new uint8_t[_kelvaneMaxPacket];
    }
    // A peer link without packets: relay mode forwards requests but receives nothing.
    if (_kelvaneBuffer) {
        // The gate still holds the end state of the previous peer thread, and with that enter()
        // would refuse the new thread's first packet.
        _kelvaneGate.reset();
        _kelvaneRxTask = new os::task(kelvane_rxThread, this, kThreadPriority, kThreadStack, "KELVANERX");
    }
    return true;
}

// Ends the peer thread, if there is one, and leaves the global lock held again on return. Callers
// clear _kelvaneMode first, so that the thread has a reason to park.
void TovServer::stopKelvaneThread()
{
    if (!_kelvaneRxTask)
        return;
    // The peer thread may be waiting for the global lock with a packet in
    // hand: let it finish, see the mode off and park; it is never cancelled
    // while it waits for or holds the lock.
    _kelvaneSwitching = true;
    {
        os::global_lock_release unlocked;
        _kelvaneGate.settle(kKelvaneStopPause);
    }
    // Deleted only after settle(), when the thread is asleep in park() or has been abandoned in a
    // receive.
    delete _kelvaneRxTask;
    _kelvaneRxTask = nullptr;
    _kelvaneSwitching = false;
}

void TovServer::kelvane_rxThread(void* p)
{
    static_cast<TovServer*>(p)->kelvaneReceiveLoop();
}

// Works like the bus loop, but runs on the relay flag and does no synchronising of its own;
// SetKelvaneMode() did that before creating the thread.
void TovServer::kelvaneReceiveLoop()
{
    while (_kelvaneMode.load()) {
        uint32_t n = _kelvaneTransport->ReceivePacket(_kelvaneBuffer, _kelvaneMaxPacket, kPeerReceiveTimeout);
        if (n < 2 || n > _kelvaneMaxPacket)
            continue;
        if (!_kelvaneGate.enter())
            break;
        {
            os::global_lock_guard lock;
            // Relay mode may have been switched off while this thread waited for the lock. The
            // packet is then dropped, so that no peer message reaches the bus once this unit
            // speaks for itself again.
            if (_kelvaneMode.load())
                KelvaneDispatch(_kelvaneBuffer, n);
        }
        _kelvaneGate.leave();
    }
    _kelvaneGate.park();
}

// Passes one peer message to the bus or drops it, as peer_action() decides. Unlike Dispatch() it
// calls no handler, so the peer's messages do not change this unit's state here.
void TovServer::KelvaneDispatch(uint8_t* packet, uint32_t length)
{
    if (!packet || length < 2)
        return;
    const uint16_t id = get_le16(packet);
    switch (peer_action(id)) {
    case PeerAction::Unhandled:
        os::log("Server:: Kelvane Unhandled message %04x", id);
        return;
    case PeerAction::Drop:
        return;
    case PeerAction::Forward:
        break;
    }
    // The catalogue's check only drops; the packet goes on byte for byte.
    Message m;
    if (decode(packet, length, m) != DecodeResult::Ok || !_transport || _maxPacket == 0)
        return;
    // Sent straight from the peer's receive buffer, which leaves _txBuffer to send().
    _transport->SendPacket(packet, length, kForwardTimeout);
}

// ---------------------------------------------------------------------------

bool TovServer::send(uint16_t id, std::initializer_list<Field> fields, bool inKelvaneMode)
{
    // The one place where relay mode silences a sender. With relay on, SendFmTuner() returns false
    // and nothing goes out, while SendVolume() is still sent.
    if (!_txBuffer || (_kelvaneMode.load() && !inKelvaneMode))
        return false;
    // A result of 0 means no packet was made, and nothing is sent.
    uint32_t n = encode(id, fields, _txBuffer, _maxPacket);
    if (n == 0)
        return false;
    // The packet stays in the shared buffer until the transport is done with it, so two calls must
    // not overlap; handlers are kept apart by the global lock. True means that the whole packet
    // was accepted.
    return _transport->SendPacket(_txBuffer, n, TRANSPORT_WAIT_FOREVER) == n;
}

// Senders that also send in relay mode: the local audio state, the version and the settings.
constexpr bool kAlways = true;
// For senders that fall silent in relay mode, leaving source, tuner and media messages to the
// peer.
constexpr bool kLocalOnly = false;

// Reports the version on the bus and, in relay mode, also sends a request to the peer. The result
// speaks for the bus message alone.
bool TovServer::SendSwVersion(uint16_t version, uint16_t build)
{
    bool sent = send(SERVER_SW_VERSION, { version, build }, kAlways);
    if (_kelvaneMode.load() && _kelvaneTransport) {
        // Asks the peer for its start-up state.
        uint8_t request[2];
        // A request without fields is just its id, so two bytes hold it. The local array keeps
        // this packet out of _txBuffer.
        uint32_t n = encode(CLIENT_GET_STARTUPINFO, {}, request, sizeof request);
        _kelvaneTransport->SendPacket(request, n, TRANSPORT_WAIT_FOREVER);
    }
    return sent;
}

// As in the senders below, the braces list the fields in message order, and the result is that of
// send().
bool TovServer::SendAmTuner(uint8_t kind, uint32_t value, uint8_t state)
{
    return send(SERVER_AM_TUNER, { kind, value, state }, kLocalOnly);
}

// Power requests are handled here even in relay mode, so their answer has to reach the bus then
// too.
bool TovServer::SendPowerState(uint8_t state)
{
    return send(SERVER_POWER_STATE, { state }, kAlways);
}

bool TovServer::SendSource(uint8_t source, uint8_t type)
{
    return send(SERVER_SOURCE, { source, type }, kLocalOnly);
}

bool TovServer::SendSourceCount(uint8_t count)
{
    return send(SERVER_SOURCE_COUNT, { count }, kLocalOnly);
}

bool TovServer::SendGetSource(uint8_t source, uint8_t type, const char* name)
{
    // Field::text() makes the string a field of its own; in each sender here that has a text, it
    // is the last field.
    return send(SERVER_GET_SOURCE, { source, type, Field::text(name) }, kLocalOnly);
}

// Mute, balance, low-pass, sub limit, tone and volume stay with this unit in relay mode: their set
// requests are routed Local, and the peer's own messages about them are dropped.
bool TovServer::SendMute(uint8_t mute)
{
    return send(SERVER_MUTE, { mute }, kAlways);
}

bool TovServer::SendBalance(uint8_t zone, uint8_t balance)
{
    return send(SERVER_BALANCE, { zone, balance }, kAlways);
}

bool TovServer::SendLowpass(uint8_t zone, uint8_t lowpass)
{
    return send(SERVER_LOWPASS, { zone, lowpass }, kAlways);
}

bool TovServer::SendFmTuner(uint8_t kind, uint32_t value, uint8_t state, const char* text)
{
    return send(SERVER_FM_TUNER, { kind, value, state, Field::text(text) }, kLocalOnly);
}

// In relay mode CLIENT_SET_IPOD goes to the peer, whose SERVER_IPOD messages are forwarded to the
// bus in place of this one. The USB senders work the same way.
bool TovServer::SendIpod(uint16_t flags, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4)
{
    return send(SERVER_IPOD, { flags, value1, value2, value3, value4 }, kLocalOnly);
}

bool TovServer::SendIpodTrack(uint32_t track, const char* title)
{
    return send(SERVER_IPOD_TRACK, { track, Field::text(title) }, kLocalOnly);
}

bool TovServer::SendIpodArtist(uint32_t track, const char* artist)
{
    return send(SERVER_IPOD_ARTIST, { track, Field::text(artist) }, kLocalOnly);
}

bool TovServer::SendIpodAlbum(uint32_t track, const char* album)
{
    return send(SERVER_IPOD_ALBUM, { track, Field::text(album) }, kLocalOnly);
}

bool TovServer::SendMenu(uint32_t index, uint8_t kind, uint32_t value, uint8_t menuId)
{
    return send(SERVER_MENU, { index, kind, value, menuId }, kLocalOnly);
}

bool TovServer::SendMenuItemCount(uint32_t count, uint8_t menuId)
{
    return send(SERVER_MENU_ITEM_COUNT, { count, menuId }, kLocalOnly);
}

bool TovServer::SendMenuItem(uint32_t index, uint8_t flags, uint8_t kind, uint8_t menuId, const char* label)
{
    return send(SERVER_MENU_ITEM, { index, flags, kind, menuId, Field::text(label) }, kLocalOnly);
}

bool TovServer::SendZoneCount(uint8_t count)
{
    return send(SERVER_ZONE_COUNT, { count }, kLocalOnly);
}

bool TovServer::SendSubLimit(uint8_t zone, uint8_t level)
{
    return send(SERVER_SUB_LIMIT, { zone, level }, kAlways);
}

bool TovServer::SendEq(uint8_t zone, uint8_t bass, uint8_t treble)
{
    return send(SERVER_EQ, { zone, bass, treble }, kAlways);
}

bool TovServer::SendVolumeLimit(uint8_t zone, uint8_t limit)
{
    return send(SERVER_VOLUME_LIMIT, { zone, limit }, kAlways);
}

bool TovServer::SendVolume(uint8_t zone, uint8_t volume)
{
    return send(SERVER_VOLUME, { zone, volume }, kAlways);
}

bool TovServer::SendUpdateFw(uint8_t state, const char* text)
{
    return send(SERVER_UPDATE_FW, { state, Field::text(text) }, kLocalOnly);
}

bool TovServer::SendMarineStatus(uint8_t kind, uint8_t channel, uint8_t value, const char* name)
{
    return send(SERVER_MARINE_STATUS, { kind, channel, value, Field::text(name) }, kLocalOnly);
}

bool TovServer::SendUsb(uint16_t flags, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4)
{
    return send(SERVER_USB, { flags, value1, value2, value3, value4 }, kLocalOnly);
}

bool TovServer::SendUsbTrack(uint32_t track, const char* title)
{
    return send(SERVER_USB_TRACK, { track, Field::text(title) }, kLocalOnly);
}

bool TovServer::SendUsbArtist(uint32_t track, const char* artist)
{
    return send(SERVER_USB_ARTIST, { track, Field::text(artist) }, kLocalOnly);
}

bool TovServer::SendUsbAlbum(uint32_t track, const char* album)
{
    return send(SERVER_USB_ALBUM, { track, Field::text(album) }, kLocalOnly);
}

bool TovServer::SendMarineTunerSquelch(uint8_t squelch)
{
    return send(SERVER_MARINE_TUNER_SQUELCH, { squelch }, kLocalOnly);
}

bool TovServer::SendMarineTunerScanOnOff(bool on)
{
    // A switch travels as the number 1 or 0; the dispatch table reads the matching request the
    // same way, with any value but 0 meaning on.
    return send(SERVER_MARINE_TUNER_SCAN_ONOFF, { on ? 1u : 0u }, kLocalOnly);
}

bool TovServer::SendMarineTunerSetFavMode(bool on)
{
    return send(SERVER_MARINE_TUNER_SET_FAV_MODE, { on ? 1u : 0u }, kLocalOnly);
}

bool TovServer::SendIpodTrackPos(uint32_t position)
{
    return send(SERVER_IPOD_TRACKPOS, { position }, kLocalOnly);
}

bool TovServer::SendUsbTrackPos(uint32_t position)
{
    return send(SERVER_USB_TRACKPOS, { position }, kLocalOnly);
}

bool TovServer::SendUniqueId(uint8_t seed, uint8_t id)
{
    return send(SERVER_UNIQUE_ID, { seed, id }, kLocalOnly);
}

bool TovServer::SendSirius(uint8_t value1, uint8_t value2, uint8_t value3, bool flag)
{
    return send(SERVER_SIRIUS, { value1, value2, value3, flag ? 1u : 0u }, kLocalOnly);
}

// This and the four text senders after it share one form, a byte and then the text, and differ
// only in the message id.
bool TovServer::SendSiriusChannel(uint8_t argument, const char* text)
{
    return send(SERVER_SIRIUS_CHANNEL, { argument, Field::text(text) }, kLocalOnly);
}

bool TovServer::SendSiriusTitle(uint8_t argument, const char* text)
{
    return send(SERVER_SIRIUS_TITLE, { argument, Field::text(text) }, kLocalOnly);
}

bool TovServer::SendSiriusArtist(uint8_t argument, const char* text)
{
    return send(SERVER_SIRIUS_ARTIST, { argument, Field::text(text) }, kLocalOnly);
}

bool TovServer::SendSiriusComposer(uint8_t argument, const char* text)
{
    return send(SERVER_SIRIUS_COMPOSER, { argument, Field::text(text) }, kLocalOnly);
}

bool TovServer::SendSiriusCategory(uint8_t argument, const char* text)
{
    return send(SERVER_SIRIUS_CATEGORY, { argument, Field::text(text) }, kLocalOnly);
}

bool TovServer::SendSiriusGci(uint8_t value)
{
    return send(SERVER_SIRIUS_GCI, { value }, kLocalOnly);
}

bool TovServer::SendSiriusSignal(uint8_t signal)
{
    return send(SERVER_SIRIUS_SIGNAL, { signal }, kLocalOnly);
}

bool TovServer::SendSiriusParentalReq(uint8_t kind, uint16_t value)
{
    return send(SERVER_SIRIUS_PARENTALREQ, { kind, value }, kLocalOnly);
}

// Type, data and length travel as one field after the id. Setting requests are handled here even
// in relay mode and the peer's setting messages are dropped, so this is sent in both modes;
// SendNvSetting() follows the same rule.
bool TovServer::SendSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    return send(SERVER_SETTING, { id, Field::setting(type, data, length) }, kAlways);
}

bool TovServer::SendNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length)
{
    return send(SERVER_NVSETTING, { id, Field::setting(type, data, length) }, kAlways);
}
