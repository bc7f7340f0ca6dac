#pragma once
// A serial port. Settings (speed index, data bits, stop bits, parity) are
// stored by the setters and take effect at the next Open.
//
// Speed index: 0 to 15 are the termios speeds B0 .. B38400, 16 is 57600 and
// 17 is 115200 baud. Data bits code 0: 8, 1: 7. Stop bits code 0: one,
// 1: two. Parity code 0: none, 1: even, 2: odd.

#include "lib/base/device.h"
#include "os/os.h"

class SerialDriver : public Driver {
public:
    const char* GetType() override { return "serial"; }

    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    // Never waits: the bytes waiting (at most length), 0 for a length of 0,
    // -1 with errno EAGAIN when nothing is waiting, -1 on an error.
    virtual int Read(void* buffer, int length) = 0;
    // Writes all of data, waiting for room in the port; returns length, or
    // -1 (logged) when the port fails.
    virtual int Write(const void* data, unsigned int length) = 0;
    // Waits up to timeout_ms for bytes to read; true when some may be
    // waiting. A port that cannot wait sleeps for the time-out instead.
    virtual bool WaitReadable(int timeout_ms)
    {
        os::sleep(static_cast<unsigned int>(timeout_ms));
        return true;
    }
    virtual void SetBaudRate(int index) = 0;
    virtual int GetBaudRate() = 0;
    virtual void SetDataBits(int code) = 0;
    virtual int GetDataBits() = 0;
    virtual void SetStopBits(int code) = 0;
    virtual int GetStopBits() = 0;
    virtual void SetParity(int code) = 0;
    virtual int GetParity() = 0;
};
