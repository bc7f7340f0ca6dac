// hx700_server end to end: the real program on the bus stand-in in a
// temporary root, spoken to by raw bus clients.

#include "tests/support/mountd_fixture.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"
#include "tests/support/tovbus_fixture.h"
#include "tests/support/unit_root.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kVersionRequest = { 0x01, 0x00 };
const Bytes kVersionAnswer = { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C };

using test::Program;

class ServerProgramTest : public ::testing::Test {
protected:
    ServerProgramTest()
        : laid_out((test::lay_out_unit(root, "standard", { { "UseWatchDog", false } }), true))
        , bus(root)
        , mountd(root)
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(bus.ok()) << bus.log();
        ASSERT_TRUE(mountd.ok()) << mountd.Log();
        server.reset(new Program(root, "project/server/hx700_server"));
        ASSERT_TRUE(bus.wait_for_server()) << server->output();
        ASSERT_TRUE(test::wait_until([&] {
            return server->output().find("> running platform...") != std::string::npos;
        })) << server->output();
    }

    // Sends the version request and expects the answer as the very next packet.
    void expect_version_answer(test::TovbusPeer& client)
    {
        ASSERT_TRUE(client.send(kVersionRequest));
        Bytes reply;
        ASSERT_TRUE(client.receive(&reply, 3000));
        EXPECT_EQ(reply, kVersionAnswer);
    }

    test::TempRoot root;
    bool laid_out;
    test::TovbusDaemon bus;
    test::MountdSim mountd;
    std::unique_ptr<Program> server;
};

TEST_F(ServerProgramTest, VersionRequestIsAnsweredWithExactlyTheVersionPacket)
{
    test::TovbusPeer client;
    ASSERT_TRUE(client.connected());
    // The first version request after start also unmutes the output.
    expect_version_answer(client);
    Bytes mute;
    ASSERT_TRUE(client.receive(&mute, 3000));
    EXPECT_EQ(mute, (Bytes { 0x09, 0x80, 0x02 }));
    expect_version_answer(client);
    // Every client sees the answer.
    test::TovbusPeer other;
    ASSERT_TRUE(client.send(kVersionRequest));
    Bytes a, b;
    ASSERT_TRUE(client.receive(&a, 3000));
    ASSERT_TRUE(other.receive(&b, 3000));
    EXPECT_EQ(a, kVersionAnswer);
    EXPECT_EQ(b, kVersionAnswer);
}

TEST_F(ServerProgramTest, WrongLengthsAndShortPacketsGiveNothingAndNoLogLine)
{
    test::TovbusPeer client;
    const std::string before = server->output();
    ASSERT_TRUE(client.send({ 0x01, 0x00, 0x00 }));
    ASSERT_TRUE(client.send({ 0x01 }));
    ASSERT_TRUE(client.send({ 0x18, 0x00, 0x01 }));
    // Accepted requests whose controllers the server does not have yet: no answer, no log.
    ASSERT_TRUE(client.send({ 0x18, 0x00, 0x01, 0x14 }));
    ASSERT_TRUE(client.send({ 0x46, 0x00, 0x01 }));
    expect_version_answer(client);
    EXPECT_EQ(server->output(), before);
}

TEST_F(ServerProgramTest, UnknownIdIsLogged)
{
    test::TovbusPeer client;
    ASSERT_TRUE(client.send({ 0x03, 0x00 }));
    EXPECT_TRUE(test::wait_until([&] {
        return server->output().find("Server:: Unhandled message 0003\n") != std::string::npos;
    })) << server->output();
}

TEST_F(ServerProgramTest, OversizeEmptyAndGarbagePacketsNeverStopTheServer)
{
    test::TovbusPeer client;
    ASSERT_TRUE(client.connected());
    client.send(Bytes(client.max_packet() + 1, 0x01));
    client.send({});
    client.send(Bytes(client.max_packet(), 0xFF));
    // Every id with short, exact-looking and long payloads of rubbish.
    uint32_t seed = 12345;
    for (unsigned int id = 0; id <= 0x50; ++id) {
        for (size_t length : { size_t(2), size_t(3), size_t(9), size_t(40) }) {
            Bytes p(length);
            p[0] = static_cast<uint8_t>(id);
            p[1] = 0x00;
            for (size_t i = 2; i < length; ++i) {
                seed = seed * 1103515245u + 12345u;
                p[i] = static_cast<uint8_t>(seed >> 16);
            }
            if (id == 0x01 && length == 2)
                continue; // a real version request
            client.send(p);
        }
    }
    // Answers to the rubbish, if any, are skipped up to the version answer.
    ASSERT_TRUE(client.send(kVersionRequest));
    EXPECT_TRUE(client.receive_until(kVersionAnswer, 5000)) << server->output();
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(bus.running());
}

TEST_F(ServerProgramTest, TovctlCallPrintsTheVersionAnswer)
{
    Program call(root, "tools/tovctl", { "call", "CLIENT_GET_SW_VERSION", "--expect", "SERVER_SW_VERSION" });
    EXPECT_EQ(call.wait_exit(), 0) << call.output();
    EXPECT_EQ(call.output(), "8001 SERVER_SW_VERSION version=10 build=3281\n");

    // --root selects the bus whatever HX700_ROOT says; --json and ids work the same way.
    Program json(root, "tools/tovctl",
        { "--root", root.path(), "call", "0x0001", "--expect", "0x8001", "--json", "--timeout", "3000" },
        "/nonexistent");
    EXPECT_EQ(json.wait_exit(), 0) << json.output();
    EXPECT_EQ(json.output(),
        R"({"id":"0x8001","name":"SERVER_SW_VERSION","fields":{"version":10,"build":3281}})"
        "\n");
}

TEST_F(ServerProgramTest, TovctlCallWithoutAnswerExitsWithStatus1)
{
    Program call(root, "tools/tovctl",
        { "call", "CLIENT_TUNER_ALIGN", "1", "--expect", "SERVER_TUNER_ALIGN", "--timeout", "200" });
    EXPECT_EQ(call.wait_exit(), 1) << call.output();
    EXPECT_NE(call.output().find("no SERVER_TUNER_ALIGN within 200 ms"), std::string::npos) << call.output();

    Program no_bus(root, "tools/tovctl", { "send", "CLIENT_GET_SW_VERSION" }, "/nonexistent");
    EXPECT_EQ(no_bus.wait_exit(), 2) << no_bus.output();
    Program wrong(root, "tools/tovctl", { "send", "CLIENT_SET_VOLUME", "1" });
    EXPECT_EQ(wrong.wait_exit(), 2) << wrong.output();
}

TEST_F(ServerProgramTest, TovctlSendAndRawReachTheServer)
{
    Program raw(root, "tools/tovctl", { "raw", "03", "00" });
    EXPECT_EQ(raw.wait_exit(), 0) << raw.output();
    EXPECT_TRUE(test::wait_until([&] {
        return server->output().find("Server:: Unhandled message 0003\n") != std::string::npos;
    })) << server->output();

    test::TovbusPeer client;
    Program send(root, "tools/tovctl", { "send", "CLIENT_GET_SW_VERSION" });
    EXPECT_EQ(send.wait_exit(), 0) << send.output();
    Bytes reply;
    ASSERT_TRUE(client.receive(&reply, 3000));
    EXPECT_EQ(reply, kVersionAnswer);
}

TEST_F(ServerProgramTest, TovctlMonitorPrintsServerPacketsDecoded)
{
    Program monitor(root, "tools/tovctl", { "monitor", "--hex" });
    test::TovbusPeer client;
    // The monitor joins the bus at some point; ask until it has seen an answer.
    EXPECT_TRUE(test::wait_until(
        [&] {
            client.send(kVersionRequest);
            return monitor.output().find(
                       "8001 SERVER_SW_VERSION version=10 build=3281 hex=01 80 0a 00 d1 0c\n")
                != std::string::npos;
        },
        5000))
        << monitor.output();
    EXPECT_TRUE(monitor.running());
}

TEST(ServerArguments, AnyArgumentIsAUsageError)
{
    test::TempRoot root;
    for (const char* arg : { "--x", "extra" }) {
        Program server(root, "project/server/hx700_server", { arg });
        EXPECT_EQ(server.wait_exit(), 2) << arg;
        EXPECT_NE(server.output().find(std::string("hx700_server: unknown argument ") + arg + "\nusage:"),
            std::string::npos)
            << server.output();
    }
}

// Started before the bus: the server waits for it without spinning, says so
// once, and serves as soon as the bus is there.
TEST(ServerWithoutBus, WaitsForTheBusWithoutSpinningAndJoinsIt)
{
    test::TempRoot root;
    test::lay_out_unit(root, "standard", { { "UseWatchDog", false } });
    test::MountdSim mountd(root);
    ASSERT_TRUE(mountd.ok()) << mountd.Log();
    Program server(root, "project/server/hx700_server");
    ASSERT_TRUE(test::wait_until([&] {
        return server.output().find("> running platform...") != std::string::npos;
    })) << server.output();
    const long start = server.cpu_ms();
    // Half a second of running may cost a few ms, not a spinning core.
    EXPECT_FALSE(test::wait_until([&] { return server.cpu_ms() - start > 50; }, 500));
    EXPECT_TRUE(server.running());
    EXPECT_EQ(1u, test::count_of(server.output(), "Error:: tovbus: no bus at")) << server.output();

    test::TovbusDaemon bus(root);
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.wait_for_server()) << server.output();
    test::TovbusPeer client;
    ASSERT_TRUE(client.send(kVersionRequest));
    EXPECT_TRUE(client.receive_until(kVersionAnswer, 3000));
}

} // namespace
