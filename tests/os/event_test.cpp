// Event sources, the suspend event, exit functions and the configuration trampolines.

#include "os/event.h"
#include "os/os.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class named_event_args : public event_args {
public:
    std::vector<std::string> calls;
};

class named_handler : public event_handler_base {
public:
    // Handed to event_source as a member pointer, so the source calls this method on each
    // registered handler.
    virtual void handle_named(named_event_args* args) = 0;
    virtual ~named_handler() = default;
};

// Implements two interfaces, so it sits in two lists at once.
class recorder : public named_handler, public suspend_event_handler {
public:
    explicit recorder(const char* name)
        : _name(name)
    {
    }
    void handle_named(named_event_args* args) override
    {
        bool lock_held_by_me = _gMtx->try_lock();
        if (lock_held_by_me)
            _gMtx->unlock();
        // The recorded text rests on this probe from a second thread, since a thread that already
        // holds the lock could take it again. The join comes before the result is read, so the two
        // threads never touch it at once.
        bool other_can_take = true;
        std::thread([&] {
            other_can_take = _gMtx->try_lock();
            if (other_can_take)
                _gMtx->unlock();
        }).join();
        args->calls.push_back(std::string(_name) + (other_can_take ? " unlocked" : " locked"));
    }
    void handle_suspend_event(suspend_event_args* args) override
    {
        suspends.push_back(args->is_suspending() ? "suspend" : "resume");
    }
    std::vector<std::string> suspends;

private:
    const char* _name;
};

std::vector<int> g_exit_calls;
// The context must point to an int that is still alive when the exit functions run, not just when
// they are registered.
void record_exit(void* context)
{
    g_exit_calls.push_back(*static_cast<int*>(context));
}

bool g_set_called = false;
bool fake_set(const char* name, void*)
{
    g_set_called = true;
    return std::string(name) == "known";
}
// Writes an int through the untyped pointer, so callers must pass the address of an int. For other
// names the value stays untouched.
bool fake_get(const char* name, void* value)
{
    if (std::string(name) != "known")
        return false;
    *static_cast<int*>(value) = 42;
    return true;
}

} // namespace

TEST(EventSource, CallsHandlersInRegistrationOrderUnderTheGlobalLock)
{
    event_source<named_handler, named_event_args> source(&named_handler::handle_named);
    recorder a("a"), b("b"), c("c");
    source += &a;
    source += &b;
    source += &c;
    named_event_args args;
    source(&args);
    EXPECT_EQ((std::vector<std::string> { "a locked", "b locked", "c locked" }), args.calls);
}

TEST(EventSource, SuspendInvokesSuspendThenResume)
{
    recorder r("r");
    os::on_suspend_event += &r;
    // Both calls have been made by the time this returns: the first with is_suspending() true, the
    // second with it false.
    os::suspend();
    EXPECT_EQ((std::vector<std::string> { "suspend", "resume" }), r.suspends);
}

TEST(ExitFunctions, RunInRegistrationOrderOnceAndTheListStartsAgain)
{
    CallExitFunctions(); // nothing registered: nothing happens
    int one = 1, two = 2, three = 3;
    os::AtExitFunction(record_exit, &one);
    os::AtExitFunction(record_exit, &two);
    CallExitFunctions();
    // Adds nothing, because the run before emptied the list. If entries stayed, the three runs
    // would record 1, 2, 1, 2, 1, 2, 3 instead of 1, 2, 3.
    CallExitFunctions();
    os::AtExitFunction(record_exit, &three);
    CallExitFunctions();
    EXPECT_EQ((std::vector<int> { 1, 2, 3 }), g_exit_calls);
}

TEST(ConfigTrampolines, BeforeAndAfterRegistration)
{
    int value = 0;
    {
        test::StderrCapture err;
        EXPECT_FALSE(os::GetConfigParam("NumZones", &value));
        EXPECT_FALSE(os::SetConfigParam("NumZones", &value));
        // Both calls fail without callbacks, yet together they leave exactly one line on stderr.
        EXPECT_EQ("Error:: Config get not set NumZones\n", err.text());
    }
    os::RegisterConfigGetSet(fake_set, fake_get);
    EXPECT_TRUE(os::GetConfigParam("known", &value));
    EXPECT_EQ(42, value);
    EXPECT_FALSE(os::GetConfigParam("unknown", &value));
    EXPECT_TRUE(os::SetConfigParam("known", &value));
    EXPECT_TRUE(g_set_called);
    // Takes the fakes out again, so that later tests in this process do not reach them.
    os::RegisterConfigGetSet(nullptr, nullptr);
}
