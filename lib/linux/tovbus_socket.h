#pragma once
// The bus device and its host stand-in, as seen by a descriptor.
//
// On the unit "/dev/tovbus" is a character device with two ioctls: one stores
// the largest packet (an int), one makes the calling descriptor the bus
// server. On a development host a user-space bus (tovbusd) listens on a Unix
// SOCK_SEQPACKET socket at the same path instead. There the two ioctls become
// one exchange right after connect:
//
//   descriptor -> bus   1 byte   TOVBUS_HELLO_CLIENT or TOVBUS_HELLO_SERVER
//   bus -> descriptor   4 bytes  largest packet, little-endian; 0 when the
//                                role is refused (a server is already there),
//                                and the bus then closes the connection
//
// After that every packet on the socket is one bus packet, both ways.

#include "lib/base/byte_order.h"

#include <stddef.h>
#include <stdint.h>

// ioctl that stores the bus's largest packet size, in bytes, as an int.
constexpr unsigned long TOVBUS_IOCTL_GET_MAX_PACKET = 0x80044601ul;
// ioctl (argument 0) that makes the calling descriptor the bus server.
constexpr unsigned long TOVBUS_IOCTL_SET_SERVER = 0x4604ul;

// Largest packet of the user-space bus unless it is started with another.
constexpr uint32_t TOVBUS_DEFAULT_MAX_PACKET = 512;

constexpr uint8_t TOVBUS_HELLO_CLIENT = 'C';
constexpr uint8_t TOVBUS_HELLO_SERVER = 'S';
constexpr size_t TOVBUS_HELLO_REPLY_SIZE = 4;

inline void tovbus_encode_hello_reply(uint32_t max_packet, uint8_t* out)
{
    put_le32(out, max_packet);
}

inline uint32_t tovbus_decode_hello_reply(const uint8_t* in)
{
    return get_le32(in);
}
