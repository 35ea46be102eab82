#include "support/registry_setup.h"
#include "support/scoped_registry.h"
#include "support/temp_dir.h"

#include "platform/registry.h"
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(TestSupportTest, TempDirIsPrivateAndRemovesItselfWithItsContents) {
    std::string path;
    {
        TempDir dir;
        path = dir.Path();
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::create_directories(dir.File("a/b"));
        std::ofstream(dir.File("a/b/c")) << "x";
        TempDir other;
        EXPECT_NE(other.Path(), path);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TestSupportTest, ScopedRegistryPointsTheDefaultRootAtItselfAndRestoresIt) {
    const char* before = std::getenv("KESTROVIA_REGISTRY");
    const std::string saved = before ? before : "";
    setenv("KESTROVIA_REGISTRY", "/previous", 1);
    {
        ScopedRegistry registry;
        EXPECT_EQ(platform::RegistryRoot(), registry.Root());
    }
    EXPECT_STREQ(std::getenv("KESTROVIA_REGISTRY"), "/previous");
    if (before) {
        setenv("KESTROVIA_REGISTRY", saved.c_str(), 1);
    } else {
        unsetenv("KESTROVIA_REGISTRY");
    }
}

// The situations that start-up and the launcher meet, prepared as a test of
// the whole program would prepare them.
TEST(TestSupportTest, PreparesTheSituationsThatProgramTestsNeed) {
    TempDir root;
    using namespace platform;
    const RegistryKey user = HiveKey(Hive::kCurrentUser, root.Path());
    RegistryKey key;
    std::uint8_t buffer[256];
    std::uint32_t size = sizeof buffer;

    CreateRegistryKey(root.Path(), Hive::kCurrentUser, kInstallKey);  // key without a default value
    ASSERT_EQ(OpenKey(user, kInstallKey, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_FILE_NOT_FOUND);

    WriteInstallDirectory(root.Path(), std::string(129, 'x'));
    size = sizeof buffer;
    EXPECT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_MORE_DATA);

    WriteUnreadableValue(root.Path(), Hive::kCurrentUser, "Software\\other", "");
    ASSERT_EQ(OpenKey(user, "Software\\other", KEY_READ, &key), ERROR_SUCCESS);
    size = sizeof buffer;
    EXPECT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_ACCESS_DENIED);

    InstallRunningService(root.Path(), kMediaSharingService);
    InstallRunningService(root.Path(), "Stubborn", true);
    EXPECT_EQ(ServiceState(root.Path(), kMediaSharingService), SERVICE_RUNNING);
    EXPECT_EQ(ServiceStartType(root.Path(), kMediaSharingService), SERVICE_AUTO_START);
    const ServiceHandle stubborn =
        OpenService(OpenServiceManager(root.Path(), SC_MANAGER_ALL_ACCESS), "Stubborn", SERVICE_ALL_ACCESS);
    EXPECT_TRUE(ControlService(stubborn, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(ServiceState(root.Path(), "Stubborn"), SERVICE_RUNNING);

    EXPECT_THROW(ServiceState(root.Path(), "Missing"), std::runtime_error);
    EXPECT_THROW(InstallRunningService(root.Path(), kMediaSharingService), std::runtime_error);
    EXPECT_THROW(WriteRegistryValue(root.Path(), Hive::kCurrentUser, "..", "", "x"), std::runtime_error);
}

}  // namespace
