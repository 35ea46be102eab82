#include "control/main_process_launcher.h"

#include "platform/paths.h"
#include "platform/process_snapshot.h"
#include "platform/program_start.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstring>

namespace control {

std::string DefaultMainProgramPath() {
    return platform::JoinPath(platform::kDefaultWorkDir, kMainProgramFile);
}

std::uint32_t FindMainProcess() {
    platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
    if (!snapshot.IsOpen()) {
        return 0;
    }
    std::uint32_t found = 0;
    platform::ProcessEntry entry;
    for (bool more = snapshot.First(&entry); more; more = snapshot.Next(&entry)) {
        if (entry.exe_file == kMainProgramFile) {
            found = entry.process_id;
            break;
        }
    }
    snapshot.Close();
    return found;
}

std::string MainProgramPathFromValue(const std::uint8_t* value, std::uint32_t size) {
    const std::size_t limit = std::min<std::size_t>(size, kInstallValueBufferSize - 1);
    const void* nul = std::memchr(value, 0, limit);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - value) : limit;
    return platform::JoinPath(std::string(reinterpret_cast<const char*>(value), length), kMainProgramFile);
}

void StartMainProgram() {
    platform::RegistryKey key;
    if (platform::OpenKey(platform::HiveKey(platform::Hive::kCurrentUser), kInstallKey, platform::KEY_READ,
                          &key) != platform::ERROR_SUCCESS) {
        return;  // not installed for this user: start nothing
    }
    std::uint8_t value[kInstallValueBufferSize];
    std::uint32_t size = sizeof value;
    // The value's type is not looked at; whatever it holds names the folder.
    if (platform::QueryValueNarrow(key, "", value, &size) != platform::ERROR_SUCCESS) {
        platform::StartProgram(DefaultMainProgramPath());
    } else {
        platform::StartProgram(MainProgramPathFromValue(value, size));
    }
    platform::CloseKey(key);
}

}  // namespace control
