// The firmware update controller with updater scripts in the test root: the
// result for each exit code, signal and search outcome reaches the clients
// before anything is wiped, the media's names never reach a shell, and a
// successful update wipes only the root's /ufs, holds the four store locks
// and records the unmount and the reboot.

#include "os/host_action.h"
#include "os/os.h"
#include "os/paths.h"
#include "project/server/update_controller.h"
#include "tests/project/server/media_test_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    bool success;
    std::string text;
    bool ufs_intact; // /ufs still held its files when the result was taken
};

// Takes every result as the protocol server does (update 15, GetResult),
// and notes whether /ufs had been touched by then.
class ResultTaker : public controller_update_event_handler {
public:
    ResultTaker(UpdateController* c, const test::TempRoot& root)
        : _c(c)
        , _root(root)
    {
    }
    void handle_controller_update_event(controller_update_event_args* args) override
    {
        if (args->get_code() != UpdateController::kUpdateResult)
            return;
        bool success = false;
        std::string text = _c->GetResult(&success);
        struct stat st;
        bool intact = stat(_root.at("ufs/staticData.server.data").c_str(), &st) == 0;
        std::lock_guard<std::mutex> lock(_m);
        _results.push_back({success, text, intact});
    }
    std::vector<Result> results()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _results;
    }

private:
    UpdateController* _c;
    const test::TempRoot& _root;
    std::mutex _m;
    std::vector<Result> _results;
};

// Whether another process finds `path` locked.
bool LockedElsewhere(const std::string& path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Rebooted {
    int count = 0;
    std::vector<bool> locks_held;
    static void Handler(void* context)
    {
        Rebooted* r = static_cast<Rebooted*>(context);
        for (const char* lock : {"tmp/staticlock.client.lock", "tmp/staticlock.server.lock",
                 "tmp/staticData.client.lock", "tmp/staticData.server.lock"})
            r->locks_held.push_back(LockedElsewhere(std::string(os::root()) + "/" + lock));
        ++r->count;
    }
};

class UpdateTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        static controller shared(nullptr); // the update queue and its thread
        os::start();
    }
    void SetUp() override
    {
        root.mkdir("ufs");
        root.mkdir("tmp");
        root.mkdir("media");
        root.mkdir("usr/sbin");
        test::write_file(root.at("ufs/staticData.server.data"), "settings");
        root.mkdir("ufs/sub");
        test::write_file(root.at("ufs/sub/more"), "x");
        // Controllers live for the process, as on the unit.
        static std::vector<Hx700UpdateController*>* keep = new std::vector<Hx700UpdateController*>;
        update = new Hx700UpdateController;
        keep->push_back(update);
        taker = new ResultTaker(update, root);
        update->on_update_event += taker;
        update->SetRebootedHandler(Rebooted::Handler, &rebooted);
    }
    // A new root and controller for the next case of a table.
    void Fresh()
    {
        root.~TempRoot();
        new (&root) test::TempRoot;
        rebooted = Rebooted();
        SetUp();
    }
    // An updater that logs its arguments (count first) and ends as told.
    void Updater(const std::string& end)
    {
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + root.at("updater.log") + "'\n" + end + "\n";
        test::write_file(root.at("usr/sbin/tupdater"), script);
        chmod(root.at("usr/sbin/tupdater").c_str(), 0755);
    }
    void Medium(const std::string& name, bool with_update = true)
    {
        root.mkdir("media/" + name + "/update");
        if (with_update)
            test::write_file(root.at("media/" + name + "/update/update.xml"), "<update/>");
    }
    // Requests `cycles` updates and waits for their results; all results so far.
    std::vector<Result> Run(size_t cycles = 1)
    {
        size_t wanted = taker->results().size() + cycles;
        for (size_t i = 0; i < cycles; ++i)
            update->StartUpdate();
        EXPECT_TRUE(test::wait_until([&] { return taker->results().size() >= wanted && update->GetState() == 0; }));
        return taker->results();
    }
    // The first folder under <root>/media that holds an update, in directory order.
    std::string FirstInDirectoryOrder()
    {
        DIR* d = opendir(root.at("media").c_str());
        std::string first;
        while (dirent* e = readdir(d)) {
            struct stat st;
            if (e->d_name[0] != '.' && stat(root.at(std::string("media/") + e->d_name + "/update/update.xml").c_str(), &st) == 0) {
                first = e->d_name;
                break;
            }
        }
        closedir(d);
        return first;
    }

    test::TempRoot root;
    Hx700UpdateController* update = nullptr;
    ResultTaker* taker = nullptr;
    Rebooted rebooted;
};

TEST_F(UpdateTest, ExitCodesSignalsAndSearches)
{
    struct Case {
        const char* what;
        std::function<void(UpdateTest*)> setup;
        std::string end;
        bool success;
        std::string text;
        bool ran;
    } cases[] = {
        {"1", [](UpdateTest* t) { t->Medium("sda1"); }, "exit 1", false, "FAILURE: XML ERROR", true},
        {"2", [](UpdateTest* t) { t->Medium("sda1"); }, "exit 2", false, "FAILURE: FLASH ERROR", true},
        {"3", [](UpdateTest* t) { t->Medium("sda1"); }, "exit 3", false, "FAILURE: PROXY ERROR", true},
        {"4", [](UpdateTest* t) { t->Medium("sda1"); }, "exit 4", false, "FAILURE: MTD ERROR", true},
        {"5", [](UpdateTest* t) { t->Medium("sda1"); }, "exit 5", false, "Update Not Found", true},
        {"7 keeps the (empty) text", [](UpdateTest* t) { t->Medium("sda1"); }, "exit 7", false, "", true},
        {"a killed updater is no success", [](UpdateTest* t) { t->Medium("sda1"); }, "kill -9 $$", false, "", true},
        {"an updater that cannot start", [](UpdateTest* t) { t->Medium("sda1"); unlink(t->root.at("usr/sbin/tupdater").c_str()); },
            "", false, "", false},
        {"no medium", [](UpdateTest*) {}, "exit 0", false, "Update Not Found", false},
        {"hidden folders and plain files are skipped",
            [](UpdateTest* t) {
                t->Medium(".hidden");
                test::write_file(t->root.at("media/plain"), "x");
                // A link to a folder with an update is no medium.
                t->Medium("../elsewhere");
                symlink(t->root.at("elsewhere").c_str(), t->root.at("media/link").c_str());
                t->Medium("sdb1", false);
            },
            "exit 0", false, "Update Not Found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Updater(c.end);
        c.setup(this);
        std::vector<Result> r = Run();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].success, c.success);
        EXPECT_EQ(r[0].text, c.text);
        EXPECT_TRUE(r[0].ufs_intact);
        EXPECT_EQ(test::read_file(root.at("updater.log")).empty(), !c.ran);
        EXPECT_EQ(rebooted.count, 0);
        EXPECT_EQ(test::read_file(os::host_action_log_path()), "");
    }
}

TEST_F(UpdateTest, PreviousTextIsKeptForOtherCodes)
{
    Medium("sda1");
    Updater("exit 2");
    Run();
    Updater("kill -TERM $$");
    // Two requests in a row: two cycles, each keeping the text.
    std::vector<Result> r = Run(2);
    ASSERT_EQ(r.size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(r[i].text, "FAILURE: FLASH ERROR");
        EXPECT_FALSE(r[i].success);
    }
    EXPECT_EQ(test::Lines(root.at("updater.log")).size(), 6u);
}

TEST_F(UpdateTest, NamesOfMediaAreOneArgument)
{
    const std::string names[] = {"x; touch PWNED $(id)", std::string(255, 'n')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        unlink(root.at("updater.log").c_str());
        Medium(name);
        Updater("exit 1");
        size_t before = taker->results().size();
        update->StartUpdate();
        ASSERT_TRUE(test::wait_until([&] { return taker->results().size() == before + 1 && update->GetState() == 0; }));
        EXPECT_EQ(test::read_file(root.at("updater.log")),
            "1\n" + root.at("media/" + name + "/update/update.xml") + "\n");
        struct stat st;
        EXPECT_NE(stat(root.at("PWNED").c_str(), &st), 0);
        EXPECT_NE(stat("PWNED", &st), 0);
        test::run_in_child([&] { system(("rm -rf '" + root.at("media") + "'/*").c_str()); });
    }
}

TEST_F(UpdateTest, FirstMediumInDirectoryOrderWins)
{
    for (const char* name : {"sdb1", "sda1", "sdc1"})
        Medium(name);
    Updater("exit 3");
    Run();
    EXPECT_EQ(test::read_file(root.at("updater.log")),
        "1\n" + root.at("media/" + FirstInDirectoryOrder() + "/update/update.xml") + "\n");
}

TEST_F(UpdateTest, SuccessIsSentThenUfsWipedLockedAndRebooted)
{
    Medium("sda1");
    Updater("exit 0");
    std::vector<Result> r = Run();
    ASSERT_TRUE(test::wait_until([&] { return rebooted.count == 1; }));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].success);
    EXPECT_EQ(r[0].text, "UPDATE SUCCESSFUL");
    EXPECT_TRUE(r[0].ufs_intact); // sent before the wipe
    DIR* d = opendir(root.at("ufs").c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
        entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(rebooted.locks_held, std::vector<bool>(4, true));
    EXPECT_EQ(test::read_file(os::host_action_log_path()), "wipe /ufs\nunmount /ufs\nreboot\n");
}

// Under a root the recorded reboot ends the program through its fatal exit.
TEST(UpdateExit, RecordedRebootEndsTheProgram)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
#endif
    test::TempRoot root;
    root.mkdir("ufs");
    root.mkdir("media/sda1/update");
    root.mkdir("usr/sbin");
    test::write_file(root.at("media/sda1/update/update.xml"), "");
    test::write_file(root.at("usr/sbin/tupdater"), "#!/bin/sh\nexit 0\n");
    chmod(root.at("usr/sbin/tupdater").c_str(), 0755);
    test::ChildResult r = test::run_in_child([&root] {
        static controller shared(nullptr);
        os::start();
        // Forked from a process whose update thread already ran, the child
        // has none: nobody takes the result, and the bounded wait ends.
        Hx700UpdateController* update = new Hx700UpdateController;
        update->SetSendWait(50);
        update->StartUpdate();
        for (;;)
            pause();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find("update result not taken by the server in 50 ms"), std::string::npos) << r.output;
    EXPECT_EQ(test::read_file(root.at("var/run/host_actions.log")), "wipe /ufs\nunmount /ufs\nreboot\n");
}

} // namespace
