// Placeholder replaced by the platform-layer tests.
#include <gtest/gtest.h>

#include "os/os.h"

TEST(Mutex, TryLockIsRecursive)
{
    os::mutex m("t");
    m.lock();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
    m.unlock();
}
