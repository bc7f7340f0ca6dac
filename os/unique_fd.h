#pragma once
// An owned file descriptor: closed when the owner goes, so no early return
// leaks one. -1 means none.

#include <unistd.h>

namespace os {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd)
        : _fd(fd)
    {
    }
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept
        : _fd(other.release())
    {
    }
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        int fd = _fd;
        _fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes fd. Returns close()'s
    // result for the old one (0 when there was none), so a caller can see a
    // failed close of a written file.
    int reset(int fd = -1)
    {
        int result = 0;
        if (_fd >= 0)
            result = ::close(_fd);
        _fd = fd;
        return result;
    }

private:
    int _fd = -1;
};

} // namespace os
