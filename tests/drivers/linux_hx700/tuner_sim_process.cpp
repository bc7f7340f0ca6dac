#include "tests/drivers/linux_hx700/tuner_sim_process.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {

TunerSimProcess::TunerSimProcess(const TempRoot& root, std::vector<std::string> args)
    : _control(root.at("dev/tda7705.ctl"))
    , _ready(false)
{
    root.mkdir("dev");
    _program.reset(new Program(root, "sim/tuner_sim", args));
    struct stat st;
    _ready = wait_until([&] { return stat(_control.c_str(), &st) == 0 || !_program->running(); })
        && _program->running();
}

std::string TunerSimProcess::control(const std::string& line, unsigned int timeout_ms) const
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (_control.size() >= sizeof addr.sun_path)
        return "";
    memcpy(addr.sun_path, _control.c_str(), _control.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    std::string answer;
    std::string text = line + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        wait_until(
            [&] {
                pollfd p { fd, POLLIN, 0 };
                char c;
                while (poll(&p, 1, 0) == 1 && read(fd, &c, 1) == 1) {
                    if (c == '\n')
                        return true;
                    answer += c;
                }
                return false;
            },
            timeout_ms);
    }
    close(fd);
    return answer;
}

std::string TunerSimProcess::requests() const
{
    std::string answer = control("log");
    if (answer.compare(0, 2, "ok") != 0)
        return "<" + answer + ">";
    return answer.size() > 3 ? answer.substr(3) : "";
}

} // namespace test
