#pragma once
// The transport that carries iAP packets between the unit and a docked iPod.
// The iPod state machine and its lingo handlers use only this interface; the
// unit's implementation is IpodUSBLinux (drivers/linux_hx700).

#include <stdint.h>

// Called on the transport's receive thread, with the global lock held, once
// per whole received packet (start byte to checksum). A packet in the large
// form may be up to 65,540 bytes long, hence the 32-bit length.
typedef void (*IpodRxCallback)(void* context, const uint8_t* packet, uint32_t length);

class IpodInterfaceDriver {
public:
    // The largest output report count when the device is open, else 0.
    virtual uint32_t GetMaxReportSize() = 0;
    // Sends one packet without its checksum (length = L + 2 bytes) in one
    // output report; the bytes written, -19 without a device, -1 when no
    // report is large enough.
    virtual int Send_iAp(const uint8_t* packet, uint32_t length) = 0;
    // Installs the receive callback and starts receiving: 0, -19 without a
    // device, -14 when a callback is installed already.
    virtual int StartRx(void* context, IpodRxCallback callback) = 0;
    // Stops receiving and closes the device; harmless when closed already.
    virtual void Close() = 0;
    // Whether the device can be used (open and no read error yet).
    virtual uint8_t IsConnected() = 0;
    virtual ~IpodInterfaceDriver() = default;
};
