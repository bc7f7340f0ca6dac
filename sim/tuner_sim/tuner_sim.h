#pragma once
// The simulated TDA7705 tuner of a development host.
//
// TunerChip is the chip's behaviour with time passed in: the kernel
// requests (drivers/linux_hx700/tuner_blocks.h), stations (frequency ->
// level, RDS text, quality; elsewhere level 0), seeks that sweep to the next
// station in their direction, the alignment measurement, the reset receiver,
// injected request failures, and the control commands.
//
// TunerSim serves it: a SOCK_SEQPACKET socket at the device path (each
// connection's requests are answered in order, connections independently; an
// RDS read waits a little before its answer, as the chip needs time for a
// group), and a stream control socket at <device>.ctl, one command per line,
// each answered by one line "ok ..." or "error ...":
//   status                    ok freq=KHZ band=B region=R level=L scanning=0|1
//   station KHZ LEVEL [TEXT]  a station (TEXT: the rest of the line, at most 12
//                             bytes, RDS quality 0); LEVEL 0 without TEXT removes it
//   quality KHZ Q             the RDS quality value of a station's blocks
//   measure VALUE             what the alignment measurement reads (decimal or 0x hex)
//   reset                     reset the chip and send signal 31 to the registered process
//   fail REQUEST [COUNT]      the next COUNT (default 1, 0 clears) requests of that
//                             name fail (names: init status seek_up ... as in the log)
//   finish                    end the running seek now (at the next station)
//   log                       ok and the requests since the last log, by name;
//                             32-bit values follow their name ("set_freq:98100")

#include "drivers/linux_hx700/tuner_blocks.h"

#include <map>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

class TunerChip {
public:
    struct Station {
        uint8_t level = 0;
        std::string text;
        uint32_t quality = 0;
    };

    explicit TunerChip(unsigned int seek_ms = 150);

    // One kernel request at time now (ms); arg holds arg_size(code) bytes.
    // Returns the ioctl's result: 1 done, 0 no RDS block, -1 failed.
    int request(uint32_t code, uint8_t* arg, unsigned long long now);
    // One control line; the answer line without its newline.
    std::string control(const std::string& line, unsigned long long now);
    // Ends a seek whose time has come.
    void tick(unsigned long long now);
    // When the running seek ends, 0 when none runs.
    unsigned long long seek_due() const { return _scanning ? _seekStart + _seekMs : 0; }

    // The process to signal after a reset (0 when none registered); cleared by take.
    pid_t take_reset_pid();

    const tda7705::Params& params() const { return _params; }

private:
    uint8_t level_here() const;
    uint32_t next_station(int direction) const;

    tda7705::Params _params;
    bool _scanning = false;
    int _seekDirection = 0;
    unsigned long long _seekStart = 0;
    unsigned int _seekMs;
    std::map<uint32_t, Station> _stations;
    std::map<uint32_t, unsigned int> _failures;
    std::vector<std::string> _log;
    uint32_t _measurement = 0;
    uint32_t _measureFreq = 0;
    uint32_t _alignValue = 0;
    uint32_t _alignValue2 = 0;
    pid_t _receiver = 0;
    pid_t _resetPending = 0;
};

class TunerSim {
public:
    TunerSim(const std::string& device_path, unsigned int rds_ms, unsigned int seek_ms);
    ~TunerSim();
    TunerSim(const TunerSim&) = delete;
    TunerSim& operator=(const TunerSim&) = delete;

    // Binds both sockets (the control socket last: once it is there the
    // tuner answers). False with a message on standard error.
    bool open();
    // Serves until *stop becomes non-zero.
    void run(volatile int* stop);
    // One command to the control socket of a running tuner_sim; its answer
    // line, "" when none came within a second.
    static std::string control(const std::string& device_path, const std::string& line);

private:
    struct Connection {
        int fd;
        bool waiting = false; // an RDS read waits for its answer
        unsigned long long due = 0;
        uint8_t arg[tda7705::RDS_BLOCK_SIZE] = {};
    };
    struct Control {
        int fd;
        std::string input;
    };

    void on_request(Connection& c, unsigned long long now);
    void answer(Connection& c, uint32_t code, int result, const uint8_t* arg);
    void on_control(Control& c, unsigned long long now);
    void after_control();

    std::string _path;
    std::string _controlPath;
    unsigned int _rdsMs;
    TunerChip _chip;
    int _listen = -1;
    int _controlListen = -1;
    std::vector<Connection> _connections;
    std::vector<Control> _controls;
};
