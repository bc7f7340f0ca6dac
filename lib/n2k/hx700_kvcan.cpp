// The kvCan* channel interface over the one Hx700CanDriver of the process.
// Channel numbers 1 and 2 both name "can0"; the handle handed out is always
// KV_CAN_HANDLE.

#include "drivers/linux_hx700/hx700_can_driver.h"
#include "lib/n2k/kvcan.h"
#include "os/os.h"

#include <string.h>

namespace {

// Null until kvInitCan has run; until then opening, closing, reading, waiting and writing answer
// KV_CAN_ERR_PARAM.
Hx700CanDriver* pCan = nullptr;

constexpr canid_t FLAG_EXT = 0x80000000u; // CAN_EFF_FLAG
constexpr canid_t FLAG_REMOTE = 0x40000000u; // CAN_RTR_FLAG

} // namespace

// Has to come before kvCanOpenChannel. Repeated calls keep the existing driver, so an open channel
// is not disturbed.
void kvInitCan()
{
    if (!pCan)
        pCan = new Hx700CanDriver();
}

kvCanStatus kvCanOpenChannel(kvByte channel, kvByte /*flags*/, kvCanHndl* handle)
{
    if (!handle)
        return KV_CAN_ERR_PARAM;
    // Failures from here on also overwrite *handle with KV_CAN_NO_HANDLE, so a caller cannot go on
    // with an old handle.
    if ((channel != 1 && channel != 2) || !pCan) {
        *handle = KV_CAN_NO_HANDLE;
        return KV_CAN_ERR_PARAM;
    }
    if (!pCan->CANOpen()) {
        *handle = KV_CAN_NO_HANDLE;
        return KV_CAN_ERR_OPEN;
    }
    *handle = KV_CAN_HANDLE;
    return KV_CAN_OK;
}

kvCanStatus kvCanCloseChannel(kvCanHndl handle)
{
    if (handle != KV_CAN_HANDLE || !pCan)
        return KV_CAN_ERR_PARAM;
    // The driver object stays, so the channel can be opened again without another kvInitCan.
    return pCan->CANClose() ? KV_CAN_OK : KV_CAN_ERR_CLOSE;
}

// Changes nothing on the driver; it only tells whether the requested mode is the one supported.
kvCanStatus kvCanSetBusOutputControl(kvCanHndl handle, kvByte driver)
{
    if (handle != KV_CAN_HANDLE)
        return KV_CAN_ERR_PARAM;
    return driver == KV_CAN_DRIVER_NORMAL ? KV_CAN_OK : KV_CAN_ERR_OPEN;
}

// The bit rate is set when the interface is brought up; only 250 kbit/s is accepted.
kvCanStatus kvCanSetBusTiming(kvCanHndl handle, kvInt32 bitFreq, kvByte, kvByte, kvByte, kvByte, kvByte)
{
    if (handle != KV_CAN_HANDLE)
        return KV_CAN_ERR_PARAM;
    return bitFreq == KV_CAN_BITRATE_250K ? KV_CAN_OK : KV_CAN_ERR_PARAM;
}

// The filter values are not used, and kvCanRead passes on frames whatever their id.
kvCanStatus kvCanAcceptFilter(kvCanHndl handle, kvUnt32, kvByte)
{
    if (handle != KV_CAN_HANDLE)
        return KV_CAN_ERR_PARAM;
    return KV_CAN_OK;
}

kvCanStatus kvCanRead(kvCanHndl handle, kvRawCanMsg* frame)
{
    if (handle != KV_CAN_HANDLE || !pCan || !frame)
        return KV_CAN_ERR_PARAM;
    can_frame raw;
    // Anything but one complete frame, an error result included, counts as no message, and *frame
    // is left untouched.
    if (pCan->CANRead(&raw) != static_cast<int>(sizeof raw))
        return KV_CAN_ERR_NOMSG;
    // Only the low 16 bits of the tick count are kept, so the stamp wraps: tick 65540 gives 4.
    // Compare stamps by 16-bit difference.
    frame->timeStamp = static_cast<kvUnt16>(os::ticks());
    frame->msgID = raw.can_id;
    frame->dlc = raw.can_dlc;
    memcpy(frame->data, raw.data, sizeof frame->data);
    // The frame kind comes from the flag bits of the id; remote is added to extended or standard,
    // not used in place of them.
    frame->msgType = (raw.can_id & FLAG_EXT) ? KV_CAN_MSG_EXT : KV_CAN_MSG_STD;
    if (raw.can_id & FLAG_REMOTE)
        frame->msgType |= KV_CAN_MSG_REMOTE;
    return KV_CAN_OK;
}

kvCanStatus kvCanWaitForFrame(kvCanHndl handle, kvUnt32 timeout_ms)
{
    if (handle != KV_CAN_HANDLE || !pCan)
        return KV_CAN_ERR_PARAM;
    return pCan->CANWaitReadable(static_cast<int>(timeout_ms)) ? KV_CAN_OK : KV_CAN_ERR_NOMSG;
}

kvCanStatus kvCanWrite(kvCanHndl handle, kvRawCanMsg* frame)
{
    if (handle != KV_CAN_HANDLE || !pCan || !frame)
        return KV_CAN_ERR_PARAM;
    can_frame raw;
    // Clears the padding and reserved bytes too, which would otherwise go to the driver with stray
    // stack contents.
    memset(&raw, 0, sizeof raw);
    raw.can_id = frame->msgID;
    // The message type decides the flags, so a caller must set KV_CAN_MSG_EXT for a 29-bit id.
    if (frame->msgType & KV_CAN_MSG_EXT)
        raw.can_id |= FLAG_EXT;
    if (frame->msgType & KV_CAN_MSG_REMOTE)
        raw.can_id |= FLAG_REMOTE;
    raw.can_dlc = frame->dlc;
    memcpy(raw.data, frame->data, sizeof raw.data);
    return pCan->CANWrite(&raw) == static_cast<int>(sizeof raw) ? KV_CAN_OK : KV_CAN_ERR_TRANSMIT;
}

// This call and the two queue calls below give the same answer for every handle, KV_CAN_HANDLE
// included, and do not reach the driver.
kvCanStatus kvCanWritePriority(kvCanHndl, kvRawCanMsg*)
{
    return KV_CAN_ERR_PARAM;
}

kvCanStatus kvSuspendCanTxQue(kvCanHndl)
{
    return KV_CAN_ERR_PARAM;
}

kvCanStatus kvResumeCanTxQue(kvCanHndl)
{
    return KV_CAN_ERR_PARAM;
}
