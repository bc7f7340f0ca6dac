#pragma once
// The one way the tuner driver reaches the tuner: "/dev/tda7705" (under
// HX700_ROOT). A character device gets the kernel driver's ioctls; a Unix
// socket means the simulated tuner listens there, and each request becomes
// one request message and one answer (drivers/linux_hx700/tuner_blocks.h).
// Nothing there: open fails.
//
// Thread-safe: the polling timer, the RDS thread and the callers of the
// driver may send requests at once. On the socket each request takes a
// connection of its own from a small pool, so a slow RDS read never holds up
// a status read.

#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

class TunerDevice {
public:
    TunerDevice() = default;
    ~TunerDevice();
    TunerDevice(const TunerDevice&) = delete;
    TunerDevice& operator=(const TunerDevice&) = delete;

    // The device's place below the root.
    static constexpr const char* PATH = "/dev/tda7705";

    // False (nothing open) when nothing usable is at the path.
    bool open();
    bool is_open();
    // One request. arg points to the request's argument (arg_size(code)
    // bytes; null for none), which a read request fills. Returns the
    // ioctl's result (positive is success), -1 when the device is closed or
    // the stand-in did not answer.
    int request(uint32_t code, void* arg);
    void close();

private:
    int connect_socket();
    int socket_request(uint32_t code, void* arg);

    std::mutex _lock;
    std::string _path;
    int _fd = -1; // the character device
    bool _socket = false;
    bool _open = false;
    std::vector<int> _idle; // connections to the stand-in not in use
};
