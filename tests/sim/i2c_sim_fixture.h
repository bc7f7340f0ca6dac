#pragma once
// Test support for the audio processors: the simulated chips (sim/i2c_sim)
// served on a thread of the test for a test root, and the state file they
// keep, read back as registers and write transactions.
//
//   test::TempRoot root;
//   test::I2cSim chips(root);                // <root>/dev/i2c-0 and -1 are there
//   Hx700AudioDriver driver;
//   EXPECT_EQ(chips.writes(0), (std::vector<std::string>{"2D..."}));
//
// The test thread and the serving thread share no memory: failures go
// through the control sockets, state comes from the state file, which the
// chips replace before they answer a transaction.

#include "sim/i2c_sim/i2c_sim.h"
#include "tests/support/test_util.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct I2cWrite {
    unsigned addr = 0;
    std::string data; // upper-case hex
    bool ok = false;
};

struct I2cBusState {
    std::vector<int> registers; // 21 entries, -1 where never written
    std::vector<I2cWrite> writes;
};

// Reads the part of the state file for bus ("i2c-0", "i2c-1"); false when
// the text does not have the expected form.
bool parse_i2c_state(const std::string& json, const std::string& bus, I2cBusState* out);

class I2cSim {
public:
    // setup runs before the sockets open (failures set at start).
    explicit I2cSim(const TempRoot& root, const std::function<void(i2c_sim&)>& setup = nullptr);
    ~I2cSim();
    I2cSim(const I2cSim&) = delete;
    I2cSim& operator=(const I2cSim&) = delete;

    bool ok() const { return _ready; }
    // One command on bus 0 or 1's control socket; its answer, "" when none came.
    std::string control(int bus, const std::string& line) const;
    I2cBusState state(int bus) const;
    // The data of every write of bus, in order.
    std::vector<std::string> writes(int bus) const;
    // Forgets the registers and writes of both buses.
    void reset() const;

private:
    std::string _root;
    i2c_sim _sim;
    int _stop;
    bool _ready;
    std::thread _thread;
};

} // namespace test
