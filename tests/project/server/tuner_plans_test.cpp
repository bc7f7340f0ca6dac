// Marine channel plans against the public channel rule, the channel texts,
// and the alignment words (these run on the target under emulation too, so
// host and unit are held to the same bits).

#include "project/server/marine_channels.h"
#include "project/server/tuner_alignment.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

TEST(TunerAlignmentWords, MatchTheFactoryFigures)
{
    struct Case {
        uint32_t measurement;
        uint32_t fm, am, magnitude;
    };
    const Case cases[] = {
        { 0, 7419106, 37050, 0 },
        { 1000, 7419104, 37050, 1000 },
        { 0x7FFFFF, 7400196, 37144, 0x7FFFFF },
        { 0xFFFFF000, 7419115, 37049, 0x1000 },
        // Bits above the sign are not part of the value.
        { 0xFF000000, 7419106, 37050, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measurement);
        TunerAlignment a = tuner_alignment(c.measurement);
        EXPECT_EQ(a.fm, c.fm);
        EXPECT_EQ(a.am, c.am);
        EXPECT_EQ(a.magnitude, c.magnitude);
    }
}

// Channels 1-28 and 60-88: the ship station's frequency or the coast
// station's, 4.6 MHz above it; 90-96 the seven weather frequencies.
uint32_t ship_khz(int channel)
{
    return channel <= 28 ? 156000 + 50 * channel : 156025 + 50 * (channel - 60);
}

TEST(MarinePlans, FollowTheChannelRuleAndLackOnlyTheirMissingChannels)
{
    const std::set<uint32_t> weather = { 162550, 162400, 162475, 162425, 162450, 162500, 162525 };
    struct Case {
        marine::Plan plan;
        std::set<int> missing;
    };
    const Case cases[] = {
        { marine::PlanUSA, { 2, 4, 60, 62 } },
        { marine::PlanCanada, { 63 } },
        { marine::PlanInternational, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        std::set<uint32_t> wx;
        for (int ch = 0; ch <= 120; ++ch) {
            uint32_t f = marine::khz(c.plan, ch);
            if (ch == 0 || (ch >= 29 && ch <= 59) || ch > 98) {
                EXPECT_EQ(f, 0u) << ch;
                continue;
            }
            if (c.missing.count(ch)) {
                EXPECT_EQ(f, 0u) << ch;
                continue;
            }
            if (ch <= 88)
                EXPECT_TRUE(f == ship_khz(ch) || f == ship_khz(ch) + 4600) << ch << ": " << f;
            else if (ch >= 90 && ch <= 96)
                wx.insert(f);
            EXPECT_NE(f, 0u) << ch;
        }
        EXPECT_EQ(wx, weather);
    }
    EXPECT_EQ(marine::plan_of(7), marine::PlanCanada);
    EXPECT_EQ(marine::index_of(60), 29);
    EXPECT_EQ(marine::index_of(98), 67);
}

TEST(MarinePlans, EntryTexts)
{
    EXPECT_EQ(marine::channel_text(16, true), "Channel 16");
    EXPECT_EQ(marine::channel_text(88, true), "Channel 88");
    EXPECT_EQ(marine::channel_text(92, true), "WX Channel 03");
    EXPECT_EQ(marine::channel_text(16, false), "     --     ");
    EXPECT_LE(marine::channel_text(2000000000, true).size(), 15u);
}

} // namespace
