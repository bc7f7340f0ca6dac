#pragma once
// Every absolute path the programs use is resolved here: the value of the
// environment variable HX700_ROOT is put in front of it. Unset or empty, the
// unit's own paths are used. Relative paths are left as they are (they stay
// relative to the working directory, as on the unit).

#include <string>

namespace os {

// The root, "" on the unit.
const char* root();
// "/dev/tovbus" -> "<root>/dev/tovbus"; "usr//hx700xmls//x.xml" unchanged.
std::string fixed_path(const char* path);
// Whether the programs run under a host root (HX700_ROOT set and not empty).
bool under_root();

} // namespace os
