#pragma once
// The simulated audio processors of a development host: one i2c_sim_bus per
// bus at <root>/dev/i2c-0 and <root>/dev/i2c-1, each a Unix SOCK_SEQPACKET
// socket that speaks the request/answer exchange of
// drivers/linux_hx700/i2c_dev.h (one connection per open descriptor, each
// with its own slave address), and a control socket <device>.ctl per bus
// taking one command per line, answered "ok ..." or "error ...":
//
//   fail-open          opens of this bus fail (until clear)
//   fail-address       slave address selections fail (until clear)
//   fail-writes N      the next N writes fail
//   clear              no more injected failures
//   reset              registers back to never written, write log emptied
//   registers          "ok 1F FF -- ..." (-- for a register never written)
//   writes             "ok N", the number of writes recorded
//
// After every transaction the whole state file <root>/var/run/i2c_sim.json is
// replaced (written aside, then renamed):
//   {"i2c-0": {"registers": [...], "writes": [...]}, "i2c-1": {...}}

#include "sim/i2c_sim/i2c_bus.h"

#include <string>
#include <vector>

class i2c_sim {
public:
    static constexpr int kBusCount = 2;

    i2c_sim();
    ~i2c_sim();
    i2c_sim(const i2c_sim&) = delete;
    i2c_sim& operator=(const i2c_sim&) = delete;

    // Bus 0 or 1, to set failures before the sockets open.
    i2c_sim_bus& bus(int index) { return _buses[index]; }
    // The bus of a name "i2c-0", "i2c-1" (or "0", "1"); null for others.
    i2c_sim_bus* find_bus(const std::string& name);

    // Creates the sockets under root (the control sockets last, so that a
    // caller may wait for "<root>/dev/i2c-1.ctl") and writes the first state
    // file. False (logged) on failure.
    bool open(const std::string& root);
    // Serves until stop_fd becomes readable. False when polling failed.
    bool run(int stop_fd);
    // Removes the sockets.
    void close_all();

    std::string json() const;

private:
    struct connection {
        int fd;
        int bus;
        bool opened = false;
        unsigned address = i2c_sim_bus::kNoAddress;
    };
    struct control {
        int fd;
        int bus;
        std::string input;
    };

    void accept_device(int bus);
    void accept_control(int bus);
    // False when the connection has ended.
    bool on_request(connection& c);
    bool on_control(control& c);
    void save_state();

    std::vector<i2c_sim_bus> _buses;
    int _listen[kBusCount] = { -1, -1 };
    int _controlListen[kBusCount] = { -1, -1 };
    std::string _paths[kBusCount];
    std::string _controlPaths[kBusCount];
    std::string _statePath;
    std::vector<connection> _connections;
    std::vector<control> _controls;
};
