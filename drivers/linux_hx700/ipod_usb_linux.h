#pragma once
// The iPod's accessory link over its USB HID interface, a Linux hidraw node.
//
// What is at the path decides how it is reached: a character device gets the
// real open, read, write and descriptor ioctls; a Unix socket is the host's
// simulated iPod (lib/linux/hidraw_socket.h), whose descriptor exchange runs
// at connect; nothing there leaves the transport without a device (every
// send -19).
//
// The receive thread "IPODUSB" reads one report at a time, gathers packets
// (iap_reassembly) and hands each to the callback under the global lock.
// Close and the destructor may be called with the global lock held: they
// wake the thread, wait for it with the lock released, and close the device
// only after it ended. Called from the callback itself, Close only stops the
// thread's loop; the device goes with the destructor.

#include "drivers/linux_hx700/hid_report_table.h"
#include "drivers/linux_hx700/iap_reassembly.h"
#include "lib/base/ipod_interface_driver.h"
#include "os/task.h"
#include "os/unique_fd.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>

class IpodUSBLinux : public IpodInterfaceDriver {
public:
    // Opens the hidraw node at path (under the root on a host), reads its
    // report descriptor and builds the report table.
    explicit IpodUSBLinux(const char* path);
    // Takes a connected SOCK_SEQPACKET socket to a simulated iPod and runs
    // the descriptor exchange on it.
    explicit IpodUSBLinux(os::unique_fd socket);
    ~IpodUSBLinux() override;
    IpodUSBLinux(const IpodUSBLinux&) = delete;
    IpodUSBLinux& operator=(const IpodUSBLinux&) = delete;

    uint32_t GetMaxReportSize() override;
    int Send_iAp(const uint8_t* packet, uint32_t length) override;
    int StartRx(void* context, IpodRxCallback callback) override;
    void Close() override;
    uint8_t IsConnected() override;

    const hid_report_table& reports() const { return _reports; }

    // Output reports whose count exceeds this are never used: a report is
    // written from a buffer of kTxBuffer bytes (two report-ID bytes first).
    enum : uint32_t { kTxBuffer = 1028, kMaxOutputCount = kTxBuffer - 2, kRxBuffer = 1028 };

private:
    bool ReadDescriptor(bool socket);
    bool SocketExchange(uint8_t request, uint8_t* answer, size_t room, size_t* length);
    void StopRx();
    static void rx_thread(void* self);
    void Receive();

    os::unique_fd _fd;
    os::unique_fd _wake_read; // the receive thread's wake-up pipe
    os::unique_fd _wake_write;
    IpodRxCallback _callback;
    void* _context;
    std::atomic<uint8_t> _usable;
    hid_report_table _reports;
    uint32_t _max_output; // largest usable output report count
    os::task* _thread;
    std::atomic<bool> _running;
    std::atomic<uint8_t> _stopped;
    iap_reassembly _reassembly;
};
