#pragma once
// The title, artist and album of an audio file's ID3 tag (v2.2, v2.3, v2.4,
// or the v1 tag in the last 128 bytes), as ISO 8859-1 bytes: the remote's USB
// screen shows them that way. Characters above U+00FF become a blank.
//
// The reader works on a byte source given as a function, so that files,
// memory and fuzz input take the same path; every length read from the tag
// is checked against the source before it is used.

#include <stddef.h>
#include <stdint.h>

struct id3_texts {
    // Each text is cut to this many bytes and NUL-terminated.
    static constexpr int kTextMax = 127;
    char title[kTextMax + 1];
    char artist[kTextMax + 1];
    char album[kTextMax + 1];
};

// Reads up to n bytes at offset into buf; returns the number read (0 at the end
// or on an error).
typedef size_t (*id3_read_func)(void* context, uint64_t offset, uint8_t* buf, size_t n);

// Fills texts from the source of `size` bytes; texts the tag does not hold
// stay empty. Returns whether a tag was found.
bool id3_read_tag(id3_read_func read, void* context, uint64_t size, id3_texts* texts);

// The same over bytes in memory.
bool id3_read_tag_from_memory(const uint8_t* data, size_t size, id3_texts* texts);

// The same over the file at `path` (a host path); false when it cannot be opened.
bool id3_read_tag_from_file(const char* path, id3_texts* texts);
