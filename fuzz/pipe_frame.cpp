// Feeds arbitrary bytes through the receiver of the media-mount pipe frames.
// The first byte sets the receive buffer's size (0 to 255); the rest is the
// byte stream. Every frame the receiver completes must be exactly what the
// encoder makes of its payload, and must fit the buffer.
#include "lib/linux/pipe_frame.h"

#include <cstdint>
#include <cstring>
#include <stdlib.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t buffer_size = data[0];
    ++data;
    --size;
    // Exactly buffer_size bytes, so that a write past it is caught by the sanitizers.
    std::vector<uint8_t> storage(buffer_size);
    uint8_t* buffer = buffer_size ? storage.data() : nullptr;
    pipe_frame_receiver receiver(buffer, buffer_size);
    size_t frame_start = 0;
    for (size_t i = 0; i < size; ++i) {
        const bool was_in_frame = receiver.in_frame();
        const pipe_frame_receiver::step step = receiver.push(data[i]);
        if (!was_in_frame && receiver.in_frame())
            frame_start = i;
        if (step != pipe_frame_receiver::step::frame)
            continue;
        const uint32_t length = receiver.length();
        if (length > PIPE_FRAME_MAX_PAYLOAD || length > buffer_size)
            abort();
        const size_t consumed = i + 1 - frame_start;
        if (consumed != length + PIPE_FRAME_OVERHEAD)
            abort();
        uint8_t expected[PIPE_FRAME_MAX_PAYLOAD + PIPE_FRAME_OVERHEAD];
        if (length == 0) {
            pipe_frame_header(0, expected);
            expected[PIPE_FRAME_HEADER_SIZE] = pipe_frame_checksum(nullptr, 0);
        } else if (pipe_frame_encode(buffer, length, expected, sizeof expected) != consumed) {
            abort();
        }
        if (memcmp(expected, data + frame_start, consumed) != 0)
            abort();
    }
    return 0;
}
