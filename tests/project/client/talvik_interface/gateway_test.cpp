// talvik_interface as a program: on the CAN hub and the packet bus, with the
// real server or a raw server peer, and without its hardware.
#include "lib/can/candump.h"
#include "tests/project/client/talvik_interface/gateway_fixture.h"
#include "tests/support/mountd_fixture.h"
#include "tests/support/tovbus_fixture.h"
#include "tests/support/unit_root.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace {

using gateway_test::Bytes;
using gateway_test::carried_packet;
using gateway_test::Display;
using gateway_test::DISPLAY;
using gateway_test::GATEWAY;
using gateway_test::Program;

// Bit 0x80 of the second byte tells the directions apart: clear in a request, set in a server
// message.
const Bytes VERSION_REQUEST = { 0x01, 0x00 };
const Bytes VERSION_ANSWER = { 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C };

// The two device instances and the system instance get the distinct values 1, 2 and 3, so that
// fields swapped in the address claim would show up in WrittenFramesFollowThePublicLayouts.
std::vector<std::pair<std::string, std::pair<std::string, std::string>>> config(const std::string& serial)
{
    return { { "TalvikSerial", { "int", serial } }, { "SystemVorsk", { "bool", "false" } },
        { "DeviceInstanceLower", { "int", "1" } }, { "DeviceInstanceUpper", { "int", "2" } },
        { "SystemInstance", { "int", "3" } } };
}

// GoogleTest builds a new fixture object for each test, so no test sees another's settings stores.
// As a base class member, root also outlives the hub and bus that GatewayWithServer adds.
class Gateway : public ::testing::Test {
protected:
    test::TempRoot root;
};

// ---- Start-up ------------------------------------------------------------------

TEST_F(Gateway, SerialNumberWithBit15SetEndsTheProgramBeforeAnyThreadRuns)
{
    // 40000 is 0x9C40, which is 32768 + 7232, so bit 15 is set.
    gateway_test::prepare_root(root, config("40000"));
    test::CanHub hub(root);
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    EXPECT_EQ(gateway.wait_exit(), 3);
    EXPECT_NE(
        gateway.output().find("EXCEPTION: 06 occurred at:\n\n"
                              "NMEA2000Transport::NMEA2000Transport(bool, bool, const char*, uint16_t):180"),
        std::string::npos)
        << gateway.output();
    EXPECT_TRUE(hub.log().empty()) << "no claim may go out";
}

TEST_F(Gateway, MissingKeysAreLoggedAndTheDefaultsUsed)
{
    gateway_test::prepare_root(root, { { "SystemInstance", { "int", "0" } } });
    test::CanHub hub(root);
    // The display joins the hub before the gateway starts, so the address claim sent at start-up
    // is already in its messages when the test looks for it below.
    Display display;
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(display.wait_gateway_ready()) << gateway.output();
    EXPECT_NE(gateway.output().find("Server:: Failed getting TalvikSerial"), std::string::npos);
    EXPECT_NE(gateway.output().find("Server:: Failed getting SystemVorsk"), std::string::npos);
    n2k::Message claim = display.wait_for([](const n2k::Message& m) { return m.pgn == 60928; });
    // The low 21 bits of the NAME hold 0x100000 plus the serial number, so exactly 0x100000 means
    // serial 0. The product information shows the same default as seven zeros.
    EXPECT_EQ(n2k::le(claim.data, 0, 4) & 0x1FFFFF, 0x100000u);
    n2k::Message info = display.wait_for([](const n2k::Message& m) { return m.pgn == 126996; });
    EXPECT_EQ(
        std::string(info.data.begin() + 100, info.data.begin() + 132), "DOVAZU0000000                   ");
}

// The empty parameter list makes prepare_root copy the configuration from the source tree, so this
// fails if that file lacks a key the gateway reads.
TEST_F(Gateway, StartsWithTheUnitsOwnConfigurationFile)
{
    gateway_test::prepare_root(root, {});
    test::CanHub hub(root);
    Display display;
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(display.wait_gateway_ready()) << gateway.output();
    EXPECT_EQ(gateway.output().find("Failed getting"), std::string::npos) << gateway.output();
    // A first start creates the client system store with its eight records.
    EXPECT_EQ(test::read_file(root.at("nv_settings/staticData.client.system")).size(), 8u * 12u);
}

TEST_F(Gateway, WithoutCan0OrHubItLogsStaysClosedAndIdles)
{
    gateway_test::prepare_root(root, config("1234"));
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(test::wait_until([&] {
        return gateway.output().find("Error:: NMEA 2000 network not opened (-12)") != std::string::npos;
    })) << gateway.output();
    // The baseline is taken once the error has been logged, which keeps the CPU time of start-up
    // out of the measurement.
    long before = gateway.cpu_ms();
    // A window of real time in which an idle program uses next to no CPU.
    EXPECT_FALSE(test::wait_until([&] { return !gateway.running(); }, 1000)) << "it must keep running";
    long used = gateway.cpu_ms() - before;
    EXPECT_LT(used, 100) << "ms of CPU in one second: the gateway spins";
}

// ---- Through the real server -----------------------------------------------------

class GatewayWithServer : public Gateway {
protected:
    // The configuration has to be in the root before a test starts the gateway. A fatal failure
    // here makes GoogleTest skip the test body, so the tests can use hub and bus without checking
    // them.
    void SetUp() override
    {
        gateway_test::prepare_root(root, config("1234"));
        hub.reset(new test::CanHub(root));
        bus.reset(new test::TovbusDaemon(root));
        ASSERT_TRUE(hub->ok() && bus->ok());
    }
    // Held by pointer because they are created in SetUp, after the root is filled. Members are
    // destroyed in reverse order, so the bus goes before the hub.
    std::unique_ptr<test::CanHub> hub;
    std::unique_ptr<test::TovbusDaemon> bus;
};

TEST_F(GatewayWithServer, DisplayAsksTheServerForItsVersionThroughTheNetwork)
{
    // The server's own configuration and its media-mount daemon (the
    // gateway is started by the test, not by the server).
    test::write_file(root.at("sys_config"), test::read_file(test::source_path("data/config/standard/sys_config")));
    for (const char* name : { "StartHx700Client", "StartKP350Client", "UseWatchDog" })
        test::set_config_switch(root.at("sys_config"), name, false);
    test::MountdSim mountd(root);
    ASSERT_TRUE(mountd.ok()) << mountd.Log();
    Program server(root, "project/server/hx700_server");
    ASSERT_TRUE(bus->wait_for_server()) << server.output();
    Display display;
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(display.wait_gateway_ready()) << gateway.output();

    display.send_packet(VERSION_REQUEST);
    // Searches all messages for the exact answer rather than taking the first, as the server may
    // send other packets too.
    ASSERT_TRUE(display.wait([](const std::vector<n2k::Message>& all) {
        for (const auto& m : all) {
            if (carried_packet(m) == VERSION_ANSWER)
                return true;
        }
        return false;
    })) << gateway.output();
    // The request has 0x00 in its second byte, so a gateway that echoed it back to the network
    // would fail here.
    for (const Bytes& p : display.packets())
        EXPECT_TRUE(p.size() >= 2 && (p[1] & 0x80)) << "only server messages go to the network";
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(display.problems().empty()) << display.problems().front();
}

TEST_F(GatewayWithServer, EachDirectionCarriesOnlyItsOwnMessages)
{
    // This peer takes the server's role on the bus, so the test sees exactly what the gateway
    // passes on and chooses what it gets back.
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    ASSERT_TRUE(server.connected());
    Display display;
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(display.wait_gateway_ready()) << gateway.output();

    // A server message from the network is not a request: it never reaches the bus.
    display.send_packet({ 0x01, 0x80, 0x0A, 0x00, 0xD1, 0x0C });
    // Sent second on purpose: if the first packet the server peer receives is this one, the server
    // message before it was dropped and not merely late.
    display.send_packet({ 0x22, 0x00, 0x01, 0x02 });
    Bytes got;
    ASSERT_TRUE(server.receive(&got));
    EXPECT_EQ(got, (Bytes { 0x22, 0x00, 0x01, 0x02 }));

    // With the three header bytes this makes a 131-byte message: 6 bytes in the first frame and 7
    // in each later one, so 19 frames. Setting 0x80 in the second byte marks it as a server
    // message.
    Bytes largest(128, 0x77);
    largest[0] = 0x05;
    largest[1] = 0x80;
    ASSERT_TRUE(server.send(largest));
    ASSERT_TRUE(display.wait([&](const std::vector<n2k::Message>&) {
        auto p = display.packets();
        return !p.empty() && p.back() == largest;
    })) << gateway.output();
    EXPECT_EQ(display.packets().size(), 1u);
    // The 200 ms window would catch both a late copy of the dropped packet and an echo of the
    // large one.
    EXPECT_FALSE(server.receive(&got, 200)) << "nothing comes back to the server";
}

// Checks the frames the gateway wrote, as the hub logged them, against the
// public layouts of the messages.
TEST_F(GatewayWithServer, WrittenFramesFollowThePublicLayouts)
{
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    Display display;
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(display.wait_gateway_ready()) << gateway.output();
    // The bytes are 126464 (0x01EE00), low byte first. The gateway answers with two messages, a
    // transmit list and a receive list.
    display.send_single(6, 59904, GATEWAY, { 0x00, 0xEE, 0x01 }); // PGN list, addressed
    display.send_fast(3, 126208, GATEWAY,
        { 0x00, 0x14, 0xF0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 1, 0x02, 0x00, 0x00 }); // wrong product
    ASSERT_TRUE(server.send(VERSION_ANSWER));
    ASSERT_TRUE(display.wait([](const std::vector<n2k::Message>& all) {
        int lists = 0, acks = 0, carried = 0;
        for (const auto& m : all) {
            lists += m.pgn == 126464;
            acks += m.pgn == 126208;
            carried += m.pgn == 130816;
        }
        // The counts must match exactly, so a surplus message already present keeps this false
        // until the wait times out.
        return lists == 2 && acks == 1 && carried == 1;
    })) << gateway.output();

    // Eight hex digits are the full extended identifier, followed by at most eight data bytes as
    // hex pairs.
    const std::regex line_format(R"(^\(\d+\.\d{6}\) can0 [0-9A-F]{8}#([0-9A-F]{2}){0,8}$)");
    // A second decoder works from the hub's log, so these checks do not depend on what the
    // display's socket received.
    n2k::Decoder decoder;
    std::vector<n2k::Message> msgs;
    // An identifier is priority << 26, PGN << 8 and the source address, with the destination in
    // bits 8 to 15 for addressed PGNs. For 126464 (0x1EE00) at priority 6 to address 40 that gives
    // 0x18000000 + 0x1EE0000 + 0x2800 + 5 = 0x19EE2805. Each set must hold one value, so a message
    // with a stray priority or destination fails.
    std::map<uint32_t, std::set<canid_t>> ids; // pgn -> identifiers of its frames
    for (const std::string& line : hub->log_lines()) {
        ASSERT_TRUE(std::regex_match(line, line_format)) << line;
        candump::Entry e;
        ASSERT_TRUE(candump::parse_line(line, e));
        // The low byte of the identifier is the source address; this skips the display's own
        // frames.
        if ((e.frame.can_id & 0xFF) != GATEWAY)
            continue;
        // Short last frames must be padded: the 134 bytes of product information leave only 2 for
        // the twentieth frame.
        EXPECT_EQ(e.frame.can_dlc, 8) << line;
        size_t before = msgs.size();
        decoder.feed(e.frame, msgs);
        // Only the frame that completes a message adds its identifier; the mask removes the flag
        // bits above the 29-bit identifier.
        for (size_t i = before; i < msgs.size(); ++i)
            ids[msgs[i].pgn].insert(e.frame.can_id & CAN_EFF_MASK);
    }
    EXPECT_TRUE(decoder.problems.empty()) << decoder.problems.front();

    // Address claim: priority 6, PGN 60928 to all, the NAME.
    EXPECT_EQ(ids[60928], (std::set<canid_t> { 0x18EEFF05 }));
    // Product information: priority 6, PGN 126996 (PDU2), 134 bytes in 20 frames.
    EXPECT_EQ(ids[126996], (std::set<canid_t> { 0x19F01405 }));
    // PGN lists to the display: priority 6, PGN 126464 with destination 40.
    EXPECT_EQ(ids[126464], (std::set<canid_t> { 0x19EE2805 }));
    // Group-function acknowledgement to the display: priority 3, PGN 126208, destination 40.
    EXPECT_EQ(ids[126208], (std::set<canid_t> { 0x0DED2805 }));
    // Carried packet: priority 7, PGN 130816 to all.
    EXPECT_EQ(ids[130816], (std::set<canid_t> { 0x1DFF0005 }));

    for (const auto& m : msgs) {
        const Bytes& d = m.data;
        switch (m.pgn) {
        case 60928: {
            // The 64-bit NAME is read as two little-endian words. The second holds, from bit 0 up,
            // the lower and upper device instance, function, a reserved bit that is not checked,
            // class, system instance, industry group and the arbitrary-address flag.
            uint32_t w1 = n2k::le(d, 0, 4), w2 = n2k::le(d, 4, 4);
            EXPECT_EQ(w1 & 0x1FFFFF, 0x100000u + 1234);
            EXPECT_EQ(w2 & 7, 1u);
            EXPECT_EQ((w2 >> 3) & 0x1F, 2u);
            EXPECT_EQ((w2 >> 8) & 0xFF, 130u);
            EXPECT_EQ((w2 >> 17) & 0x7F, 125u);
            EXPECT_EQ((w2 >> 24) & 0xF, 3u);
            EXPECT_EQ((w2 >> 28) & 7, 4u);
            EXPECT_EQ(w2 >> 31, 1u);
            break;
        }
        case 126996:
            // Fatal, because the checks below read up to byte 133.
            ASSERT_EQ(d.size(), 134u);
            EXPECT_EQ(m.frames, 20);
            EXPECT_EQ(n2k::le(d, 0, 2), 1210u);
            EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 12), "Quorlane");
            EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 43), "10.3281");
            EXPECT_EQ(std::string(d.begin() + 100, d.begin() + 132), "DOVAZU0001234                   ");
            EXPECT_EQ(d[132], 1);
            EXPECT_EQ(d[133], 1);
            break;
        case 126464:
            // One function byte and three bytes per PGN: 19 bytes are six PGNs in the transmit
            // list (0), 16 are five in the receive list (1).
            EXPECT_TRUE(d.size() == 19 || d.size() == 16);
            EXPECT_EQ(d[0], d.size() == 19 ? 0 : 1);
            break;
        case 126208:
            EXPECT_EQ(d, (Bytes { 0x02, 0x14, 0xF0, 0x01, 0x00, 0x01, 0xF3 }));
            break;
        case 130816:
            EXPECT_EQ(Bytes(d.begin() + 3, d.end()), VERSION_ANSWER);
            EXPECT_EQ(d[2], 0xFF);
            EXPECT_EQ((n2k::le(d, 0, 2) >> 11) & 3, 3u) << "reserved bits set";
            EXPECT_EQ(n2k::le(d, 0, 2) >> 13, 4u) << "industry group marine";
            break;
        // A PGN outside the five above fails the test, so a new kind of gateway message needs its
        // own case here.
        default:
            ADD_FAILURE() << "unexpected pgn " << m.pgn;
        }
    }
}

TEST_F(GatewayWithServer, HubThatStopsDrainingDelaysWritesAndTheGatewayRecovers)
{
    test::TovbusPeer server(test::TovbusPeer::Role::server);
    Display display;
    Program gateway(root, "project/client/talvik_interface/talvik_interface");
    ASSERT_TRUE(display.wait_gateway_ready()) << gateway.output();

    ASSERT_EQ(hub->control("pause"), "ok paused");
    std::vector<Bytes> sent;
    // The first bytes 0x10 to 0x13 and the differing fill make each packet distinct, so lost,
    // mixed or reordered ones show in the final comparison.
    for (uint8_t i = 0; i < 4; ++i) {
        Bytes p(40, i);
        p[0] = 0x10 + i;
        p[1] = 0x80;
        sent.push_back(p);
        ASSERT_TRUE(server.send(p));
    }
    // The log line shows that a write is really held up. Resuming without waiting for it could let
    // the test pass with no stall at all.
    ASSERT_TRUE(test::wait_until([&] {
        return gateway.output().find("Server:: Waiting for poll events") != std::string::npos;
    })) << gateway.output();
    EXPECT_TRUE(gateway.running());

    ASSERT_EQ(hub->control("resume"), "ok draining");
    // Sent after the hub drains again, this packet shows that new traffic still gets through and
    // comes behind the delayed ones.
    Bytes after(10, 0x55);
    after[0] = 0x20;
    after[1] = 0x80;
    ASSERT_TRUE(server.send(after));
    sent.push_back(after);
    // Waits for at least the expected number, so that a duplicate is reported by the comparison
    // below and not as a timeout.
    ASSERT_TRUE(display.wait(
        [&](const std::vector<n2k::Message>&) { return display.packets().size() >= sent.size(); }, 10000))
        << gateway.output();
    EXPECT_EQ(display.packets(), sent) << "every packet arrives whole, in order, once the bus drains";
    EXPECT_TRUE(display.problems().empty()) << display.problems().front();
}

} // namespace
