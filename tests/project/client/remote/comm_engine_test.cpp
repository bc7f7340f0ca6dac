// The remote link's transactions and receive thread over a scripted serial
// port: echoes, repeats, time-outs, stale and foreign echoes, frames for the
// handlers, the turn-around after received bytes, and the port's failures.

#include "os/os.h"
#include "project/client/remote/remote_comm_engine.h"
#include "tests/project/client/remote/fake_serial.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kWake = { 0xFF, 0x00, 0x20, 0x02, 0xA8, 0x37 };

class FrameRecorder : public remote_comm_put_event_handler {
public:
    void handle_remote_comm_put_event(remote_comm_put_event_args* args) override
    {
        std::lock_guard<std::mutex> lock(m);
        frames.emplace_back(args->get_frame(), args->get_frame() + args->get_length());
        lengths.push_back(args->get_length());
        lock_held.push_back(_gMtx->try_lock());
        if (lock_held.back())
            _gMtx->unlock();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return frames.size();
    }
    std::mutex m;
    std::vector<Bytes> frames;
    std::vector<uint32_t> lengths;
    std::vector<bool> lock_held;
};

class RemoteLink : public ::testing::Test {
protected:
    // Per wait where an echo comes: long enough for the receive thread's poll
    // on a busy machine, so that no test sees a repeat it did not ask for.
    static constexpr unsigned int kEchoTimeout = 2000;
    // Per wait where no echo comes.
    static constexpr unsigned int kNoEchoTimeout = 20;
    static void SetUpTestSuite() { os::start(); }
    void SetUp() override
    {
        engine.reset(new remote_comm_engine(&port, true));
        engine->set_timeout(kEchoTimeout);
        *engine += &recorder;
    }
    void TearDown() override { engine.reset(); }

    // The remote echoes every frame (after mutate, when given).
    void echo(std::function<void(Bytes&)> mutate = nullptr)
    {
        port.on_write([this, mutate](const Bytes& frame) {
            Bytes e = frame;
            if (mutate)
                mutate(e);
            port.push(e);
        });
    }

    test::FakeSerial port;
    FrameRecorder recorder;
    std::unique_ptr<remote_comm_engine> engine;
};

TEST_F(RemoteLink, OpensThePortAt115200EightDataBitsTwoStopBits)
{
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.GetBaudRate(), 17);
    EXPECT_EQ(port.GetDataBits(), 0);
    EXPECT_EQ(port.GetStopBits(), 1);
    EXPECT_EQ(port.GetParity(), 0);
}

TEST_F(RemoteLink, MatchingEchoEndsTheTransaction)
{
    echo();
    EXPECT_TRUE(engine->wake_remotes());
    EXPECT_TRUE(engine->hu_notify("AB", "C"));
    EXPECT_TRUE(engine->power_off_remotes());
    auto w = port.writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], kWake);
    EXPECT_EQ(w[1], (Bytes { 0xFF, 0x00, 0x20, 0x07, 0xA2, 0x02, 0x41, 0x42, 0x01, 0x43, 0x6F }));
    EXPECT_EQ(w[2], (Bytes { 0xFF, 0x00, 0x20, 0x02, 0xA6, 0x39 }));
    EXPECT_EQ(engine->get_state(), comm_engine::Idle);
}

TEST_F(RemoteLink, NoEchoTimesOutAfterFourCopies)
{
    engine->set_timeout(kNoEchoTimeout);
    test::StderrCapture err;
    unsigned long long start = test::now_ms();
    EXPECT_FALSE(engine->wake_remotes());
    EXPECT_GE(test::now_ms() - start, 3 * kNoEchoTimeout);
    EXPECT_EQ(port.writes(), std::vector<Bytes>(4, kWake));
    EXPECT_EQ(test::count_of(err.text(), "Remote:: Timeout error\n"), 1u);
}

TEST_F(RemoteLink, WrongEchoIsRepeatedElevenTimesThenFailsQuietly)
{
    echo([](Bytes& e) {
        e[4] ^= 0x01;
        e.back() = remote_frame::checksum(e.data(), e.size() - 1);
    });
    test::StderrCapture err;
    EXPECT_FALSE(engine->wake_remotes());
    EXPECT_EQ(port.writes().size(), 11u);
    EXPECT_FALSE(err.contains("Remote::"));
}

TEST_F(RemoteLink, EchoOfAnotherFrameDoesNotSatisfyTheTransaction)
{
    // The first copy meets a late echo of an earlier text; the repeat gets its own.
    std::atomic<int> writes { 0 };
    port.on_write([&](const Bytes& frame) {
        if (writes++ == 0)
            port.push({ 0xFF, 0x00, 0x20, 0x07, 0xA2, 0x02, 0x41, 0x42, 0x01, 0x43, 0x6F });
        else
            port.push(frame);
    });
    EXPECT_TRUE(engine->wake_remotes());
    EXPECT_EQ(port.writes(), std::vector<Bytes>(2, kWake));
}

TEST_F(RemoteLink, EchoWhileIdleGoesToTheHandlersAndChangesNothing)
{
    port.push(kWake);
    ASSERT_TRUE(test::wait_until([&] { return recorder.count() == 1; }));
    EXPECT_EQ(recorder.frames[0], kWake);
    EXPECT_TRUE(port.writes().empty());
    // The next transaction still needs its own echo.
    engine->set_timeout(kNoEchoTimeout);
    EXPECT_FALSE(engine->wake_remotes());
}

TEST_F(RemoteLink, RemoteFramesReachTheHandlersUnderTheGlobalLock)
{
    const Bytes key = { 0xFF, 0x00, 0x40, 0x04, 0x02, 0x01, 0x05, 0xB5 };
    port.push(key);
    port.push({ 0xFF, 0x00, 0x40, 0x02, 0x04, 0xBB });
    ASSERT_TRUE(test::wait_until([&] { return recorder.count() == 2; }));
    EXPECT_EQ(recorder.frames[0], key);
    EXPECT_EQ(recorder.lengths[0], 8u);
    EXPECT_EQ(recorder.lengths[1], 6u);
    EXPECT_TRUE(recorder.lock_held[0]); // recursive: taken again by the same thread
}

TEST_F(RemoteLink, EchoLongerThanTheAnswerBufferIsDropped)
{
    // A 252-byte frame of the head unit's type arrives while we wait.
    Bytes big(remote_frame::kReceiveSize, 0x41);
    big[0] = 0xFF;
    big[1] = 0x00;
    big[2] = 0x20;
    big[3] = remote_frame::kMaxLengthByte;
    big.back() = remote_frame::checksum(big.data(), big.size() - 1);
    std::atomic<int> writes { 0 };
    port.on_write([&](const Bytes&) {
        if (writes++ == 0)
            port.push(big);
    });
    engine->set_timeout(kNoEchoTimeout);
    EXPECT_FALSE(engine->wake_remotes());
    EXPECT_EQ(engine->echoes_dropped(), 1u);
}

TEST_F(RemoteLink, PayloadsOverTheFrameBufferAreRefused)
{
    echo();
    Bytes payload(remote_frame::kMaxPayload, 0x41);
    payload[0] = remote_frame::CODE_TEXT;
    EXPECT_TRUE(engine->transact(payload.data(), static_cast<uint8_t>(payload.size())));
    EXPECT_EQ(port.writes().back().size(), remote_frame::kFrameSize);
    payload.push_back(0x41);
    port.clear_writes();
    EXPECT_FALSE(engine->transact(payload.data(), static_cast<uint8_t>(payload.size())));
    EXPECT_FALSE(engine->transact(payload.data(), 0));
    EXPECT_TRUE(port.writes().empty());
    std::string line(200, 'x');
    EXPECT_FALSE(engine->hu_notify(line.c_str(), line.c_str()));
    EXPECT_TRUE(port.writes().empty());
}

TEST_F(RemoteLink, StalledLineFailsTheSendAndTheNextOnePasses)
{
    echo();
    port.fail_writes(ETIMEDOUT, 1);
    test::StderrCapture err;
    EXPECT_FALSE(engine->wake_remotes());
    EXPECT_TRUE(err.contains("Remote:: Sending error\n"));
    EXPECT_TRUE(engine->wake_remotes());
}

// A tick source the test holds still; once let go, time passes only while
// the engine sleeps (an echo read during the send makes it wait out the
// turn-around again before a repeat, which a clock held still never ends).
std::atomic<unsigned int> g_now { 1000 };
std::atomic<unsigned int> g_clock_reads { 0 };
std::atomic<bool> g_clock_held { true };
unsigned int fake_now()
{
    ++g_clock_reads;
    return g_now;
}
void fake_sleep(unsigned int ms)
{
    if (g_clock_held)
        std::this_thread::yield();
    else
        g_now += ms;
}

TEST_F(RemoteLink, NothingIsSentWithinThreeMillisecondsOfAReceivedByte)
{
    echo();
    engine->set_clock(fake_now, fake_sleep);
    port.push({ 0x55 }); // a stray byte on the line at tick 1000
    ASSERT_TRUE(test::wait_until([&] { return engine->last_receive_tick() == 1000; }));
    g_now = 1002;
    std::atomic<bool> done { false };
    bool ok = false;
    std::thread sender([&] {
        ok = engine->wake_remotes();
        done = true;
    });
    unsigned int reads = g_clock_reads;
    ASSERT_TRUE(test::wait_until([&] { return g_clock_reads > reads + 100; }));
    EXPECT_TRUE(port.writes().empty());
    g_now = 1003;
    g_clock_held = false;
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
    sender.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(port.writes().size(), 1u);
    engine->set_clock(nullptr, nullptr);
}

// A bare engine whose "remote" answers twice to the first frame only.
class DoubleAnswer : public comm_engine {
public:
    DoubleAnswer()
        : comm_engine(3, 10)
    {
    }
    bool transmit() override
    {
        if (++sends == 1) {
            answer_arrived();
            answer_arrived();
        }
        return true;
    }
    bool run()
    {
        begin();
        send(false);
        bool ok = wait_answer();
        end();
        return ok;
    }
    int sends = 0;
};

TEST(CommEngine, LeftOverAnswerDoesNotSatisfyTheNextTransaction)
{
    DoubleAnswer engine;
    EXPECT_TRUE(engine.run());
    EXPECT_FALSE(engine.run()); // the second post of the first answer was drained
    EXPECT_EQ(engine.sends, 1 + 4);
}

} // namespace
