// talvik_interface: the NMEA 2000 gateway. It joins the boat's network as a
// device of its own and bridges control packets between the displays there
// (clients) and the head-unit server's packet bus.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/global_configs.h"
#include "lib/linux/tovbus_linux_transport.h"
#include "lib/transport/iface_transport.h"
#include "lib/transport/nmea2000_transport.h"
#include "os/log.h"
#include "os/os.h"
#include "project/client/talvik_interface/serial_text.h"

const char* get_version_str()
{
    return "10.3281";
}

int main(int /*argc*/, char** /*argv*/)
{
    // The configuration is loaded under the store's loading lock, as every
    // owner of a store does, so that the server and the gateway never both
    // create the shared file; ending the loading writes it on a first start.
    StorageDriver* store = CreateHx700SystemStorageDriver(false);
    store->LockForLoading();
    new GlobalConfigs("/sys_config_sxa", store);
    store->SetNotVirgin();
    os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);

    int serialNumber = 0;
    if (!os::GetConfigParam("TalvikSerial", &serialNumber)) {
        os::log("Server:: Failed getting TalvikSerial");
        serialNumber = 0;
    }
    bool vorsk = false;
    if (!os::GetConfigParam("SystemVorsk", &vorsk)) {
        os::log("Server:: Failed getting SystemVorsk");
        vorsk = false;
    }

    // Lives in this frame for the program's life.
    char serial[talvik::SERIAL_TEXT_SIZE + 1];
    talvik::BuildSerialText(serialNumber, serial);

    // The server end of the network link: the displays there are the clients.
    Transport* nmea2000
        = CreateNMEA2000Transport(true, vorsk, serial, static_cast<uint16_t>(serialNumber & 0xFFFF));
    Transport* bus = CreateTovbusTransport(false);
    iface_transport* bridge = new iface_transport(nmea2000, bus);

    os::start();
    bridge->wait_until_closed();
    return 0;
}
