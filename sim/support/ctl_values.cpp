/*
 * Converts a control word to a value, leaving the caller's variable unchanged on refusal.
 */
#include "sim/support/ctl_values.h"

#include <errno.h>
#include <stdlib.h>

namespace sim {

bool parse_long(const std::string& word, long* out, int base)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, so an old error must be cleared first.
    errno = 0;
    long v = strtol(word.c_str(), &end, base);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

bool parse_on_off(const std::string& word, bool* out)
{
    if (word == "on" || word == "1")
        *out = true;
    else if (word == "off" || word == "0")
        *out = false;
    else
        return false;
    return true;
}

} // namespace sim
