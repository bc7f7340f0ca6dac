/*
 * Builds the whole server in the calling process and drives it without a bus or a receive thread.
 * World hands requests and update codes straight to the server under the global lock and reads
 * back from the fake bus, as text, what was sent. The timers see only the counter behind
 * FakeClock, so time moves when a test calls AdvanceClock. ServerRoot prepares the directory and
 * the simulators in the parent; a World belongs inside InChild, which sets the working directory
 * and the clock first.
 */
#include "tests/project/server/server_world.h"

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/global_configs.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/app_controller.h"
#include "project/server/hx700_app_model.h"
#include "tests/support/unit_root.h"

#include <unistd.h>

namespace server_test {

namespace {

uint32_t g_now = 1000;

uint32_t FakeClock()
{
    return g_now;
}

} // namespace

void AdvanceClock(uint32_t ms)
{
    g_now += ms;
    RunTimers();
}

void RunTimers()
{
    singleton<timed_callback_manager>::instance()->run_due();
}

World::World(bool clear, Transport* kelvane)
{
    StorageDriver* system_store = CreateHx700SystemStorageDriver(true);
    system_store->LockForLoading();
    new GlobalConfigs("/sys_config", system_store);
    os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
    system_store->SetNotVirgin();
    model = new Hx700AppModel(clear);
    app = new AppController(model);
    server = new TestServer(app, model, &bus, kelvane, nullptr);
    // Drops whatever was sent during construction, so that the first Take starts empty.
    bus.clear_sent();
}

World::~World()
{
    // The objects live until the child ends, as in the program.
    bus.close();
}

std::vector<std::string> World::Take()
{
    std::vector<std::string> out;
    for (const Bytes& p : bus.sent())
        out.push_back(Describe(p));
    bus.clear_sent();
    return out;
}

std::vector<std::string> World::Request(const Bytes& packet)
{
    // Discards messages left from earlier steps, so the result holds only what this packet caused.
    Take();
    {
        os::global_lock_guard lock;
        // Dispatch is given a writable buffer, hence a copy of the const packet.
        Bytes copy = packet;
        server->Dispatch(copy.data(), static_cast<uint32_t>(copy.size()));
    }
    return Take();
}

std::vector<std::string> World::Update(uint32_t code)
{
    Take();
    {
        os::global_lock_guard lock;
        controller_update_event_args args(code);
        server->handle_controller_update_event(&args);
    }
    return Take();
}

ServerRoot::ServerRoot(
    const std::string& edition, std::map<std::string, bool> switches, const std::map<std::string, int>& ints)
{
    // A value passed by the caller wins; the watchdog is switched off only when the map does not
    // mention it.
    if (!switches.count("UseWatchDog"))
        switches["UseWatchDog"] = false;
    test::lay_out_unit(root, edition, switches);
    for (const auto& i : ints)
        test::set_config_int(root.at("sys_config"), i.first, i.second);
    i2c.reset(new test::Program(root, "sim/i2c_sim", { "--root", root.path() }));
    _ok = test::wait_until([&] { return access(root.at("dev/i2c-1.ctl").c_str(), F_OK) == 0; });
    EXPECT_TRUE(_ok) << i2c->output();
}

bool ServerRoot::StartPowerManager()
{
    pman.reset(new test::Program(root, "sim/pman_sim", { "--root", root.path() }));
    return test::wait_until([&] { return access(root.at("dev/pman").c_str(), F_OK) == 0; });
}

void ServerRoot::InChild(const std::function<void()>& body)
{
    test::ChildResult r = test::run_in_child([&] {
        if (chdir(root.path().c_str()) != 0)
            _exit(126);
        singleton<timed_callback_manager>::instance()->set_clock(FakeClock);
        body();
        // _exit does not flush stdio, so the failure text would be lost without this; the exit
        // status then carries the child's failures to the parent.
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

std::string ServerRoot::I2cState() const
{
    const std::string path = root.at("var/run/i2c_sim.json");
    return access(path.c_str(), F_OK) == 0 ? test::read_file(path) : "";
}

} // namespace server_test
