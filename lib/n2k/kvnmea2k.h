#pragma once
// The NMEA 2000 network stack: ISO 11783 / J1939 data link and network
// management for one control function on a 250 kbit/s CAN bus. Address claim
// with NAME arbitration, fast-packet reassembly and transmission, a receive
// filter on the PGNs the device handles, and fixed pools of message objects.
//
// One static instance (handle 0), no thread and no lock of its own: the one
// user serialises every call, kvUpdateNmea2KTimers included. Message objects
// are handed over by pointer to pointer; the stack nulls the caller's pointer
// whenever ownership goes back to it.

#include "lib/n2k/kvnumbers.h"
#include "lib/n2k/kvtypes.h"

// kvNmeaStatus values.
constexpr kvNmeaStatus KV_NMEA_OK = 0;
constexpr kvNmeaStatus KV_NMEA_NOT_INITIALISED = -64;
constexpr kvNmeaStatus KV_NMEA_NO_OBJECT = -65;
constexpr kvNmeaStatus KV_NMEA_INVALID_ARG = -66;
constexpr kvNmeaStatus KV_NMEA_ALREADY_OPEN = -67;
constexpr kvNmeaStatus KV_NMEA_BAD_HANDLE = -68;
constexpr kvNmeaStatus KV_NMEA_RX_EMPTY = -70;
constexpr kvNmeaStatus KV_NMEA_CLAIMING = -255;
constexpr kvNmeaStatus KV_NMEA_NO_ADDRESS = -254;

// Message kinds (kvGetNmea2KTxMsgObject, kvMessageType).
constexpr kvByte KV_MSG_SINGLE_FRAME = 1;
constexpr kvByte KV_MSG_FAST_PACKET = 2;

// Payload sizes: one CAN frame, and the largest fast packet (6 + 31 * 7).
constexpr kvUnt16 KV_SINGLE_FRAME_SIZE = 8;
constexpr kvUnt16 KV_FAST_PACKET_SIZE = 223;

// The 64-bit ISO NAME as sent on the bus, byte 0 first. Its fields are two
// little-endian 32-bit words of bit fields, least significant bits first; use
// kvNameGet/kvNameSet, which do the bit arithmetic on the bytes.
struct kvADNameChunks {
    kvByte bytes[8];
};
struct kvNmea2KName {
    kvADNameChunks whole;
};

enum kvNameField {
    KV_NAME_ID_NUMBER, // unique number, 21 bits (bytes 0, 1 and the low 5 bits of byte 2)
    KV_NAME_MAN_CODE, // manufacturer code, 11 bits
    KV_NAME_ECU_INST, // device instance lower, 3 bits
    KV_NAME_FUNC_INST, // device instance upper, 5 bits
    KV_NAME_FUNCTION, // device function, 8 bits
    KV_NAME_RESERVE, // 1 bit
    KV_NAME_DEV_CLASS, // device class, 7 bits
    KV_NAME_DC_INST, // system instance, 4 bits
    KV_NAME_IND_GROUP, // industry group, 3 bits
    KV_NAME_SCA, // arbitrary address capable, 1 bit
};
kvUnt32 kvNameGet(const kvNmea2KName* name, kvNameField field);
// Stores value cut to the field's width.
void kvNameSet(kvNmea2KName* name, kvNameField field, kvUnt32 value);

// Message identifier: PS | PF << 8 | DP << 16. For PDU1 messages (PF < 240)
// the PGN with the destination address in PS; for PDU2 the full PGN.
struct kvNmea2KId {
    kvUnt32 whole;
};
inline kvByte kvIdPs(const kvNmea2KId& id)
{
    return static_cast<kvByte>(id.whole & 0xFF);
}
inline kvByte kvIdPf(const kvNmea2KId& id)
{
    return static_cast<kvByte>((id.whole >> 8) & 0xFF);
}
inline bool kvIdIsPdu1(const kvNmea2KId& id)
{
    return kvIdPf(id) < 240;
}
// The PGN: the identifier without the destination of a PDU1 message.
inline kvUnt32 kvIdPgn(const kvNmea2KId& id)
{
    return kvIdIsPdu1(id) ? (id.whole & 0x1FF00) : (id.whole & 0x1FFFF);
}
// The destination: PS of a PDU1 message, else the global address.
inline kvNad kvIdDestination(const kvNmea2KId& id)
{
    return kvIdIsPdu1(id) ? kvIdPs(id) : KV_NAD_GLOBAL;
}
inline void kvIdSetPs(kvNmea2KId& id, kvByte ps)
{
    id.whole = (id.whole & ~0xFFu) | ps;
}

// A message as the user sees it. data points into the object's pool row
// (8 bytes for a single frame, 223 for a fast packet) and never changes.
struct kvNmea2KMsg {
    kvByte priority;
    kvNmea2KId msgId;
    kvNad sourceAddr;
    kvUnt16 lengthUsed;
    kvByte* data;
};

void kvInitNmea2K();
// Opens CAN channel `channel` and the stack, preferring startAddress (0..251).
// The claim starts at the next kvProcessNmea2KMessages. Succeeds once per process.
kvNmeaStatus kvOpenNmea2K(kvByte channel, kvNad startAddress, kvNmea2KName* name, kvN2KHandle* handle);
// Drains the CAN receive queue, runs the address claim, expires stalled
// reassemblies and sends at most one queued fast packet.
void kvProcessNmea2KMessages(kvN2KHandle handle);
// One 10 ms tick.
void kvUpdateNmea2KTimers();
// Whether a timer of the stack is counting down (the address claim's, or a
// fast packet's reassembly): while none is, kvUpdateNmea2KTimers changes nothing.
kvBool kvNmea2KTimersRunning();
// Frames the stack has read from the CAN channel so far (wraps).
kvUnt32 kvNmea2KFramesRead(kvN2KHandle handle);
// Waits up to timeout_ms until a CAN frame is there to read (KV_NMEA_OK), else
// KV_NMEA_RX_EMPTY. It reads and changes nothing, so unlike every other call it
// may run while another thread is inside the stack.
kvNmeaStatus kvWaitNmea2KFrame(kvN2KHandle handle, kvUnt32 timeout_ms);
// Takes the oldest complete message; the caller owns it until kvFreeNmea2KRxMsgObject.
kvNmeaStatus kvGetNextNmea2KMessage(kvN2KHandle handle, kvNmea2KMsg** msg);
// Gives any object of the stack back (received or unsent) and nulls *msg.
kvNmeaStatus kvFreeNmea2KRxMsgObject(kvN2KHandle handle, kvNmea2KMsg** msg);
// Takes a free object of kind msgSize (KV_MSG_SINGLE_FRAME or KV_MSG_FAST_PACKET).
kvNmeaStatus kvGetNmea2KTxMsgObject(kvN2KHandle handle, kvByte msgSize, kvNmea2KMsg** msg);
// Writes a single frame at once; the object always goes back to the stack.
kvNmeaStatus kvSendNmea2KSingleFrame(kvN2KHandle handle, kvNmea2KMsg** msg);
// Queues a fast packet (at most 223 bytes); the object always goes back to the
// stack. *sequence is the caller's counter of this message stream, stepped 0..7.
kvNmeaStatus kvSendNmea2KFastPacket(kvN2KHandle handle, kvNmea2KMsg** msg, kvByte* sequence);
kvByte kvMessageType(kvNmea2KMsg* msg);
// 254 when closed or without address, 255 while a claim is in progress, else the address.
kvNad kvCurrentNmea2KNad(kvN2KHandle handle);
// The stack's sequence counter of group-function acknowledgements (null when closed).
kvByte* kvComplexReqAckCmdSequence(kvN2KHandle handle);
// Takes a new NAME and announces it.
kvNmeaStatus kvChangeName(kvN2KHandle handle, kvNmea2KName* name);
