/*
 * Builds a pair of linked network namespaces with the ip tool and runs test code inside them in
 * child processes. The NetnsPair constructor issues its commands in sequence, stops at the first
 * that fails, keeps that command as the error and takes down what was already made. NetnsChild
 * forks, moves the child into a namespace by name and sends its output to a temporary file. The
 * parent reads that file and polls for the exit status.
 */
#include "tests/support/netns.h"

#include "tests/support/test_util.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {
// The process id keeps parallel runs apart and the counter keeps names within one run apart.
// Process 1234567 gets hxa34567x0, then hxb34567x1. The modulo keeps names short, as Linux allows
// an interface name only 15 characters.
std::string unique(const char* prefix)
{
    static int count = 0;
    return std::string(prefix) + std::to_string(getpid() % 100000) + "x" + std::to_string(count++);
}
} // namespace

bool NetnsPair::privileged()
{
    return geteuid() == 0;
}

bool NetnsPair::run(const std::string& command)
{
    std::string quiet = command + " >/dev/null 2>&1";
    if (system(quiet.c_str()) == 0)
        return true;
    if (_error.empty())
        _error = "failed: " + command;
    return false;
}

// Unlike run(), this leaves error() alone, so a test may try a command that fails without marking
// the pair as broken.
bool NetnsPair::ip(const std::string& ns, const std::string& arguments) const
{
    std::string command = "ip -n " + ns + " " + arguments + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

NetnsPair::NetnsPair()
    : _a(unique("hxa"))
    , _b(unique("hxb"))
    , _link_a(unique("va"))
    , _link_b(unique("vb"))
{
    if (!privileged()) {
        _error = "network namespaces need root";
        return;
    }
    bool ok = run("ip netns add " + _a) && run("ip netns add " + _b)
        && run(
            "ip link add " + _link_a + " netns " + _a + " type veth peer name " + _link_b + " netns " + _b);
    for (const std::string* ns : { &_a, &_b }) {
        const std::string& link = ns == &_a ? _link_a : _link_b;
        const char* address = ns == &_a ? ADDRESS_A : ADDRESS_B;
        // The order matters: the kernel refuses a route over a link that is down, so the multicast
        // route comes last. Once ok is false, the remaining commands are skipped for both
        // namespaces.
        ok = ok && run("ip -n " + *ns + " link set lo up")
            && run("ip -n " + *ns + " addr add " + address + "/24 broadcast 192.168.0.255 dev " + link)
            && run("ip -n " + *ns + " link set " + link + " up")
            && run("ip -n " + *ns + " route add 224.0.0.0/4 dev " + link);
    }
    ok = ok && run("ip -n " + _b + " addr add " + ADDRESS_STRANGER + "/24 dev " + _link_b);
    if (!ok)
        remove();
}

// Results are ignored because a namespace may not exist, either after a partial setup or when the
// destructor repeats the removal. The veth ends go with their namespaces.
void NetnsPair::remove()
{
    std::string quiet = " >/dev/null 2>&1";
    system(("ip netns del " + _a + quiet).c_str());
    system(("ip netns del " + _b + quiet).c_str());
}

NetnsPair::~NetnsPair()
{
    if (privileged())
        remove();
}

bool NetnsPair::enter(const std::string& ns)
{
    std::string path = "/var/run/netns/" + ns;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // setns moves only the calling thread. That is enough in a freshly forked child, which has
    // just one.
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

NetnsChild::NetnsChild(const std::string& ns, const std::function<void()>& body)
    : _pid(-1)
    , _status(-1)
{
    char name[] = "/tmp/netns-child.XXXXXX";
    int fd = mkstemp(name);
    _file = name;
    // Text still buffered at the fork would be copied into the child and turn up in its output
    // file as well.
    fflush(stdout);
    fflush(stderr);
    _pid = fork();
    if (_pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        if (!NetnsPair::enter(ns)) {
            fprintf(stderr, "cannot enter namespace %s\n", ns.c_str());
            _exit(2);
        }
        body();
        // _exit does not flush stdio, so without these calls the last output of body could be
        // lost.
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    if (fd >= 0)
        close(fd);
}

NetnsChild::~NetnsChild()
{
    // A status of 0 or more means the child was already reaped. Its id may since belong to another
    // process, so it must not be signalled.
    if (_pid > 0 && _status < 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    unlink(_file.c_str());
}

std::string NetnsChild::output() const
{
    return read_file(_file);
}

int NetnsChild::wait_exit(unsigned int timeout_ms)
{
    if (_status >= 0)
        return _status;
    unsigned long long deadline = now_ms() + timeout_ms;
    // The check comes before the deadline test, so a timeout of 0 still looks once.
    do {
        int status;
        pid_t r = waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            // Death by signal is reported as shells do it: SIGKILL, signal 9, gives 137.
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return _status;
        }
        usleep(1000);
    } while (now_ms() < deadline);
    return -1;
}

} // namespace test
