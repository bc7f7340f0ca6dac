#pragma once
// The unit's UARTs through termios: raw, non-blocking, no modem lines.
// One link uses a port at a time; reads and writes may come from two threads.

#include "lib/base/serial_driver.h"

#include <termios.h>

class Hx700SerialDriver : public SerialDriver {
public:
    static constexpr int kDefaultSpeedIndex = 13; // 9600 baud
    static constexpr int kSpeedCount = 18;
    // A port that takes no byte for this long is stalled (ms).
    static constexpr int kDefaultWriteStallMs = 2000;

    // path is kept as given (not copied); an absolute path is looked up
    // under HX700_ROOT at Open.
    explicit Hx700SerialDriver(const char* path);
    // Closes the port if open, without restoring its settings.
    ~Hx700SerialDriver() override;

    // Opens the port and sets it up from the stored settings; the settings
    // found are restored by Close. An open port is closed and opened again.
    bool Open() override;
    // Discards pending input, restores the settings found at Open, closes.
    void Close() override;
    bool IsOpen() override { return _fd != -1; }
    int Read(void* buffer, int length) override;
    // poll() on the port; false at the time-out or when closed.
    bool WaitReadable(int timeout_ms) override;
    // A port that takes no byte for the stall bound returns -1 with errno
    // ETIMEDOUT (the far end does not read); other failures leave the errno
    // of the failing call (EIO for a hang-up).
    int Write(const void* data, unsigned int length) override;
    // The stall bound of Write, in ms (tests shorten it).
    void set_write_stall_ms(int ms) { _write_stall_ms = ms; }
    void SetBaudRate(int index) override { _speed = index; }
    int GetBaudRate() override { return _speed; }
    void SetDataBits(int code) override { _databits = code; }
    int GetDataBits() override { return _databits; }
    void SetStopBits(int code) override { _stopbits = code; }
    int GetStopBits() override { return _stopbits; }
    void SetParity(int code) override { _parity = code; }
    int GetParity() override { return _parity; }

    // The termios speed of a speed index; false outside 0 .. kSpeedCount - 1.
    static bool speed_of(int index, speed_t* speed);
    // The raw port settings for the given codes; false for a speed index
    // outside the table.
    static bool port_settings(int speed_index, int databits, int stopbits, int parity, struct termios* out);

private:
    void InitialisePort();

    int _fd;
    struct termios _saved;
    const char* _path;
    int _speed;
    int _databits;
    int _stopbits;
    int _parity;
    int _write_stall_ms;
};

SerialDriver* CreateHx700SerialDriver(const char* path);
