/*
 * Plays the CAN driver in memory: calls that would reach hardware work on one process-wide State
 * instead. Frames go in through push or push_frame and leave oldest first through kvCanRead; what
 * kvCanWrite accepts stays recorded until take_tx hands it over. The status and limit fields must
 * be set before the call they steer. reset puts the whole State back, so one test's frames and
 * counters do not leak into the next.
 */
#include "tests/lib/n2k/fake_kvcan.h"

#include <string.h>
#include <time.h>

namespace fake_can {

State& state()
{
    static State s;
    return s;
}

void reset()
{
    state() = State();
}

void push(uint32_t id, const std::vector<uint8_t>& data)
{
    kvRawCanMsg f;
    memset(&f, 0, sizeof f);
    f.msgType = KV_CAN_MSG_EXT;
    f.msgID = id | 0x80000000u;
    // dlc keeps the full size while the copy stops at 8 bytes, so 10 bytes give dlc 10 with 8 data
    // bytes.
    f.dlc = static_cast<kvByte>(data.size());
    memcpy(f.data, data.data(), data.size() < 8 ? data.size() : 8);
    push_frame(f);
}

void push_frame(const kvRawCanMsg& frame)
{
    state().rx.push_back(frame);
}

std::vector<kvRawCanMsg> take_tx()
{
    std::vector<kvRawCanMsg> out;
    out.swap(state().tx);
    return out;
}

} // namespace fake_can

using fake_can::state;

void kvInitCan() { }

kvCanStatus kvCanOpenChannel(kvByte, kvByte, kvCanHndl* handle)
{
    ++state().opens;
    *handle = state().open_status == 0 ? KV_CAN_HANDLE : KV_CAN_NO_HANDLE;
    return state().open_status;
}

kvCanStatus kvCanCloseChannel(kvCanHndl)
{
    ++state().closes;
    return 0;
}

kvCanStatus kvCanSetBusOutputControl(kvCanHndl, kvByte driver)
{
    return driver == KV_CAN_DRIVER_NORMAL ? 0 : KV_CAN_ERR_OPEN;
}

kvCanStatus kvCanSetBusTiming(kvCanHndl, kvInt32, kvByte, kvByte, kvByte, kvByte, kvByte)
{
    return state().timing_status;
}

kvCanStatus kvCanAcceptFilter(kvCanHndl, kvUnt32, kvByte)
{
    return 0;
}

kvCanStatus kvCanRead(kvCanHndl, kvRawCanMsg* frame)
{
    if (state().rx.empty())
        return KV_CAN_ERR_NOMSG;
    *frame = state().rx.front();
    state().rx.pop_front();
    return 0;
}

// Never looks at the queue (tests fill it from another thread without a
// lock): it paces a caller as a quiet bus would, at most 1 ms.
kvCanStatus kvCanWaitForFrame(kvCanHndl, kvUnt32 timeout_ms)
{
    if (timeout_ms > 0) {
        const timespec ms { 0, 1000000 };
        nanosleep(&ms, nullptr);
    }
    return KV_CAN_ERR_NOMSG;
}

kvCanStatus kvCanWrite(kvCanHndl, kvRawCanMsg* frame)
{
    fake_can::State& s = state();
    int n = s.writes_attempted++;
    // n counts earlier attempts, failed ones too: with a limit of 2, n = 0 and 1 pass and later
    // writes fail until the limit changes.
    if (s.fail_writes_after >= 0 && n >= s.fail_writes_after)
        return KV_CAN_ERR_TRANSMIT;
    s.tx.push_back(*frame);
    return 0;
}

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
