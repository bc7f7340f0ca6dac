#pragma once
// The simulated tuner (build/sim/tuner_sim) run as a child process in a test
// root, with its control socket.
//
//   test::TempRoot root;
//   test::TunerSimProcess sim(root);          // <root>/dev/tda7705 is there now
//   sim.control("station 98100 50 ROCK FM");  // "ok station 98100"

#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <memory>
#include <string>
#include <vector>

namespace test {

class TunerSimProcess {
public:
    // Seeks take a minute unless a test ends them ("finish"), so that every
    // poll of a running seek sees it running.
    explicit TunerSimProcess(
        const TempRoot& root, std::vector<std::string> args = { "--seek-ms", "60000", "--rds-ms", "20" });

    bool ok() const { return _ready; }
    std::string output() const { return _program ? _program->output() : ""; }
    pid_t pid() const { return _program ? _program->pid() : -1; }
    // One command; its answer line, "" when none came.
    std::string control(const std::string& line, unsigned int timeout_ms = 2000) const;
    // The requests since the last call, by name, space-separated.
    std::string requests() const;

private:
    std::string _control;
    std::unique_ptr<Program> _program;
    bool _ready;
};

} // namespace test
