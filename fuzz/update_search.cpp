// The update search over arbitrary entry names under "/media": the input is
// a list of names (separated by newlines; the first byte of each says
// whether it holds an update). The search finds an update exactly when a
// shown folder holds one, its result is that folder's path, and it fits.
#include "project/server/update_controller.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_root;

int remove_one(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// The scratch root goes with the process.
void remove_root()
{
    nftw(g_root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Hx700UpdateController* update = [] {
        char dir[] = "/tmp/hx700-fuzz-update-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        g_root = dir;
        setenv("HX700_ROOT", dir, 1);
        atexit(remove_root);
        return new Hx700UpdateController;
    }();
    std::string media = g_root + "/media";
    nftw(media.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(media.c_str(), 0755);
    std::vector<std::string> with_update;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string item = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (item.size() < 2)
            continue;
        bool has_update = item[0] & 1;
        std::string name = item.substr(1);
        if (name.size() > 255 || name.find('/') != std::string::npos || name.find('\0') != std::string::npos
            || name == "." || name == "..")
            continue;
        std::string folder = media + "/" + name;
        if (mkdir(folder.c_str(), 0755) != 0)
            continue;
        if (has_update) {
            mkdir((folder + "/update").c_str(), 0755);
            int fd = open((folder + "/update/update.xml").c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0)
                close(fd);
            if (name[0] != '.')
                with_update.push_back(name);
        }
    }
    char path[UpdateController::kPathSize];
    memset(path, 'Z', sizeof path);
    bool found = update->FindUpdateFile(path);
    if (found != !with_update.empty())
        abort();
    if (found) {
        if (!memchr(path, '\0', sizeof path))
            abort();
        bool known = false;
        for (const std::string& n : with_update)
            known |= std::string(path) == "/media/" + n + "/update/update.xml";
        if (!known)
            abort();
    }
    return 0;
}
