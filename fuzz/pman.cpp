// Feeds arbitrary bytes to the simulated power manager as one request
// message, and to the driver side's answer decoder. The first byte picks
// which. An accepted request must be answered with an answer the driver side
// takes for that request; an accepted answer must match the length rule.
#include "lib/linux/pman_protocol.h"
#include "sim/pman_sim/power_manager_sim.h"

#include <cstdint>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool as_reply = data[0] & 1;
    ++data;
    --size;
    if (as_reply) {
        if (size < 4)
            return 0;
        // The request the answer is for, then the answer.
        uint32_t request = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8)
            | (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
        int32_t result = 0;
        int32_t error = 0;
        const uint8_t* out = nullptr;
        size_t want = pman_data_size(request);
        if (pman_decode_reply(data + 4, size - 4, want, &result, &error, &out)
            && (size - 4 != PMAN_REPLY_HEADER + want || want > PMAN_MAX_DATA))
            abort();
        return 0;
    }
    static power_manager_sim sim;
    uint8_t reply[PMAN_MAX_REPLY];
    size_t n = sim.request(data, size, reply);
    if (n == 0)
        return 0;
    if (n > sizeof reply)
        abort();
    uint32_t request = 0;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
    if (!pman_decode_request(data, size, &request, &payload, &payload_size))
        abort();
    int32_t result = 0;
    int32_t error = 0;
    const uint8_t* out = nullptr;
    if (!pman_decode_reply(reply, n, payload_size, &result, &error, &out))
        abort();
    return 0;
}
