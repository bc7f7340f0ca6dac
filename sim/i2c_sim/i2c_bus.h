#pragma once
// One simulated i2c bus with the unit's audio processor at address 0x44: the
// chip's 21 registers, every write transaction in order, and failures that a
// test injects. No I/O here: the socket server (i2c_sim.h) and tests drive it
// in-process alike.
//
// The chip takes a write as a subaddress byte (register in bits 0-4,
// auto-increment in bit 5) followed by data bytes, stored from that register
// on; without auto-increment every byte lands in the same register. Bytes for
// registers past the last one are acknowledged and dropped, as the chip has
// nothing there.
//
// Results are those of the i2c-dev calls: 0 or the count written, -errno on
// failure.

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

class i2c_sim_bus {
public:
    static constexpr unsigned kChipAddress = 0x44;
    static constexpr int kRegisterCount = 21;
    // The slave address of a descriptor before it selects one.
    static constexpr unsigned kNoAddress = 0;

    struct write_record {
        unsigned addr;
        std::vector<uint8_t> data;
        bool ok;
    };

    explicit i2c_sim_bus(std::string name);

    const std::string& name() const { return _name; }

    // The open of a descriptor; refused while open failures are set.
    int open();
    // ioctl(I2C_SLAVE): refused while address failures are set, and for
    // addresses beyond 7 bits. On success *current takes the address.
    int set_address(uint32_t address, unsigned* current);
    // One write transaction to the slave at address. Nobody answers at other
    // addresses (-ENXIO); an injected failure gives -EIO. Every write is
    // recorded, failed ones too.
    int write(unsigned address, const uint8_t* data, size_t length);

    // Injected failures: opens and address selections fail while set; the
    // next count writes fail.
    void set_fail_open(bool on) { _failOpen = on; }
    void set_fail_address(bool on) { _failAddress = on; }
    void set_fail_writes(unsigned count) { _failWrites = count; }
    void clear_failures();
    // Registers back to never written, the write log emptied.
    void reset();

    // One control command (see i2c_sim.h); the answer line "ok ..." or
    // "error ...", without newline.
    std::string command(const std::string& line);

    // Register value 0-255, or -1 when never written.
    int reg(int index) const { return _registers[index]; }
    const std::vector<write_record>& writes() const { return _writes; }

    // {"registers": [...], "writes": [{"addr": 68, "data": "2D9B", "ok": true}, ...]}
    std::string json() const;

private:
    std::string _name;
    int _registers[kRegisterCount];
    std::vector<write_record> _writes;
    bool _failOpen = false;
    bool _failAddress = false;
    unsigned _failWrites = 0;
};
