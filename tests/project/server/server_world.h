#pragma once
// The whole server in the test process, over a fake bus: the application
// model on a laid-out root, the application controller with every
// controller it builds, and Hx700Server. Built inside a child process (each
// test its own: the controllers, the configuration and the models are one
// per program), on a fake clock, without os::start(): requests, updates and
// timers run on the test's thread, one after the other.
//
//   ServerRoot unit("standard");        // the root and the audio processors
//   unit.InChild([&] { World w; EXPECT_EQ(w.Request(...), ...); });

#include "lib/transport/tov_messages.h"
#include "project/server/hx700_server.h"
#include "tests/project/server/server_unit.h"
#include "tests/support/fake_transport.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AppController;
class AppModel;
class GlobalConfigs;

namespace server_test {

class TestServer : public Hx700Server {
public:
    using Hx700Server::Hx700Server;
    using TovServer::Dispatch;
};

// The fake clock of the timers (ms); starts at 1000.
void AdvanceClock(uint32_t ms);
// Runs every timer due by now.
void RunTimers();

class World {
public:
    // The working directory is the root; args as main's ("clearnvdata");
    // kelvane: the link to a sharing unit, none by default.
    explicit World(bool clear = false, Transport* kelvane = nullptr);
    ~World();

    // One request as the bus receive thread hands it over; returns the
    // server messages it caused, described (see Describe).
    std::vector<std::string> Request(const Bytes& packet);
    // One update code as a controller raises it; the messages it caused.
    std::vector<std::string> Update(uint32_t code);
    // The messages sent since the last call.
    std::vector<std::string> Take();

    test::FakeTransport bus;
    AppModel* model;
    AppController* app;
    TestServer* server;
};

class ServerRoot {
public:
    // Lays out a root of the edition with these switches and parameters
    // and starts the audio processors' stand-in (see ok()).
    explicit ServerRoot(const std::string& edition = "standard", std::map<std::string, bool> switches = {},
        const std::map<std::string, int>& ints = {});
    // Also the power manager's stand-in, so that the unit can be on.
    bool StartPowerManager();
    bool ok() const { return _ok; }
    // Runs body in a child process whose working directory is the root; the
    // test fails when anything in the child failed.
    void InChild(const std::function<void()>& body);
    std::string I2cState() const;

    test::TempRoot root;
    std::unique_ptr<test::Program> i2c;
    std::unique_ptr<test::Program> pman;

private:
    bool _ok = false;
};

} // namespace server_test
