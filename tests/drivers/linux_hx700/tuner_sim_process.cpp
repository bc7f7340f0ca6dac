/*
 * Runs the tuner simulator as a child process and sends it single-line commands through its
 * control socket.
 */
#include "tests/drivers/linux_hx700/tuner_sim_process.h"

#include <sys/stat.h>

namespace test {

TunerSimProcess::TunerSimProcess(const TempRoot& root, std::vector<std::string> args)
    : _control(root.at("dev/tda7705.ctl"))
    , _ready(false)
{
    root.mkdir("dev");
    _program.reset(new Program(root, "sim/tuner_sim", args));
    struct stat st;
    // Waiting also ends if the program exits, so a failed start doesn't use up the timeout; the
    // second running() check then keeps _ready false.
    _ready = wait_until([&] { return stat(_control.c_str(), &st) == 0 || !_program->running(); })
        && _program->running();
}

std::string TunerSimProcess::control(const std::string& line, unsigned int timeout_ms) const
{
    return control_line(_control, line, timeout_ms);
}

std::string TunerSimProcess::requests() const
{
    std::string answer = control("log");
    if (answer.compare(0, 2, "ok") != 0)
        return "<" + answer + ">";
    return answer.size() > 3 ? answer.substr(3) : "";
}

} // namespace test
