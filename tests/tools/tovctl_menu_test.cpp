// tovctl's menu walker: steps from the command line.

#include "tools/tovctl/menu_session.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Steps = std::vector<std::vector<std::string>>;

// A step may come as separate arguments or as one quoted argument: "select" "3" and "select 2"
// both end up as a word and its value. An empty argument list is accepted and gives no steps.
TEST(TovctlMenuSteps, SplitsStepsAndRefusesWrongOnes)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Steps steps;
        const char* error;
    };
    const Case cases[] = {
        { { "enter", "list", "select", "3", "back" }, true,
            { { "enter" }, { "list" }, { "select", "3" }, { "back" } }, "" },
        { { "select 2", "letter B", "close", "reset" }, true,
            { { "select", "2" }, { "letter", "B" }, { "close" }, { "reset" } }, "" },
        { {}, true, {}, "" },
        { { "select" }, false, {}, "select needs a value" },
        { { "enter", "jump" }, false, {}, "unknown menu step jump" },
    };
    for (const Case& c : cases) {
        Steps steps;
        std::string error;
        EXPECT_EQ(tovctl::MenuSession::SplitSteps(c.args, steps, error), c.ok) << error;
        // Steps are compared only on success and the error only on refusal, so what a refused line
        // leaves in steps is not pinned.
        if (c.ok)
            EXPECT_EQ(steps, c.steps);
        else
            EXPECT_EQ(error, c.error);
    }
}

} // namespace
