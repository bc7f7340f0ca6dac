// hx700-settings: inspect a unit's settings store files.
//
//   hx700-settings dump FILE   one line per used record: id, length, the value
//                              as hex and as the integer (and boolean) it holds
//
// Exit status 0 when the store loads the file with every record readable, 1
// when it would refuse the file (no regular file, no whole record, more
// records than any store) or some records are unreadable, 2 for bad arguments.
#include "drivers/linux_hx700/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr, "usage: hx700-settings dump FILE\n");
    return 2;
}

// Reads up to limit bytes of fd.
bool read_some(int fd, size_t limit, std::vector<uint8_t>* out)
{
    out->resize(limit);
    size_t got = 0;
    while (got < limit) {
        ssize_t n = read(fd, out->data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || strcmp(argv[1], "dump") != 0)
        return usage();
    const char* path = argv[2];
    // Not blocking: a FIFO at the path must not hang the tool (nor the store).
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(stderr, "hx700-settings: %s: %s\n", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "hx700-settings: %s: not a regular file; the store refuses it\n", path);
        close(fd);
        return 1;
    }
    const uint64_t count = settings_file::record_count(static_cast<uint64_t>(st.st_size));
    if (count > settings_file::kMaxRecords) {
        fprintf(stderr, "hx700-settings: %s: %llu bytes, %llu records: more than any store holds (%u); the store refuses it\n",
            path, static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(count),
            settings_file::kMaxRecords);
        close(fd);
        return 1;
    }
    std::vector<uint8_t> image;
    const bool ok = read_some(fd, settings_file::kMaxFileBytes, &image);
    const int saved = errno;
    close(fd);
    if (!ok) {
        fprintf(stderr, "hx700-settings: %s: %s\n", path, strerror(saved));
        return 1;
    }
    bool sound = false;
    std::string text = settings_file::dump_image(image.data(), image.size(), &sound);
    fputs(text.c_str(), stdout);
    return sound ? 0 : 1;
}
