/*
 * Starts the simulator as a child in a test root, waits in the constructor until its control path
 * appears or the child ends, then serves control lines and trace reads through paths under that
 * root.
 */
#include "tests/drivers/linux_hx700/sirius_sim_process.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace test {

SiriusSimProcess::SiriusSimProcess(const TempRoot& root, const std::string& lineup)
    : _control(root.at("dev/ttyAMA2.ctl"))
    , _trace(root.at("sirius_trace.log"))
    , _ready(false)
{
    root.mkdir("dev");
    const char* source = getenv("HX700_SOURCE_DIR");
    const std::string file = !lineup.empty() ? lineup : std::string(source ? source : ".") + "/sim/sirius_sim/lineup.txt";
    _program.reset(new Program(root, "sim/sirius_sim",
        { "--root", root.path(), "--lineup", file, "--trace", _trace, "--start-delay", "10", "--no-stdin" }));
    // A child that dies ends the wait early, and the second running() check keeps a path it left
    // behind from counting as ready.
    struct stat st;
    _ready = wait_until([&] { return stat(_control.c_str(), &st) == 0 || !_program->running(); })
        && _program->running();
}

std::string SiriusSimProcess::control(const std::string& line, unsigned int timeout_ms) const
{
    return control_line(_control, line, timeout_ms);
}

std::string SiriusSimProcess::trace() const
{
    return read_file(_trace);
}

} // namespace test
