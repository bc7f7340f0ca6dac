// hx700_remote_client as it runs on the unit, timed from the outside: a
// scripted server on tovbusd, and the remotes played on the master of the
// pty linked at dev/ttyAMA0 (every frame echoed, a wake answered with a
// display request). Prints:
//   - SERVER_SOURCE on the bus to the 0xA2 frame showing the new source on
//     the line: median and 99th percentile over --rounds changes;
//   - the client's CPU time per second while idle with the heartbeat on;
//   - its resident memory.
//
//   remote_display_bench [--rounds N] [--idle-seconds S]
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "project/client/remote/remote_frame.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using steady = std::chrono::steady_clock;

// The remotes on the master side of the pty.
class Remotes {
public:
    // Needs the folder of link to exist already and link itself not to, since symlink fails on an
    // existing name. A failed pty set-up or link aborts, as nothing could be measured without it.
    explicit Remotes(const std::string& link)
    {
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        if (_master < 0 || grantpt(_master) || unlockpt(_master))
            abort();
        const char* slave = ptsname(_master);
        // Kept open for the object's whole life: on Linux, a master with no open slave reports a
        // hangup, which would make poll return at once and reads fail until the client opens the
        // line.
        _slave = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t {};
        tcgetattr(_slave, &t);
        // In cooked mode the line discipline would echo and translate bytes, which corrupts binary
        // frames.
        cfmakeraw(&t);
        tcsetattr(_slave, TCSANOW, &t);
        if (symlink(slave, link.c_str()) != 0)
            abort();
        // Started in the body, so the mutex, the condition variable and the list declared after
        // _thread are already constructed when run() uses them.
        _thread = std::thread([this] { run(); });
    }
    ~Remotes()
    {
        // The thread must end before the descriptors close, because run() still polls and reads
        // _master. The 10 ms poll timeout keeps this join short.
        _stop = true;
        _thread.join();
        close(_slave);
        close(_master);
    }
    // Waits for a text frame whose top line contains text; its arrival time.
    bool wait_text(const std::string& text, steady::time_point* at, unsigned int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(_m);
        // The condition is tested with _m held, first before any waiting, so a frame that came in
        // earlier also counts. On a timeout *at is left unchanged.
        return _cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (auto it = _texts.begin(); it != _texts.end(); ++it) {
                if (it->first.find(text) != std::string::npos) {
                    *at = it->second;
                    // Drops the match and all before it; later frames stay for the next call. With
                    // AUX, FM, FM stored, a wait for FM takes the first FM and leaves the second.
                    _texts.erase(_texts.begin(), it + 1);
                    return true;
                }
            }
            // None of the stored frames matched, so they need not be searched again on the next
            // wake-up.
            _texts.clear();
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_m);
        _texts.clear();
    }

private:
    void run()
    {
        remote_frame::receiver rx;
        uint8_t buf[512];
        while (!_stop) {
            // The timeout serves two ends: a quiet line is reported to the receiver through
            // idle(), and _stop is looked at again.
            pollfd p { _master, POLLIN, 0 };
            if (poll(&p, 1, 10) <= 0) {
                rx.idle();
                continue;
            }
            ssize_t n = read(_master, buf, sizeof buf);
            // n is signed, so a failed read (-1) skips the loop.
            for (ssize_t i = 0; i < n; ++i) {
                if (!rx.feed(buf[i]))
                    continue;
                const uint8_t* f = rx.frame();
                size_t len = rx.length();
                // Taken before the echo, the parsing and the lock, so that none of these adds to
                // the measured time.
                auto now = steady::now();
                // The echo goes out before any answer to the frame, so the client sees its own
                // bytes first.
                if (write(_master, f, len) != static_cast<ssize_t>(len))
                    abort();
                if (f[4] == remote_frame::CODE_WAKE) {
                    const uint8_t request[] = { 0xFF, 0x00, 0x40, 0x02, 0x04, 0xBB };
                    if (write(_master, request, sizeof request) != sizeof request)
                        abort();
                } else if (f[4] == remote_frame::CODE_TEXT) {
                    remote_frame::TextLines l {};
                    // The code byte sits at offset 4 and the last byte is left out: a 20-byte
                    // frame passes 15 bytes, offsets 4 to 18.
                    if (remote_frame::parse_text(f + 4, len - 5, &l)) {
                        std::lock_guard<std::mutex> lock(_m);
                        _texts.emplace_back(
                            std::string(reinterpret_cast<const char*>(l.top), l.top_length), now);
                        _cv.notify_all();
                    }
                }
            }
        }
    }

    int _master;
    int _slave;
    std::atomic<bool> _stop { false };
    std::thread _thread;
    std::mutex _m;
    std::condition_variable _cv;
    // Top line and arrival time in order of arrival, guarded by _m.
    std::vector<std::pair<std::string, steady::time_point>> _texts;
};

long rss_kb(pid_t pid)
{
    std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    // Skips the six characters of "VmRSS:"; atol then passes over the blanks and stops before the
    // unit. Gives -1 when the field is absent.
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

} // namespace

int main(int argc, char** argv)
{
    unsigned int rounds = 500;
    unsigned int idle_seconds = 5;
    // Arguments are taken in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--rounds"))
            rounds = static_cast<unsigned int>(atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--idle-seconds"))
            idle_seconds = static_cast<unsigned int>(atoi(argv[i + 1]));
    }
    if (!getenv("HX700_BUILD_DIR"))
        setenv("HX700_BUILD_DIR", HX700_DEFAULT_BUILD_DIR, 1);
    if (!getenv("HX700_SOURCE_DIR"))
        setenv("HX700_SOURCE_DIR", HX700_DEFAULT_SOURCE_DIR, 1);

    // Declared before the bus, the peers and the client, so it is destroyed after them on every
    // return.
    test::TempRoot root;
    root.mkdir("usr/hx700xmls");
    root.mkdir("dev");
    for (const char* f :
        { "base_remote_model.xml", "FmPresetsModel.xml", "AmPresetsModel.xml", "languages.xml" })
        test::write_file(root.at(std::string("usr/hx700xmls/") + f),
            test::read_file(test::source_path(std::string("data/usr/hx700xmls/") + f)));
    test::write_file(root.at("sys_config_remote"),
        test::read_file(test::source_path("data/config/standard/sys_config_remote")));
    {
        // The inner block ends this driver's life before the client starts on the same root.
        Hx700StorageDriver store(false);
        store.LockForLoading();
        uint8_t zero[4] = {};
        char name[] = "activepresets";
        store.AddSetting(1, 4, zero, name);
        store.SetNotVirgin();
    }
    test::TovbusDaemon bus(root);
    if (!bus.ok()) {
        fprintf(stderr, "no bus: %s\n", bus.log().c_str());
        return 1;
    }
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    // The link must be in place before the client below is started.
    Remotes remotes(root.at("dev/ttyAMA0"));
    test::Program client(root, "project/client/remote/hx700_remote_client");

    Bytes p;
    if (!server.receive_until({ 0x1A, 0x00 }, 5000)) {
        fprintf(stderr, "no start-up request: %s\n", client.output().c_str());
        return 1;
    }
    server.send({ 0x05, 0x80, 0x01 });
    server.send({ 0x07, 0x80, 0x02 });
    // The two bytes after the id, 00 02 for FM and 01 04 for AUX, are the ones the source messages
    // below repeat. The next byte equals the name's length with its zero: 3 and 4.
    server.send({ 0x08, 0x80, 0x00, 0x02, 0x03, 'F', 'M', 0x00 });
    server.send({ 0x08, 0x80, 0x01, 0x04, 0x04, 'A', 'U', 'X', 0x00 });
    server.send({ 0x06, 0x80, 0x00, 0x02 });
    steady::time_point at;
    // FM on the display is the known starting state for the rounds.
    if (!remotes.wait_text("FM", &at)) {
        fprintf(stderr, "the display never showed the source\n");
        return 1;
    }

    std::vector<double> us;
    for (unsigned int i = 0; i < rounds; ++i) {
        // Even rounds go to AUX and odd ones back to FM, so every round is a real change from what
        // is shown.
        const bool aux = i % 2 == 0;
        remotes.clear();
        auto start = steady::now();
        server.send(aux ? Bytes { 0x06, 0x80, 0x01, 0x04 } : Bytes { 0x06, 0x80, 0x00, 0x02 });
        if (!remotes.wait_text(aux ? "AUX" : "FM", &at)) {
            fprintf(stderr, "round %u: no text frame\n", i);
            return 1;
        }
        // Uses the time stamped by the receiving thread, so the wake-up of this thread is not
        // counted.
        us.push_back(std::chrono::duration<double, std::micro>(at - start).count());
    }
    std::sort(us.begin(), us.end());
    // With 500 sorted samples these are the entries at index 250 and 495.
    printf("SERVER_SOURCE to its 0xA2 frame: median %.0f us, 99th percentile %.0f us (%u changes)\n",
        us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], rounds);

    // Idle with the display on: the heartbeat sends the lines every 1333 ms.
    long before = client.cpu_ms();
    auto idle_start = steady::now();
    // The condition is never true, so this simply lasts for the whole timeout.
    test::wait_until([] { return false; }, idle_seconds * 1000);
    double seconds = std::chrono::duration<double>(steady::now() - idle_start).count();
    long used = client.cpu_ms() - before;
    // 1000 ms of CPU per second is 100 %, hence the division by 10: 20 ms used over 5 s prints
    // 4.00 ms per second and 0.400 %.
    printf("idle CPU with the heartbeat on: %.2f ms per second (%.3f %%)\n", used / seconds,
        used / seconds / 10.0);
    printf("resident memory: %ld kB\n", rss_kb(client.pid()));
    return 0;
}
