// hx700-settings: inspect a unit's settings store files.
//
//   hx700-settings dump FILE   one line per used record: id, length, the value
//                              as hex and as the integer (and boolean) it holds
#include "drivers/linux_hx700/settings_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr, "usage: hx700-settings dump FILE\n");
    return 2;
}

bool read_all(const char* path, std::vector<uint8_t>* out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || strcmp(argv[1], "dump") != 0)
        return usage();
    std::vector<uint8_t> image;
    if (!read_all(argv[2], &image)) {
        fprintf(stderr, "hx700-settings: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    std::string text = settings_file::dump_image(image.data(), image.size());
    fputs(text.c_str(), stdout);
    return 0;
}
