// Arbitrary frame streams into the NMEA 2000 transport: the stack's receive
// path and then the transport's handling of what the stack passes up (ISO
// requests, group functions, carried packets). The answers must be
// well-formed frames, a carried packet must never come out longer than the
// message that carried it or the buffer, and every object must be back in
// its pool once everything has settled.
//
// Input: a sequence of records. The first byte of a record chooses:
//   0-159   a frame: 4 bytes identifier (little-endian), dlc, 8 data bytes
//   160-219 the transport handles every complete message
//   220-239 ticks: the next byte is the count
//   240-255 one ReceivePacket call into a buffer of the next byte's size

#include "fuzz/n2k_fuzz_util.h"
#include "lib/transport/nmea2000_transport.h"
#include "os/os.h"
#include "tests/lib/n2k/fake_kvcan.h"

#include <stdint.h>
#include <stdlib.h>

const char* get_version_str()
{
    return "10.3281";
}

namespace {

bool get_config(const char*, void* out)
{
    *static_cast<int*>(out) = 1;
    return true;
}

bool set_config(const char*, void*)
{
    return false;
}

// What ReceivePacket does with each message, without its pause on an empty queue.
void handle_all(NMEA2000Transport& t)
{
    for (;;) {
        kvProcessNmea2KMessages(0);
        kvNmea2KMsg* m = nullptr;
        if (kvGetNextNmea2KMessage(0, &m) != KV_NMEA_OK)
            return;
        n2k_fuzz::check_message(m);
        if (!t.ConvertNMEACertToolMsgs(0, m) && m->lengthUsed < 5)
            abort(); // a carried packet without a complete message id
        kvFreeNmea2KRxMsgObject(0, &m);
        n2k_fuzz::check_written();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One transport for the whole run (its timer thread never runs: no
    // os::start); each input gets a fresh stack under it, on handle 0 as the
    // transport's own.
    static NMEA2000Transport* transport = [] {
        os::RegisterConfigGetSet(set_config, get_config);
        static const char serial[] = "DOVAZU0001234                   ";
        return new NMEA2000Transport(true, false, serial, 1234);
    }();
    NMEA2000Transport& t = *transport;
    n2k_fuzz::start_node(n2k_fuzz::node_name());
    n2k_fuzz::check_written();

    size_t at = 0;
    while (at < size) {
        uint8_t op = data[at++];
        if (op < 160) {
            kvRawCanMsg f;
            if (!n2k_fuzz::read_frame(data, size, at, op, f))
                break;
            fake_can::push_frame(f);
        } else if (op < 220) {
            handle_all(t);
        } else if (op < 240) {
            n2k_fuzz::run_ticks(data, size, at);
        } else {
            uint8_t buf[256];
            uint32_t room = at < size ? data[at++] : 128;
            uint32_t n = t.ReceivePacket(buf, room, 0);
            if (n > room || n > NMEA2000Transport::MAX_PACKET + 92)
                abort();
            n2k_fuzz::check_written();
        }
    }
    for (int round = 0; round < 4; ++round) {
        handle_all(t);
        for (int i = 0; i < 80; ++i)
            kvUpdateNmea2KTimers();
    }
    for (int i = 0; i < 70; ++i)
        kvProcessNmea2KMessages(0);
    n2k_fuzz::check_written();
    handle_all(t);
    for (int i = 0; i < 70; ++i)
        kvProcessNmea2KMessages(0);
    n2k_fuzz::check_written();
    n2k_fuzz::check_pools();
    return 0;
}
