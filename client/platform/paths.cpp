#include "platform/paths.h"

namespace platform {

std::string JoinPath(const std::string& dir, const std::string& name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    path += kPathSeparator;
    path += name;
    return path;
}

}  // namespace platform
