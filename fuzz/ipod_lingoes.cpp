// Bytes as a stream of HID reports from an iPod (each a length byte and
// that many bytes), gathered into packets and handed to a state machine
// whose transport only checks what would be sent. The first byte: bit 0
// starts with transaction IDs on, bit 1 puts the machine in the ready state.
#include "drivers/linux_hx700/iap_frame.h"
#include "drivers/linux_hx700/iap_reassembly.h"
#include "lib/base/ipod_interface_driver.h"
#include "os/except.h"
#include "project/server/ipod_state_machine.h"

#include <cstdint>
#include <stdlib.h>

namespace {

// Checks every outgoing packet against the frame and the report size.
struct checking_transport : IpodInterfaceDriver {
    uint32_t GetMaxReportSize() override { return 1024; }
    int Send_iAp(const uint8_t* p, uint32_t n) override
    {
        if (n < 4 || n + 2 > 1024 || p[0] != IAP_START || iap_packet_length(p, n) != n + 1)
            abort();
        return static_cast<int>(n + 3);
    }
    int StartRx(void*, IpodRxCallback) override { return 0; }
    void Close() override { }
    uint8_t IsConnected() override { return 1; }
};

void deliver(void* machine, const uint8_t* packet, uint32_t length)
{
    IpodStateMachine::rx_iAp(machine, packet, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    os::global_lock_guard lock;
    IpodStateMachine machine("/dev/hidraw0", nullptr, new checking_transport);
    machine.SetUseTransactionIds(data[0] & 1);
    if (data[0] & 2)
        machine.SetConnectState(IpodStateMachine::IPOD_CONNSTATE_READY);
    iap_reassembly reassembly(4096);
    size_t pos = 1;
    while (pos < size) {
        const size_t n = data[pos++];
        const size_t take = n < size - pos ? n : size - pos;
        reassembly.feed(data + pos, take, deliver, &machine);
        pos += take;
    }
    return 0;
}
