// The server's satellite radio over the real controller and driver, against
// sirius_sim in the root: the source brings the module up, labels and
// browsing reach the bus, and the unit without a module keeps serving.

#include "os/os.h"
#include "project/server/app_controller.h"
#include "project/server/sirius_controller.h"
#include "tests/drivers/linux_hx700/sirius_sim_process.h"
#include "tests/project/server/server_world.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace server_test {
namespace {

using Lines = std::vector<std::string>;

constexpr uint8_t kSiriusSource = 6;

// The lines with prefix (queued satellite updates may come in between).
Lines Only(const Lines& lines, const std::string& prefix)
{
    Lines out;
    for (const std::string& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    }
    return out;
}

// Collects the bus lines with prefix until one starts with last (or the
// time is up).
bool Collect(World& w, Lines* seen, const std::string& prefix, const std::string& last, unsigned ms = 5000)
{
    return test::wait_until(
        [&] {
            for (const std::string& l : w.Take()) {
                if (l.compare(0, prefix.size(), prefix) == 0)
                    seen->push_back(l);
            }
            return std::any_of(seen->begin(), seen->end(),
                [&](const std::string& l) { return l.compare(0, last.size(), last) == 0; });
        },
        ms);
}

TEST(ServerSirius, TheSourceBringsTheModuleUpAndReportsIt)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok() && unit.StartPowerManager());
    test::SiriusSimProcess module(unit.root);
    ASSERT_TRUE(module.ok());
    unit.InChild([&] {
        // Left to the child's end: with the threads released (the
        // controller's need them) the server's own must not see it go.
        World& w = *new World;
        os::start();
        ASSERT_NE(w.app->GetSiriusController(), nullptr);
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { kSiriusSource }));
        Lines status;
        // The status is read as each update goes out: the channel may be
        // tuned by the time "ready" is reported.
        ASSERT_TRUE(Collect(w, &status, "8040", "8040 6 14 ")) << ::testing::PrintToString(status) << module.trace();
        EXPECT_TRUE(Collect(w, &status, "8040", "8040 6 14 1 0")) << ::testing::PrintToString(status);
        // Starting (3), powered (5), ready (6), in this order.
        auto at = [&](const std::string& p) {
            return std::find_if(status.begin(), status.end(), [&](const std::string& l) { return l.compare(0, p.size(), p) == 0; })
                - status.begin();
        };
        EXPECT_LT(at("8040 3 14 "), at("8040 5 14 "));
        EXPECT_LT(at("8040 5 14 "), at("8040 6 14 "));
        EXPECT_LT(at("8040 6 14 "), static_cast<long>(status.size()));

        // Ready, the unit tunes the service last listened to (0, the preview).
        EXPECT_TRUE(test::wait_until([&] { return module.control("channel") == "ok 1 0 Satellite Preview"; }));
        EXPECT_TRUE(test::wait_until([&] {
            return w.Request(Request(tov::CLIENT_GET_SIRIUS_CHANNEL, { 3 }))
                == Lines { "8041 3 \"Satellite Preview\"" };
        }));

        // A label of the module: the title on the bus.
        ASSERT_EQ(module.control("label 1 Hello \\xC9t\\xE9"), "ok label 1");
        Lines texts;
        EXPECT_TRUE(Collect(w, &texts, "8042", "8042 0 \"Hello \xC9t\xE9\"")) << ::testing::PrintToString(texts);

        // Browsing up: the browsed channel and its texts.
        Lines browse;
        w.Request(Request(tov::CLIENT_SET_SIRIUS, { 1 }));
        EXPECT_TRUE(Collect(w, &browse, "804", "8041 0 \"Hits One\"")) << ::testing::PrintToString(browse);
        EXPECT_NE(std::find(browse.begin(), browse.end(), "8040 6 14 4 1"), browse.end())
            << ::testing::PrintToString(browse);

        // Category browsing: steps reported with status 8, 5 ends it and
        // tunes the channel browsed last.
        Lines steps;
        w.Request(Request(tov::CLIENT_SET_SIRIUS, { 3 }));
        EXPECT_TRUE(Collect(w, &steps, "8040", "8040 8 14 6 1")) << ::testing::PrintToString(steps);
        w.Request(Request(tov::CLIENT_SET_SIRIUS, { 5 }));
        EXPECT_TRUE(test::wait_until([&] { return module.control("channel").compare(0, 5, "ok 1 ") != 0; }));

        // Command 7 repeats the status.
        EXPECT_TRUE(test::wait_until([&] {
            const Lines l = w.Request(Request(tov::CLIENT_SET_SIRIUS, { 7 }));
            return l.size() == 1 && l[0].compare(0, 9, "8040 6 1 ") == 0 && l[0] != "8040 6 1 1 0";
        }));

        // Leaving the source switches the module off and nothing reopens it.
        w.Request(Request(tov::CLIENT_SET_SOURCE, { 1 }));
        EXPECT_EQ(w.app->GetSiriusController()->GetPowerState(), SiriusController::POWER_OFF);
        EXPECT_TRUE(test::wait_until([&] { return module.control("counters").find("open=0") != std::string::npos; }));
    });
}

TEST(ServerSirius, ParentalCodeAndLockedChannels)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok() && unit.StartPowerManager());
    test::SiriusSimProcess module(unit.root);
    ASSERT_TRUE(module.ok());
    unit.InChild([&] {
        World& w = *new World; // see above
        os::start();
        SiriusController* sirius = w.app->GetSiriusController();
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { kSiriusSource }));
        ASSERT_TRUE(test::wait_until([&] { return module.control("channel") == "ok 1 0 Satellite Preview"; }));
        ASSERT_TRUE(test::wait_until([&] { return sirius->GetState() == SiriusController::SIRIUS_STATE_IDLE; }));
        w.Take();

        // The parental menu asks for the code; once until the client answers.
        EXPECT_EQ(Only(w.Update(41), "8048"), Lines { "8048 1 0" });
        EXPECT_EQ(Only(w.Update(41), "8048"), Lines {});
        // A new code (4), then the lock on (16) and off (18).
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_SET_SIRIUS_PARENTAL, { 4, 1234 })), "8048"), Lines {});
        EXPECT_EQ(Only(w.Update(41), "8048"), Lines { "8048 1 1234" });
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_SET_SIRIUS_PARENTAL, { 16, 0 })), "8048"), Lines { "8048 2 0" });
        EXPECT_TRUE(sirius->GetParentalLock());
        w.Request(Request(tov::CLIENT_SET_SIRIUS_PARENTAL, { 0, 0 }));
        EXPECT_EQ(Only(w.Update(41), "8048"), Lines { "8048 2 0" });
        EXPECT_EQ(Only(w.Request(Request(tov::CLIENT_SET_SIRIUS_PARENTAL, { 18, 0 })), "8048"), Lines { "8048 2 0" });
        EXPECT_FALSE(sirius->GetParentalLock());

        // A locked channel asks for the code (kind 8); 20 stays, 24 tunes it.
        for (uint8_t answer : { 20, 24 }) {
            SCOPED_TRACE(answer);
            ASSERT_TRUE(test::wait_until([&] { return sirius->SelectChannel(30, 10); }));
            Lines asked;
            EXPECT_TRUE(Collect(w, &asked, "8048", "8048 8 1234")) << ::testing::PrintToString(asked);
            EXPECT_EQ(sirius->GetWaitingChannel(), 30);
            ASSERT_TRUE(test::wait_until([&] { return sirius->GetState() == SiriusController::SIRIUS_STATE_IDLE; }));
            w.Request(Request(tov::CLIENT_SET_SIRIUS_PARENTAL, { answer, 0 }));
            const std::string expected = answer == 24 ? "ok 30 40 Raw Comedy" : "ok 1 0 Satellite Preview";
            EXPECT_TRUE(test::wait_until([&] { return module.control("channel") == expected; }))
                << module.control("channel");
        }
    });
}

TEST(ServerSirius, WithoutTheModuleTheServerKeepsServing)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok() && unit.StartPowerManager());
    unit.InChild([&] {
        // Left to the child's end: with the threads released (the
        // controller's need them) the server's own must not see it go.
        World& w = *new World;
        os::start();
        w.Request(Request(tov::CLIENT_SET_POWER_STATE, { 1 }));
        w.Request(Request(tov::CLIENT_SET_SOURCE, { kSiriusSource }));
        // Nothing at the port: the link stays down, requests still answered.
        EXPECT_FALSE(w.Request(Request(tov::CLIENT_GET_SIRIUS_CHANNEL, { 3 })).empty());
        EXPECT_EQ(w.Request(Request(tov::CLIENT_SET_SOURCE, { 1 })).empty(), false);
    });
}

// Every satellite update code and what it sends, for a module that is off.
TEST(ServerSirius, UpdateCodes)
{
    ServerRoot unit;
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        const Lines texts = { "8041 0 \"\"", "8042 0 \"\"", "8043 0 \"\"", "8044 0 \"\"", "8045 0 \"\"" };
        Lines browse = { "8040 1 14 0 1" };
        browse.insert(browse.end(), texts.begin(), texts.end());
        const struct {
            uint32_t code;
            Lines sent;
        } cases[] = {
            { 34, { "8040 1 14 0 0" } },
            { 35, { "8040 1 14 0 0" } },
            { 36, texts },
            { 37, texts },
            { 38, texts },
            { 39, texts },
            { 40, { "8047 0" } },
            { 41, { "8048 1 0" } },
            { 41, {} }, // until the client answers
            { 42, { "8048 4 0" } },
            { 43, { "8048 8 0" } },
            { 44, { "8040 1 14 0 0" } },
            { 45, { "8046 0" } },
            { 46, { "8040 1 1 0 0" } },
            { 47, browse },
        };
        for (const auto& c : cases)
            EXPECT_EQ(w.Update(c.code), c.sent) << "code " << c.code;
    });
}

} // namespace
} // namespace server_test
