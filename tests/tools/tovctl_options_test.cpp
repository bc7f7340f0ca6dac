// tovctl's command line: options it does not know, and options without their
// value, are usage errors (status 2) that name the fault; none reaches the bus.
#include "tests/support/program.h"
#include "tests/support/tovbus_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The texts in said are searched for within the output, so they need not be the whole message.
struct OptionCase {
    std::vector<std::string> args;
    const char* said;
};

TEST(TovctlOptions, UnknownOrIncompleteOptionsAreUsageErrors)
{
    test::TempRoot root;
    // The daemon runs so that a tovctl that wrongly carried on would find a bus to join and leave
    // a trace in its log.
    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok());
    const OptionCase cases[] = {
        { { "--root" }, "--root needs a folder" },
        { { "--bogus", "monitor" }, "unknown option --bogus" },
        { { "monitor", "--bogus" }, "unknown option --bogus" },
        { { "send", "CLIENT_GET_SW_VERSION", "--jsno" }, "unknown option --jsno" },
        { { "call", "CLIENT_GET_SW_VERSION", "--expect" }, "--expect needs a value" },
        { { "call", "CLIENT_GET_SW_VERSION", "--expect", "SERVER_SW_VERSION", "--timeout", "soon" },
            "--timeout needs milliseconds" },
    };
    // Failure output prints args[0], so a new case needs at least one argument.
    for (const OptionCase& c : cases) {
        test::Program tovctl(root, "tools/tovctl", c.args);
        EXPECT_EQ(tovctl.wait_exit(), 2) << c.args[0] << ": " << tovctl.output();
        EXPECT_NE(tovctl.output().find(c.said), std::string::npos) << tovctl.output();
        EXPECT_NE(tovctl.output().find("usage: tovctl"), std::string::npos) << tovctl.output();
    }
    // Checked once after the loop: the bus outlives all the cases, so a single zero covers every
    // refused command line.
    EXPECT_EQ(0u, bus.log_count("client")) << "a refused command line joined the bus:\n" << bus.log();
}

} // namespace
