#pragma once
// The CAN channel interface the NMEA 2000 stack is written against. On the
// unit it is the adaptation layer over Hx700CanDriver (hx700_kvcan.cpp); test
// programs link a fake of their own instead.

#include "lib/n2k/kvtypes.h"

// kvCanStatus values.
constexpr kvCanStatus KV_CAN_OK = 0;
constexpr kvCanStatus KV_CAN_ERR_PARAM = -1; // wrong handle, null frame, unsupported value or operation
constexpr kvCanStatus KV_CAN_ERR_NOMSG = -2; // no frame available
constexpr kvCanStatus KV_CAN_ERR_CLOSE = -8; // closing the socket failed
constexpr kvCanStatus KV_CAN_ERR_OPEN = -12; // opening the socket failed, or unsupported driver mode
constexpr kvCanStatus KV_CAN_ERR_TRANSMIT = -13; // the frame could not be written

// The one channel handle the layer hands out, and the "no channel" handle.
constexpr kvCanHndl KV_CAN_HANDLE = 235;
constexpr kvCanHndl KV_CAN_NO_HANDLE = 255;

// Driver mode of kvCanSetBusOutputControl: normal.
constexpr kvByte KV_CAN_DRIVER_NORMAL = 4;
// Bit-rate code of kvCanSetBusTiming: 250 kbit/s.
constexpr kvInt32 KV_CAN_BITRATE_250K = -3;

void kvInitCan();
kvCanStatus kvCanOpenChannel(kvByte channel, kvByte flags, kvCanHndl* handle);
kvCanStatus kvCanCloseChannel(kvCanHndl handle);
kvCanStatus kvCanSetBusOutputControl(kvCanHndl handle, kvByte driver);
kvCanStatus kvCanSetBusTiming(kvCanHndl handle, kvInt32 bitFreq, kvByte propSeg, kvByte phaseSeg1,
    kvByte phaseSeg2, kvByte sjw, kvByte samples);
kvCanStatus kvCanAcceptFilter(kvCanHndl handle, kvUnt32 cmValue, kvByte flag);
// Never blocks: KV_CAN_ERR_NOMSG when no frame is waiting.
kvCanStatus kvCanRead(kvCanHndl handle, kvRawCanMsg* frame);
// Waits up to timeout_ms until a frame can be read: KV_CAN_OK then, else
// KV_CAN_ERR_NOMSG. Reads nothing.
kvCanStatus kvCanWaitForFrame(kvCanHndl handle, kvUnt32 timeout_ms);
// Waits a bounded time for room in the transmit queue; KV_CAN_ERR_TRANSMIT when the frame could not go.
kvCanStatus kvCanWrite(kvCanHndl handle, kvRawCanMsg* frame);
kvCanStatus kvCanWritePriority(kvCanHndl handle, kvRawCanMsg* frame);
kvCanStatus kvSuspendCanTxQue(kvCanHndl handle);
kvCanStatus kvResumeCanTxQue(kvCanHndl handle);
