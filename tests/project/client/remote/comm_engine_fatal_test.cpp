// The remote link's fatal ends: a port that breaks on write, no port, a port
// that does not open. Each case runs in a forked child that starts the
// engine's receive thread; this program starts no other thread, so the fork
// is taken from a single-threaded process (ThreadSanitizer refuses new
// threads after a fork of a multi-threaded one, and the link tests leave
// their parked receive threads behind).

#include "os/os.h"
#include "project/client/remote/remote_comm_engine.h"
#include "tests/project/client/remote/fake_serial.h"
#include "tests/support/test_util.h"

#include <errno.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(RemoteLinkFatal, BrokenPortAndMissingPortEndTheProgram)
{
    os::start();
    struct Case {
        const char* what;
        std::function<void()> body;
        const char* text;
    } cases[] = {
        { "write error",
            [] {
                test::FakeSerial port;
                port.fail_writes(EIO);
                remote_comm_engine engine(&port, true);
                engine.wake_remotes();
            },
            "void remote_comm_engine::send_out_port(uint8_t*, unsigned int):273" },
        { "no port", [] { remote_comm_engine engine(nullptr, true); },
            "void remote_comm_engine::construct():181" },
        { "port does not open",
            [] {
                test::FakeSerial port;
                port.set_open_result(false);
                remote_comm_engine engine(&port, true);
            },
            "void remote_comm_engine::construct():190" },
    };
    for (const Case& c : cases) {
        test::ChildResult r = test::run_in_child(c.body);
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.what << ": " << r.output;
    }
}

} // namespace
