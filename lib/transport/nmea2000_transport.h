#pragma once
// A Transport whose link is the NMEA 2000 network. Control packets travel in
// both directions inside proprietary fast packets (PGN 130816), so that
// displays on the network act as clients of the head-unit server. The object
// also makes the gateway a complete NMEA 2000 device on top of the network
// stack: it builds the NAME, opens the stack, runs its 10 ms timer thread
// "N2k_TIMER", and answers ISO requests (product information, PGN lists,
// NACKs) and group functions from inside ReceivePacket.
//
// The stack has one instance, so only one NMEA2000Transport may exist in a
// process. Every call into the stack holds _mtx, which is never held across
// a sleep.

#include "lib/n2k/kvnmea2k.h"
#include "os/sem.h"
#include "lib/transport/transport.h"

#include <atomic>
#include <stdint.h>

namespace os {
class mutex;
class task;
} // namespace os

// The program's version text ("10.3281" in the gateway). Defined by each
// program that links this transport.
const char* get_version_str();

class NMEA2000Transport : public Transport {
public:
    // serial: 32 characters, not copied (it must outlive the object).
    // number: the NAME's unique number is 0x100000 | number; bit 15 set is fatal.
    NMEA2000Transport(bool isServer, bool isVorsk, const char* serial, uint16_t number);
    // Ends the timer thread and destroys the lock; the stack stays open.
    ~NMEA2000Transport() override;

    // Queues one packet of 2 to 128 bytes: len when queued, 0 when it could
    // not be (no address, refused), 0xFFFFFFFF when no message object
    // could be had. The time-out is not used.
    uint32_t SendPacket(uint8_t* data, uint32_t len, uint32_t timeout) override;
    // Handles at most one message of the network: the length of a packet for
    // this end copied to buf (cut to size), else 0. With a message it returns
    // at once; without one it paces the caller's receive loop: on a quiet
    // network it waits (up to 60 ms) for the next CAN frame, while only other
    // devices' frames come it pauses 4 ms, and for 5 passes after a packet for
    // this end 1 ms.
    uint32_t ReceivePacket(uint8_t* buf, uint32_t size, uint32_t timeout) override;
    uint32_t GetMaxPacketSize() override;
    // Waits (without limit) until the device holds an address.
    bool Synch(uint32_t timeout) override;

    // The current source address.
    uint8_t GetUniqueID();

    static void timerThread(void* self);

    // Sorts one received message: false for a carried protocol packet, true
    // for everything else (answered or dropped here).
    bool ConvertNMEACertToolMsgs(kvN2KHandle hnd, kvNmea2KMsg* msg);
    void IsoRequestResponder(kvN2KHandle hnd, kvNmea2KMsg* msg);
    void NmeaComplexRCAResponder(kvN2KHandle hnd, kvNmea2KMsg* msg);

    // Build and queue the network-management messages; the stack's status.
    kvNmeaStatus TransmitProductInfo(kvN2KHandle hnd, kvNad destination, kvByte kind);
    kvNmeaStatus TransmitTxList(kvN2KHandle hnd, kvNad destination, kvByte kind);
    kvNmeaStatus TransmitRxList(kvN2KHandle hnd, kvNad destination, kvByte kind);
    kvNmeaStatus TransmitNack(kvN2KHandle hnd, kvUnt32 pgn, kvNad destination);
    // The group-function acknowledgement: codes holds count 4-bit codes.
    kvNmeaStatus TransmitComplexNack(kvN2KHandle hnd, kvUnt32 pgn, kvNad destination, kvByte pgnError,
        kvByte intervalError, kvByte count, const kvByte* codes);

    // Writes count bytes of value, least significant first.
    static void PushBytes(kvUnt32 value, kvByte* out, kvByte count);

    // Sizes of the wire formats.
    static constexpr uint32_t MAX_PACKET = 128;
    static constexpr kvUnt16 PRODUCT_INFO_SIZE = 134;
    static constexpr int TEXT_FIELD = 32;

private:
    kvNmeaStatus SendList(
        kvN2KHandle hnd, kvNad destination, kvByte which, const kvUnt32* pgns, int count, kvByte* sequence);
    uint16_t ProductCode() const;

    kvNmea2KName _name;
    kvN2KHandle _hnd;
    kvByte pgnListSeq;
    kvByte prodInfoSeq;
    kvByte txSeq;
    os::task* _timerThread;
    os::mutex* _mtx;
    // Wakes the timer thread from its idle wait when a receive has started a
    // timer of the stack; _timerIdle: the thread is in (or entering) that wait.
    os::semaphore* _timerWake;
    std::atomic<bool> _timerIdle;
    bool _MessageStackVorsk;
    const char* _SerialNumber;
    uint32_t _UniqueId;
    // With _mtx held: wakes an idle timer thread when a timer of the stack runs.
    void WakeTimerIfNeeded();
    int _brisk_passes; // passes left at the 1 ms pace after a message (receive thread only)
};

Transport* CreateNMEA2000Transport(bool isServer, bool isVorsk, const char* serial, uint16_t number);
