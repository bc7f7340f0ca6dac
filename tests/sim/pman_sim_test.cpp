// The simulated power manager: its requests and control commands as a class,
// and as a process behind the driver side of "/dev/pman", where an ioctl
// made while another thread waits in the event read must get its own answer.
#include "drivers/linux_hx700/pman_device.h"
#include "lib/base/byte_order.h"
#include "lib/linux/pman_protocol.h"
#include "sim/pman_sim/power_manager_sim.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One decoded reply. A refused request fills it too, with result -1 and the errno value in error,
// so tests must look here for a refusal and not at what ask returns.
struct Answer {
    int32_t result;
    int32_t error;
    std::vector<uint8_t> data;
};

// One request through the stand-in's message handler.
bool ask(power_manager_sim& sim, uint32_t request, int32_t value, Answer* out)
{
    // Zeroed as a whole, so a request with more data than the four bytes of value is encoded with
    // zeros after them.
    uint8_t data[PMAN_MAX_DATA] = {};
    put_le32(data, static_cast<uint32_t>(value));
    uint8_t msg[PMAN_MAX_REQUEST];
    size_t length = pman_encode_request(request, data, msg);
    uint8_t reply[PMAN_MAX_REPLY];
    size_t n = sim.request(msg, length, reply);
    const uint8_t* payload = nullptr;
    if (n == 0 || !pman_decode_reply(reply, n, pman_data_size(request), &out->result, &out->error, &payload))
        return false;
    out->data.assign(payload, payload + pman_data_size(request));
    return true;
}

struct RequestCase {
    const char* name;
    uint32_t request;
    int32_t value;
    int32_t result;
    int32_t error;
    int32_t first_int; // the int the answer carries at offset 0 (reads), or -1
    // The list grows from row to row, so moving or adding a row can change the text expected in
    // the rows after it. The refused state 7 is listed as "2 7", while the unknown request adds
    // nothing.
    const char* logged; // the requests list afterwards
};

// Run in order against one stand-in.
const RequestCase kRequests[] = {
    { "StartsOff", PMAN_GET_POWER_STATE, 0, 0, 0, 3, "1" },
    { "SetOn", PMAN_SET_POWER_STATE, 1, 0, 0, -1, "1,2 1" },
    { "ReadsBackOn", PMAN_GET_POWER_STATE, 0, 0, 0, 1, "1,2 1,1" },
    { "BadStateRefused", PMAN_SET_POWER_STATE, 7, -1, EINVAL, -1, "1,2 1,1,2 7" },
    { "StillOn", PMAN_GET_POWER_STATE, 0, 0, 0, 1, "1,2 1,1,2 7,1" },
    { "StatusIsValid", PMAN_GET_STATUS, 0, 1, 0, 0, "1,2 1,1,2 7,1,5" },
    { "ClientRunning", PMAN_SET_CLIENT_RUNNING, 1, 0, 0, -1, "1,2 1,1,2 7,1,5,4 1" },
    { "AmplifierMute", PMAN_SET_AMPLIFIER_MUTE, 0, 0, 0, -1, "1,2 1,1,2 7,1,5,4 1,8 0" },
    { "SxaOff", PMAN_SXA_IGNITION_OFF, 0, 0, 0, -1, "1,2 1,1,2 7,1,5,4 1,8 0,9" },
    { "SxaOn", PMAN_SXA_IGNITION_ON, 0, 0, 0, -1, "1,2 1,1,2 7,1,5,4 1,8 0,9,10" },
    { "UnknownRequest", 0x40045003u, 1, -1, ENOTTY, -1, "1,2 1,1,2 7,1,5,4 1,8 0,9,10" },
};

TEST(PowerManagerSim, RequestsInOrder)
{
    power_manager_sim sim;
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.name);
        Answer a;
        ASSERT_TRUE(ask(sim, c.request, c.value, &a));
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.error, c.error);
        // Only a power state is compared as a single int; a status answer is a whole record, whose
        // fields the next test checks.
        if (c.first_int >= 0 && c.request != PMAN_GET_STATUS) {
            EXPECT_EQ(static_cast<int32_t>(get_le32(a.data.data())), c.first_int);
        }
        EXPECT_EQ(sim.command("requests"), std::string("ok ") + c.logged);
    }
}

TEST(PowerManagerSim, StatusRecordFollowsTheInputs)
{
    struct Case {
        const char* command;
        int32_t ignition;
        // 0 while the telephone mutes the unit and 1 while the line is idle, so "telemute on"
        // expects 0.
        int32_t telemute;
    };
    // Each command acts on what the earlier ones left: "telemute on" still finds the ignition off
    // from the row before.
    const Case cases[] = {
        { "state", 1, 1 }, // ignition on, telephone line idle at start
        { "ignition off", 0, 1 },
        { "telemute on", 0, 0 },
        { "ignition on", 1, 0 },
        { "telemute off", 1, 1 },
    };
    power_manager_sim sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(sim.command(c.command).compare(0, 3, "ok "), 0);
        Answer a;
        ASSERT_TRUE(ask(sim, PMAN_GET_STATUS, 0, &a));
        // Must stop the test on a mismatch, because the field reads below index into the data.
        ASSERT_EQ(a.data.size(), PMAN_RECORD_SIZE);
        EXPECT_EQ(static_cast<int32_t>(get_le32(&a.data[PMAN_STATUS_IGNITION])), c.ignition);
        EXPECT_EQ(static_cast<int32_t>(get_le32(&a.data[PMAN_STATUS_TELEMUTE])), c.telemute);
    }
}

TEST(PowerManagerSim, WakeIgnitionAppliesWhenLeavingOff)
{
    power_manager_sim sim;
    Answer a;
    EXPECT_EQ(sim.command("ignition off"), "ok ignition off");
    EXPECT_EQ(sim.command("wake ignition on"), "ok wake ignition on");
    // Not yet asleep: going off (2) from on (1) changes nothing.
    ASSERT_TRUE(ask(sim, PMAN_SET_POWER_STATE, 1, &a));
    ASSERT_TRUE(ask(sim, PMAN_SET_POWER_STATE, 2, &a));
    ASSERT_TRUE(ask(sim, PMAN_GET_STATUS, 0, &a));
    EXPECT_EQ(get_le32(&a.data[PMAN_STATUS_IGNITION]), 0u);
    // Off (3), then set to 2 after the wake-up: the ignition is on again, once.
    ASSERT_TRUE(ask(sim, PMAN_SET_POWER_STATE, 3, &a));
    ASSERT_TRUE(ask(sim, PMAN_SET_POWER_STATE, 2, &a));
    ASSERT_TRUE(ask(sim, PMAN_GET_STATUS, 0, &a));
    EXPECT_EQ(get_le32(&a.data[PMAN_STATUS_IGNITION]), 1u);
    // The same 3, 2 sequence again, now with nothing stored: the first wake-up used the value up,
    // so the ignition stays at 0.
    EXPECT_EQ(sim.command("ignition off"), "ok ignition off");
    ASSERT_TRUE(ask(sim, PMAN_SET_POWER_STATE, 3, &a));
    ASSERT_TRUE(ask(sim, PMAN_SET_POWER_STATE, 2, &a));
    ASSERT_TRUE(ask(sim, PMAN_GET_STATUS, 0, &a));
    EXPECT_EQ(get_le32(&a.data[PMAN_STATUS_IGNITION]), 0u);
}

TEST(PowerManagerSim, RefusesBadInput)
{
    power_manager_sim sim;
    const char* bad_commands[]
        = { "", "ignition", "ignition maybe", "key now", "telemute", "wake on", "requests all", "reboot" };
    for (const char* c : bad_commands)
        EXPECT_EQ(sim.command(c).compare(0, 6, "error "), 0) << c;
    // Messages whose length does not match their request are not answered.
    uint8_t msg[PMAN_MAX_REQUEST + 4] = {};
    uint8_t reply[PMAN_MAX_REPLY];
    put_le32(msg, PMAN_GET_STATUS);
    // An empty message, one cut inside the four-byte request code, the code alone, and one byte to
    // either side of 52.
    const size_t lengths[] = { 0, 3, 4, 51, 53 };
    for (size_t n : lengths)
        EXPECT_EQ(sim.request(msg, n, reply), 0u) << n;
    put_le32(msg, 0x8FFF5005u); // a data size far beyond any record
    EXPECT_EQ(sim.request(msg, 8, reply), 0u);
    // Neither the refused commands nor the unanswered messages may leave an entry in the list.
    EXPECT_EQ(sim.command("requests"), "ok");
}

// The stand-in as a process, reached through the driver side.
class PmanProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.reset(new test::Program(root, "sim/pman_sim", { "--root", root.path() }));
        // The process makes the device path some time after it starts, so a test that opened the
        // device at once could find nothing there.
        ASSERT_TRUE(test::wait_until([&] { return access(root.at("dev/pman").c_str(), F_OK) == 0; }));
    }

    std::string Ctl(const std::string& command)
    {
        std::string line = test::build_path("sim/pman_sim") + " ctl --root " + root.path() + " " + command;
        FILE* p = popen(line.c_str(), "r");
        std::string out;
        char buf[256];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // A failed popen counts as -1, so it fails this check just as a client with a nonzero exit
        // status does.
        EXPECT_EQ(p ? pclose(p) : -1, 0) << line;
        return out;
    }

    // Declared before sim, so it is destroyed after it: the process object goes first, then the
    // folder it works in.
    test::TempRoot root;
    std::unique_ptr<test::Program> sim;
};

TEST_F(PmanProcess, IoctlWhileTheEventReadWaits)
{
    PmanDevice device;
    ASSERT_TRUE(device.Open());
    std::atomic<pid_t> reader_tid { 0 };
    // -2 is a marker for "not returned yet", distinct from a byte count, from 0 for the end and
    // from -1 for an error.
    std::atomic<ssize_t> got { -2 };
    // Eight bytes larger than a record, so a returned count of PMAN_RECORD_SIZE shows the length
    // of the event and not just a full buffer.
    uint8_t record[PMAN_RECORD_SIZE + 8] = {};
    std::thread reader([&] {
        // The kernel's thread id, since that is what names the folders under /proc/self/task.
        reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
        got = device.ReadEvent(record, sizeof record);
    });
    // Until the reader really waits in its receive call.
    ASSERT_TRUE(test::wait_until([&] {
        if (!reader_tid)
            return false;
        // The file begins with the number of the system call the thread is blocked in. For a
        // running thread it holds the word "running", which atol turns into 0, so the wait goes
        // on.
        std::string call = test::read_file("/proc/self/task/" + std::to_string(reader_tid) + "/syscall");
        return !call.empty() && atol(call.c_str()) == SYS_recvfrom;
    }));
    for (int i = 0; i < 50; ++i) {
        uint8_t status[PMAN_RECORD_SIZE] = {};
        ASSERT_EQ(device.Ioctl(PMAN_GET_STATUS, status), 1);
        EXPECT_EQ(get_le32(status + PMAN_STATUS_IGNITION), 1u);
        uint8_t state[4];
        // Alternates 2, 1, 2, 1 from round to round, so an answer left over from the round before
        // would not match the state read back.
        put_le32(state, i % 2 ? 1u : 2u);
        ASSERT_EQ(device.Ioctl(PMAN_SET_POWER_STATE, state), 0);
        uint8_t read_back[4] = {};
        ASSERT_EQ(device.Ioctl(PMAN_GET_POWER_STATE, read_back), 0);
        EXPECT_EQ(get_le32(read_back), i % 2 ? 1u : 2u);
    }
    EXPECT_EQ(got, -2); // still waiting: no answer went to the event read
    // The key event is what releases the reader; without it the join below would wait forever.
    EXPECT_EQ(Ctl("key"), "ok key\n");
    reader.join();
    ASSERT_EQ(got, static_cast<ssize_t>(PMAN_RECORD_SIZE));
    EXPECT_EQ(get_le32(record + PMAN_EVENT_TYPE), PMAN_EVENT_POWER_KEY);
    EXPECT_EQ(get_le32(record + PMAN_EVENT_KEY), 0u);
    // These ten characters are the first round (status, set state 2, read state) and the status
    // request that opens the second.
    EXPECT_EQ(Ctl("requests").substr(0, 10), "5\n2 2\n1\n5\n");
}

TEST_F(PmanProcess, EventRecordsCarryTheirFields)
{
    struct Case {
        const char* command;
        uint32_t type;
        // Offset of the field to compare. The telemute row has no value of its own, so it expects
        // the event type at offset 0.
        size_t field;
        uint32_t value;
    };
    const Case cases[] = {
        { "ignition off", PMAN_EVENT_IGNITION_CHANGED, PMAN_EVENT_IGNITION, 0 },
        { "ignition on", PMAN_EVENT_IGNITION_CHANGED, PMAN_EVENT_IGNITION, 1 },
        { "key", PMAN_EVENT_POWER_KEY, PMAN_EVENT_KEY, 0 },
        { "telemute on", PMAN_EVENT_TELEMUTE_CHANGED, 0, PMAN_EVENT_TELEMUTE_CHANGED },
    };
    PmanDevice device;
    ASSERT_TRUE(device.Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Ctl(c.command);
        uint8_t record[PMAN_RECORD_SIZE] = {};
        // The command has finished before this read starts, so the event must be kept until
        // somebody reads it.
        ASSERT_EQ(device.ReadEvent(record, sizeof record), static_cast<ssize_t>(PMAN_RECORD_SIZE));
        EXPECT_EQ(get_le32(record + PMAN_EVENT_TYPE), c.type);
        EXPECT_EQ(get_le32(record + c.field), c.value);
    }
}

TEST_F(PmanProcess, ShutdownEndsAWaitingRead)
{
    PmanDevice device;
    ASSERT_TRUE(device.Open());
    std::atomic<ssize_t> got { -2 };
    std::thread reader([&] {
        uint8_t record[PMAN_RECORD_SIZE];
        got = device.ReadEvent(record, sizeof record);
    });
    // Nothing waits for the reader to block first, so Shutdown may come before or during the read;
    // both must end it with 0.
    device.Shutdown();
    reader.join();
    EXPECT_EQ(got, 0);
    device.Close();
    // After Close the call must fail before it touches the data, which is null here.
    EXPECT_EQ(device.Ioctl(PMAN_GET_POWER_STATE, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(PmanDevice, NothingAtThePathFailsToOpen)
{
    test::TempRoot root;
    PmanDevice device;
    EXPECT_FALSE(device.Open());
    EXPECT_FALSE(device.IsOpen());
    uint8_t data[4];
    EXPECT_EQ(device.Ioctl(PMAN_GET_POWER_STATE, data), -1);
}

} // namespace
