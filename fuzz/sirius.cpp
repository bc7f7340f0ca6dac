// Bytes from the satellite module's line through the link (unstuffing,
// framing, checksums, the ring) and the dispatcher into the status record,
// with the unit's own frames, acknowledgements and timer ticks in between.
//
// Input: records of an operation byte and its bytes:
//   0 + n   n (next byte) bytes from the line
//   1       take what the link has to send
//   2 + 1   that many 10 ms ticks
//   3       one dispatcher pass (two messages)
//   4 + n   n (next byte) bytes as one message, straight to the decoder
//   5 + 1   queue a unit message of that length (opcode 0x4018 and filler)
// Anything else ends the input.

#include "drivers/linux_hx700/sirius_link.h"
#include "drivers/linux_hx700/sirius_messages.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check_terminated(const char* text, size_t size)
{
    if (!memchr(text, 0, size + 1))
        abort();
}

void check(const sirius::SiriusInfo& info)
{
    check_terminated(info.channel_name, sirius::kChannelNameSize);
    check_terminated(info.category_name, sirius::kCategoryNameSize);
    check_terminated(info.label1, sirius::kLabelSize);
    check_terminated(info.label2, sirius::kLabelSize);
    check_terminated(info.label6, sirius::kLabelSize);
    check_terminated(info.browse_name, sirius::kChannelNameSize);
    check_terminated(info.browse_short_name, sirius::kShortNameSize);
    check_terminated(info.browse_category, sirius::kCategoryNameSize);
    check_terminated(info.browse_short_category, sirius::kShortNameSize);
    check_terminated(info.browse_label1, sirius::kLabelSize);
    check_terminated(info.browse_label2, sirius::kLabelSize);
    check_terminated(info.browse_label6, sirius::kLabelSize);
    check_terminated(info.category, sirius::kCategoryNameSize);
    if (info.list_length != sirius::kNoList && info.list_length > sirius::kListSize)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sirius::SiriusLink link;
    sirius::SiriusInfo info;
    sirius::clear_info(&info);
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op) {
        case 0:
        case 4: {
            if (at >= size)
                return 0;
            size_t n = data[at++];
            if (n > size - at)
                n = size - at;
            if (op == 0) {
                for (size_t i = 0; i < n; ++i)
                    link.receive(data[at + i]);
            } else {
                sirius::SiriusEvent e;
                sirius::dispatch_message(&info, data + at, n, &e);
                if (e.arg_length > sizeof e.arg)
                    abort();
            }
            at += n;
            break;
        }
        case 1: {
            uint8_t out[64];
            while (link.take_output(out, sizeof out) > 0) {
            }
            break;
        }
        case 2:
            if (at >= size)
                return 0;
            for (int i = data[at++]; i > 0; --i)
                link.tick();
            break;
        case 3: {
            sirius::SiriusEvent events[2];
            sirius::dispatch_waiting(&link, &info, events, 2);
            break;
        }
        case 5: {
            if (at >= size)
                return 0;
            uint8_t m[64] = { 0x40, 0x18 };
            link.send(0, m, data[at++] % sizeof m);
            break;
        }
        default:
            return 0;
        }
        if (link.ring_used() > sirius::SiriusLink::kRingSize)
            abort();
        check(info);
    }
    return 0;
}
