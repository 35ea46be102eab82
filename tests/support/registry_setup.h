#ifndef KESTROVIA_TESTS_SUPPORT_REGISTRY_SETUP_H
#define KESTROVIA_TESTS_SUPPORT_REGISTRY_SETUP_H

#include "platform/registry.h"
#include "platform/service_control.h"

#include <cstdint>
#include <string>

// Prepares a registry root (a TempDir, a ScopedRegistry, or the folder that a
// program under test gets as KESTROVIA_REGISTRY) through the platform layer,
// and reads back what the code under test did. Every function throws
// std::runtime_error, naming the Windows error number, when the layer refuses.
namespace testing_support {

// The key that names the installation directory, and the media-sharing
// service that start-up switches off.
constexpr char kInstallKey[] = "Software\\kestrovia";
constexpr char kMediaSharingService[] = "WMPNetworkSvc";

// The key with all missing levels, and no values.
void CreateRegistryKey(const std::string& root, platform::Hive hive, const std::string& subkey);

// `bytes` as value `name` ("" for the default value) of `subkey`, creating
// the key. The bytes are stored as given, so a test can also store text that
// is not UTF-8 or that holds a NUL.
void WriteRegistryValue(const std::string& root, platform::Hive hive, const std::string& subkey,
                        const std::string& name, const std::string& bytes);

// The default value of HKEY_CURRENT_USER\Software\kestrovia.
void WriteInstallDirectory(const std::string& root, const std::string& directory);

// Makes value `name` of `subkey` exist but unreadable (a broken link where
// its file belongs; root ignores file permissions, so those cannot serve).
void WriteUnreadableValue(const std::string& root, platform::Hive hive, const std::string& subkey,
                          const std::string& name);

// A service in the given start type and state; `ignores_stop` makes it one
// that accepts the stop control and keeps running.
void InstallService(const std::string& root, const std::string& name,
                    const platform::ServiceSetup& setup);
void InstallRunningService(const std::string& root, const std::string& name,
                           bool ignores_stop = false);

std::uint32_t ServiceStartType(const std::string& root, const std::string& name);
std::uint32_t ServiceState(const std::string& root, const std::string& name);

}  // namespace testing_support

#endif
