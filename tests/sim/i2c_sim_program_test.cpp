// The i2c_sim program: failures set by its options, refused options, and a
// clean end on SIGTERM.

#include "drivers/linux_hx700/i2c_dev.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The program needs a moment after its start to make the sockets; opening a bus before that would
// fail for the wrong reason.
bool Up(const test::TempRoot& root)
{
    return test::wait_until([&] { return access(root.at("dev/i2c-1.ctl").c_str(), F_OK) == 0; });
}

TEST(I2cSimProgram, FailuresFromTheCommandLine)
{
    test::TempRoot root;
    // The count in "i2c-0:1" makes one write on bus 0 fail. The other two failures leave bus 0
    // alone, where open and set_slave succeed below.
    test::Program sim(root, "sim/i2c_sim",
        { "--root", root.path(), "--fail-writes", "i2c-0:1", "--fail-open", "i2c-1", "--fail-address", "1" });
    ASSERT_TRUE(Up(root)) << sim.output();
    i2c_dev a, b;
    ASSERT_TRUE(a.open(root.at("dev/i2c-0")));
    ASSERT_TRUE(a.set_slave(0x44));
    const uint8_t w[] = { 0x24, 0x21 };
    EXPECT_EQ(a.write(w, sizeof w), -1);
    EXPECT_EQ(errno, EIO);
    // The single failure is used up, so the same bytes now go through.
    EXPECT_EQ(a.write(w, sizeof w), 2);
    EXPECT_FALSE(b.open(root.at("dev/i2c-1")));
    EXPECT_NE(test::read_file(root.at("var/run/i2c_sim.json")).find("\"data\": \"2421\", \"ok\": false"),
        std::string::npos);

    a.close();
    kill(sim.pid(), SIGTERM);
    // An unhandled SIGTERM would kill the process, so status 0 shows an orderly end. Once it has
    // exited, the sockets can be checked without waiting.
    EXPECT_EQ(sim.wait_exit(), 0) << sim.output();
    EXPECT_NE(access(root.at("dev/i2c-0").c_str(), F_OK), 0) << "sockets removed";
    EXPECT_NE(access(root.at("dev/i2c-1.ctl").c_str(), F_OK), 0);
}

TEST(I2cSimProgram, RefusesBadOptions)
{
    test::TempRoot root;
    const std::vector<std::vector<std::string>> cases = {
        { "--fail-writes", "i2c-0" },
        { "--fail-writes", "i2c-0:x" },
        { "--fail-writes", "i2c-0:-1" },
        { "--fail-open", "i2c-2" },
        { "--fail-open", "i2c-0:1" },
        { "--bogus", "1" },
        { "--root" },
    };
    for (const auto& args : cases) {
        std::vector<std::string> all = { "--root", root.path() };
        // The valid --root goes first, so only the options of the case can be the reason for
        // status 2.
        all.insert(all.end(), args.begin(), args.end());
        test::Program sim(root, "sim/i2c_sim", all);
        EXPECT_EQ(sim.wait_exit(), 2) << args[0] << sim.output();
    }
    // No options at all: a missing --root is refused with the same status.
    test::Program rootless(root, "sim/i2c_sim", {}, "");
    EXPECT_EQ(rootless.wait_exit(), 2) << rootless.output();
}

} // namespace
