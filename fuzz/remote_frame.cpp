// Feeds arbitrary bytes to the remote line's frame receiver. The pair FE 01
// stands for an empty poll of the line (a silence of 10 ms). Every frame the
// receiver completes must be a whole, well-formed frame inside its buffer;
// a text payload is checked against its lengths.
#include "project/client/remote/remote_frame.h"

#include <cstdint>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    remote_frame::receiver r;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size && data[i + 1] == 0x01) {
            r.idle();
            ++i;
            continue;
        }
        if (!r.feed(data[i]))
            continue;
        const uint8_t* f = r.frame();
        const size_t n = r.length();
        if (n < 6 || n > remote_frame::kReceiveSize || f[0] != 0xFF || f[1] != 0x00 || f[3] + 4u != n)
            abort();
        unsigned int sum = 0;
        for (size_t k = 0; k < n; ++k)
            sum += f[k];
        if (sum % 256 != 0)
            abort();
        remote_frame::TextLines lines {};
        if (remote_frame::parse_text(f + 4, n - 5, &lines)
            && (lines.top + lines.top_length > f + n || lines.bottom + lines.bottom_length > f + n - 1))
            abort();
    }
    return 0;
}
