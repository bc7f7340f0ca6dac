/*
 * Packs and unpacks the request and reply messages, with integers in little-endian order. The size
 * of a request's data follows from the request number through pman_data_size, so both sides derive
 * it alike. A reply does not state its data size, so its decoder has to be told what to expect.
 */
#include "lib/linux/pman_protocol.h"

#include "lib/base/byte_order.h"

#include <string.h>

bool pman_known_request(uint32_t request)
{
    switch (request) {
    case PMAN_GET_POWER_STATE:
    case PMAN_SET_POWER_STATE:
    case PMAN_SET_CLIENT_RUNNING:
    case PMAN_GET_STATUS:
    case PMAN_SET_CONTROL6:
    case PMAN_SET_CONTROL7:
    case PMAN_SET_AMPLIFIER_MUTE:
    case PMAN_SXA_IGNITION_OFF:
    case PMAN_SXA_IGNITION_ON:
        return true;
    default:
        return false;
    }
}

// The top two bits must be exactly 1: a request that also reads has 3 there and gives false.
bool pman_request_carries_value(uint32_t request)
{
    // The write direction of the ioctl encoding, with an int of data.
    return ((request >> 30) & 3u) == 1u && pman_data_size(request) == 4;
}

// Null data is sent as zero bytes, so the message keeps the length that pman_decode_request
// demands. out needs room for header and data.
size_t pman_encode_request(uint32_t request, const void* data, uint8_t* out)
{
    size_t size = pman_data_size(request);
    if (size > PMAN_MAX_DATA)
        return 0;
    put_le32(out, request);
    if (data)
        memcpy(out + PMAN_REQUEST_HEADER, data, size);
    else
        memset(out + PMAN_REQUEST_HEADER, 0, size);
    return PMAN_REQUEST_HEADER + size;
}

bool pman_decode_request(
    const uint8_t* msg, size_t length, uint32_t* request, const uint8_t** data, size_t* data_size)
{
    if (length < PMAN_REQUEST_HEADER)
        return false;
    uint32_t r = get_le32(msg);
    size_t size = pman_data_size(r);
    // The exact length refuses both cut-off messages and trailing bytes. On success *data points
    // into msg and lives no longer than it.
    if (size > PMAN_MAX_DATA || length != PMAN_REQUEST_HEADER + size)
        return false;
    *request = r;
    *data = msg + PMAN_REQUEST_HEADER;
    *data_size = size;
    return true;
}

// data may be null when data_size is 0. A return of 0 means nothing was written.
size_t pman_encode_reply(int32_t result, int32_t error, const void* data, size_t data_size, uint8_t* out)
{
    if (data_size > PMAN_MAX_DATA)
        return 0;
    put_le32(out, static_cast<uint32_t>(result));
    put_le32(out + 4, static_cast<uint32_t>(error));
    if (data_size)
        memcpy(out + PMAN_REPLY_HEADER, data, data_size);
    return PMAN_REPLY_HEADER + data_size;
}

bool pman_decode_reply(const uint8_t* msg, size_t length, size_t data_size, int32_t* result, int32_t* error,
    const uint8_t** data)
{
    // The outputs are set only after this check, so a refused reply leaves them untouched.
    if (data_size > PMAN_MAX_DATA || length != PMAN_REPLY_HEADER + data_size)
        return false;
    *result = static_cast<int32_t>(get_le32(msg));
    *error = static_cast<int32_t>(get_le32(msg + 4));
    *data = msg + PMAN_REPLY_HEADER;
    return true;
}
