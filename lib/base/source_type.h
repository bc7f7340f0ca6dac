#pragma once
// The kinds of audio source, shared by the server, the protocol and the wired
// remote. The names are the strings the source model stores in its "type"
// property.

#include <stdint.h>
#include <string.h>

enum SourceType : int32_t {
    SourceTypeNone = 0,
    SourceTypeAM = 1,
    SourceTypeFM = 2,
    SourceTypeIpod = 3,
    SourceTypeAux = 4,
    SourceTypeSirius = 5,
    SourceTypeSD = 6,
    SourceTypeUSB = 7,
    SourceTypeCD = 8,
    SourceTypeDVD = 9,
    SourceTypeKelvane = 10,
    SourceTypeMarine = 11,
};

// The highest valid source type.
constexpr int kSourceTypeLast = SourceTypeMarine;

// The model's name of a type ("SourceTypeAM" ...), "" for 0 or a value
// outside 1..11.
inline const char* source_type_name(int type)
{
    static const char* const names[] = {"", "SourceTypeAM", "SourceTypeFM", "SourceTypeIpod",
        "SourceTypeAux", "SourceTypeSirius", "SourceTypeSD", "SourceTypeUSB", "SourceTypeCD",
        "SourceTypeDVD", "SourceTypeKelvane", "SourceTypeMarine"};
    if (type < 0 || type > kSourceTypeLast)
        return "";
    return names[type];
}

// The type whose name is exactly `name`; false (and *type untouched) when
// `name` is none of the eleven names.
inline bool source_type_from_name(const char* name, SourceType* type)
{
    if (!name)
        return false;
    for (int t = 1; t <= kSourceTypeLast; ++t) {
        if (strcmp(name, source_type_name(t)) == 0) {
            *type = static_cast<SourceType>(t);
            return true;
        }
    }
    return false;
}
