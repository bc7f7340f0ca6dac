#pragma once
// Pieces shared by the NMEA 2000 fuzz targets: a fresh node on the fake bus,
// frames and ticks read from the input, checks of what the stack wrote, and
// the pool accounting at the end.

#include "lib/n2k/kvnmea2k.h"
#include "lib/n2k/kvnmea2k_reset.h"
#include "tests/lib/n2k/fake_kvcan.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace n2k_fuzz {

// The name every run opens its node with; a target may set more fields.
inline kvNmea2KName node_name()
{
    kvNmea2KName name;
    memset(&name, 0, sizeof name);
    kvNameSet(&name, KV_NAME_ID_NUMBER, 0x100000 + 1234);
    return name;
}

// A fresh stack on an empty fake bus, with one node (handle 0) opened under
// name that holds its address when this returns: the claim takes at most
// 14 + 26 ticks.
inline void start_node(kvNmea2KName name)
{
    kvResetNmea2K();
    fake_can::reset();
    kvInitNmea2K();
    kvN2KHandle h;
    kvOpenNmea2K(1, 5, &name, &h);
    for (int i = 0; i < 50; ++i) {
        kvProcessNmea2KMessages(0);
        kvUpdateNmea2KTimers();
    }
    kvProcessNmea2KMessages(0);
}

// Reads one frame record (4 bytes identifier little-endian, dlc, 8 data
// bytes) after the record's first byte op. False when the input is used up.
inline bool read_frame(const uint8_t* data, size_t size, size_t& at, uint8_t op, kvRawCanMsg& f)
{
    if (size - at < 13)
        return false;
    memset(&f, 0, sizeof f);
    f.msgID = static_cast<kvUnt32>(data[at]) | static_cast<kvUnt32>(data[at + 1]) << 8
        | static_cast<kvUnt32>(data[at + 2]) << 16 | static_cast<kvUnt32>(data[at + 3]) << 24;
    f.msgType = (f.msgID & 0x80000000u) ? KV_CAN_MSG_EXT : KV_CAN_MSG_STD;
    if (op & 1)
        f.msgType = KV_CAN_MSG_EXT; // most frames on the bus are extended
    f.dlc = data[at + 4];
    memcpy(f.data, data + at + 5, 8);
    at += 13;
    return true;
}

// A ticks record: the next byte is the count (1 when the input is used up).
inline void run_ticks(const uint8_t* data, size_t size, size_t& at)
{
    unsigned ticks = at < size ? data[at++] : 1;
    for (unsigned i = 0; i < ticks; ++i)
        kvUpdateNmea2KTimers();
}

// Everything the stack writes must be a well-formed extended frame.
inline void check_written()
{
    for (const kvRawCanMsg& f : fake_can::take_tx()) {
        if (f.dlc > 8 || f.msgID > 0x1FFFFFFF || f.msgType != KV_CAN_MSG_EXT)
            abort();
    }
}

// The message's length must fit its pool row.
inline void check_message(kvNmea2KMsg* m)
{
    unsigned limit = kvMessageType(m) == KV_MSG_SINGLE_FRAME ? KV_SINGLE_FRAME_SIZE : KV_FAST_PACKET_SIZE;
    if (m->lengthUsed > limit)
        abort();
}

inline int free_objects(kvByte kind)
{
    kvNmea2KMsg* held[64];
    int n = 0;
    while (n < 64 && kvGetNmea2KTxMsgObject(0, kind, &held[n]) == KV_NMEA_OK)
        ++n;
    for (int i = 0; i < n; ++i)
        kvFreeNmea2KRxMsgObject(0, &held[i]);
    return n;
}

// Once everything has settled, a node holding its address has every object back.
inline void check_pools()
{
    if (kvCurrentNmea2KNad(0) < 254
        && (free_objects(KV_MSG_FAST_PACKET) != 64 || free_objects(KV_MSG_SINGLE_FRAME) != 16))
        abort();
}

} // namespace n2k_fuzz
