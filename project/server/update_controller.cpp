#include "project/server/update_controller.h"

#include "os/except.h"
#include "os/host_action.h"
#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kUpdater[] = "/usr/sbin/tupdater";
const char kMedia[] = "/media";
const char kUserFs[] = "/ufs";
// The settings stores' lock files: "/nv_settings" (staticlock) and "/ufs"
// (staticData), client first.
const char* const kStoreLocks[] = {"/tmp/staticlock.client.lock", "/tmp/staticlock.server.lock",
    "/tmp/staticData.client.lock", "/tmp/staticData.server.lock"};

const char* const kResultTexts[] = {"UPDATE SUCCESSFUL", "FAILURE: XML ERROR", "FAILURE: FLASH ERROR",
    "FAILURE: PROXY ERROR", "FAILURE: MTD ERROR", "Update Not Found"};

void fatal_exit(void*)
{
    os::ThrowException();
}

} // namespace

UpdateController::UpdateController()
    : _state(0)
    , _result_text {}
    , _success(false)
    , _results_set(0)
    , _results_taken(0)
    , _start(new os::semaphore(0))
    , _thread(nullptr)
    , _rebooted(fatal_exit)
    , _rebooted_context(nullptr)
    , _send_wait(kSendWaitMs)
{
    _thread = new os::task(UpdateThread, this, 15, 2048, "UPDATE_CNTRL");
}

// The controller lives for the process; its thread is parked on the
// semaphore, which therefore stays.
UpdateController::~UpdateController() = default;

void UpdateController::StartUpdate()
{
    _start->post();
}

const char* UpdateController::GetResult(bool* success)
{
    std::lock_guard<std::mutex> lock(_result_lock);
    if (success)
        *success = _success;
    _results_taken = _results_set.load();
    return _result_text;
}

void UpdateController::SetRebootedHandler(void (*handler)(void* context), void* context)
{
    _rebooted = handler;
    _rebooted_context = context;
}

void UpdateController::UpdateThread(void* p)
{
    static_cast<UpdateController*>(p)->Run();
}

void UpdateController::Run()
{
    for (;;) {
        _state = 0;
        _start->wait(0);
        _state = 1;
        char path[kPathSize];
        int code = 5;
        if (FindUpdateFile(path))
            code = RunUpdater(path);
        _state = 2;
        SetResult(code);
        if (code == 0)
            AfterSuccess();
    }
}

int UpdateController::RunUpdater(const char* description)
{
    std::string program = os::fixed_path(kUpdater);
    std::string file = os::fixed_path(description);
    char* argv[] = {&program[0], &file[0], nullptr};
    sigset_t none;
    sigemptyset(&none);
    // Outside the child table: its status is ours to read.
    pid_t pid = fork();
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv);
        _exit(127);
    }
    if (pid < 0) {
        os::log("Error:: could not start %s", program.c_str());
        return -1;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) {
        os::log("Error:: lost the updater (pid %d)", static_cast<int>(pid));
        return -1;
    }
    // Only a normal exit gives a code: a signal is a failure, never success.
    if (!WIFEXITED(status)) {
        os::log("Error:: updater ended by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return -1;
    }
    return WEXITSTATUS(status);
}

// The clients must see the result before "/ufs" goes: the protocol server
// takes the result (GetResult) and sends it while it holds the global lock,
// so once it has taken it and the lock is free again, it has been sent.
void UpdateController::WaitForResultSent()
{
    unsigned int wanted = _results_set;
    unsigned int start = os::ticks();
    while (_results_taken != wanted) {
        if (os::ticks() - start >= _send_wait) {
            os::log("Server:: update result not taken by the server in %u ms", _send_wait);
            return;
        }
        os::sleep(5);
    }
    os::global_lock_guard sent;
}

void UpdateController::AfterSuccess()
{
    WaitForResultSent();
    // From here on no settings write can run; the locks are never given
    // back. Nothing below takes the global lock, so a server thread blocked
    // on a store lock cannot hold this thread up.
    for (const char* lock : kStoreLocks) {
        int fd = open(os::fixed_path(lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            os::log("Error:: could not lock %s", lock);
    }
    os::host_wipe_folder(kUserFs);
    os::host_unmount(kUserFs);
    os::sleep(200);
    if (os::host_reboot() && os::under_root() && _rebooted)
        _rebooted(_rebooted_context);
}

void Hx700UpdateController::SetResult(int code)
{
    {
        std::lock_guard<std::mutex> lock(_result_lock);
        _success = false;
        if (code >= 0 && code <= 5) {
            snprintf(_result_text, sizeof _result_text, "%s", kResultTexts[code]);
            _success = code == 0;
        }
        ++_results_set;
    }
    QueueUpdate(kUpdateResult);
}

bool Hx700UpdateController::FindUpdateFile(char* path)
{
    std::string media = os::fixed_path(kMedia);
    DIR* dir = opendir(media.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char candidate[kPathSize];
        int n = snprintf(candidate, sizeof candidate, "%s/%s/update/update.xml", kMedia, e->d_name);
        if (n < 0 || n >= static_cast<int>(sizeof candidate))
            continue;
        // Mount points are folders; a link is none (nor followed).
        struct stat st;
        std::string folder = media + "/" + e->d_name;
        if (e->d_type != DT_DIR && (e->d_type != DT_UNKNOWN || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            continue;
        if (stat(os::fixed_path(candidate).c_str(), &st) != 0)
            continue;
        memcpy(path, candidate, static_cast<size_t>(n) + 1);
        os::log("Server:: found update.xml at: %s", candidate);
        found = true;
        break;
    }
    closedir(dir);
    return found;
}
