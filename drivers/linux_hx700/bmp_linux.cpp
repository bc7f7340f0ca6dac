/*
 * Loads a 16-bit bitmap from a path or from memory into one packed pixel buffer. Both loaders
 * close the old image first, let TakeHeader check the header and size the buffer, then fill it and
 * set _loaded last. The getters test that flag, so after a failed load they report zero or null,
 * not the previous image.
 */
#include "drivers/linux_hx700/bmp_linux.h"

#include "lib/base/byte_order.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Reads exactly n bytes at offset; false on a short read or an error.
bool read_at(int fd, uint8_t* out, size_t n, off_t offset)
{
    // pread may return less than asked, so the loop resumes at out + done and the matching file
    // offset; a return of 0 is end of file and fails.
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

} // namespace

BmpLinux::BmpLinux()
    : _loaded(false)
    , _width(0)
    , _height(0)
    , _bit_count(0)
{
}

BmpLinux::~BmpLinux()
{
    Close();
}

bool BmpLinux::TakeHeader(const uint8_t* header, uint32_t* offset)
{
    const int32_t width = static_cast<int32_t>(get_le32(header + 18));
    const int32_t height = static_cast<int32_t>(get_le32(header + 22));
    const uint32_t bits = get_le16(header + 28);
    const uint32_t size = get_le32(header + 34);
    *offset = get_le32(header + 10);
    // The lower bound on height is tested before the negation below, which would overflow for
    // INT32_MIN.
    if (header[0] != 'B' || header[1] != 'M' || get_le32(header + 14) != kInfoHeaderSize || get_le32(header + 30) != 3
        || bits != 16 || width <= 0 || width % 2 || height == 0 || height < -static_cast<int32_t>(kMaxSide)
        || width > static_cast<int32_t>(kMaxSide) || height > static_cast<int32_t>(kMaxSide))
        return false;
    // A negative height counts by its absolute value and the rows keep their file order. For 320 x
    // -240 the size field must be 320 * 2 * 240 = 153600.
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    if (size != static_cast<uint32_t>(width) * 2 * rows || *offset < kHeaderSize)
        return false;
    _width = static_cast<uint32_t>(width);
    _height = rows;
    _bit_count = bits;
    _pixels.assign(size, 0);
    return true;
}

bool BmpLinux::Load(const char* path)
{
    Close();
    const std::string fixed = os::fixed_path(path);
    os::unique_fd fd(open(fixed.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        os::log("Server:: Failed to open:%s", path);
        return false;
    }
    uint8_t header[kHeaderSize];
    uint32_t offset = 0;
    if (!read_at(fd.get(), header, sizeof header, 0) || !TakeHeader(header, &offset)) {
        os::log("Server:: %s is not a 16-bit bit-field bitmap", path);
        Close();
        return false;
    }
    if (!read_at(fd.get(), _pixels.data(), _pixels.size(), static_cast<off_t>(offset))) {
        os::log("Server:: %s: pixel data cut short", path);
        Close();
        return false;
    }
    _loaded = true;
    return true;
}

bool BmpLinux::LoadBytes(const uint8_t* file, size_t size)
{
    Close();
    uint32_t offset = 0;
    // TakeHeader sets offset and the size of _pixels, so it runs before the tests that use them;
    // offset > size comes first because size - offset would otherwise wrap.
    if (size < kHeaderSize || !TakeHeader(file, &offset) || offset > size || size - offset < _pixels.size()) {
        Close();
        return false;
    }
    _pixels.assign(file + offset, file + offset + _pixels.size());
    _loaded = true;
    return true;
}

void BmpLinux::Close()
{
    _loaded = false;
    _width = _height = _bit_count = 0;
    _pixels.clear();
}

uint32_t BmpLinux::GetWidth()
{
    return _loaded ? _width : 0;
}

uint32_t BmpLinux::GetHeight()
{
    return _loaded ? _height : 0;
}

uint32_t BmpLinux::GetBitCount()
{
    return _loaded ? _bit_count : 0;
}

uint16_t BmpLinux::GetPixel(uint32_t x, uint32_t y)
{
    if (!_loaded || x >= _width || y >= _height)
        return 0;
    // In an image 320 pixels wide, (3, 2) starts at byte 2 * (3 + 320 * 2) = 1286.
    return get_le16(_pixels.data() + 2 * (x + _width * y));
}

const uint8_t* BmpLinux::GetData()
{
    return _loaded ? _pixels.data() : nullptr;
}

uint32_t BmpLinux::GetDataSize()
{
    return _loaded ? static_cast<uint32_t>(_pixels.size()) : 0;
}
