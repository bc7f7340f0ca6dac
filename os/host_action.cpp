/*
 * Carries out power, network, folder and mount actions on the host, or stands in for them under a
 * root. Each action first appends a line through record, which does nothing on the unit, and then
 * either returns early under a root or works on a path mapped by fixed_path. Suspend and wipe run
 * the same code in both cases, since the mapping alone redirects them.
 */
#include "os/host_action.h"

#include "os/log.h"
#include "os/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace os {

namespace {

const char kActionLog[] = "/var/run/host_actions.log";

// mkdir -p of the folders above `path` (the last component is a file).
void make_parents(const std::string& path)
{
    // The search starts at 1 to skip the leading slash: "/a/b/c" creates "/a", then "/a/b". A
    // folder that already exists is no error.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return;
    }
}

// Writes `text` to `path` in one write, creating or truncating the file.
bool write_file(const std::string& path, const char* text, bool append)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // The first open may have failed because a folder is missing, so create the parents and
        // try once more.
        make_parents(path);
        fd = open(path.c_str(), flags, 0644);
    }
    if (fd < 0)
        return false;
    size_t length = strlen(text);
    // A short write counts as failure, and so does an error that only close reports.
    bool ok = write(fd, text, length) == static_cast<ssize_t>(length);
    if (close(fd) != 0)
        ok = false;
    return ok;
}

void record(const char* action, const char* argument)
{
    if (!under_root())
        return;
    std::string line = action;
    if (argument) {
        line += ' ';
        line += argument;
    }
    line += '\n';
    write_file(host_action_log_path(), line.c_str(), true);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path) == 0 ? 0 : -1;
}

} // namespace

std::string host_action_log_path()
{
    return under_root() ? fixed_path(kActionLog) : std::string();
}

bool host_suspend_to_memory()
{
    record("suspend", nullptr);
    std::string state = fixed_path("/sys/power/state");
    bool ok = write_file(state, "mem", false);
    if (!ok)
        log("Error:: Cannot write %s: %s", state.c_str(), strerror(errno));
    return ok;
}

bool host_start_dhcp_client()
{
    record("dhcpcd", nullptr);
    if (under_root())
        return true;
    // A fixed command line with nothing from outside in it.
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char command[] = "dhcpcd &";
    char* argv[] = {sh, dash_c, command, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status;
    // The shell exits once dhcpcd is in the background, so this wait is short. Success means that
    // the shell ran, not that the client obtained an address. A signal restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool host_wipe_folder(const char* unit_path)
{
    if (!unit_path || unit_path[0] != '/')
        return false;
    record("wipe", unit_path);
    std::string folder = fixed_path(unit_path);
    DIR* dir = opendir(folder.c_str());
    // A folder that does not exist has nothing to wipe and counts as success.
    if (!dir)
        return errno == ENOENT;
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        std::string path = folder + "/" + entry->d_name;
        // Depth first, without following links out of the folder.
        if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            ok = false;
    }
    closedir(dir);
    return ok;
}

bool host_unmount(const char* unit_path)
{
    if (!unit_path || unit_path[0] != '/')
        return false;
    record("unmount", unit_path);
    if (under_root())
        return true;
    return umount(unit_path) == 0;
}

bool host_reboot()
{
    record("reboot", nullptr);
    if (under_root())
        return true;
    // The reboot call does not flush file data itself, so unsaved writes must go to disk first.
    sync();
    return reboot(RB_AUTOBOOT) == 0;
}

} // namespace os
