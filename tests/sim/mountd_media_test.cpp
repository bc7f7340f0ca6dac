// mountd_sim's media commands: a folder inserted is mounted, an eject tells
// the server and waits for its "DONE!" before the medium goes, a yank takes
// the medium away before the server hears of it.

#include "lib/linux/pipe_linux_transport.h"
#include "tests/support/mountd_fixture.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

std::string NextMessage(PipeLinuxTransport& link)
{
    uint8_t buffer[128];
    uint32_t n = link.ReceivePacket(buffer, sizeof buffer, 0);
    std::string text(reinterpret_cast<char*>(buffer), n);
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

bool Exists(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0;
}

TEST(MountdSimMedia, InsertEjectAndYank)
{
    test::TempRoot root;
    test::MountdSim daemon(root);
    ASSERT_TRUE(daemon.ok()) << daemon.Log();
    std::unique_ptr<PipeLinuxTransport> server = test::MountdSim::ConnectAsServer();
    ASSERT_NE(server, nullptr) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLog("watching")) << daemon.Log();

    root.mkdir("stick/Music");
    test::write_file(root.at("stick/Music/a.mp3"), "x");
    std::string answer;
    EXPECT_EQ(daemon.Ctl({"insert", root.at("stick")}, &answer), 0) << answer;
    EXPECT_EQ(answer, "ok inserted /media/stick");
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/stick");
    EXPECT_TRUE(Exists(root.at("media/stick/Music/a.mp3")));

    // Eject: the server hears of it while the medium is still there, and
    // the medium goes once the server said "DONE!".
    int status = -1;
    std::thread eject([&] { status = daemon.Ctl({"eject", "stick"}, &answer); });
    EXPECT_EQ(NextMessage(*server), "UNMOUNT->/media/stick");
    EXPECT_TRUE(Exists(root.at("media/stick/Music/a.mp3")));
    uint8_t done[] = "DONE!";
    server->SendPacket(done, 5, 1000);
    eject.join();
    EXPECT_EQ(status, 0) << answer;
    EXPECT_EQ(answer, "ok UNMOUNT->/media/stick DONE!");
    EXPECT_FALSE(Exists(root.at("media/stick")));
    EXPECT_TRUE(Exists(root.at("var/run/ejected/stick/Music/a.mp3")));
    EXPECT_TRUE(daemon.WaitForLog("server sent \"DONE!\"")) << daemon.Log();

    // Yank: gone first, then reported.
    EXPECT_EQ(daemon.Ctl({"insert", root.at("var/run/ejected/stick")}, &answer), 0) << answer;
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/stick");
    EXPECT_EQ(daemon.Ctl({"yank", "stick"}, &answer), 0) << answer;
    EXPECT_EQ(answer, "ok yanked /media/stick");
    EXPECT_FALSE(Exists(root.at("media/stick")));
    EXPECT_EQ(NextMessage(*server), "UNMOUNT->/media/stick");

    struct Case {
        std::vector<std::string> args;
        const char* answer;
    } cases[] = {
        {{"eject", "stick"}, "error not mounted"},
        {{"yank", "../x"}, "error not mounted"},
        {{"insert", root.at("nothing")}, "error no folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daemon.Ctl(c.args, &answer), 1) << c.args[0];
        EXPECT_EQ(answer.compare(0, strlen(c.answer), c.answer), 0) << answer;
    }
    root.mkdir("media/LAST");
    EXPECT_EQ(NextMessage(*server), "MOUNTING->/media/LAST");
}

} // namespace
