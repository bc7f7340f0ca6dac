// Under a root the host actions stay inside the root and are recorded; no
// program of the host runs and nothing outside the root changes.

#include "os/host_action.h"

#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(HostAction, EveryActionIsRecordedInOrder)
{
    test::TempRoot root;
    EXPECT_TRUE(os::host_start_dhcp_client());
    EXPECT_TRUE(os::host_unmount("/media/sda1"));
    EXPECT_TRUE(os::host_suspend_to_memory());
    EXPECT_TRUE(os::host_wipe_folder("/ufs"));
    EXPECT_TRUE(os::host_reboot());
    EXPECT_EQ(os::host_action_log_path(), root.at("var/run/host_actions.log"));
    EXPECT_EQ(read_file(os::host_action_log_path()),
        "dhcpcd\nunmount /media/sda1\nsuspend\nwipe /ufs\nreboot\n");
}

TEST(HostAction, SuspendWritesMemIntoTheRootsStateFile)
{
    test::TempRoot root;
    ASSERT_TRUE(os::host_suspend_to_memory());
    EXPECT_EQ(read_file(root.at("sys/power/state")), "mem");
}

TEST(HostAction, WipeEmptiesOnlyTheFolderInsideTheRoot)
{
    test::TempRoot root;
    root.mkdir("ufs/sub/deeper");
    root.mkdir("nv_settings");
    std::ofstream(root.at("ufs/staticData.server.data")) << "x";
    std::ofstream(root.at("ufs/sub/deeper/f")) << "y";
    std::ofstream(root.at("nv_settings/keep")) << "z";
    // A link out of the folder is removed, not followed.
    ASSERT_EQ(symlink(root.at("nv_settings").c_str(), root.at("ufs/link").c_str()), 0);

    ASSERT_TRUE(os::host_wipe_folder("/ufs"));
    EXPECT_TRUE(exists(root.at("ufs")));
    EXPECT_FALSE(exists(root.at("ufs/staticData.server.data")));
    EXPECT_FALSE(exists(root.at("ufs/sub")));
    EXPECT_FALSE(exists(root.at("ufs/link")));
    EXPECT_TRUE(exists(root.at("nv_settings/keep")));
}

TEST(HostAction, RelativeOrMissingPathsAreRefused)
{
    test::TempRoot root;
    EXPECT_FALSE(os::host_wipe_folder("ufs"));
    EXPECT_FALSE(os::host_wipe_folder(nullptr));
    EXPECT_FALSE(os::host_unmount("media/sda1"));
    // A folder that is not there is already empty.
    EXPECT_TRUE(os::host_wipe_folder("/nothing"));
}

} // namespace
