#pragma once
// The wired remote end to end: a laid-out unit root in which hx700_server
// starts hx700_remote_client, with the client settings already stored (as the
// unit's main client leaves them) and helpers for remote_sim's control socket
// and tovctl.

#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/menu/xml_model.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"
#include "tests/support/unit_root.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace remote_test {

class RemoteUnitFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::lay_out_unit(root, "standard", { { "UseWatchDog", false }, { "StartKP350Client", true } });
        ASSERT_EQ(symlink(test::build_path("project/client/remote/hx700_remote_client").c_str(),
                      root.at("usr/sbin/hx700_remote_client").c_str()),
            0);
        // The client settings as the unit's main client leaves them (none
        // runs here), so that the remote client does not wait for them.
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(chdir(root.path().c_str()), 0);
        {
            Hx700StorageDriver store(false);
            store.LockForLoading();
            XMLModel fm(
                "usr//hx700xmls//FmPresetsModel.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &store);
            XMLModel am(
                "usr//hx700xmls//AmPresetsModel.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &store);
            fm.LoadElements();
            am.LoadElements();
            store.SetNotVirgin();
        }
        ASSERT_EQ(chdir(cwd), 0);
    }
    std::string ctl(const std::string& line, unsigned int timeout_ms = 3000)
    {
        return test::control_line(root.at("dev/ttyAMA0.ctl"), line, timeout_ms);
    }
    bool shows(const std::string& pattern, unsigned int ms = 5000)
    {
        return ctl("wait " + pattern + " " + std::to_string(ms), ms + 1000).rfind("ok", 0) == 0;
    }
    int tovctl(std::vector<std::string> args)
    {
        test::Program p(root, "tools/tovctl", args);
        int status = p.wait_exit(5000);
        if (status != 0)
            ADD_FAILURE() << "tovctl: " << status << " " << p.output();
        return status;
    }

    test::TempRoot root;
};

} // namespace remote_test
