#pragma once
// A unit's root for tests that run the server program: the model files and
// the configuration models of an edition from data/, the folders the
// programs expect, a plain file as the watchdog device, and switches of the
// server's configuration set as the test needs them.
//
//   test::TempRoot root;
//   test::lay_out_unit(root, "standard", { { "StartKP350Client", false } });

#include "tests/support/test_util.h"

#include <map>
#include <string>

namespace test {

// edition: "standard" or "sxa". Every switch of switches is written into
// <root>/sys_config; StartHx700Client, StartKP350Client and KelvaneServer
// (and StartSxaClient outside the sxa edition, where it selects the edition)
// are off unless switches say otherwise, so that no program is started that
// the test did not place under usr/sbin.
void lay_out_unit(const TempRoot& root, const std::string& edition = "standard",
    const std::map<std::string, bool>& switches = {});

// Sets the boolean parameter name of a configuration model file.
void set_config_switch(const std::string& config_file, const std::string& name, bool on);

// Sets the integer parameter name (its "intprop value") of a configuration model file.
void set_config_int(const std::string& config_file, const std::string& name, int value);

// An executable shell script at <root>/usr/sbin/name.
void write_program(const TempRoot& root, const std::string& name, const std::string& script);

} // namespace test
