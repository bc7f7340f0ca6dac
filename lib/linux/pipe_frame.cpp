/*
 * Builds and takes apart checksummed frames. A sender can use pipe_frame_encode for a whole frame
 * in one buffer, or the header and checksum functions to write the parts separately. The receiver
 * is a state machine fed through push, which adds up the checksum as bytes arrive and goes back to
 * hunting for a start byte after each finished or rejected frame.
 */
#include "lib/linux/pipe_frame.h"

void pipe_frame_header(uint32_t length, uint8_t* header)
{
    header[0] = PIPE_FRAME_START;
    header[1] = static_cast<uint8_t>(length);
}

uint8_t pipe_frame_checksum(const uint8_t* payload, uint32_t length)
{
    // Summed in 32 bits and cut to the low byte at the end: payload 01 02 gives 0xAA + 2 + 1 + 2 =
    // 0xAF.
    uint32_t sum = PIPE_FRAME_START + length;
    for (uint32_t i = 0; i < length; ++i)
        sum += payload[i];
    return static_cast<uint8_t>(sum);
}

size_t pipe_frame_encode(const uint8_t* payload, uint32_t length, uint8_t* out, size_t out_size)
{
    if (length == 0 || length > PIPE_FRAME_MAX_PAYLOAD || out_size < length + PIPE_FRAME_OVERHEAD)
        return 0;
    pipe_frame_header(length, out);
    for (uint32_t i = 0; i < length; ++i)
        out[PIPE_FRAME_HEADER_SIZE + i] = payload[i];
    out[PIPE_FRAME_HEADER_SIZE + length] = pipe_frame_checksum(payload, length);
    return length + PIPE_FRAME_OVERHEAD;
}

// A null buffer counts as size 0, so only empty frames get past the length check and nothing is
// written through it.
pipe_frame_receiver::pipe_frame_receiver(uint8_t* buffer, uint32_t size)
    : _buffer(buffer)
    , _size(buffer ? size : 0)
    , _state(state::start)
    , _length(0)
    , _stored(0)
    , _sum(0)
{
}

void pipe_frame_receiver::reset()
{
    _state = state::start;
    _length = 0;
    _stored = 0;
    _sum = 0;
}

pipe_frame_receiver::step pipe_frame_receiver::push(uint8_t byte)
{
    switch (_state) {
    case state::start:
        if (byte == PIPE_FRAME_START) {
            _sum = PIPE_FRAME_START;
            _state = state::length;
        }
        return step::more;
    case state::length:
        // Checked before any payload byte is stored, which keeps _stored within the caller's
        // buffer.
        if (byte > PIPE_FRAME_MAX_PAYLOAD || byte > _size) {
            reset();
            return step::rejected;
        }
        _length = byte;
        _stored = 0;
        _sum = static_cast<uint8_t>(_sum + byte);
        _state = _length ? state::payload : state::checksum;
        return step::more;
    case state::payload:
        _buffer[_stored++] = byte;
        _sum = static_cast<uint8_t>(_sum + byte);
        if (_stored == _length)
            _state = state::checksum;
        return step::more;
    case state::checksum: {
        const bool good = byte == _sum;
        // reset() clears _length, so it is saved here and put back for length() once the checksum
        // has matched.
        const uint32_t length = _length;
        reset();
        if (!good)
            return step::rejected;
        _length = length;
        return step::frame;
    }
    }
    return step::more;
}
