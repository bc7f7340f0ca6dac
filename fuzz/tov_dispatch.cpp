// Feeds arbitrary packets to the server's request dispatcher and to its relay
// dispatcher for the sharing peer, with handlers that only record. The first
// byte chooses the path: 0 a server in normal mode, 1 a server in relay mode
// (requests), 2 the relay dispatcher (peer messages). The relay may drop a
// packet but never change it: whatever leaves on either transport is the
// packet itself.
#include "tests/support/fake_transport.h"
#include "tests/support/recording_server.h"

#include <cstdint>
#include <stdlib.h>
#include <vector>

namespace {

struct Servers {
    test::FakeTransport bus;
    test::FakeTransport relay_bus;
    test::FakeTransport peer;
    // The receive threads are created but never released (no os::start()):
    // only the dispatchers run, on the fuzzing thread.
    test::RecordingServer normal { &bus };
    test::RecordingServer relay { &relay_bus, &peer };
    Servers()
    {
        if (!relay.SetKelvaneMode(true))
            abort();
    }
};

Servers& servers()
{
    static Servers* s = new Servers();
    return *s;
}

void check_unchanged(const std::vector<test::Bytes>& sent, const test::Bytes& packet)
{
    for (const test::Bytes& out : sent) {
        if (out != packet)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Servers& s = servers();
    const uint8_t path = data[0] % 3;
    test::Bytes packet(data + 1, data + size);
    s.bus.clear_sent();
    s.relay_bus.clear_sent();
    s.peer.clear_sent();
    s.normal.clear();
    s.relay.clear();
    switch (path) {
    case 0:
        s.normal.dispatch(packet);
        break;
    case 1:
        s.relay.dispatch(packet);
        check_unchanged(s.peer.sent(), packet);
        break;
    default:
        s.relay.kelvane_dispatch(packet);
        check_unchanged(s.relay_bus.sent(), packet);
        break;
    }
    return 0;
}
