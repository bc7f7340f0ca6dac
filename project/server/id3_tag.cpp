/*
 * Pulls the title, artist and album out of an ID3 tag and leaves them as terminated ISO 8859-1
 * text. The two wrappers, over memory and over a file, supply a read function, and the common
 * reader wraps it in a source that checks the range of each read. A usable v2 header at the front
 * sends control to the frame walk; otherwise the v1 block at the end is tried. Both paths add
 * their text one character at a time through the same bounded append, which cuts it and keeps it
 * terminated.
 */
#include "project/server/id3_tag.h"

#include "lib/base/byte_order.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kV1Size = 128;
constexpr size_t kV1FieldSize = 30;
// Bytes of a text frame looked at: enough for 127 characters in any encoding.
constexpr size_t kFrameTextMax = 600;

enum Encoding { Latin1 = 0, Utf16Bom = 1, Utf16Be = 2, Utf8 = 3 };

// Joins four bytes of seven bits each, the form ID3 uses for sizes. Bytes 00 00 02 01 give (2 <<
// 7) | 1 = 257. The top bits are masked off here, so a caller that wants to reject them must test
// them first.
uint32_t sync_safe(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14)
        | (static_cast<uint32_t>(p[2] & 0x7F) << 7) | static_cast<uint32_t>(p[3] & 0x7F);
}

// Appends one character to out (up to kTextMax bytes): itself when it fits in
// ISO 8859-1, a blank otherwise. Returns false once the text is full.
bool put_char(char* out, int* len, uint32_t ch)
{
    if (*len >= id3_texts::kTextMax)
        return false;
    // The terminator is written after each character, so the text is valid wherever decoding
    // stops. It needs kTextMax + 1 bytes in out.
    out[(*len)++] = static_cast<char>(ch <= 0xFF ? ch : ' ');
    out[*len] = '\0';
    return true;
}

// Decodes the data of a text frame (after its encoding byte) into out.
void decode_text(int encoding, const uint8_t* data, size_t n, char* out)
{
    int len = 0;
    out[0] = '\0';
    if (encoding == Utf16Bom || encoding == Utf16Be) {
        // Without a byte order mark the text is read as big-endian, and its first unit counts as
        // text.
        bool big_endian = true;
        size_t i = 0;
        if (encoding == Utf16Bom && n >= 2) {
            if (data[0] == 0xFF && data[1] == 0xFE) {
                big_endian = false;
                i = 2;
            } else if (data[0] == 0xFE && data[1] == 0xFF) {
                i = 2;
            }
        }
        // A last odd byte cannot form a unit and is dropped.
        for (; i + 1 < n; i += 2) {
            uint32_t unit = big_endian ? get_be16(data + i) : get_le16(data + i);
            if (unit == 0)
                return;
            // A surrogate pair is one character above U+00FF: one blank.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < n) {
                uint32_t low = big_endian ? get_be16(data + i + 2) : get_le16(data + i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF)
                    i += 2;
            }
            // For a surrogate pair, unit still holds the high half, which is above 0xFF and so
            // becomes the blank. A high half without its partner gives a blank too, and the unit
            // after it is decoded on its own.
            if (!put_char(out, &len, unit))
                return;
        }
        return;
    }
    if (encoding == Utf8) {
        size_t i = 0;
        while (i < n && data[i] != 0) {
            uint8_t b = data[i];
            uint32_t ch = b;
            size_t extra = 0;
            if (b >= 0xC0 && b < 0xE0)
                extra = 1;
            else if (b >= 0xE0 && b < 0xF0)
                extra = 2;
            else if (b >= 0xF0 && b < 0xF8)
                extra = 3;
            else if (b >= 0x80)
                ch = ' '; // a stray continuation or invalid byte
            if (extra) {
                // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one,
                // two or three bytes to follow. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
                ch = b & (0x3F >> extra);
                size_t k = 1;
                for (; k <= extra && i + k < n && (data[i + k] & 0xC0) == 0x80; ++k)
                    ch = (ch << 6) | (data[i + k] & 0x3F);
                if (k <= extra) {
                    ch = ' '; // cut short: one blank for the broken sequence
                    // Skips only the continuation bytes that were there, so the next character
                    // survives. In E2 82 41 the loop stops at k = 2, extra becomes 1, and decoding
                    // goes on at 41.
                    extra = k - 1;
                }
            }
            i += 1 + extra;
            if (!put_char(out, &len, ch))
                return;
        }
        return;
    }
    // ISO 8859-1 and unknown encodings: the bytes as they are.
    for (size_t i = 0; i < n && data[i] != 0; ++i)
        if (!put_char(out, &len, data[i]))
            return;
}

struct source {
    id3_read_func read;
    void* context;
    uint64_t size;

    bool read_exact(uint64_t offset, uint8_t* buf, size_t n) const
    {
        // The first test keeps size - offset from wrapping; the sum offset + n is avoided because
        // it could overflow.
        if (offset > size || n > size - offset)
            return false;
        size_t done = 0;
        // The read function may return fewer bytes than asked for, so the rest is requested until
        // all have come or it returns 0.
        while (done < n) {
            size_t got = read(context, offset + done, buf + done, n - done);
            if (got == 0)
                return false;
            done += got;
        }
        return true;
    }
};

// Reads the text frame of `frame_size` bytes at offset into out.
void read_text_frame(const source& src, uint64_t offset, uint32_t frame_size, char* out)
{
    if (frame_size < 1)
        return;
    uint8_t buf[kFrameTextMax];
    size_t n = frame_size < sizeof buf ? frame_size : sizeof buf;
    if (offset > src.size)
        return;
    // The first byte is the encoding, the rest the text. A frame longer than the buffer is cut,
    // not refused.
    if (n > src.size - offset)
        n = static_cast<size_t>(src.size - offset);
    if (n < 1 || !src.read_exact(offset, buf, n))
        return;
    decode_text(buf[0], buf + 1, n - 1, out);
}

// Returns the text that a frame id fills, or null for a frame to be skipped. The ids have three
// characters in v2.2 and four later, and fh is not terminated, hence memcmp with a length.
char* text_for(id3_texts* texts, const char* id, bool v22)
{
    static const char* const ids[2][3] = {{"TIT2", "TPE1", "TALB"}, {"TT2", "TP1", "TAL"}};
    char* slots[3] = {texts->title, texts->artist, texts->album};
    size_t idlen = v22 ? 3 : 4;
    for (int i = 0; i < 3; ++i)
        if (memcmp(id, ids[v22 ? 1 : 0][i], idlen) == 0)
            return slots[i];
    return nullptr;
}

// Walks the frames of a tag whose header the caller has already checked. It returns true even when
// the walk stops early: the tag was found, and texts read so far are kept.
bool read_v2(const source& src, const uint8_t* header, id3_texts* texts)
{
    int version = header[3];
    bool v22 = version == 2;
    // The size in the header leaves out the header's own ten bytes. A tag that claims more than
    // the source holds is clipped to it.
    uint64_t tag_end = kHeaderSize + static_cast<uint64_t>(sync_safe(header + 6));
    if (tag_end > src.size)
        tag_end = src.size;
    uint64_t pos = kHeaderSize;
    // An extended header (v2.3, v2.4) comes before the frames.
    if (!v22 && (header[5] & 0x40)) {
        uint8_t ext[4];
        if (!src.read_exact(pos, ext, sizeof ext))
            return true;
        // In v2.4 the size is sync-safe and counts itself; in v2.3 it is a plain number without
        // its own four bytes, so 6 moves pos from 10 to 20. The sum is 64 bits wide and cannot
        // wrap; a pos past the tag just ends the walk.
        uint64_t ext_size = version == 4 ? sync_safe(ext) : 4ULL + get_be32(ext);
        pos += ext_size;
    }
    size_t frame_header = v22 ? 6 : 10;
    while (pos + frame_header <= tag_end) {
        uint8_t fh[10];
        if (!src.read_exact(pos, fh, frame_header))
            break;
        if (fh[0] == 0 && fh[1] == 0 && fh[2] == 0 && (v22 || fh[3] == 0))
            break; // padding
        uint32_t frame_size;
        if (v22)
            frame_size = (static_cast<uint32_t>(fh[3]) << 16) | (static_cast<uint32_t>(fh[4]) << 8) | fh[5];
        else if (version == 4)
            frame_size = sync_safe(fh + 4);
        else
            frame_size = get_be32(fh + 4);
        uint64_t data = pos + frame_header;
        // The loop condition ensures data <= tag_end, so the subtraction cannot wrap.
        if (frame_size > tag_end - data)
            break; // a frame beyond the tag: the rest cannot be trusted
        char* out = text_for(texts, reinterpret_cast<const char*>(fh), v22);
        if (out)
            read_text_frame(src, data, frame_size, out);
        // Even an empty frame moves pos on by its header, so the walk must end.
        pos = data + frame_size;
    }
    return true;
}

// A v1 field that uses all 30 bytes has no terminator, so the length limits the copy as well as
// the zero.
void copy_v1_field(const uint8_t* field, char* out)
{
    int len = 0;
    out[0] = '\0';
    for (size_t i = 0; i < kV1FieldSize && field[i] != 0; ++i)
        put_char(out, &len, field[i]);
}

bool read_v1(const source& src, id3_texts* texts)
{
    // Keeps the offset size - 128 below from wrapping.
    if (src.size < kV1Size)
        return false;
    uint8_t tag[kV1Size];
    if (!src.read_exact(src.size - kV1Size, tag, sizeof tag) || memcmp(tag, "TAG", 3) != 0)
        return false;
    copy_v1_field(tag + 3, texts->title);
    copy_v1_field(tag + 3 + kV1FieldSize, texts->artist);
    copy_v1_field(tag + 3 + 2 * kV1FieldSize, texts->album);
    return true;
}

struct memory_context {
    const uint8_t* data;
    size_t size;
};

// Follows the contract of id3_read_func: a read that crosses the end is shortened, and one at or
// past it gives 0.
size_t read_memory(void* context, uint64_t offset, uint8_t* buf, size_t n)
{
    const memory_context* m = static_cast<const memory_context*>(context);
    if (offset >= m->size)
        return 0;
    size_t left = static_cast<size_t>(m->size - offset);
    if (n > left)
        n = left;
    memcpy(buf, m->data + offset, n);
    return n;
}

// An interrupted call is repeated, since 0 would make read_exact fail. Real errors and the end of
// the file both become 0.
size_t read_fd(void* context, uint64_t offset, uint8_t* buf, size_t n)
{
    int fd = *static_cast<int*>(context);
    ssize_t got;
    do {
        got = pread(fd, buf, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

} // namespace

bool id3_read_tag(id3_read_func read, void* context, uint64_t size, id3_texts* texts)
{
    texts->title[0] = texts->artist[0] = texts->album[0] = '\0';
    source src {read, context, size};
    uint8_t header[kHeaderSize];
    // A set top bit in a size byte means this is no valid sync-safe size, so the v1 tag is tried
    // instead.
    if (src.read_exact(0, header, sizeof header) && memcmp(header, "ID3", 3) == 0 && header[6] < 0x80
        && header[7] < 0x80 && header[8] < 0x80 && header[9] < 0x80) {
        int version = header[3];
        // Once a v2 tag is accepted the v1 tag is not consulted, even if the frames hold none of
        // the three texts.
        if (((version == 3 || version == 4) && header[4] == 0) || version == 2)
            return read_v2(src, header, texts);
    }
    return read_v1(src, texts);
}

bool id3_read_tag_from_memory(const uint8_t* data, size_t size, id3_texts* texts)
{
    memory_context m {data, size};
    return id3_read_tag(read_memory, &m, size, texts);
}

bool id3_read_tag_from_file(const char* path, id3_texts* texts)
{
    texts->title[0] = texts->artist[0] = texts->album[0] = '\0';
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
    // regular-file test below then rejects it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // The reader's result is dropped on purpose of the contract: true means the file was opened,
    // and a file without a tag leaves the texts empty.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        id3_read_tag(read_fd, &fd, static_cast<uint64_t>(st.st_size), texts);
    close(fd);
    return true;
}
