// Mutexes, semaphores, ticks and sleeping.

#include "os/except.h"
#include "os/os.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <time.h>

namespace {

// Does nothing, but has to exist: a signal set to SIG_IGN would not interrupt a blocking call.
void ignore_signal(int) { }

// Sends SIGUSR1 to one thread every millisecond until stopped, so that
// blocking calls on that thread are interrupted again and again.
class SignalStorm {
public:
    // The target thread must outlive this object, because signals are sent to it until the
    // destructor has joined the sender.
    explicit SignalStorm(pthread_t target)
        : _target(target)
    {
        struct sigaction sa { };
        sa.sa_handler = ignore_signal; // no SA_RESTART: waits see EINTR
        sigaction(SIGUSR1, &sa, &_previous);
        // Started only after the handler is installed, since the default action of SIGUSR1 ends
        // the process.
        _thread = std::thread([this] {
            while (!_stop) {
                pthread_kill(_target, SIGUSR1);
                ++_sent;
                struct timespec pause {
                    0, 1000000
                };
                nanosleep(&pause, nullptr);
            }
        });
    }
    ~SignalStorm()
    {
        // The order matters: the sender is stopped and joined before the old action returns, so no
        // further SIGUSR1 is sent once that action, which may be the deadly default, is back.
        _stop = true;
        _thread.join();
        sigaction(SIGUSR1, &_previous, nullptr);
    }
    int sent() const { return _sent; }

private:
    pthread_t _target;
    struct sigaction _previous { };
    std::atomic<bool> _stop { false };
    std::atomic<int> _sent { 0 };
    std::thread _thread;
};

} // namespace

TEST(Mutex, TryLockSucceedsForTheHolderAndFailsForOthers)
{
    os::mutex m("t");
    m.lock();
    // The holder gains a second level here, so two unlocks are needed below before another thread
    // can take the mutex.
    EXPECT_TRUE(m.try_lock());
    bool other = true;
    std::thread([&] { other = m.try_lock(); }).join();
    EXPECT_FALSE(other);
    m.unlock();
    m.unlock();
    std::thread([&] {
        other = m.try_lock();
        if (other)
            m.unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(GlobalLock, ReleaseScopeDropsEveryLevelAndRestoresThem)
{
    os::global_lock_guard outer;
    os::global_lock_guard inner;
    {
        os::global_lock_release released;
        bool taken = false;
        std::thread([&] {
            taken = _gMtx->try_lock();
            if (taken)
                _gMtx->unlock();
        }).join();
        // Fails if the scope gives up only one of the two levels, since the remaining one would
        // still keep the other thread out.
        EXPECT_TRUE(taken) << "another thread can take the lock while it is released";
    }
    bool taken = true;
    std::thread([&] { taken = _gMtx->try_lock(); }).join();
    EXPECT_FALSE(taken) << "both levels are held again";
    // Returns how many levels this thread held, one for each guard. The same number is taken again
    // right after, so that each guard still has a level to give back when it ends.
    EXPECT_EQ(2u, _gMtx->unlock_all());
    _gMtx->relock(2);
}

// A release scope on a thread that holds no level releases nothing (another
// thread's hold stays) and takes nothing when it ends.
TEST(GlobalLock, ReleaseScopeWithoutTheLockIsHarmless)
{
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool done = false;
    std::thread holder([&] {
        os::global_lock_guard guard;
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        // Waiting frees m but not the global lock, so the main thread can go on while this thread
        // keeps its hold.
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    {
        os::global_lock_release released;
        EXPECT_FALSE(_gMtx->try_lock()) << "the release scope unlocked the other thread's hold";
    }
    // 0 means that this thread owned no level, so the end of the scope did not lock anything on
    // its behalf.
    EXPECT_EQ(0u, _gMtx->unlock_all()) << "the scope's end took the lock for this thread";
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    // With the holder gone the lock is free: nobody else holds a level.
    bool taken = false;
    std::thread([&] {
        taken = _gMtx->try_lock();
        if (taken)
            _gMtx->unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST(Semaphore, WaitWithoutLimitReturnsOnPost)
{
    os::semaphore sem(0);
    std::thread poster([&] {
        os::sleep(20);
        sem.post();
    });
    // A limit of 0 means no limit here, not an immediate return: the count is still 0 for about 20
    // ms, and the call must last until the post.
    EXPECT_TRUE(sem.wait(0));
    poster.join();
    EXPECT_EQ(0, sem.get());
}

TEST(Semaphore, CountsAndTryWait)
{
    os::semaphore sem(2);
    EXPECT_EQ(2, sem.get());
    EXPECT_TRUE(sem.try_wait());
    // The count goes from 2 to 1 with try_wait and to 0 here without waiting. The next try_wait
    // therefore fails, and the post brings the count back to 1.
    EXPECT_TRUE(sem.wait(10));
    EXPECT_FALSE(sem.try_wait());
    sem.post();
    EXPECT_EQ(1, sem.get());
}

TEST(Semaphore, TimedWaitKeepsItsDeadlineWhileSignalsArrive)
{
    os::semaphore sem(0);
    unsigned long long start = test::now_ms();
    bool taken;
    int sent;
    {
        SignalStorm storm(pthread_self());
        // A signal arrives about every millisecond. Starting the full 50 ms again after each would
        // keep the wait going as long as the storm lasts, and giving up at the first would end it
        // far too early.
        taken = sem.wait(50);
        sent = storm.sent();
    }
    unsigned long long elapsed = test::now_ms() - start;
    EXPECT_FALSE(taken);
    EXPECT_GE(elapsed, 50u);
    EXPECT_LT(elapsed, 1000u) << "the deadline is not pushed back by interruptions";
    // Proves that signals were sent during the wait; without them the times above would say
    // nothing about interruptions.
    EXPECT_GT(sent, 0);
}

TEST(Sleep, ContinuesAfterSignalsUntilItsTimeIsUp)
{
    unsigned long long start = test::now_ms();
    {
        SignalStorm storm(pthread_self());
        // A sleep that did not resume for the time left would return after about 1 ms, at the
        // first signal.
        os::sleep(30);
    }
    EXPECT_GE(test::now_ms() - start, 30u);
}

TEST(Ticks, FollowTheMonotonicClockInMilliseconds)
{
    unsigned int before = os::ticks();
    os::sleep(20);
    unsigned int elapsed = os::ticks() - before; // unsigned difference survives the wrap
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 1000u);
}

// Ticks are the monotonic clock's milliseconds cut to 32 bits (so they wrap
// and are compared by unsigned difference): not the realtime clock, not a
// count since the program started.
TEST(Ticks, AreTheMonotonicClocksMillisecondsCutTo32Bits)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Multiplied in 64 bits and only then cut: 5000000 seconds are 5000000000 ms, which becomes
    // 705032704 in 32 bits.
    const uint32_t before = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
    const uint32_t ticks = os::ticks();
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint32_t after = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
    // One comparison checks both ends, even across a wrap. With before 100 and after 105, ticks of
    // 103 give 3, within 5, while 99 gives 4294967295 and fails.
    EXPECT_LE(ticks - before, after - before);
}
