// The iPod controller over machines with recording transports: adding and
// removing by path, the preference chain, the power states.
#include "drivers/linux_hx700/iap_frame.h"
#include "lib/base/ipod_interface_driver.h"
#include "os/except.h"
#include "project/server/ipods_controller.h"
#include "project/server/lingo_general.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives one IpodsController with USB events and hand-built acknowledgements, then checks which
// iPod it holds, what was sent and which update codes were raised. The controller builds its
// machines through make, which gives each a recording transport and leaves that transport in
// g_last for the test to read. g_device decides beforehand whether the next transport can be
// started. Calls that change the controller or a machine run under the global lock, which the
// helpers Usb and Ack take themselves.
typedef std::vector<uint8_t> bytes;

struct recording_transport : IpodInterfaceDriver {
    std::vector<bytes> sent;
    bool connected = true;
    int closes = 0;
    uint32_t GetMaxReportSize() override { return 1024; }
    int Send_iAp(const uint8_t* p, uint32_t n) override
    {
        sent.emplace_back(p, p + n);
        return static_cast<int>(n + 3);
    }
    // The negative result makes the start fail, which is how g_device = false yields an iPod the
    // controller cannot add.
    int StartRx(void*, IpodRxCallback) override { return connected ? 0 : -19; }
    void Close() override { ++closes; }
    uint8_t IsConnected() override { return connected; }
};

// Belongs to the newest machine and goes with it, so a test reads it before removing that iPod.
recording_transport* g_last = nullptr;
bool g_device = true;

IpodStateMachine* make(const char* path, IpodMachineOwner* owner)
{
    g_last = new recording_transport;
    g_last->connected = g_device;
    return new IpodStateMachine(path, owner, g_last);
}

struct codes : controller_update_event_handler {
    std::vector<uint32_t> seen;
    void handle_controller_update_event(controller_update_event_args* args) override
    {
        seen.push_back(args->get_code());
    }
};

bytes general_packet(uint8_t command, const bytes& data)
{
    // The length counts lingo, command and data: two data bytes give 4 and a packet of 7 bytes
    // with start, length and checksum.
    bytes p { IAP_START, static_cast<uint8_t>(2 + data.size()), 0x00, command };
    for (uint8_t b : data)
        p.push_back(b);
    p.push_back(iap_checksum(p.data(), p.size()));
    return p;
}

// The preference classes the machine's transport sent, in order.
std::vector<int> preferences(const recording_transport* t)
{
    std::vector<int> out;
    // Length 5 is lingo, command and three data bytes, which puts the class at offset 4. A
    // two-byte transaction ID in front of the data moves it to offset 6.
    for (const bytes& p : t->sent)
        if (p.size() >= 5 && p[2] == 0x00 && p[3] == 0x2B)
            out.push_back(p[1] == 5 ? p[4] : p[6]); // without or with a transaction ID
    return out;
}

class IpodsControllerTest : public ::testing::Test {
protected:
    IpodsControllerTest()
        : _codes()
        , _ipods(make)
    {
        // One test clears this global, so each fixture sets it again before any machine is made.
        g_device = true;
        _ipods.on_update_event += &_codes;
    }

    void Usb(bool added, const char* path)
    {
        // Skipping five characters drops "/dev/", so "/dev/hidraw0" is passed as "hidraw0" too.
        // The path must start with that prefix.
        usb_event_args args(added, path, path + 5, true);
        os::global_lock_guard lock;
        _ipods.handle_usb_event(&args);
    }
    void Ack(uint8_t command)
    {
        // Needs an iPod in slot 0. The packet carries status 0 and the acknowledged command, and
        // enters the machine the way received data would.
        IpodStateMachine* m = _ipods.GetIpod(0);
        const bytes p = general_packet(0x02, { 0x00, command });
        os::global_lock_guard lock;
        IpodStateMachine::rx_iAp(m, p.data(), static_cast<uint32_t>(p.size()));
    }

    // Declared before the controller, and so destroyed after it, because the controller keeps a
    // pointer to this handler.
    codes _codes;
    IpodsController _ipods;
};

} // namespace

TEST_F(IpodsControllerTest, ASecondIpodIsRefusedAndItsRemovalKeepsTheFirst)
{
    test::StderrCapture err;
    Usb(true, "/dev/hidraw0");
    IpodStateMachine* first = _ipods.GetIpod(0);
    ASSERT_NE(first, nullptr);
    Usb(true, "/dev/hidraw1");
    EXPECT_TRUE(err.contains("> IpodsController: Max iPod exceeded: 1 failed to add /dev/hidraw1"));
    // This path was refused above, so its removal must not match the iPod in the slot.
    Usb(false, "/dev/hidraw1");
    EXPECT_EQ(_ipods.GetIpodCount(), 1u);
    EXPECT_EQ(_ipods.GetIpod(0), first);
    Usb(false, "/dev/hidraw0");
    EXPECT_EQ(_ipods.GetIpodCount(), 0u);
    EXPECT_EQ(_ipods.GetIpod(0), nullptr);
    // 79 for each arrival, 66 for each removal, found or not.
    std::vector<uint32_t> lifecycle;
    for (uint32_t c : _codes.seen)
        if (c == 79 || c == 66)
            lifecycle.push_back(c);
    EXPECT_EQ(lifecycle, (std::vector<uint32_t> { 79, 79, 66, 66 }));
}

TEST_F(IpodsControllerTest, AnIpodThatCannotBeStartedLeavesTheSlotEmpty)
{
    g_device = false;
    test::StderrCapture err;
    Usb(true, "/dev/hidraw0");
    EXPECT_EQ(_ipods.GetIpodCount(), 0u);
    EXPECT_EQ(_ipods.GetIpod(0), nullptr);
    EXPECT_TRUE(err.contains("> IpodsController: failed to add /dev/hidraw0"));
    // The arrival is reported even though adding failed, and no removal code follows it.
    EXPECT_EQ(_codes.seen, (std::vector<uint32_t> { 79 }));
    // A later iPod is taken.
    g_device = true;
    Usb(true, "/dev/hidraw0");
    EXPECT_EQ(_ipods.GetIpodCount(), 1u);
}

TEST_F(IpodsControllerTest, ThePreferenceChainRunsUntilAPreferenceChanges)
{
    struct Case {
        int change_after; // acknowledgements before class 2 changes; -1: never
        std::vector<int> sent;
    };
    const Case cases[] = {
        { -1, { 8, 1, 2, 10, 0 } },
        { 2, { 8, 1, 2, 2 } }, // the change's own class 2, then the chain stops
    };
    for (const Case& c : cases) {
        Usb(true, "/dev/hidraw0");
        IpodStateMachine* m = _ipods.GetIpod(0);
        {
            os::global_lock_guard lock;
            m->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_READY);
        }
        // Class 8 is out before the first acknowledgement and each one releases the next class, so
        // five of the six use up the chain and the last shows that nothing follows. With
        // change_after 2, classes 8, 1 and 2 are out when the change sends 2 again; the four
        // acknowledgements left send nothing.
        for (int acks = 0; acks < 6; ++acks) {
            if (acks == c.change_after) {
                os::global_lock_guard lock;
                // Flips the current value, so the call is a real change whatever was set before.
                _ipods.SetClass2(_ipods.GetPreference(2) ? 0 : 1);
            }
            Ack(0x2B);
        }
        EXPECT_EQ(preferences(g_last), c.sent);
        Usb(false, "/dev/hidraw0");
    }
}

TEST_F(IpodsControllerTest, SubtitleOptionsSetTwoClassesAndABadOneNothing)
{
    struct Case {
        int option;
        uint8_t class9, class12;
        bool accepted;
    };
    // The cases share one controller and their order matters: the refused option 3 expects 1 and
    // 0, which is what option 2 left behind.
    const Case cases[] = { { 0, 0, 0, true }, { 1, 0, 1, true }, { 2, 1, 0, true }, { 3, 1, 0, false } };
    for (const Case& c : cases) {
        test::StderrCapture err;
        _codes.seen.clear();
        os::global_lock_guard lock;
        _ipods.SetSubtitles(c.option);
        EXPECT_EQ(_ipods.GetPreference(9), c.class9);
        EXPECT_EQ(_ipods.GetPreference(12), c.class12);
        // An accepted option raises a single event although it sets two classes.
        EXPECT_EQ(_codes.seen.size(), c.accepted ? 1u : 0u);
        if (!c.accepted) {
            EXPECT_TRUE(err.contains("Error:: Invalid SubTitles option (3)"));
        }
    }
}

TEST_F(IpodsControllerTest, PowerOffClosesTheLinkOnceAndReportsItNotConnected)
{
    Usb(true, "/dev/hidraw0");
    IpodStateMachine* m = _ipods.GetIpod(0);
    {
        os::global_lock_guard lock;
        m->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_READY);
        _ipods.OnPowerState(2);
        // The repeat must find the link already closed, or closes would reach 2. The machine
        // itself stays in the slot, so m is still valid below.
        _ipods.OnPowerState(2);
    }
    EXPECT_EQ(g_last->closes, 1);
    EXPECT_FALSE(_ipods.IsConnected(m));
    EXPECT_EQ(m->GetConnectState(), IpodStateMachine::IPOD_CONNSTATE_NONE);
}
