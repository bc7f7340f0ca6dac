#pragma once
// Basic types of the NMEA 2000 stack and its CAN channel layer. All fixed
// width; the frame record below is an in-memory record, never a wire layout.

#include <stdint.h>

typedef uint8_t kvByte;
typedef uint8_t kvUnt8;
typedef uint16_t kvUnt16;
typedef uint32_t kvUnt32;
typedef int8_t kvInt8;
typedef int16_t kvInt16;
typedef int32_t kvInt32;
typedef kvByte kvBool; // the stack writes 0xFF for true

typedef kvInt16 kvNmeaStatus; // 0 = success, negative = error
typedef kvInt16 kvCanStatus; // 0 = success, negative = error
typedef kvByte kvN2KHandle; // stack handle
typedef kvByte kvCanHndl; // CAN channel handle
typedef kvByte kvNad; // network address: 0..251 claimable, 254 null, 255 global

constexpr kvByte KV_TRUE = 0xFF;
constexpr kvByte KV_FALSE = 0;

// kvRawCanMsg::msgType flag bits.
constexpr kvByte KV_CAN_MSG_EXT = 4; // 29-bit identifier
constexpr kvByte KV_CAN_MSG_STD = 2; // 11-bit identifier
constexpr kvByte KV_CAN_MSG_REMOTE = 1; // remote frame

// One CAN frame as the CAN layer delivers and takes it.
struct kvRawCanMsg {
    kvByte msgType; // KV_CAN_MSG_* flags
    kvUnt32 msgID; // identifier (bits 0..28; a received one keeps the flag bits)
    kvByte dlc; // data length code
    kvByte data[8]; // payload, always handled as 8 bytes
    kvUnt16 timeStamp; // low 16 bits of the millisecond tick at reception
};
