#pragma once
// The wired-remote client as one test program sees it: one root view for the
// whole program (as on the unit), over a scripted serial port that echoes
// like the remotes and a fake bus that records the client's requests. The
// environment builds it once; include this header in one file per program.

#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "project/client/remote/app_remote_view.h"
#include "project/client/remote/kp350_client.h"
#include "project/client/remote/locale_manager.h"
#include "project/client/remote/remote_comm_engine.h"
#include "project/client/remote/remote_frame.h"
#include "tests/project/client/remote/fake_serial.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_util.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kRequest = { 0xFF, 0x00, 0x40, 0x02, 0x04, 0xBB };

inline Bytes key_frame(uint8_t remote, uint8_t key)
{
    Bytes payload = { remote_frame::CODE_KEY, remote, key };
    uint8_t out[16];
    size_t n
        = remote_frame::build(remote_frame::kTypeRemote, payload.data(), payload.size(), out, sizeof out);
    return Bytes(out, out + n);
}

inline void no_sleep(unsigned int) { }

// Timers stand still: the tests call the root's timer handler themselves.
inline uint32_t frozen_clock()
{
    return 1000;
}

// The remotes on the line: echo every frame unless told otherwise; a writer
// can be held inside its write.
struct Remotes {
    test::FakeSerial port;
    std::atomic<bool> echo { true };
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    int held = 0;

    Remotes()
    {
        port.on_write([this](const Bytes& frame) {
            std::unique_lock<std::mutex> lock(m);
            ++held;
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            --held;
            lock.unlock();
            if (echo)
                port.push(frame);
        });
    }
    // Message codes of the frames written so far, from index on.
    std::vector<uint8_t> codes(size_t from = 0)
    {
        std::vector<uint8_t> c;
        auto w = port.writes();
        for (size_t i = from; i < w.size(); ++i)
            c.push_back(w[i][remote_frame::kCodeOffset]);
        return c;
    }
    size_t count() { return port.writes().size(); }
    // The lines of the last text frame, "" when none.
    std::string last_text()
    {
        auto w = port.writes();
        for (auto it = w.rbegin(); it != w.rend(); ++it) {
            if ((*it)[remote_frame::kCodeOffset] != remote_frame::CODE_TEXT)
                continue;
            remote_frame::TextLines l {};
            if (!remote_frame::parse_text(it->data() + 4, it->size() - 5, &l))
                return "bad";
            return std::string(reinterpret_cast<const char*>(l.top), l.top_length) + "|"
                + std::string(reinterpret_cast<const char*>(l.bottom), l.bottom_length);
        }
        return "";
    }
};

struct World {
    test::TempRoot root;
    Remotes remotes;
    remote_comm_engine* engine = nullptr;
    test::FakeTransport bus { 512 };
    KP350Client* client = nullptr;
    app_remote_view* app = nullptr;
    XMLModel* languages = nullptr;
    std::string cwd;
};

World* g_world = nullptr;

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        os::start();
        g_world = new World;
        World& w = *g_world;
        char buf[4096];
        w.cwd = getcwd(buf, sizeof buf) ? buf : ".";
        w.root.mkdir("usr/hx700xmls");
        for (const char* f :
            { "base_remote_model.xml", "FmPresetsModel.xml", "AmPresetsModel.xml", "languages.xml" })
            test::write_file(w.root.at(std::string("usr/hx700xmls/") + f),
                test::read_file(test::source_path(std::string("data/usr/hx700xmls/") + f)));
        ASSERT_EQ(chdir(w.root.path().c_str()), 0);
        w.languages = new XMLModel(
            "usr//hx700xmls//languages.xml", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        w.languages->LoadElements();
        singleton<locale_manager>::instance()->set_model(w.languages);
        remote_view::set_wake_sleep(no_sleep);
        singleton<timed_callback_manager>::instance()->set_clock(frozen_clock);
        app_remote_view::set_virgin_wait_ms(0);
        w.engine = new remote_comm_engine(&w.remotes.port, true);
        w.engine->set_timeout(150);
        w.client = new KP350Client(&w.bus);
        w.app = new app_remote_view(w.client, w.engine);
        w.client->SetViews(w.app);
        w.client->Start();
    }
    void TearDown() override
    {
        // The views live to the end of the program, as on the unit.
        g_world->bus.close();
        if (chdir(g_world->cwd.c_str()) != 0)
            return;
    }
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace
