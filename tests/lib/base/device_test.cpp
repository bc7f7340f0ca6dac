// Devices, driver callbacks and the device registry.
#include "lib/base/device_manager.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Smallest concrete Driver, with a type chosen by the test. It keeps the pointer and not a copy,
// so the string must outlive the device; the tests pass literals.
class FakeDevice : public Driver {
public:
    explicit FakeDevice(const char* type)
        : _type(type)
    {
    }
    const char* GetType() override { return _type; }

private:
    const char* _type;
};

TEST(DeviceManager, NodesCountPerTypeAndLookupFindsTheLastRegistered)
{
    device_manager mgr;
    FakeDevice sat("serial");
    FakeDevice store("storage");
    FakeDevice remote("serial");
    ASSERT_TRUE(mgr.add(&sat, "sirius_comm_port"));
    ASSERT_TRUE(mgr.add(&store, "settings"));
    ASSERT_TRUE(mgr.add(&remote, "remote_port"));
    // The name is added on the device after registration, without going through the manager. Both
    // serial devices now answer to it, and the lookup must return the one registered later.
    remote.add_friendly_name("sirius_comm_port");
    EXPECT_STREQ(sat.get_node(), "serial/0");
    EXPECT_STREQ(store.get_node(), "storage/0");
    EXPECT_STREQ(remote.get_node(), "serial/1");
    EXPECT_EQ(mgr.find_by_friendly_name("remote_port"), &remote);
    EXPECT_EQ(mgr.find_by_friendly_name("settings"), &store);
    EXPECT_EQ(mgr.find_by_friendly_name("sirius_comm_port"), &remote);
    EXPECT_EQ(mgr.find_by_friendly_name("nobody"), nullptr);
    // A mere prefix of a registered name must not match.
    EXPECT_EQ(mgr.find_by_friendly_name("sirius_comm"), nullptr);
}

TEST(DeviceManager, FullTableRefusesTheSixteenth)
{
    device_manager mgr;
    std::vector<std::unique_ptr<FakeDevice>> devices;
    // Creates one device more than the table holds; the extra one, at index kMaxDevices, is the
    // one to be refused.
    for (int i = 0; i <= device_manager::kMaxDevices; ++i)
        devices.push_back(std::make_unique<FakeDevice>("serial"));
    for (int i = 0; i < device_manager::kMaxDevices; ++i)
        ASSERT_TRUE(mgr.add(devices[i].get(), ("port" + std::to_string(i)).c_str()));
    test::StderrCapture err;
    EXPECT_FALSE(mgr.add(devices[device_manager::kMaxDevices].get(), "port15"));
    EXPECT_EQ(mgr.count(), device_manager::kMaxDevices);
    EXPECT_EQ(mgr.find_by_friendly_name("port15"), nullptr);
    // A refused add must leave the device unchanged, without even the friendly name it was
    // offered.
    EXPECT_EQ(devices[device_manager::kMaxDevices]->get_num_friendlys(), 0);
    EXPECT_TRUE(err.contains("Error:: device table full"));
}

TEST(DeviceManager, NodeNameTooLongIsFatal)
{
    // The error ends the process, so it runs in a child and the parent checks the exit status and
    // the printed text.
    test::ChildResult r = test::run_in_child([] {
        device_manager mgr;
        // The type has 30 characters, so "/0" would make a node name of 32, one more than the 31
        // that set_node keeps.
        FakeDevice odd("a_device_type_of_thirty_chars_");
        mgr.add(&odd, "x");
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(
        r.output.find("EXCEPTION: 05 occurred at:\n\nvoid device_manager::add(device*, const char*):42"),
        std::string::npos)
        << r.output;
}

TEST(Device, FriendlyNamesAreCutToTheirFieldAndLimitedToFive)
{
    FakeDevice d("serial");
    // Nineteen characters is the longest name kept whole: the 40-character one is cut to 19, while
    // this one must come back unchanged.
    std::string nineteen(19, 'n');
    std::string long_name(40, 'L');
    EXPECT_TRUE(d.add_friendly_name(long_name.c_str()));
    EXPECT_TRUE(d.add_friendly_name(nineteen.c_str()));
    EXPECT_TRUE(d.add_friendly_name("c"));
    EXPECT_TRUE(d.add_friendly_name("d"));
    EXPECT_TRUE(d.add_friendly_name("e"));
    test::StderrCapture err;
    EXPECT_FALSE(d.add_friendly_name("sixth"));
    EXPECT_EQ(d.get_num_friendlys(), 5);
    EXPECT_EQ(std::string(d.get_friendly_name(0)), long_name.substr(0, 19));
    EXPECT_EQ(std::string(d.get_friendly_name(1)), nineteen);
    EXPECT_STREQ(d.get_friendly_name(4), "e");
    // Five names occupy indexes 0 to 4, so 5 is the first index past the end; it and a negative
    // index both give null.
    EXPECT_EQ(d.get_friendly_name(5), nullptr);
    EXPECT_EQ(d.get_friendly_name(-1), nullptr);

    std::string long_node(50, 'x');
    d.set_node(long_node.c_str());
    EXPECT_EQ(std::string(d.get_node()), long_node.substr(0, 31));
}

struct Called {
    int calls = 0;
    uint32_t code = 0;
    void* context = nullptr;
};
// Global because the callback is a plain function, and its context argument is itself under test.
// Each case must reset it, or calls from the previous case would be counted.
Called g_called;

void on_event(uint32_t code, void* context)
{
    ++g_called.calls;
    g_called.code = code;
    g_called.context = context;
}

TEST(Driver, CallEventNeedsBothCallbackAndContext)
{
    int owner = 0;
    struct Case {
        DriverEventCallback cb;
        void* context;
        int calls;
    } cases[] = {
        { on_event, &owner, 1 },
        { on_event, nullptr, 0 },
        { nullptr, &owner, 0 },
        { nullptr, nullptr, 0 },
    };
    for (const Case& c : cases) {
        g_called = Called();
        // A new device for each case, so no callback or context carries over from the one before.
        FakeDevice d("tuner");
        d.SetupCallback(c.cb, c.context);
        d.CallEvent(77);
        EXPECT_EQ(g_called.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(g_called.code, 77u);
            EXPECT_EQ(g_called.context, &owner);
        }
    }
}

} // namespace
