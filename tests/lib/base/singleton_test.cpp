/*
 * Lets eight threads race for the first use of a singleton and checks that one constructor run
 * serves them all with the same object. The opening check needs a program in which nothing has
 * used singleton<counted> before.
 */
#include "lib/base/singleton.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_built { 0 };
struct counted {
    counted() { ++g_built; }
};
} // namespace

TEST(Singleton, FirstCallsFromManyThreadsBuildOneInstance)
{
    EXPECT_FALSE(singleton<counted>::is_initialised());
    std::vector<std::thread> threads;
    std::vector<counted*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = singleton<counted>::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(1, g_built.load());
    for (counted* p : seen)
        EXPECT_EQ(seen[0], p);
    EXPECT_TRUE(singleton<counted>::is_initialised());
    EXPECT_EQ(seen[0], singleton<counted>::instance());
}
