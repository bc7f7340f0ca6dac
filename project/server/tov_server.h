#pragma once
// TovServer: the server end of the control protocol. A receive thread reads
// every request from the bus, checks it against the message catalogue and
// calls one handler per request with the global lock held; one sender per
// server message encodes it into the single transmit buffer and writes it to
// the bus, where every client receives it.
//
// With a sharing transport the server can switch into Kelvane mode, where this
// unit relays for a peer head unit: most requests of the local clients go to
// the peer unchanged instead of being handled, most local server messages are
// held back, and the peer's server messages are passed to the local bus.
//
// Callers of the senders and of SetKelvaneMode hold the global lock (handlers
// run under it; other threads take it before they notify the clients).

#include "lib/transport/tov_messages.h"
#include "lib/transport/transport.h"
#include "os/os.h"

#include <atomic>
#include <initializer_list>
#include <stdint.h>

class TovServer {
public:
    // Neither transport is owned; kelvaneTransport may be null. With a bus
    // whose largest packet is 0 the server stays silent: no buffers, no thread,
    // every sender fails.
    TovServer(Transport* transport, Transport* kelvaneTransport);
    // Stops the receive threads (never while they handle a packet) and frees
    // the buffers. Leaves the transports and the peer alone.
    virtual ~TovServer();
    TovServer(const TovServer&) = delete;
    TovServer& operator=(const TovServer&) = delete;

    bool HasKelvaneTransport() const { return _kelvaneTransport != nullptr; }
    bool IsKelvaneMode() const { return _kelvaneMode.load(); }
    // Switches relay mode. On: fails when there is no sharing transport or the
    // peer does not synchronise within 2000 ms. Off: the peer receive thread
    // ends by itself; the global lock is released while waiting for it (at
    // most 200 ms unless it is handling a packet), so other requests may be
    // handled meanwhile.
    bool SetKelvaneMode(bool on);

    // Senders: true when the bus took the whole packet. Texts are zero-terminated
    // strings (null = empty); one that would not fit the packet, or a counted
    // text over 254 characters, sends nothing. In Kelvane mode only the senders
    // of the local audio state, the version and the settings send.
    bool SendSwVersion(uint16_t version, uint16_t build);
    bool SendAmTuner(uint8_t kind, uint32_t value, uint8_t state);
    bool SendPowerState(uint8_t state);
    bool SendSource(uint8_t source, uint8_t type);
    bool SendSourceCount(uint8_t count);
    bool SendGetSource(uint8_t source, uint8_t type, const char* name);
    bool SendMute(uint8_t mute);
    bool SendBalance(uint8_t zone, uint8_t balance);
    bool SendLowpass(uint8_t zone, uint8_t lowpass);
    bool SendFmTuner(uint8_t kind, uint32_t value, uint8_t state, const char* text);
    bool SendIpod(uint16_t flags, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4);
    bool SendIpodTrack(uint32_t track, const char* title);
    bool SendIpodArtist(uint32_t track, const char* artist);
    bool SendIpodAlbum(uint32_t track, const char* album);
    bool SendMenu(uint32_t index, uint8_t kind, uint32_t value, uint8_t menuId);
    bool SendMenuItemCount(uint32_t count, uint8_t menuId);
    bool SendMenuItem(uint32_t index, uint8_t flags, uint8_t kind, uint8_t menuId, const char* label);
    bool SendZoneCount(uint8_t count);
    bool SendSubLimit(uint8_t zone, uint8_t level);
    bool SendEq(uint8_t zone, uint8_t bass, uint8_t treble);
    bool SendVolumeLimit(uint8_t zone, uint8_t limit);
    bool SendVolume(uint8_t zone, uint8_t volume);
    bool SendUpdateFw(uint8_t state, const char* text);
    bool SendMarineStatus(uint8_t kind, uint8_t channel, uint8_t value, const char* name);
    bool SendUsb(uint16_t flags, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4);
    bool SendUsbTrack(uint32_t track, const char* title);
    bool SendUsbArtist(uint32_t track, const char* artist);
    bool SendUsbAlbum(uint32_t track, const char* album);
    bool SendMarineTunerSquelch(uint8_t squelch);
    bool SendMarineTunerScanOnOff(bool on);
    bool SendMarineTunerSetFavMode(bool on);
    bool SendIpodTrackPos(uint32_t position);
    bool SendUsbTrackPos(uint32_t position);
    bool SendUniqueId(uint8_t seed, uint8_t id);
    bool SendSirius(uint8_t value1, uint8_t value2, uint8_t value3, bool flag);
    bool SendSiriusChannel(uint8_t argument, const char* text);
    bool SendSiriusTitle(uint8_t argument, const char* text);
    bool SendSiriusArtist(uint8_t argument, const char* text);
    bool SendSiriusComposer(uint8_t argument, const char* text);
    bool SendSiriusCategory(uint8_t argument, const char* text);
    bool SendSiriusGci(uint8_t value);
    bool SendSiriusSignal(uint8_t signal);
    bool SendSiriusParentalReq(uint8_t kind, uint16_t value);
    bool SendSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length);
    bool SendNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length);

protected:
    // Stops the receive threads; idempotent. A derived class calls it first
    // in its destructor, so that no handler runs on a half-destroyed object.
    // The object must likewise be complete before a packet can arrive: it is
    // built before os::start(), or with the global lock held.
    void Shutdown();

    // One request packet from the bus, as the receive thread hands it over
    // (the caller holds the global lock). Packets under 2 bytes are ignored,
    // unknown ids logged, wrong lengths dropped silently.
    void Dispatch(uint8_t* packet, uint32_t length);
    // One server message from the sharing peer: passed unchanged to the local
    // bus when its id is relayed and its length right, else dropped.
    void KelvaneDispatch(uint8_t* packet, uint32_t length);

    // Request handlers, one per request; their results are not used.
    virtual bool OnGetSwVersion() = 0;
    virtual bool OnTunerAlign(uint8_t argument) = 0;
    virtual bool OnAmTunerControl(uint8_t command, uint32_t value) = 0;
    virtual bool OnGetPowerState() = 0;
    virtual bool OnSetPowerState(uint8_t state) = 0;
    virtual bool OnSetSource(uint8_t source) = 0;
    virtual bool OnGetSourceCount() = 0;
    virtual bool OnGetSource(uint8_t source) = 0;
    virtual bool OnSetMute(uint8_t mute) = 0;
    virtual bool OnSetBalance(uint8_t zone, uint8_t balance) = 0;
    virtual bool OnSetLowpass(uint8_t zone, uint8_t lowpass) = 0;
    virtual bool OnFmTunerControl(uint8_t command, uint32_t value) = 0;
    virtual bool OnSetIpod(uint8_t command) = 0;
    virtual bool OnGetIpodTrack() = 0;
    virtual bool OnGetIpodArtist() = 0;
    virtual bool OnGetIpodAlbum() = 0;
    virtual bool OnGotoMenu(uint32_t index, uint8_t action, uint8_t argument, uint8_t menuId) = 0;
    virtual bool OnGetMenuItemCount(uint8_t menuId) = 0;
    virtual bool OnGetMenuItem(uint32_t index, uint8_t menuId, uint8_t language) = 0;
    virtual bool OnGetZoneCount() = 0;
    virtual bool OnSetSubLimit(uint8_t zone, uint8_t level) = 0;
    virtual bool OnSetEq(uint8_t zone, uint8_t bass, uint8_t treble) = 0;
    virtual bool OnSetVolumeLimit(uint8_t zone, uint8_t limit) = 0;
    virtual bool OnSetVolume(uint8_t zone, uint8_t volume) = 0;
    virtual bool OnMarineTunerControl(uint8_t command, uint8_t value) = 0;
    virtual bool OnGetStartupInfo() = 0;
    // text: zero-terminated inside the request ("" for the 3-byte form).
    virtual bool OnUpdateFw(uint8_t command, const char* text) = 0;
    virtual bool OnSetUsb(uint8_t command) = 0;
    virtual bool OnGetUsbTrack() = 0;
    virtual bool OnGetUsbArtist() = 0;
    virtual bool OnGetUsbAlbum() = 0;
    virtual bool OnMarineTunerSetSquelch(uint8_t squelch) = 0;
    virtual bool OnGetUniqueId(uint8_t seed) = 0;
    virtual bool OnSetSirius(uint8_t command) = 0;
    virtual bool OnGetSiriusChannel(uint8_t argument) = 0;
    virtual bool OnGetSiriusTitle(uint8_t argument) = 0;
    virtual bool OnGetSiriusArtist(uint8_t argument) = 0;
    virtual bool OnGetSiriusComposer(uint8_t argument) = 0;
    virtual bool OnGetSiriusCategory(uint8_t argument) = 0;
    virtual bool OnSetSiriusParental(uint8_t command, uint16_t code) = 0;
    virtual bool OnMarineTunerSetFavMode(bool on) = 0;
    virtual bool OnMarineTunerStoreFav(uint8_t favourite) = 0;
    virtual bool OnMarineTunerScanOnOff(bool on) = 0;
    virtual bool OnGetSetting(uint32_t id) = 0;
    // data: length bytes inside the request.
    virtual bool OnSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) = 0;
    virtual bool OnGetNvSetting(uint32_t id) = 0;
    virtual bool OnSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) = 0;

private:
    enum class Route : uint8_t;
    struct DispatchEntry;
    static const DispatchEntry kDispatch[];
    static const DispatchEntry* dispatch_entry(uint16_t id);

    // How a receive thread ends: it is cancelled only while it holds nothing
    // (parked, or inside a receive that ignores its time-out), never while it
    // waits for or holds the global lock or runs a handler.
    class ThreadGate {
    public:
        void reset();
        // Thread side, around the handling of one packet; enter fails once
        // the owner has given up waiting (the thread then parks).
        bool enter();
        void leave();
        // Thread side: marks the thread parked and sleeps until cancelled.
        [[noreturn]] void park();
        // Owner side: returns once the thread is parked or may be cancelled
        // safely. Waits up to patience_ms for it to park, and for as long as
        // it is handling a packet.
        void settle(unsigned int patience_ms);

    private:
        enum State : int { Receiving, Handling, Parked, Abandoned };
        std::atomic<int> _state { Receiving };
        os::semaphore _parked { 0 };
    };

    static void rxThread(void* p);
    static void kelvane_rxThread(void* p);
    [[noreturn]] void receiveLoop();
    [[noreturn]] void kelvaneReceiveLoop();
    void stopKelvaneThread();

    bool send(uint16_t id, std::initializer_list<tov::Field> fields, bool inKelvaneMode);
    bool forwardToPeer(uint8_t* packet, uint32_t length);

    Transport* _transport;
    Transport* _kelvaneTransport;
    uint32_t _maxPacket;
    uint8_t* _txBuffer;
    uint8_t* _rxBuffer;
    std::atomic<bool> _kelvaneMode; // written under the global lock, read by the peer thread
    os::task* _rxTask;
    os::task* _kelvaneRxTask;

    std::atomic<bool> _stop; // the bus receive thread is to park
    ThreadGate _rxGate;
    ThreadGate _kelvaneGate;
    uint8_t* _kelvaneBuffer; // sized at the first switch into relay mode
    uint32_t _kelvaneMaxPacket;
    bool _kelvaneSwitching; // a switch is waiting for the peer thread
};
