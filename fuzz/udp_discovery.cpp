// Any datagram as the sharing transport's discovery meets it: on the probe
// port (is it the probe?) and on the answer port (the address it names).
// The relayed packets themselves go through the Kelvane dispatcher, which
// tov_dispatch covers.

#include "lib/linux/udp_linux_transport.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The datagram as recvfrom leaves it: in a buffer of the reader's size.
    uint8_t probe[512];
    size_t probe_length = size < sizeof probe ? size : sizeof probe;
    memcpy(probe, data, probe_length);
    bool is_probe = UdpLinuxTransport::is_probe(probe, probe_length);
    if (is_probe && probe_length != sizeof UdpLinuxTransport::PROBE)
        __builtin_trap();

    uint8_t answer[4];
    size_t answer_length = size < sizeof answer ? size : sizeof answer;
    memcpy(answer, data, answer_length);
    char text[INET_ADDRSTRLEN];
    UdpLinuxTransport::answer_text(answer, answer_length, text);
    if (strlen(text) >= sizeof text)
        __builtin_trap();
    return 0;
}
