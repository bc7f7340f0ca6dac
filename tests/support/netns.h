#pragma once
// Two network namespaces for tests of what crosses the boat's network: unit A
// at 192.168.0.1 and unit B at 192.168.0.2, joined by a veth pair, with a
// stranger's address 192.168.0.3 on B's side of the link, lo up in both and
// 224.0.0.0/4 routed on the veth. Nothing reaches the host's own networks.
// Everything is removed when the object goes.
//
// Making namespaces needs root: without it the pair reports why in error()
// and tests skip; as root a failure to make them is a test failure.

#include <functional>
#include <string>
#include <sys/types.h>

namespace test {

class NetnsPair {
public:
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // Empty once both namespaces stand.
    const std::string& error() const { return _error; }
    // Whether this process may make namespaces at all.
    static bool privileged();

    const std::string& a() const { return _a; }
    const std::string& b() const { return _b; }
    // The veth ends (no "lo" in either name).
    const std::string& link_a() const { return _link_a; }
    const std::string& link_b() const { return _link_b; }

    // Runs an `ip` command line inside namespace ns; whether it succeeded.
    bool ip(const std::string& ns, const std::string& arguments) const;

    // Moves the calling process into namespace ns (call it in a child).
    static bool enter(const std::string& ns);

    static constexpr const char* ADDRESS_A = "192.168.0.1";
    static constexpr const char* ADDRESS_B = "192.168.0.2";
    static constexpr const char* ADDRESS_STRANGER = "192.168.0.3";

private:
    bool run(const std::string& command);
    void remove();

    std::string _a, _b, _link_a, _link_b, _error;
};

// A child process running body inside namespace ns until body returns or
// the object goes (SIGKILL). Its output goes to a file read by output().
class NetnsChild {
public:
    NetnsChild(const std::string& ns, const std::function<void()>& body);
    ~NetnsChild();
    NetnsChild(const NetnsChild&) = delete;
    NetnsChild& operator=(const NetnsChild&) = delete;

    std::string output() const;
    // Exit status once ended within timeout_ms, -1 otherwise.
    int wait_exit(unsigned int timeout_ms);

private:
    pid_t _pid;
    std::string _file;
    int _status;
};

} // namespace test
