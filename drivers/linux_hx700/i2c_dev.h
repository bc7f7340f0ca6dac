#pragma once
// One i2c-dev bus, opened by path: open, select the slave address, write.
//
// On the unit the path is the kernel's i2c-dev character device and the three
// operations are open(2), ioctl(I2C_SLAVE) and write(2). On a development
// host the simulated audio processor (sim/i2c_sim) listens on a Unix
// SOCK_SEQPACKET socket at the same path instead; there each operation is one
// request packet answered by one packet:
//
//   request   I2C_SIM_OPEN                       (the open itself)
//             I2C_SIM_ADDRESS  address, le32     (ioctl I2C_SLAVE)
//             I2C_SIM_WRITE    data bytes        (write)
//   answer    int32, little-endian: the result (0, or the count written),
//             or -errno on failure
//
// Either way the caller sees the same results: -1 with errno on failure.

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>

constexpr uint8_t I2C_SIM_OPEN = 'O';
constexpr uint8_t I2C_SIM_ADDRESS = 'A';
constexpr uint8_t I2C_SIM_WRITE = 'W';
constexpr size_t I2C_SIM_ANSWER_SIZE = 4;
// The longest write the stand-in takes (request byte excluded).
constexpr size_t I2C_SIM_MAX_WRITE = 256;

class i2c_dev {
public:
    i2c_dev() = default;
    ~i2c_dev();
    i2c_dev(const i2c_dev&) = delete;
    i2c_dev& operator=(const i2c_dev&) = delete;

    // Opens the bus read-write. False (errno set) when it cannot be opened.
    bool open(const std::string& path);
    // Selects the slave address of the following writes. False (errno set)
    // when refused.
    bool set_slave(unsigned address);
    // One bus transaction; the count written, or -1 (errno set).
    ssize_t write(const uint8_t* data, size_t length);
    void close();
    bool is_open() const { return _fd >= 0; }

    // How long the stand-in may take to answer one request.
    static constexpr int ANSWER_TIMEOUT_MS = 2000;

private:
    // One request and its answer on the stand-in's socket.
    long request(uint8_t op, const uint8_t* payload, size_t length);

    int _fd = -1;
    bool _socket = false;
};
