// sirius_sim's own logic: the lineup file and the module's answers to the
// unit's requests (the link itself is tested through the driver).
#include "sim/sirius_sim/sirius_sim.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

using sim::SiriusSim;
using Bytes = SiriusSim::Bytes;

TEST(SiriusSimLineup, Table)
{
    const struct {
        const char* name;
        const char* text;
        bool ok;
        const char* error;
    } cases[] = {
        { "a channel", "channel 4 12 1 - S|Name|T|A|C\n", true, "" },
        { "comments and blank lines", "# c\n\n  channel 4 12 1 L S|N|||  # locked\n", true, "" },
        { "no channels", "category 1 P|Pop\n", false, "no channels" },
        { "channel number past 255", "channel 256 1 1 - S|N|||\n", false, "line 1: bad number" },
        { "five texts needed", "channel 4 12 1 - S|N\n", false, "line 1: channel NUMBER" },
        { "category past the mask", "channel 4 12 64 - S|N|||\n", false, "line 1: channel NUMBER" },
        { "a category without its number", "channel 4 12 1 - S|N|||\ncategory P|Pop\n", false, "line 2: bad number" },
        { "unknown entry", "channel 4 12 1 - S|N|||\nstation 1 x\n", false, "line 2: unknown entry station" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New containers for each case, so entries parsed from one text cannot show up in the
        // next.
        std::vector<SiriusSim::Channel> channels;
        std::map<uint8_t, SiriusSim::Category> categories;
        std::string error;
        EXPECT_EQ(SiriusSim::parse_lineup(c.text, &channels, &categories, &error), c.ok);
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << error;
    }
    std::vector<SiriusSim::Channel> channels;
    std::map<uint8_t, SiriusSim::Category> categories;
    std::string error;
    // The doubled backslash puts the four characters \xE9 into the lineup text, and the parser has
    // to turn them into one byte. The first text of an entry is the short name and the second the
    // long one, which is what name holds.
    ASSERT_TRUE(SiriusSim::parse_lineup("category 5 Caf\\xE9|Caf\\xE9 Classics\nchannel 30 40 5 LU C|Caf\\xE9 1|t|a|c\n",
        &channels, &categories, &error));
    EXPECT_EQ(categories[5].name, "Caf\xE9 Classics");
    EXPECT_EQ(channels[0].name, "Caf\xE9 1");
    // The 4 comes from the L flag; the U beside it clears subscribed. The two flags are
    // independent, so one channel can have both.
    EXPECT_EQ(channels[0].attribute, 4);
    EXPECT_FALSE(channels[0].subscribed);
}

// The module as the lineup below makes it, without a pty.
class Module : public ::testing::Test {
protected:
    Module()
        : sim(SiriusSim::Options())
    {
    }
    // Gives each test the same start: channel 1 is open, 8 is locked and 9 is not subscribed.
    // Categories 0 and 9 are the ones in use, which the mask and list answers below depend on.
    void SetUp() override
    {
        std::string error;
        std::vector<SiriusSim::Channel> channels;
        std::map<uint8_t, SiriusSim::Category> categories;
        ASSERT_TRUE(SiriusSim::parse_lineup("category 0 Pre|Preview\ncategory 9 Rock|Classic Rock\n"
                                            "channel 1 1 0 - P|Preview|||\n"
                                            "channel 8 20 9 L R|Rock Eight|Riff|Band|\n"
                                            "channel 9 21 9 U R9|Rock Nine|||\n",
            &channels, &categories, &error));
        sim.set_lineup(channels, categories);
    }
    SiriusSim sim;
};

TEST_F(Module, Answers)
{
    // All rows go to one module in order, so a selection that succeeds stays in force for the
    // later rows. In the selections, the byte after the channel number says whether the code is
    // given.
    const struct {
        const char* name;
        Bytes request;
        // An answer repeats the request's first two bytes with 0x20 added to the first, then has
        // two status bytes. In the mask, the last byte holds categories 0 to 7 and the one before
        // it 8 to 15, so categories 0 and 9 give 0x02, 0x01.
        Bytes answer_head; // the first bytes of the answer
        // For the category row: 4 bytes of head, the category number, 1 + 12 for the long name, 1
        // + 4 for the short one, then a count of 2 and two channels, 26 in all.
        size_t length; // 0: any
    } cases[] = {
        { "power mode", { 0x00, 0x08, 0x03 }, { 0x20, 0x08, 0, 0 }, 4 },
        { "an unknown channel", { 0x00, 0x0A, 50, 0, 0, 10 }, { 0x20, 0x0A, 0x04, 0x00 }, 4 },
        { "a locked channel without the code", { 0x00, 0x0A, 8, 0, 0, 10 }, { 0x20, 0x0A, 0x04, 0x03 }, 4 },
        { "a channel not subscribed", { 0x00, 0x0A, 9, 0, 0, 10 }, { 0x20, 0x0A, 0x04, 0x01 }, 4 },
        { "a locked channel with the code", { 0x00, 0x0A, 8, 1, 0, 10 }, { 0x20, 0x0A, 0, 0, 8, 20, 9, 0x02 }, 0 },
        { "attributes", { 0x40, 0x06, 8 }, { 0x60, 0x06, 0, 0, 8, 4 }, 6 },
        { "service", { 0x40, 0x0C, 21 }, { 0x60, 0x0C, 0, 0, 21, 9 }, 6 },
        { "list from 2, at most 5", { 0x40, 0x0B, 2, 0, 5, 0 }, { 0x60, 0x0B, 0, 0, 2, 8, 9 }, 7 },
        { "the mask, reversed", { 0x40, 0x3C }, { 0x60, 0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01 }, 12 },
        { "browse down from the first wraps", { 0x40, 0x08, 1, 0xFF, 0, 0 }, { 0x60, 0x08, 0, 0, 9 }, 0 },
        { "a category's channels", { 0x40, 0x0F, 9, 0 },
            { 0x60, 0x0F, 0, 0, 9, 12, 'C', 'l', 'a', 's', 's', 'i', 'c', ' ', 'R', 'o', 'c', 'k', 4, 'R', 'o', 'c', 'k', 2, 8, 9 },
            26 },
        { "a request it does not know", { 0x40, 0x49 }, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes a = sim.answer(c.request);
        // Must hold before the next line, which copies that many bytes from the start of the
        // answer.
        ASSERT_GE(a.size(), c.answer_head.size());
        EXPECT_EQ(Bytes(a.begin(), a.begin() + static_cast<long>(c.answer_head.size())), c.answer_head);
        if (c.length) {
            EXPECT_EQ(a.size(), c.length);
        }
    }
    // Channel 8 was selected with the code halfway through the table; the browse and list requests
    // after it must not have changed the selection.
    EXPECT_EQ(sim.tuned()->number, 8);
    EXPECT_EQ(sim.command("channel"), "ok 8 20 Rock Eight");
    // Unlocking every channel lets the selection through without the code.
    sim.answer({ 0x00, 0x06, 1, 0, 4, 0 });
    EXPECT_EQ(sim.answer({ 0x00, 0x0A, 1, 0, 0, 10 })[3], 0);
    // The same request was refused with status 3 in the table; byte 3 is the second status byte.
    EXPECT_EQ(sim.answer({ 0x00, 0x0A, 8, 0, 0, 10 })[3], 0);
}

TEST_F(Module, FaultSwitches)
{
    EXPECT_EQ(sim.command("fault status 402"), "ok status=402");
    // The switch reads its number as hexadecimal: 402 is 0x0402, and its low byte 0x02 lands in
    // byte 3. Channel 1 is neither locked nor unsubscribed, so the status can only come from the
    // fault.
    EXPECT_EQ(sim.answer({ 0x00, 0x0A, 1, 0, 0, 10 })[3], 0x02);
    EXPECT_EQ(sim.command("fault status 0"), "ok status=0");
    EXPECT_EQ(sim.command("fault bogus 1"), "error unknown fault bogus");
    // A known fault with a bad value gets its expected form back, unlike an unknown name, which is
    // repeated in the error.
    EXPECT_EQ(sim.command("fault late x"), "error late N");
    EXPECT_EQ(sim.command("label x y"), "error label TYPE TEXT");
    EXPECT_EQ(sim.command("nonsense"), "error unknown command nonsense");
}

} // namespace
