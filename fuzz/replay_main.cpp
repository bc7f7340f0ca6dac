// Replays every file of the given folders (or the given files) through the
// fuzz target once. Used where libFuzzer is not available, so the seed corpus
// is exercised by every build.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int replayPath(const std::string& path)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return replayFile(path);
    int count = 0;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return 0;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        count += replayPath(path + "/" + name);
    }
    if (errno != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    closedir(dir);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i)
        count += replayPath(argv[i]);
    std::printf("replayed %d inputs\n", count);
    // A corpus that yields no input is a broken replay, not a passed one.
    return count > 0 ? 0 : 1;
}
