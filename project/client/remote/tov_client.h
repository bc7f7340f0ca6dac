#pragma once
// The protocol client of the wired-remote program on the packet bus: a
// receive thread "TOVBUS_CLIENT" that dispatches every server message it
// decodes to one notification operation (with the program's global lock
// held), and one request operation per request of the control protocol.
//
// Length rules and layouts come from the message catalogue
// (lib/transport/tov_messages.h). Texts are passed as pointers into the
// receive buffer, valid only during the call. Until Start, received
// messages are dropped.
//
// Requests share one transmit buffer and take no lock of their own: callers
// hold the global lock. Without a usable bus (largest packet 0) the client
// has no buffers and no thread, and every request returns false.

#include "project/client/remote/receive_gate.h"

#include <atomic>
#include <initializer_list>
#include <stdint.h>

class Transport;
namespace os {
class task;
}
namespace tov {
struct Field;
struct Message;
} // namespace tov

class TovClient {
public:
    explicit TovClient(Transport* transport);
    // Stops the receive thread, then frees the buffers.
    virtual ~TovClient();
    TovClient(const TovClient&) = delete;
    TovClient& operator=(const TovClient&) = delete;

    // From now on received messages are dispatched.
    void Start() { _started = true; }
    // The client has its buffers: the bus carries packets.
    bool IsConnected() const { return _maxPacket > 0 && _txBuffer != nullptr; }
    uint32_t GetMaxPacket() const { return _maxPacket; }

    // --- notifications, one per server message the client decodes ---
    virtual void OnSwVersion(uint16_t version, uint16_t build) = 0;
    virtual void OnAmTuner(uint8_t kind, uint32_t value, uint8_t state) = 0;
    virtual void OnPowerState(uint8_t state) = 0;
    virtual void OnSource(uint8_t index, uint8_t type) = 0;
    virtual void OnSourceCount(uint8_t count) = 0;
    virtual void OnGetSource(uint8_t index, uint8_t type, const char* name) = 0;
    virtual void OnMute(uint8_t state) = 0;
    virtual void OnBalance(uint8_t zone, uint8_t balance) = 0;
    virtual void OnLowpass(uint8_t zone, uint8_t setting) = 0;
    virtual void OnFmTuner(uint8_t kind, uint32_t value, uint8_t state, uint8_t count, const char* text) = 0;
    virtual void OnIpod(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) = 0;
    virtual void OnIpodTrack(uint32_t track, uint8_t count, const char* text) = 0;
    virtual void OnIpodArtist(uint32_t track, uint8_t count, const char* text) = 0;
    virtual void OnIpodAlbum(uint32_t track, uint8_t count, const char* text) = 0;
    virtual void OnMenu(uint32_t index, uint8_t kind, uint32_t value, uint8_t id) = 0;
    virtual void OnMenuItemCount(uint32_t count, uint8_t id) = 0;
    virtual void OnMenuItem(uint32_t index, uint8_t flags, uint8_t kind, const char* text, uint8_t id) = 0;
    virtual void OnZoneCount(uint8_t count) = 0;
    virtual void OnSubLimit(uint8_t zone, uint8_t level) = 0;
    virtual void OnEq(uint8_t zone, uint8_t bass, uint8_t treble) = 0;
    virtual void OnVolumeLimit(uint8_t zone, uint8_t limit) = 0;
    virtual void OnVolume(uint8_t zone, uint8_t volume) = 0;
    virtual void OnIpodTrackPos(uint32_t position) = 0;
    virtual void OnZoneSet(uint8_t zone, bool on) = 0;
    virtual void OnZoneLink(uint8_t a, uint8_t b) = 0;
    virtual void OnZoneLinkClear() = 0;
    virtual void OnMarineStatus(uint8_t kind, uint8_t channel, uint8_t value, uint8_t count, const char* text)
        = 0;
    // text is null when the packet carries an empty text.
    virtual void OnUpdateFw(uint8_t state, const char* text) = 0;
    virtual void OnUsb(uint16_t flags, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) = 0;
    virtual void OnUsbTrack(uint32_t track, uint8_t count, const char* text) = 0;
    virtual void OnUsbArtist(uint32_t track, uint8_t count, const char* text) = 0;
    virtual void OnUsbAlbum(uint32_t track, uint8_t count, const char* text) = 0;
    virtual void OnUsbTrackPos(uint32_t position) = 0;
    virtual void OnUniqueId(uint8_t seed, uint8_t id) = 0;
    virtual void OnMarineTunerSquelch(uint8_t level) = 0;
    virtual void OnSirius(uint8_t v1, uint8_t v2, uint8_t v3, bool flag) = 0;
    virtual void OnSiriusChannel(uint8_t argument, uint8_t count, const char* text) = 0;
    virtual void OnSiriusTitle(uint8_t argument, uint8_t count, const char* text) = 0;
    virtual void OnSiriusArtist(uint8_t argument, uint8_t count, const char* text) = 0;
    virtual void OnSiriusComposer(uint8_t argument, uint8_t count, const char* text) = 0;
    virtual void OnSiriusCategory(uint8_t argument, uint8_t count, const char* text) = 0;
    virtual void OnSiriusSignal(uint8_t value) = 0;
    virtual void OnSiriusParentalReq(uint8_t kind, uint16_t value) = 0;
    virtual void OnSiriusGci(uint8_t value) = 0;
    virtual void OnMarineTunerScanOnOff(bool on) = 0;
    virtual void OnMarineTunerSetFavMode(bool on) = 0;
    virtual void OnSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) = 0;
    virtual void OnNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) = 0;

    // --- requests: true when the bus took the whole packet ---
    bool ClientGetSwVersion();
    bool ClientTunerAlign(uint8_t argument);
    bool ClientAmTunerControl(uint8_t command, uint32_t value);
    bool ClientSetPowerState(uint8_t state);
    bool ClientSetSource(uint8_t index);
    bool ClientGetSourceCount();
    bool ClientGetSource(uint8_t index);
    bool ClientSetMute(uint8_t state);
    bool ClientSetBalance(uint8_t zone, uint8_t balance);
    bool ClientSetLowpass(uint8_t zone, uint8_t setting);
    bool ClientFmTunerControl(uint8_t command, uint32_t value);
    bool ClientSetIpod(uint8_t command);
    bool ClientGetIpodTrack(uint32_t value);
    bool ClientGetIpodArtist(uint32_t value);
    bool ClientGetIpodAlbum(uint32_t value);
    bool ClientGotoMenu(uint32_t index, uint8_t action, uint8_t argument, uint8_t id);
    bool ClientGetMenuItemCount(uint8_t id);
    bool ClientGetMenuItem(uint32_t index, uint8_t id, uint8_t language);
    bool ClientGetZoneCount();
    bool ClientSetSubLimit(uint8_t zone, uint8_t level);
    bool ClientSetEq(uint8_t zone, uint8_t bass, uint8_t treble);
    bool ClientSetVolumeLimit(uint8_t zone, uint8_t limit);
    bool ClientSetVolume(uint8_t zone, uint8_t volume);
    bool ClientGetPowerState();
    bool ClientGetStartupInfo();
    // A null text is the 3-byte form without any text.
    bool ClientUpdateFw(uint8_t command, const char* text);
    bool ClientMarineTunerControl(uint8_t command, uint8_t value);
    bool ClientSetUsb(uint8_t command);
    bool ClientGetUsbTrack(uint32_t value);
    bool ClientGetUsbArtist(uint32_t value);
    bool ClientGetUsbAlbum(uint32_t value);
    bool ClientMarineTunerSetSquelch(uint8_t level);
    bool ClientMarineTunerScanOnOff(uint8_t on);
    bool ClientMarineTunerStoreFav(uint8_t favourite);
    bool ClientMarineTunerSetFavMode(uint8_t on);
    bool ClientGetUniqueId(uint8_t seed);
    bool ClientSetSirius(uint8_t command);
    bool ClientGetSiriusChannel(uint8_t argument);
    bool ClientGetSiriusTitle(uint8_t argument);
    bool ClientGetSiriusArtist(uint8_t argument);
    bool ClientGetSiriusComposer(uint8_t argument);
    bool ClientGetSiriusCategory(uint8_t argument);
    bool ClientSetSiriusParental(uint8_t command, uint16_t code);
    bool ClientGetSetting(uint32_t id);
    bool ClientSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length);
    bool ClientGetNvSetting(uint32_t id);
    bool ClientSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length);

protected:
    // Dispatches one received packet (its whole length, id included) as the
    // receive thread does; the caller holds the global lock.
    void Dispatch(const uint8_t* packet, uint32_t length);

private:
    static void rxThread(void* gate);
    void Receive();
    void Notify(const tov::Message& m);
    bool Send(uint16_t id, std::initializer_list<tov::Field> fields);

    Transport* _transport;
    uint32_t _maxPacket;
    uint8_t* _txBuffer;
    uint8_t* _rxBuffer;
    os::task* _rxTask;
    std::atomic<bool> _started;
    std::atomic<bool> _stopping;
    receive_gate* _gate; // kept to the end of the process with the thread
};
