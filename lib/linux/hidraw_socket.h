#pragma once
// The hidraw node of a host's simulated iPod: a Unix SOCK_SEQPACKET socket at
// the device path. Once connected, the driver side asks for the report
// descriptor in a short exchange that stands for the two descriptor ioctls:
//
//   driver -> stand-in  { HIDRAW_SOCKET_DESC_SIZE }
//   stand-in -> driver  the size as u32, little-endian (4 bytes)
//   driver -> stand-in  { HIDRAW_SOCKET_DESC }
//   stand-in -> driver  the descriptor's bytes (the size given, at most
//                       HIDRAW_SOCKET_MAX_DESC)
//
// After that every message is one HID report in the layout of the hidraw
// read and write calls: a report the driver writes is one message, and so is
// each input report the stand-in sends. Either side closing is an unplug.

#include <stdint.h>

enum : uint8_t {
    HIDRAW_SOCKET_DESC_SIZE = 1,
    HIDRAW_SOCKET_DESC = 2,
};

enum : uint32_t {
    HIDRAW_SOCKET_MAX_DESC = 4096,
};
