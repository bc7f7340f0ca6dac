// The simulated audio processor: the chip's register logic in-process, and
// the socket exchange that the driver's i2c_dev speaks, with failures
// injected per bus.

#include "drivers/linux_hx700/i2c_dev.h"
#include "sim/i2c_sim/i2c_bus.h"
#include "tests/sim/i2c_sim_fixture.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(I2cSimBus, StoresWritesFromTheSubaddressAsTheChipDoes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> write;
        // The check below expects -1 for each register not listed, so a stray write is found as
        // well.
        std::vector<std::pair<int, int>> registers; // index, value; others never written
    };
    // The low five bits of the first byte choose the register and bit 5 turns on auto-increment:
    // 0x2D is 0x20 + 13, so three values land in 13, 14 and 15. 0x0D lacks bit 5, so both values
    // go to 13 and the last one stays. 0x33 starts at 19, and its third value would need register
    // 21, one past the last.
    const Case cases[] = {
        { "auto-increment", bytes({ 0x2D, 0x9B, 0x9C, 0x9D }), { { 13, 0x9B }, { 14, 0x9C }, { 15, 0x9D } } },
        { "no auto-increment: one register", bytes({ 0x0D, 0x01, 0x02 }), { { 13, 0x02 } } },
        { "bits 6 and 7 of the subaddress ignored", bytes({ 0xE4, 0x21 }), { { 4, 0x21 } } },
        { "past the last register dropped", bytes({ 0x33, 0x11, 0x22, 0x33 }),
            { { 19, 0x11 }, { 20, 0x22 } } },
        { "subaddress without register", bytes({ 0x3F, 0x11 }), {} },
        { "subaddress alone", bytes({ 0x20 }), {} },
    };
    for (const Case& c : cases) {
        i2c_sim_bus bus("i2c-0");
        // The result counts the whole transfer, subaddress and dropped values included.
        EXPECT_EQ(bus.write(0x44, c.write.data(), c.write.size()), static_cast<int>(c.write.size()))
            << c.what;
        for (int i = 0; i < i2c_sim_bus::kRegisterCount; ++i) {
            int expected = -1;
            for (auto& r : c.registers)
                if (r.first == i)
                    expected = r.second;
            EXPECT_EQ(bus.reg(i), expected) << c.what << " register " << i;
        }
    }
}

TEST(I2cSimBus, RecordsEveryWriteAndItsFailures)
{
    i2c_sim_bus bus("i2c-1");
    std::vector<uint8_t> w = bytes({ 0x24, 0x21 });
    EXPECT_EQ(bus.command("fail-writes 2"), "ok");
    EXPECT_EQ(bus.write(0x44, w.data(), w.size()), -EIO);
    EXPECT_EQ(bus.write(0x44, w.data(), w.size()), -EIO);
    EXPECT_EQ(bus.reg(4), -1) << "a failed write stores nothing";
    EXPECT_EQ(bus.write(0x44, w.data(), w.size()), 2);
    // Both injected failures are spent by now, so this error comes from the address alone.
    EXPECT_EQ(bus.write(0x45, w.data(), w.size()), -ENXIO) << "nobody at another address";
    EXPECT_EQ(bus.reg(4), 0x21);
    std::string json = bus.json();
    // The text is compared whole, and in decimal: 0x44 is 68, 0x45 is 69 and 0x21 is 33. A change
    // of layout has to be made in parse_i2c_state too, which matches the same punctuation.
    EXPECT_EQ(json,
        "{\"registers\": [null, null, null, null, 33, null, null, null, null, null, null, null, null, null, "
        "null, null, null, null, null, null, null], \"writes\": [{\"addr\": 68, \"data\": \"2421\", \"ok\": "
        "false}, {\"addr\": 68, \"data\": \"2421\", \"ok\": false}, {\"addr\": 68, \"data\": \"2421\", "
        "\"ok\": "
        "true}, {\"addr\": 69, \"data\": \"2421\", \"ok\": false}]}");
    test::I2cBusState parsed;
    // The bus writes only its own object; the name is put around it here because the parser looks
    // for that key.
    ASSERT_TRUE(test::parse_i2c_state("{\"i2c-1\": " + json + "}", "i2c-1", &parsed));
    EXPECT_EQ(parsed.writes.size(), 4u);
    EXPECT_EQ(parsed.registers[4], 33);
}

TEST(I2cSimBus, ControlCommands)
{
    i2c_sim_bus bus("i2c-0");
    unsigned address = 0;
    struct Case {
        const char* line;
        const char* answer;
    };
    // The rows run in order on one bus and their effects stay: the first two cause the errors of
    // open and set_address below, and the three write failures remain pending until "clear".
    const Case cases[] = {
        { "fail-open", "ok" },
        { "fail-address", "ok" },
        { "fail-writes 3", "ok" },
        { "fail-writes", "error unknown command: fail-writes" },
        { "fail-writes x", "error unknown command: fail-writes x" },
        { "fail-open now", "error unknown command: fail-open now" },
        { "", "error unknown command: " },
        { "bogus\n\x01", "error unknown command: bogus??" }, // the answer stays one line
        { "writes", "ok 0" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(bus.command(c.line), c.answer) << c.line;
    EXPECT_EQ(bus.open(), -ENODEV);
    EXPECT_EQ(bus.set_address(0x44, &address), -EBUSY);
    EXPECT_EQ(bus.command("clear"), "ok");
    EXPECT_EQ(bus.open(), 0);
    // The highest 7-bit address is 0x7F, so 0x80 is the first one refused.
    EXPECT_EQ(bus.set_address(0x80, &address), -EINVAL) << "beyond 7 bits";
    EXPECT_EQ(bus.set_address(0x44, &address), 0);
    EXPECT_EQ(address, 0x44u);
    // 0x20 is register 0 with auto-increment: 0x1F goes to register 0 and 0xFF to register 1. The
    // answer shows "--" for the other 19.
    std::vector<uint8_t> w = bytes({ 0x20, 0x1F, 0xFF });
    EXPECT_EQ(bus.write(0x44, w.data(), w.size()), 3) << "clear also ends pending write failures";
    EXPECT_EQ(bus.command("registers"), "ok 1F FF -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --");
    EXPECT_EQ(bus.command("writes"), "ok 1");
    // Unlike "clear", which ended the failures, this empties the registers and the list of writes.
    EXPECT_EQ(bus.command("reset"), "ok");
    EXPECT_EQ(bus.command("writes"), "ok 0");
    EXPECT_EQ(bus.reg(0), -1);
}

// The exchange over the sockets, as the driver's bus object sees it.
TEST(I2cSimSocket, OpenAddressAndWriteAnswerLikeTheDevice)
{
    test::TempRoot root;
    test::I2cSim chips(root);
    ASSERT_TRUE(chips.ok());

    i2c_dev dev;
    ASSERT_TRUE(dev.open(root.at("dev/i2c-1")));
    const uint8_t early[] = { 0x24, 0x21 };
    EXPECT_EQ(dev.write(early, sizeof early), -1) << "no slave selected: nobody answers";
    EXPECT_EQ(errno, ENXIO);
    ASSERT_TRUE(dev.set_slave(0x44));
    EXPECT_EQ(dev.write(early, sizeof early), 2);

    EXPECT_EQ(chips.control(1, "fail-writes 1"), "ok");
    EXPECT_EQ(dev.write(early, sizeof early), -1);
    EXPECT_EQ(errno, EIO);
    // One byte more than the limit; only the first byte is set, the rest are zero.
    uint8_t big[I2C_SIM_MAX_WRITE + 1] = { 0x20 };
    EXPECT_EQ(dev.write(big, sizeof big), -1) << "longer than the stand-in takes";

    test::I2cBusState s = chips.state(1);
    // Four writes were tried before this and one succeeded, yet there are three records: the
    // oversized one leaves none.
    ASSERT_EQ(s.writes.size(), 3u);
    // The write made before set_slave is recorded under address 0.
    EXPECT_EQ(s.writes[0].addr, 0u);
    EXPECT_FALSE(s.writes[0].ok);
    EXPECT_EQ(s.writes[1].addr, 0x44u);
    EXPECT_TRUE(s.writes[1].ok);
    EXPECT_FALSE(s.writes[2].ok);
    EXPECT_EQ(s.registers[4], 0x21);
    EXPECT_TRUE(chips.writes(0).empty()) << "the other bus saw nothing";

    EXPECT_EQ(chips.control(0, "fail-open"), "ok");
    i2c_dev refused;
    EXPECT_FALSE(refused.open(root.at("dev/i2c-0")));
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(refused.is_open());
    // Ends the refusal of open, so that the next failure can come only from selecting the address.
    // The same i2c_dev is used again, which works because a failed open leaves it closed.
    EXPECT_EQ(chips.control(0, "clear"), "ok");
    EXPECT_EQ(chips.control(0, "fail-address"), "ok");
    ASSERT_TRUE(refused.open(root.at("dev/i2c-0")));
    EXPECT_FALSE(refused.set_slave(0x44));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(chips.control(0, "bogus"), "error unknown command: bogus");
}

TEST(I2cSimSocket, FailuresSetAtStartAndNothingAtThePath)
{
    test::TempRoot root;
    {
        // The setup runs before the sockets exist, so even the first open of bus 1 meets the
        // failure.
        test::I2cSim chips(root, [](i2c_sim& sim) { sim.bus(1).set_fail_open(true); });
        ASSERT_TRUE(chips.ok());
        i2c_dev dev;
        EXPECT_TRUE(dev.open(root.at("dev/i2c-0")));
        EXPECT_FALSE(dev.open(root.at("dev/i2c-1")));
    }
    // The scope above has ended and the chips with it, so there is no socket left to find.
    i2c_dev gone;
    EXPECT_FALSE(gone.open(root.at("dev/i2c-0"))) << "sockets removed when the chips end";
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
