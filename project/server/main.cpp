// hx700_server: the head-unit server.
//
//   hx700_server [clearnvdata]
//
// Builds the server's objects in a fixed order, starts the platform, starts
// the unit's other programs as its configuration asks (each a fatal child:
// its end ends the server) and then feeds the hardware watchdog for ever.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/global_configs.h"
#include "lib/linux/pipe_linux_transport.h"
#include "lib/linux/tovbus_linux_transport.h"
#include "lib/linux/udp_linux_transport.h"
#include "os/except.h"
#include "os/host_action.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"
#include "project/server/app_controller.h"
#include "project/server/audio_controller.h"
#include "project/server/hx700_app_model.h"
#include "project/server/hx700_server.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr unsigned int kWatchdogPeriodMs = 2000;

// The pipes to the media-mount daemon; the transport keeps the strings.
char kMounterTx[] = "/var/run/TovMounterTX.fifo";
char kMounterRx[] = "/var/run/TovMounterRX.fifo";

char kMainClient[] = "/usr/sbin/hx700_client_zoruvidu";
char kKelvaneRemoteArg[] = "KelvaneRemote";
char kGateway[] = "/usr/sbin/talvik_interface";
char kSharing[] = "/usr/sbin/kelvane";
char kRemoteClient[] = "/usr/sbin/hx700_remote_client";

// A switch of the configuration; one that cannot be read is off.
bool Switch(const char* name)
{
    bool on = false;
    if (!os::GetConfigParam(name, &on))
        return false;
    return on;
}

struct Switches {
    bool hx700_client = Switch("StartHx700Client");
    bool kelvane_remote = Switch("KelvaneRemote");
    bool kelvane_client = Switch("KelvaneClient");
    bool kelvane_server = Switch("KelvaneServer");
    bool sxa_client = Switch("StartSxaClient");
    bool kp350_client = Switch("StartKP350Client");
    bool watchdog = Switch("UseWatchDog");
};

} // namespace

int main(int argc, char** argv)
{
    // The one argument the server takes.
    if (argc > 2 || (argc == 2 && strcmp(argv[1], "clearnvdata") != 0)) {
        fprintf(stderr, "hx700_server: unknown argument %s\nusage: hx700_server [clearnvdata]\n", argv[argc - 1]);
        return 2;
    }
    _gMtx = new os::mutex("main Remote");

    // The server's objects live until the process ends.
    os::log("> creating transport...");
    Transport* mounter = new PipeLinuxTransport(false, kMounterTx, kMounterRx);

    os::log("> creating config model");
    StorageDriver* system_store = CreateHx700SystemStorageDriver(true);
    system_store->LockForLoading();
    new GlobalConfigs("/sys_config", system_store);
    os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
    system_store->SetNotVirgin();
    const Switches on;

    os::log("> creating application model");
    AppModel* model = new Hx700AppModel(argc > 1 && strcmp(argv[1], "clearnvdata") == 0);

    os::log("> creating application controller...");
    AppController* app = new AppController(model);

    Transport* bus = CreateTovbusTransport(true);
    // The client end of the link to a sharing unit; it finds that unit when
    // sharing is switched on.
    Transport* kelvane = nullptr;
    if (on.kelvane_client) {
        os::host_start_dhcp_client();
        kelvane = CreateUdpLinuxTransport(false);
    }

    os::log("> creating server...");
    new Hx700Server(app, model, bus, kelvane, mounter);

    os::log("> running platform...");
    os::start();

    if (on.hx700_client) {
        if (on.kelvane_remote) {
            char* args[] = { kMainClient, kKelvaneRemoteArg, nullptr };
            app->StartClientApp(args);
            os::start();
            os::log("> Server not running in Kelvane Remote Mode");
            for (;;)
                os::sleep(kWatchdogPeriodMs);
        }
        char* args[] = { kMainClient, nullptr };
        app->StartClientApp(args);
    }
    if (on.sxa_client) {
        char* args[] = { kGateway, nullptr };
        app->StartClientApp(args);
    }
    if (on.kelvane_server) {
        char* args[] = { kSharing, nullptr };
        app->StartClientApp(args);
        // The zone shared with the other head units plays at a fixed level.
        os::global_lock_guard lock;
        app->GetAudioController()->SetFixedZoneOutput(true);
    }
    if (on.kp350_client) {
        char* args[] = { kRemoteClient, nullptr };
        app->StartClientApp(args);
    }

    int watchdog = -1;
    if (on.watchdog) {
        watchdog = open(os::fixed_path("/dev/watchdog").c_str(), O_WRONLY | O_CLOEXEC);
        if (watchdog < 0) {
            os::log("Server:: watchdog not opened major problem!!!!!!!!!!");
            ak_gracefull_exit();
        }
    } else {
        os::log("Server:: Not Using Watchdog");
    }
    for (;;) {
        if (watchdog >= 0) {
            const char zero = 0;
            if (write(watchdog, &zero, 1) == 1)
                fsync(watchdog);
        }
        os::sleep(kWatchdogPeriodMs);
    }
}
