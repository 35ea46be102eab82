#ifndef KESTROVIA_UPDATER_UPDATE_FILE_INFO_H
#define KESTROVIA_UPDATER_UPDATE_FILE_INFO_H

#include <map>
#include <string>

namespace updater {

// One file entry of a fetched manifest.
struct UpdateFileInfo {
    std::string Name;
    std::string Ver;
    int Type = 0;  // 1: the user closes the browsers before the file is written
};

// File entries by Name, ordered byte by byte.
using UpdateFileMap = std::map<std::string, UpdateFileInfo>;

}  // namespace updater

#endif
