/*
 * Prefixes absolute paths by plain concatenation: with the root "/tmp/r", "/dev/tovbus" becomes
 * "/tmp/r/dev/tovbus". A null path gives an empty string.
 */
#include "os/paths.h"

#include <stdlib.h>

namespace os {

const char* root()
{
    const char* value = getenv("HX700_ROOT");
    return value ? value : "";
}

bool under_root()
{
    return root()[0] != '\0';
}

std::string fixed_path(const char* path)
{
    if (!path)
        return std::string();
    if (path[0] != '/')
        return path;
    return std::string(root()) + path;
}

} // namespace os
