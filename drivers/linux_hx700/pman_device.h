#pragma once
// The power manager "/dev/pman" as the power controller uses it: ioctls and
// blocking reads of event records.
//
// What is at the path decides how it is reached: a character device gets the
// real open, ioctl and read; a Unix socket is the host's stand-in, spoken to
// as described in lib/linux/pman_protocol.h (one connection for requests, one
// for events); nothing there makes Open fail. Everything above this class is
// the same in all three cases.
//
// Ioctl may be called from any thread, also while another thread waits in
// ReadEvent: the two never share a descriptor on the host, and on the unit
// the driver serves both at once.

#include "os/mutex.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

class PmanDevice {
public:
    PmanDevice();
    ~PmanDevice();
    PmanDevice(const PmanDevice&) = delete;
    PmanDevice& operator=(const PmanDevice&) = delete;

    // Opens "/dev/pman" (under the root on a host) read-write. A descriptor
    // of 0 is as good as any other; false only when nothing usable is there.
    bool Open();
    bool IsOpen() const { return _fd >= 0; }

    // An ioctl with its data (PMAN_* of pman_protocol.h). The result as
    // ioctl(2) gives it: -1 with errno set on failure, also when the device
    // is not open.
    int Ioctl(uint32_t request, void* data);

    // Waits for the next event record and stores up to size bytes of it.
    // The result as read(2): the length, 0 once the device was shut down or
    // the stand-in went away, -1 with errno (EINTR included) on failure.
    ssize_t ReadEvent(uint8_t* record, size_t size);

    // Makes a waiting ReadEvent return where the device allows it (the
    // stand-in's socket); the descriptors stay valid until Close.
    void Shutdown();
    void Close();

private:
    enum class Kind { None, Character, Socket };

    int SocketIoctl(uint32_t request, void* data);

    Kind _kind;
    int _fd; // the device, or the stand-in's request channel
    int _event_fd; // the device again, or the stand-in's event channel
    os::mutex _lock; // one exchange at a time on the request channel
};
