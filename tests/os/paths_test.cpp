/*
 * Checks that os::fixed_path puts the HX700_ROOT prefix before absolute paths and leaves relative
 * ones alone, and that os::under_root follows the same variable.
 */
#include "os/paths.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

TEST(FixedPaths, AbsolutePathsGoUnderTheRootRelativeOnesStay)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    } cases[] = {
        { "", "/dev/tovbus", "/dev/tovbus" },
        { "/tmp/r", "/dev/tovbus", "/tmp/r/dev/tovbus" },
        { "/tmp/r", "/ufs/staticData.server.data", "/tmp/r/ufs/staticData.server.data" },
        { "/tmp/r", "usr//hx700xmls//settings.xml", "usr//hx700xmls//settings.xml" },
        { "/tmp/r", "dev/ttyAMA0", "dev/ttyAMA0" },
    };
    test::TempRoot restore; // puts HX700_ROOT back afterwards
    for (const Case& c : cases) {
        setenv("HX700_ROOT", c.root, 1);
        EXPECT_EQ(c.expected, os::fixed_path(c.path)) << c.root << " " << c.path;
        // An empty variable counts as no root, so "/dev/tovbus" comes back unchanged.
        EXPECT_EQ(c.root[0] != '\0', os::under_root());
    }
    // A variable that is not set at all must act like an empty one.
    unsetenv("HX700_ROOT");
    EXPECT_EQ("/dev/tovbus", os::fixed_path("/dev/tovbus"));
}
