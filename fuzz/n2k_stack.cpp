// Arbitrary frame streams into the NMEA 2000 stack's receive path, mixed with
// ticks, processing calls and the user taking and giving back messages. The
// stack must never overrun a pool row, and once every queue is drained and
// every reassembly has expired, every object must be back in its pool.
//
// Input: a sequence of records. The first byte of a record chooses:
//   0-159  a frame: 4 bytes identifier (little-endian), dlc, 8 data bytes
//   160-199 a processing call
//   200-239 ticks: the next byte is the count
//   240-255 the user takes every complete message and gives it back

#include "fuzz/n2k_fuzz_util.h"
#include "lib/n2k/kvnmea2k.h"
#include "tests/lib/n2k/fake_kvcan.h"

#include <stdint.h>

namespace {

void drain()
{
    kvNmea2KMsg* m = nullptr;
    while (kvGetNextNmea2KMessage(0, &m) == KV_NMEA_OK) {
        n2k_fuzz::check_message(m);
        volatile kvByte sink = 0;
        for (unsigned i = 0; i < m->lengthUsed; ++i)
            sink = sink + m->data[i];
        kvFreeNmea2KRxMsgObject(0, &m);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvNmea2KName name = n2k_fuzz::node_name();
    kvNameSet(&name, KV_NAME_FUNCTION, 130);
    n2k_fuzz::start_node(name);

    size_t at = 0;
    while (at < size) {
        uint8_t op = data[at++];
        if (op < 160) {
            kvRawCanMsg f;
            if (!n2k_fuzz::read_frame(data, size, at, op, f))
                break;
            fake_can::push_frame(f);
        } else if (op < 200) {
            kvProcessNmea2KMessages(0);
            n2k_fuzz::check_written();
        } else if (op < 240) {
            n2k_fuzz::run_ticks(data, size, at);
        } else {
            drain();
        }
    }
    // Everything settles: queued frames processed, reassemblies expired,
    // answers sent, messages taken.
    for (int round = 0; round < 4; ++round) {
        kvProcessNmea2KMessages(0);
        drain();
        for (int i = 0; i < 80; ++i)
            kvUpdateNmea2KTimers();
    }
    for (int i = 0; i < 70; ++i)
        kvProcessNmea2KMessages(0);
    n2k_fuzz::check_written();
    drain();
    n2k_fuzz::check_pools();
    return 0;
}
