// hx700_remote_client: drives the wired remotes on "dev/ttyAMA0" as a client
// of the head-unit server on the packet bus.

#include "drivers/linux_hx700/hx700_serial_driver.h"
#include "lib/base/global_configs.h"
#include "lib/base/singleton.h"
#include "lib/linux/tovbus_linux_transport.h"
#include "lib/menu/xml_model.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_comm_engine.h"

namespace {
constexpr unsigned int kMainLoopMs = 10000;
const char* const kLanguagesModel = "usr//hx700xmls//languages.xml";
const char* const kRemotePort = "dev/ttyAMA0";
} // namespace

int main(int /*argc*/, char** /*argv*/)
{
    // Everything created here lives until the process ends.
    XMLModel* languages = new XMLModel(kLanguagesModel, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    languages->LoadElements();
    singleton<locale_manager>::instance()->set_model(languages);

    new GlobalConfigs("/sys_config_remote", nullptr);
    // Comes before the StartSxaClient lookup below, which goes through os::GetConfigParam.
    os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);

    // Created before the transport and the remote link, whose callbacks run under it: while _gMtx
    // is null, GetGlobalLock returns without locking.
    _gMtx = new os::mutex("Remote Client");

    Transport* bus = CreateTovbusTransport(false);
    KP350Client* client = new KP350Client(bus);
    SerialDriver* port = CreateHx700SerialDriver(kRemotePort);
    remote_comm_engine* link = new remote_comm_engine(port, true);
    app_remote_view* root = new app_remote_view(client, link);
    // Linked before Start, so that the first notifications already find their screens.
    if (!client->SetViews(root))
        return 0;
    client->Start();

    os::start();

    bool sxa = false;
    // A failed lookup counts as false, and the software version is then requested.
    if (!os::GetConfigParam("StartSxaClient", &sxa))
        sxa = false;
    os::log("Server:: Main software running remote");
    {
        // Other threads may be running by now, so both requests are made under the lock that the
        // notifications also use.
        os::global_lock_guard lock;
        if (!sxa)
            client->ClientGetSwVersion();
        client->ClientGetStartupInfo();
    }
    // Returning from main would end the process and its threads, which do the work from here on.
    for (;;)
        os::sleep(kMainLoopMs);
}
