#pragma once
// The power manager "/dev/pman": its ioctl requests, its two 48-byte
// records, and the messages that stand for them on a development host.
//
// On the unit "/dev/pman" is a character device: ioctls with the type letter
// 'P', and read() hands out one event record per call. On a host a stand-in
// (pman_sim) listens on a Unix SOCK_SEQPACKET socket at the same path. A
// descriptor opens two connections there, each starting with a one-byte
// hello that names its channel:
//
//   request channel (PMAN_HELLO_REQUESTS), one exchange per ioctl:
//     descriptor -> stand-in   le32 request number, then the request's data
//                              (its ioctl size; zeros for a read request)
//     stand-in -> descriptor   le32 result (signed), le32 errno (0 when the
//                              result is not negative), then the data as the
//                              ioctl leaves it
//   event channel (PMAN_HELLO_EVENTS): the stand-in sends one event record
//     (PMAN_RECORD_SIZE bytes) per packet; nothing else travels on it.
//
// Events and answers never share a connection, so a thread blocked in the
// event read never takes the answer to another thread's ioctl.

#include <stddef.h>
#include <stdint.h>

// Requests. The comment gives the request's short number and its data.
constexpr uint32_t PMAN_GET_POWER_STATE = 0x80045001u; // 1: int out, 1 on, 2 going off, 3 off
constexpr uint32_t PMAN_SET_POWER_STATE = 0x40045002u; // 2: int in, as above
constexpr uint32_t PMAN_SET_CLIENT_RUNNING = 0x40045004u; // 4: int in, 0 or 1
constexpr uint32_t PMAN_GET_STATUS = 0x80305005u; // 5: status record out; result > 0: valid
constexpr uint32_t PMAN_SET_CONTROL6 = 0x40045006u; // 6: int in, 0 or 1
constexpr uint32_t PMAN_SET_CONTROL7 = 0x40045007u; // 7: int in, 0 or 1
constexpr uint32_t PMAN_SET_AMPLIFIER_MUTE = 0x40045008u; // 8: int in, 1 mutes
constexpr uint32_t PMAN_SXA_IGNITION_OFF = 0x5009u; // 9: no data
constexpr uint32_t PMAN_SXA_IGNITION_ON = 0x500Au; // 10: no data

// Driver power states.
constexpr int PMAN_STATE_ON = 1;
constexpr int PMAN_STATE_GOING_OFF = 2;
constexpr int PMAN_STATE_OFF = 3;

// Status record and event record: 48 bytes, little-endian ints.
constexpr size_t PMAN_RECORD_SIZE = 48;
constexpr size_t PMAN_STATUS_IGNITION = 24; // 1: ignition on
constexpr size_t PMAN_STATUS_TELEMUTE = 44; // 0: telephone line active
constexpr size_t PMAN_EVENT_TYPE = 0;
constexpr size_t PMAN_EVENT_IGNITION = 24; // type 1: the new ignition value
constexpr size_t PMAN_EVENT_KEY = 28; // type 2: 0 when the key press counts
constexpr uint32_t PMAN_EVENT_IGNITION_CHANGED = 1;
constexpr uint32_t PMAN_EVENT_POWER_KEY = 2;
constexpr uint32_t PMAN_EVENT_TELEMUTE_CHANGED = 5;

constexpr uint8_t PMAN_HELLO_REQUESTS = 'R';
constexpr uint8_t PMAN_HELLO_EVENTS = 'E';

// The largest data of any request, and the largest messages.
constexpr size_t PMAN_MAX_DATA = PMAN_RECORD_SIZE;
constexpr size_t PMAN_REQUEST_HEADER = 4;
constexpr size_t PMAN_REPLY_HEADER = 8;
constexpr size_t PMAN_MAX_REQUEST = PMAN_REQUEST_HEADER + PMAN_MAX_DATA;
constexpr size_t PMAN_MAX_REPLY = PMAN_REPLY_HEADER + PMAN_MAX_DATA;

// The data size encoded in a request number (the ioctl size field).
inline size_t pman_data_size(uint32_t request)
{
    return (request >> 16) & 0x3FFFu;
}

// The short number of a request (its low byte: 1 ... 10).
inline unsigned int pman_request_number(uint32_t request)
{
    return request & 0xFFu;
}

// Whether the request is one of the table above.
bool pman_known_request(uint32_t request);
// Whether the request hands data to the driver (an int value).
bool pman_request_carries_value(uint32_t request);

// Builds a request message into out (room for PMAN_MAX_REQUEST bytes);
// returns its length, 0 when the request's data does not fit.
size_t pman_encode_request(uint32_t request, const void* data, uint8_t* out);
// Takes a request message apart. False when it is too short, its length does
// not match its request's data size, or the data would not fit.
bool pman_decode_request(
    const uint8_t* msg, size_t length, uint32_t* request, const uint8_t** data, size_t* data_size);

// Builds an answer into out (room for PMAN_MAX_REPLY bytes); returns its
// length, 0 when data_size is too large.
size_t pman_encode_reply(int32_t result, int32_t error, const void* data, size_t data_size, uint8_t* out);
// Takes an answer apart for a request whose data is data_size bytes long.
// False when the length does not match.
bool pman_decode_reply(const uint8_t* msg, size_t length, size_t data_size, int32_t* result, int32_t* error,
    const uint8_t** data);
