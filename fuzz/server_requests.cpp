// Feeds arbitrary request packets to the whole server: Hx700Server over the
// real application model and controllers on a laid-out root of the standard
// edition (no audio processors, no power manager: their failure paths), on a
// fake bus. Whatever the requests, every message the server sends must be a
// well-formed server message of the catalogue, and the server still answers
// the version request afterwards.
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/global_configs.h"
#include "lib/transport/tov_messages.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/app_controller.h"
#include "project/server/hx700_app_model.h"
#include "project/server/hx700_server.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_util.h"
#include "tests/support/unit_root.h"

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace {

class FuzzServer : public Hx700Server {
public:
    using Hx700Server::Hx700Server;
    using TovServer::Dispatch;
};

// Built once per process: the controllers are one per program. The receive
// threads never run (no os::start()): requests go in on the fuzzing thread.
struct World {
    test::TempRoot root;
    test::FakeTransport bus;
    FuzzServer* server;
    World()
    {
        setenv("HX700_SOURCE_DIR", HX700_FUZZ_SOURCE_DIR, 0);
        test::lay_out_unit(root, "standard", { { "UseWatchDog", false } });
        // The model files are opened relative to the working directory, at
        // construction; the fuzzer's own paths are relative to the old one.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd) || chdir(root.path().c_str()) != 0)
            abort();
        StorageDriver* system_store = CreateHx700SystemStorageDriver(true);
        system_store->LockForLoading();
        new GlobalConfigs("/sys_config", system_store);
        os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
        system_store->SetNotVirgin();
        AppModel* model = new Hx700AppModel(false);
        AppController* app = new AppController(model);
        server = new FuzzServer(app, model, &bus, nullptr, nullptr);
        if (chdir(cwd) != 0)
            abort();
    }
    void Dispatch(std::vector<uint8_t> packet)
    {
        os::global_lock_guard lock;
        server->Dispatch(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    // Every message sent is a server message that decodes; the sent list is emptied.
    void Check()
    {
        for (const test::Bytes& p : bus.sent()) {
            tov::Message m;
            if (tov::decode(p.data(), static_cast<uint32_t>(p.size()), m) != tov::DecodeResult::Ok
                || !(m.id & 0x8000))
                abort();
        }
        bus.clear_sent();
    }
};

} // namespace

// Input: packets, each a length byte and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t n = length < size - at ? length : size - at;
        world->Dispatch(std::vector<uint8_t>(data + at, data + at + n));
        at += n;
        world->Check();
    }
    world->Dispatch({ 0x01, 0x00 });
    const std::vector<test::Bytes> sent = world->bus.sent();
    if (sent.empty() || sent[0].size() != 6 || sent[0][0] != 0x01 || sent[0][1] != 0x80)
        abort();
    world->Check();
    return 0;
}
