#pragma once
// Frames on the serial line of the wired remotes, as pure functions and a
// byte-by-byte receiver:
//
//   FF 00 T L payload(L - 1 bytes) checksum
//
// T is 0x20 for frames of the head unit, 0x40 for frames of the remotes;
// L = payload length + 1 (at least 2); the checksum makes the sum of all
// L + 4 bytes 0 modulo 256. The payload's first byte is the message code.

#include <stddef.h>
#include <stdint.h>

namespace remote_frame {

constexpr uint8_t kStart = 0xFF;
constexpr uint8_t kTypeHeadUnit = 0x20;
constexpr uint8_t kTypeRemote = 0x40;

// Message codes (payload byte 0).
constexpr uint8_t CODE_TEXT = 0xA2; // head unit: A2, t, top line, b, bottom line
constexpr uint8_t CODE_POWER_OFF = 0xA6; // head unit: display power off
constexpr uint8_t CODE_WAKE = 0xA8; // head unit: wake up
constexpr uint8_t CODE_KEY = 0x02; // remote: 02, remote number, key code
constexpr uint8_t CODE_REQUEST = 0x04; // remote: asks for the display contents

// Bytes around the payload: start, zero, type, length, checksum.
constexpr size_t kOverhead = 5;
// Buffers of the link: a frame the head unit builds or takes as an echo.
constexpr size_t kFrameSize = 250;
// Largest payload of a head-unit frame, so that its frame fits kFrameSize.
constexpr size_t kMaxPayload = kFrameSize - kOverhead;
// Largest L the receiver takes; its frame (L + 4 = 252 bytes) fills the
// receive buffer.
constexpr uint8_t kMaxLengthByte = 248;
constexpr size_t kReceiveSize = kMaxLengthByte + 4;
// A key frame: FF 00 40 04 02 rr kk ck.
constexpr size_t kKeyFrameSize = 8;
// Byte offsets inside a frame.
constexpr size_t kTypeOffset = 2;
constexpr size_t kCodeOffset = 4;

// The checksum byte for the n bytes before it.
uint8_t checksum(const uint8_t* bytes, size_t n);

// Writes the frame of type for payload into out; returns its length
// (payload length + 5), or 0 when the payload is empty, over kMaxPayload or
// the frame does not fit size.
size_t build(uint8_t type, const uint8_t* payload, size_t length, uint8_t* out, size_t size);

// The 0xA2 payload for two lines (their lengths without terminators); 0
// when it would be over kMaxPayload or size, or a line is over 255 bytes.
size_t text_payload(const char* top, const char* bottom, uint8_t* out, size_t size);

// The two lines of a 0xA2 payload, checked against its length: false when
// the lengths do not add up to the payload. The lines are left inside the
// payload (not terminated).
struct TextLines {
    const uint8_t* top;
    size_t top_length;
    const uint8_t* bottom;
    size_t bottom_length;
};
bool parse_text(const uint8_t* payload, size_t length, TextLines* out);

// Takes the line's bytes one at a time. Two idle polls in a row (about 20 ms
// without a byte) drop a frame that is not complete; a bad start sequence,
// a length byte below 2 or above kMaxLengthByte, and a bad checksum drop the
// frame too.
class receiver {
public:
    // True when b completed a frame with a good checksum: frame() and
    // length() hold it until the next call.
    bool feed(uint8_t b);
    // A poll of the line found no byte.
    void idle();
    const uint8_t* frame() const { return _buffer; }
    size_t length() const { return _count; }
    // Frames dropped for their checksum so far.
    unsigned int bad_checksums() const { return _bad; }

private:
    int _state = 0;
    uint8_t _buffer[kReceiveSize] = {};
    size_t _count = 0;
    uint8_t _sum = 0;
    uint8_t _length = 0;
    bool _active = false;
    unsigned int _bad = 0;
};

} // namespace remote_frame
