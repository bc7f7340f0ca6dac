// The sharing setting 200023 over the real controllers and a fake link to
// the sharing unit: sharing is reported on only while the relay mode runs,
// a failed start stores and answers 0, and a retry after a failure starts
// again.

#include "lib/menu/base_model.h"
#include "lib/menu/element.h"
#include "project/server/app_model.h"
#include "tests/project/server/server_world.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace server_test {
namespace {

using Lines = std::vector<std::string>;

Bytes SetSharing(uint32_t value)
{
    return SettingRequest(tov::CLIENT_SET_SETTING, 200023, tov::SETTING_TYPE_U32, U32(value));
}

int StoredSharing(AppModel* model)
{
    Base_Model* settings = model->GetSettingsModel();
    Element* e = settings->GetChildWithName(settings->GetRootElement(), "Kelvane");
    int stored = -1;
    if (e) {
        e->GetIntProperty("Kelvane", &stored);
        e->Release();
    }
    return stored;
}

void StoreSharing(AppModel* model, int value)
{
    Base_Model* settings = model->GetSettingsModel();
    Element* e = settings->GetChildWithName(settings->GetRootElement(), "Kelvane");
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(settings->SetIntProperty(e, "Kelvane", value));
    e->Release();
}

struct Step {
    const char* name;
    bool peer_up; // whether the sharing unit answers discovery
    int preset; // stored value written before the request, -1: none
    uint32_t value;
    const char* answer; // first message, nullptr: nothing at all
    int stored;
    bool mode;
    const char* log; // nullptr: none expected
};

TEST(KelvaneSetting, AnswerStoreAndModeFollowWhetherTheRelayRuns)
{
    const Step steps[] = {
        { "NoPeer", false, -1, 1, "804b 200023 1:00000000", 0, false,
            "Error:: Kelvane not enabled: no sharing unit answered" },
        { "RetryFindsThePeer", true, -1, 1, "804b 200023 1:01000000", 1, true, "> Kelvane Enabled" },
        { "SameAgain", true, -1, 1, nullptr, 1, true, nullptr },
        { "Off", true, -1, 0, "804b 200023 1:00000000", 0, false, "> Kelvane Disabled" },
        { "OffAgain", true, -1, 0, nullptr, 0, false, nullptr },
        // Stored 1 while the mode is off: the request enters the mode.
        { "StoredButNotLive", true, 1, 1, "804b 200023 1:01000000", 1, true, "> Kelvane Enabled" },
        { "AnyOtherValueLeaves", true, -1, 2, "804b 200023 1:02000000", 2, false, "> Kelvane Disabled" },
    };
    ServerRoot unit("standard");
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        test::FakeTransport peer(1500, false);
        World w(false, &peer);
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            peer.set_synch_result(s.peer_up);
            if (s.preset >= 0)
                StoreSharing(w.model, s.preset);
            test::StderrCapture log;
            Lines sent = w.Request(SetSharing(s.value));
            if (s.answer) {
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(sent[0], s.answer);
            } else {
                EXPECT_EQ(sent, Lines());
            }
            EXPECT_EQ(StoredSharing(w.model), s.stored);
            EXPECT_EQ(w.server->IsKelvaneMode(), s.mode);
            if (s.log) {
                EXPECT_TRUE(log.contains(s.log)) << log.text();
            }
        }
    });
}

TEST(KelvaneSetting, WithoutASharingLinkSharingNeverComesOn)
{
    ServerRoot unit("standard");
    ASSERT_TRUE(unit.ok());
    unit.InChild([&] {
        World w;
        for (int attempt = 0; attempt < 2; ++attempt) {
            test::StderrCapture log;
            EXPECT_EQ(w.Request(SetSharing(1)), Lines({ "804b 200023 1:00000000" }));
            EXPECT_TRUE(log.contains("Error:: Kelvane not enabled: no multi-unit transport")) << log.text();
        }
        EXPECT_EQ(StoredSharing(w.model), 0);
        EXPECT_FALSE(w.server->IsKelvaneMode());
    });
}

} // namespace
} // namespace server_test
