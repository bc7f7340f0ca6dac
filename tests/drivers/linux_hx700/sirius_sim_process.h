#pragma once
// The simulated satellite module (build/sim/sirius_sim) run as a child
// process in a test root: <root>/dev/ttyAMA2 and its control socket.
//
//   test::TempRoot root;
//   test::SiriusSimProcess module(root);
//   module.control("channel");   // "ok 1 1 Satellite Preview"

#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <memory>
#include <string>
#include <vector>

namespace test {

class SiriusSimProcess {
public:
    // lineup: a lineup file; empty: the one beside sirius_sim's sources.
    explicit SiriusSimProcess(const TempRoot& root, const std::string& lineup = "");

    bool ok() const { return _ready; }
    std::string output() const { return _program ? _program->output() : ""; }
    Program* program() { return _program.get(); }
    std::string control(const std::string& line, unsigned int timeout_ms = 2000) const;
    // The decoded trace so far.
    std::string trace() const;

private:
    std::string _control;
    std::string _trace;
    std::unique_ptr<Program> _program;
    bool _ready;
};

} // namespace test
