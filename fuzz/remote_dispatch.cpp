// Feeds arbitrary server packets and remote frames to the wired-remote
// client: through the client's dispatch (as its receive thread does, under
// the global lock) into the root view and its screens, and into the root's
// handler of the remotes' frames. The input is a sequence of records: a
// kind byte (even: server packet, odd: remote frame), a length byte, that
// many bytes. No thread runs (no os::start()), so only the handlers do.
#include "fuzz/remote_fuzz_root.h"
#include "lib/base/singleton.h"
#include "lib/menu/xml_model.h"
#include "os/except.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_comm_engine.h"
#include "tests/project/client/remote/fake_serial.h"
#include "tests/support/fake_transport.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class FuzzClient : public KP350Client {
public:
    using KP350Client::KP350Client;
    using TovClient::Dispatch;
};

struct World {
    test::FakeSerial port;
    test::FakeTransport bus { 512 };
    XMLModel* languages;
    remote_comm_engine* engine;
    FuzzClient* client;
    app_remote_view* app;

    World()
    {
        languages = lay_out_remote_fuzz_root([&] {
            engine = new remote_comm_engine(&port, true);
            client = new FuzzClient(&bus);
            app = new app_remote_view(client, engine);
            client->SetViews(app);
            client->Start();
        });
    }
};

World& world()
{
    static World* w = new World();
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    os::global_lock_guard lock;
    size_t i = 0;
    while (i + 2 <= size) {
        const bool frame = data[i] & 1;
        size_t n = data[i + 1];
        i += 2;
        if (n > size - i)
            n = size - i;
        std::vector<uint8_t> bytes(data + i, data + i + n);
        i += n;
        if (frame) {
            remote_comm_put_event_args args(bytes.data(), static_cast<uint32_t>(bytes.size()));
            w.app->handle_remote_comm_put_event(&args);
        } else {
            w.client->Dispatch(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
    }
    w.bus.clear_sent();
    if (remote_view::depth() < 1 || remote_view::depth() > remote_view::kStackSize)
        abort();
    return 0;
}
