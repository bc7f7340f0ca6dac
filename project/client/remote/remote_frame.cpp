/*
 * Builds, checks and takes apart the frames of the remotes' serial line. Text goes out through
 * text_payload and then build, which appends the checksum. Incoming bytes run through a small
 * state machine whose buffer, count and running sum advance together, until a whole frame sums to
 * zero.
 */
#include "project/client/remote/remote_frame.h"

#include <string.h>

namespace remote_frame {

uint8_t checksum(const uint8_t* bytes, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    // FF 00 40 04 02 01 05 adds up to 0x14B; sum keeps 0x4B and the result is 0xB5.
    return static_cast<uint8_t>(0x100 - sum);
}

size_t build(uint8_t type, const uint8_t* payload, size_t length, uint8_t* out, size_t size)
{
    if (length == 0 || length > kMaxPayload || length + kOverhead > size)
        return 0;
    out[0] = kStart;
    out[1] = 0x00;
    out[2] = type;
    out[3] = static_cast<uint8_t>(length + 1);
    memcpy(out + 4, payload, length);
    out[4 + length] = checksum(out, 4 + length);
    return length + kOverhead;
}

size_t text_payload(const char* top, const char* bottom, uint8_t* out, size_t size)
{
    const size_t t = top ? strlen(top) : 0;
    const size_t b = bottom ? strlen(bottom) : 0;
    const size_t n = 3 + t + b;
    if (t > 0xFF || b > 0xFF || n > kMaxPayload || n > size)
        return 0;
    out[0] = CODE_TEXT;
    out[1] = static_cast<uint8_t>(t);
    if (t)
        memcpy(out + 2, top, t);
    out[2 + t] = static_cast<uint8_t>(b);
    if (b)
        memcpy(out + 3 + t, bottom, b);
    return n;
}

bool parse_text(const uint8_t* payload, size_t length, TextLines* out)
{
    if (length < 3 || payload[0] != CODE_TEXT)
        return false;
    const size_t t = payload[1];
    // The second length byte must lie inside the payload before it is read.
    if (2 + t + 1 > length)
        return false;
    const size_t b = payload[2 + t];
    if (3 + t + b != length)
        return false;
    out->top = payload + 2;
    out->top_length = t;
    out->bottom = payload + 3 + t;
    out->bottom_length = b;
    return true;
}

void receiver::idle()
{
    // The first idle poll only clears the mark set by feed; a second in a row resets the state.
    if (_active)
        _active = false;
    else
        _state = 0;
}

bool receiver::feed(uint8_t b)
{
    _active = true;
    if (_state != 0) {
        _buffer[_count++] = b;
        _sum = static_cast<uint8_t>(_sum + b);
    }
    switch (_state) {
    case 0:
        if (b == kStart) {
            _buffer[0] = b;
            _count = 1;
            _sum = b;
            _state = 1;
        }
        return false;
    case 1:
        _state = b == 0x00 ? 2 : 0;
        return false;
    case 2:
        _state = 3;
        return false;
    case 3:
        _length = b;
        _state = (b >= 2 && b <= kMaxLengthByte) ? 4 : 0;
        return false;
    case 4:
        // A length of 2 is a one-byte payload, so the checksum comes next.
        _state = _length == 2 ? 6 : 5;
        return false;
    case 5:
        // The count includes four header bytes: with L = 4, the third payload byte makes it 7, and
        // 7 - 3 ends the payload.
        if (_count - 3 == _length)
            _state = 6;
        return false;
    default:
        _state = 0;
        if (_sum != 0) {
            ++_bad;
            return false;
        }
        return true;
    }
}

} // namespace remote_frame
