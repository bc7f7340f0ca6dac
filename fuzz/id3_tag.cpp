// Arbitrary file contents through the ID3 reader. The texts must stay within
// their 127 bytes and be NUL-terminated, whatever sizes the tag claims.
#include "project/server/id3_tag.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that a read past the end is caught by the sanitizers.
    std::vector<uint8_t> file(data, data + size);
    id3_texts texts;
    id3_read_tag_from_memory(file.data(), file.size(), &texts);
    for (const char* t : {texts.title, texts.artist, texts.album})
        if (strnlen(t, sizeof texts.title) > static_cast<size_t>(id3_texts::kTextMax))
            abort();
    return 0;
}
