// Arbitrary decoder output through the progress parser. The first byte picks
// where the stream is split; up to the first newline after it comes the
// path given to the decoder, the rest is its output. The result must not
// depend on the split, and every number must be within its cap.
#include "project/server/mpg321_output_parser.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

void collect(void* context, const mpg321_output_parser::progress& p)
{
    if (p.frame < 0 || p.frames_left < 0 || p.elapsed_min < 0 || p.remaining_sec < 0
        || p.frame > mpg321_output_parser::kNumberMax)
        abort();
    static_cast<std::vector<mpg321_output_parser::progress>*>(context)->push_back(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    const char* nl = static_cast<const char*>(memchr(text, '\n', n));
    std::string path = nl ? std::string(text, static_cast<size_t>(nl - text)) : std::string();
    const char* out = nl ? nl + 1 : text;
    size_t out_n = n - static_cast<size_t>(out - text);
    size_t cut = out_n ? data[0] % (out_n + 1) : 0;
    std::vector<char> copy(out, out + out_n);

    std::vector<mpg321_output_parser::progress> whole, split;
    mpg321_output_parser a, b;
    a.reset(path.c_str());
    a.feed(copy.data(), copy.size(), collect, &whole);
    b.reset(path.c_str());
    b.feed(copy.data(), cut, collect, &split);
    b.feed(copy.data() + cut, copy.size() - cut, collect, &split);
    if (whole.size() != split.size())
        abort();
    for (size_t i = 0; i < whole.size(); ++i)
        if (memcmp(&whole[i], &split[i], sizeof whole[i]) != 0)
            abort();
    return 0;
}
