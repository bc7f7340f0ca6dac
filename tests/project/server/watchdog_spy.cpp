// Preloaded into the server program by the start-up tests: records every
// write to and fsync of a descriptor open on ".../dev/watchdog", with the
// monotonic time in ms, one line each, in the file named by
// HX700_WATCHDOG_SPY ("write <ms> <bytes> <first byte>", "fsync <ms>").

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

bool is_watchdog(int fd)
{
    char link[64];
    char target[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const char suffix[] = "/dev/watchdog";
    size_t len = static_cast<size_t>(n);
    return len >= sizeof suffix - 1 && strcmp(target + len - (sizeof suffix - 1), suffix) == 0;
}

unsigned long long now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000
        + static_cast<unsigned long long>(ts.tv_nsec) / 1000000;
}

void record(const char* line)
{
    const char* path = getenv("HX700_WATCHDOG_SPY");
    if (!path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    typedef ssize_t (*write_fn)(int, const void*, size_t);
    static write_fn real_write = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    real_write(fd, line, strlen(line));
    close(fd);
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    typedef ssize_t (*write_fn)(int, const void*, size_t);
    static write_fn real_write = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    if (is_watchdog(fd)) {
        char line[96];
        snprintf(line, sizeof line, "write %llu %zu %d\n", now_ms(), size,
            size ? static_cast<const unsigned char*>(data)[0] : -1);
        record(line);
    }
    return real_write(fd, data, size);
}

extern "C" int fsync(int fd)
{
    typedef int (*fsync_fn)(int);
    static fsync_fn real_fsync = reinterpret_cast<fsync_fn>(dlsym(RTLD_NEXT, "fsync"));
    if (is_watchdog(fd)) {
        char line[64];
        snprintf(line, sizeof line, "fsync %llu\n", now_ms());
        record(line);
    }
    return real_fsync(fd);
}
