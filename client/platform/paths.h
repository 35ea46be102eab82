#ifndef KESTROVIA_PLATFORM_PATHS_H
#define KESTROVIA_PLATFORM_PATHS_H

#include <string>

namespace platform {

constexpr char kPathSeparator = '/';

// The data directory used when the registry names none; the counterpart of
// the Windows build's "d:\kestrovia".
constexpr const char kDefaultWorkDir[] = "/var/lib/kestrovia";

// `dir`, the separator, then `name`, without any normalisation: a directory
// that already ends in a separator gives two in a row, and callers use the
// result unchanged (a path with a doubled separator still names the file).
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace platform

#endif
