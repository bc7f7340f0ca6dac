#pragma once
// Frame format of the named-pipe link to the media-mount daemon, both ways:
//
//   offset  size  content
//   0       1     0xAA, frame start
//   1       1     payload length N, 1 to 128
//   2       N     payload
//   2+N     1     checksum: (0xAA + N + sum of the payload bytes) mod 256
//
// Pure functions and a byte-wise receiver; no I/O in here.

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t PIPE_FRAME_START = 0xAA;
constexpr uint32_t PIPE_FRAME_MAX_PAYLOAD = 128;
constexpr size_t PIPE_FRAME_HEADER_SIZE = 2;
constexpr size_t PIPE_FRAME_OVERHEAD = PIPE_FRAME_HEADER_SIZE + 1;

// The two header bytes of a frame with length payload bytes.
void pipe_frame_header(uint32_t length, uint8_t* header);
// The checksum byte of a frame carrying payload.
uint8_t pipe_frame_checksum(const uint8_t* payload, uint32_t length);
// Writes the whole frame for payload into out (room for length + 3 bytes).
// Returns the frame's size, or 0 when length is not 1 to 128.
size_t pipe_frame_encode(const uint8_t* payload, uint32_t length, uint8_t* out, size_t out_size);

// Takes a frame apart one byte at a time. Bytes before 0xAA are skipped. The
// payload is stored in the caller's buffer; a length byte over 128 or over
// the buffer, or a wrong checksum, rejects the frame. A frame with length 0
// is taken apart like any other (its checksum byte is consumed, so the
// stream stays in step) and completes with length() 0. After frame or
// rejected, reset() starts the hunt for the next 0xAA.
class pipe_frame_receiver {
public:
    enum class step { more, frame, rejected };

    pipe_frame_receiver(uint8_t* buffer, uint32_t size);
    step push(uint8_t byte);
    void reset();
    // Payload length of the frame just completed.
    uint32_t length() const { return _length; }
    // Between the start byte and the end of a frame.
    bool in_frame() const { return _state != state::start; }

private:
    enum class state { start, length, payload, checksum };

    uint8_t* const _buffer;
    const uint32_t _size;
    state _state;
    uint32_t _length;
    uint32_t _stored;
    uint8_t _sum;
};
