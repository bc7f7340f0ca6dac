#pragma once
// Firmware update from removable media. A request (StartUpdate) wakes the
// thread "UPDATE_CNTRL", which looks for "update/update.xml" on the mounted
// media, runs the updater "/usr/sbin/tupdater" on it (an argument vector,
// never a shell; the path is one argument) and waits for it by pid, reports
// the result as update 15 and, after a successful update, waits (bounded)
// until the clients have been sent the result, takes the settings stores'
// locks for good, clears "/ufs", unmounts it and reboots.
//
// Result codes: the updater's exit status when it exited normally; a signal
// or a failed start is "any other" (success false, previous text kept); 5
// when no update was found.

#include "lib/base/controller.h"

#include <atomic>
#include <mutex>
#include <string>

namespace os {
class task;
class semaphore;
}

class UpdateController : public controller {
public:
    static constexpr int kPathSize = 300; // "/media/" + a 255-byte name + "/update/update.xml"
    static constexpr int kTextSize = 64;
    static constexpr uint32_t kUpdateResult = 15;
    // How long a successful update waits for the result to be sent.
    static constexpr unsigned int kSendWaitMs = 2000;

    UpdateController();
    virtual ~UpdateController();

    virtual void SetResult(int code) = 0;
    virtual bool FindUpdateFile(char* path) = 0;

    // Any thread: one more update cycle.
    void StartUpdate();
    // The result text, and the success flag through the pointer. The protocol
    // server calls it when it handles update 15.
    const char* GetResult(bool* success);

    // What ends the program once the reboot was only recorded (under a host
    // root); by default the fatal exit (status 3). For tests.
    void SetRebootedHandler(void (*handler)(void* context), void* context);
    // Replaces kSendWaitMs; for tests.
    void SetSendWait(unsigned int ms) { _send_wait = ms; }
    int GetState() const { return _state; }

protected:
    static void UpdateThread(void* p);
    void Run();
    // Runs the updater on the description; its result code.
    int RunUpdater(const char* description);
    void AfterSuccess();
    void WaitForResultSent();

    std::atomic<int> _state;
    std::mutex _result_lock;
    char _result_text[kTextSize];
    bool _success;
    std::atomic<unsigned int> _results_set;
    std::atomic<unsigned int> _results_taken;
    os::semaphore* _start;
    os::task* _thread;
    void (*_rebooted)(void* context);
    void* _rebooted_context;
    unsigned int _send_wait;
};

class Hx700UpdateController : public UpdateController {
public:
    void SetResult(int code) override;
    bool FindUpdateFile(char* path) override;
};
