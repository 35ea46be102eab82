#include "support/registry_setup.h"

#include "platform/last_error.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

namespace {

void Check(std::uint32_t error, const std::string& what) {
    if (error != platform::ERROR_SUCCESS) {
        throw std::runtime_error(what + " failed: " + std::to_string(error));
    }
}

platform::RegistryKey Create(const std::string& root, platform::Hive hive, const std::string& subkey) {
    platform::RegistryKey key;
    Check(platform::CreateKey(platform::HiveKey(hive, root), subkey, platform::KEY_ALL_ACCESS, &key),
          std::string("CreateKey ") + platform::HiveName(hive) + "\\" + subkey);
    return key;
}

platform::ServiceHandle Open(const std::string& root, const std::string& name, std::uint32_t access) {
    platform::ServiceHandle manager = platform::OpenServiceManager(root, platform::SC_MANAGER_ALL_ACCESS);
    if (!manager.IsOpen()) {
        Check(platform::GetLastError(), "OpenServiceManager");
    }
    platform::ServiceHandle service = platform::OpenService(manager, name, access);
    if (!service.IsOpen()) {
        Check(platform::GetLastError(), "OpenService " + name);
    }
    return service;
}

}  // namespace

void CreateRegistryKey(const std::string& root, platform::Hive hive, const std::string& subkey) {
    Create(root, hive, subkey);
}

void WriteRegistryValue(const std::string& root, platform::Hive hive, const std::string& subkey,
                        const std::string& name, const std::string& bytes) {
    Check(platform::SetValue(Create(root, hive, subkey), name, bytes), "SetValue " + name);
}

void WriteInstallDirectory(const std::string& root, const std::string& directory) {
    WriteRegistryValue(root, platform::Hive::kCurrentUser, kInstallKey, "", directory);
}

void WriteUnreadableValue(const std::string& root, platform::Hive hive, const std::string& subkey,
                          const std::string& name) {
    const platform::RegistryKey key = Create(root, hive, subkey);
    const std::string file = key.Folder() + "/" + (name.empty() ? "@" : name);
    const std::string target = key.Folder() + "/.no-such-target";
    if (symlink(target.c_str(), file.c_str()) != 0) {
        throw std::runtime_error("symlink " + file + ": " + std::strerror(errno));
    }
}

void InstallService(const std::string& root, const std::string& name,
                    const platform::ServiceSetup& setup) {
    platform::ServiceHandle manager = platform::OpenServiceManager(root, platform::SC_MANAGER_ALL_ACCESS);
    if (!manager.IsOpen()) {
        Check(platform::GetLastError(), "OpenServiceManager");
    }
    const platform::ServiceHandle service =
        platform::CreateService(manager, name, setup, platform::SERVICE_ALL_ACCESS);
    if (!service.IsOpen()) {
        Check(platform::GetLastError(), "CreateService " + name);
    }
}

void InstallRunningService(const std::string& root, const std::string& name, bool ignores_stop) {
    platform::ServiceSetup setup;
    setup.start_type = platform::SERVICE_AUTO_START;
    setup.current_state = platform::SERVICE_RUNNING;
    setup.ignores_stop = ignores_stop;
    InstallService(root, name, setup);
}

std::uint32_t ServiceStartType(const std::string& root, const std::string& name) {
    std::uint32_t start_type = 0;
    if (!platform::QueryServiceStartType(Open(root, name, platform::SERVICE_QUERY_CONFIG), &start_type)) {
        Check(platform::GetLastError(), "QueryServiceStartType " + name);
    }
    return start_type;
}

std::uint32_t ServiceState(const std::string& root, const std::string& name) {
    platform::ServiceStatusProcess status;
    if (!platform::QueryServiceStatus(Open(root, name, platform::SERVICE_QUERY_STATUS), &status)) {
        Check(platform::GetLastError(), "QueryServiceStatus " + name);
    }
    return status.current_state;
}

}  // namespace testing_support
