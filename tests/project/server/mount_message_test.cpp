// The media-mount daemon's messages as the server reads them.

#include "project/server/mount_message.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    std::string packet;
    MountEvent event;
    const char* path;
    const char* name;
};

TEST(MountMessage, ParsesTheFourEventsAndDropsTheRest)
{
    const Case cases[] = {
        { std::string("MOUNTING->/media/sda1\0", 22), MountEvent::Mounted, "/media/sda1", "sda1" },
        { "UNMOUNT->/media/sda1", MountEvent::Unmounted, "/media/sda1", "sda1" },
        { std::string("IPOD_ADD->/dev/hidraw0\0", 23), MountEvent::IpodAdded, "/dev/hidraw0", "hidraw0" },
        { "IPOD_REMOVE->/dev/hidraw0", MountEvent::IpodRemoved, "/dev/hidraw0", "hidraw0" },
        // A deeper path: the name is everything after the second slash.
        { "MOUNTING->/media/usb/part1", MountEvent::Mounted, "/media/usb/part1", "usb/part1" },
        { "MOUNTING->/media/", MountEvent::Mounted, "/media/", "" },
        // Fewer than two slashes, unknown events, nothing at all: no message.
        { "MOUNTING->sda1", MountEvent::None, nullptr, nullptr },
        { "MOUNTING->/sda1", MountEvent::None, nullptr, nullptr },
        { "MOUNT->/media/sda1", MountEvent::None, nullptr, nullptr },
        { "mounting->/media/sda1", MountEvent::None, nullptr, nullptr },
        { "DONE!", MountEvent::None, nullptr, nullptr },
        { "", MountEvent::None, nullptr, nullptr },
    };
    for (const Case& c : cases) {
        MountMessage m;
        bool ok = m.Parse(
            reinterpret_cast<const uint8_t*>(c.packet.data()), static_cast<uint32_t>(c.packet.size()));
        EXPECT_EQ(ok, c.event != MountEvent::None) << c.packet;
        EXPECT_EQ(m.event, c.event) << c.packet;
        if (c.path) {
            ASSERT_NE(m.path, nullptr) << c.packet;
            EXPECT_STREQ(m.path, c.path);
            EXPECT_STREQ(m.name, c.name);
        } else {
            EXPECT_EQ(m.path, nullptr) << c.packet;
        }
    }
}

TEST(MountMessage, FullPacketIsTerminatedInsideTheMessage)
{
    // 100 bytes without a terminator: the text ends with the message.
    std::string packet = "MOUNTING->/media/" + std::string(100 - 17, 'n') + "tail beyond";
    MountMessage m;
    ASSERT_TRUE(m.Parse(reinterpret_cast<const uint8_t*>(packet.data()), 100));
    EXPECT_EQ(std::string(m.name), std::string(100 - 17, 'n'));
    // A longer packet counts with its first 100 bytes.
    ASSERT_TRUE(
        m.Parse(reinterpret_cast<const uint8_t*>(packet.data()), static_cast<uint32_t>(packet.size())));
    EXPECT_EQ(std::string(m.name), std::string(100 - 17, 'n'));
}

TEST(MountMessage, EmptyReceiveIsNoMessageEvenAfterAGoodOne)
{
    MountMessage m;
    const std::string good = "MOUNTING->/media/sda1";
    ASSERT_TRUE(m.Parse(reinterpret_cast<const uint8_t*>(good.data()), static_cast<uint32_t>(good.size())));
    // The buffer still holds the last message; a receive of 0 bytes is not it again.
    EXPECT_FALSE(m.Parse(reinterpret_cast<const uint8_t*>(good.data()), 0));
    EXPECT_EQ(m.event, MountEvent::None);
    EXPECT_STREQ(m.text, "");
}

} // namespace
