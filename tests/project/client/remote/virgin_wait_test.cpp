// The root's wait for the client settings of a first start: it ends when
// another process's store appears, and otherwise after its bound, logged once.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "project/client/remote/app_remote_view.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(VirginWait, BoundedAndLoggedOnceWithoutAStore)
{
    test::TempRoot root;
    Hx700StorageDriver store(false);
    test::StderrCapture err;
    unsigned long long start = test::now_ms();
    EXPECT_FALSE(app_remote_view::wait_for_settings(&store, 300));
    unsigned long long took = test::now_ms() - start;
    EXPECT_GE(took, 300u);
    EXPECT_LT(took, 1500u);
    EXPECT_EQ(
        test::count_of(err.text(), "Remote:: No client settings after 300 ms, loading the defaults\n"), 1u);
}

TEST(VirginWait, EndsWhenTheStoreIsWritten)
{
    test::TempRoot root;
    Hx700StorageDriver store(false);
    // The main client's side: a first start writes the client data store.
    std::thread writer([] {
        Hx700StorageDriver other(false);
        other.LockForLoading();
        uint8_t zero[4] = {};
        char name[] = "activepresets";
        other.AddSetting(1, 4, zero, name);
        other.SetNotVirgin();
    });
    test::StderrCapture err;
    unsigned long long start = test::now_ms();
    EXPECT_TRUE(app_remote_view::wait_for_settings(&store, 5000));
    writer.join();
    EXPECT_LT(test::now_ms() - start, 2000u);
    EXPECT_FALSE(err.contains("No client settings"));
}

} // namespace
