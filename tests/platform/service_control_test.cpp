#include "platform/service_control.h"

#include "platform/last_error.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace platform;
using testing_support::InstallRunningService;
using testing_support::InstallService;

class ServiceControlTest : public ::testing::Test {
protected:
    std::string ServiceFolder(const std::string& name) const {
        return dir_.File("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/" + name);
    }

    std::string ReadValue(const std::string& service, const std::string& value) const {
        std::ifstream in(ServiceFolder(service) + "/" + value, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    void WriteValue(const std::string& service, const std::string& value, const std::string& text) const {
        std::ofstream(ServiceFolder(service) + "/" + value, std::ios::binary) << text;
    }

    ServiceHandle Manager() const {
        ServiceHandle manager = OpenServiceManager(dir_.Path(), SC_MANAGER_ALL_ACCESS);
        EXPECT_TRUE(manager.IsOpen()) << GetLastError();
        return manager;
    }

    ServiceHandle Open(const std::string& name, std::uint32_t access = SERVICE_ALL_ACCESS) const {
        ServiceHandle service = OpenService(Manager(), name, access);
        EXPECT_TRUE(service.IsOpen()) << name << ": " << GetLastError();
        return service;
    }

    std::uint32_t State(const ServiceHandle& service) const {
        ServiceStatusProcess status;
        EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
        return status.current_state;
    }

    testing_support::TempDir dir_;
};

TEST_F(ServiceControlTest, DisablingAndStoppingARunningService) {
    InstallRunningService(dir_.Path(), "WMPNetworkSvc");
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "Start"), "2");
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "State"), "4");
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "IgnoreStop"), "0");

    ServiceHandle manager = Manager();
    ServiceHandle service = OpenService(manager, "WMPNetworkSvc", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(service.IsOpen());
    ASSERT_TRUE(ChangeServiceConfig(service, SERVICE_DISABLED));
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "Start"), "4");
    ASSERT_TRUE(ChangeServiceConfig(service, SERVICE_NO_CHANGE));
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "Start"), "4");

    ServiceStatusProcess status;
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.current_state, SERVICE_RUNNING);
    EXPECT_EQ(status.controls_accepted, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(sizeof status, 36u);

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.current_state, SERVICE_STOPPED);
    EXPECT_EQ(State(service), SERVICE_STOPPED);
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "State"), "1");

    SetLastError(0);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    std::uint32_t start_type = 0;
    ASSERT_TRUE(QueryServiceStartType(service, &start_type));
    EXPECT_EQ(start_type, SERVICE_DISABLED);

    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FALSE(CloseServiceHandle(manager));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(QueryServiceStatus(service, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceControlTest, AServiceThatIgnoresTheStopAcceptsItAndKeepsRunning) {
    InstallRunningService(dir_.Path(), "WMPNetworkSvc", true);
    const ServiceHandle service = Open("WMPNetworkSvc");
    ServiceStatusProcess status;
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.current_state, SERVICE_RUNNING);
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(State(service), SERVICE_RUNNING);
    }
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "State"), "4");
}

TEST_F(ServiceControlTest, StopDependsOnTheCurrentState) {
    struct Case {
        std::uint32_t state;
        bool ok;
        std::uint32_t error;
        std::uint32_t after;
    };
    const Case cases[] = {
        {SERVICE_RUNNING, true, 0, SERVICE_STOPPED},
        {SERVICE_PAUSED, true, 0, SERVICE_STOPPED},
        {SERVICE_STOPPED, false, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED},
        {SERVICE_START_PENDING, false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING},
        {SERVICE_STOP_PENDING, false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_STOP_PENDING},
    };
    for (const Case& c : cases) {
        const std::string name = "svc" + std::to_string(c.state);
        ServiceSetup setup;
        setup.current_state = c.state;
        InstallService(dir_.Path(), name, setup);
        const ServiceHandle service = Open(name);
        SetLastError(0);
        EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, nullptr), c.ok) << c.state;
        EXPECT_EQ(GetLastError(), c.error) << c.state;
        EXPECT_EQ(State(service), c.after) << c.state;
    }
    const ServiceHandle service = Open("svc4");
    EXPECT_FALSE(ControlService(service, 4 /* interrogate */, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
}

TEST_F(ServiceControlTest, OpeningServicesThatAreNotThere) {
    ServiceHandle manager = Manager();  // an empty registry is an empty database
    struct Case {
        std::string name;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"WMPNetworkSvc", ERROR_SERVICE_DOES_NOT_EXIST},
        {"", ERROR_INVALID_NAME},
        {"a\\b", ERROR_INVALID_NAME},
        {"a/b", ERROR_INVALID_NAME},
        {"..", ERROR_INVALID_NAME},
        {"@", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(OpenService(manager, c.name, SERVICE_ALL_ACCESS).IsOpen()) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (c.error == ERROR_INVALID_NAME) {
            SetLastError(0);
            EXPECT_FALSE(CreateService(manager, c.name, ServiceSetup(), SERVICE_ALL_ACCESS).IsOpen()) << c.name;
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(dir_.File("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/a")));

    // A service handle is not a manager.
    InstallRunningService(dir_.Path(), "Other");
    EXPECT_FALSE(OpenService(Open("Other"), "Other", SERVICE_ALL_ACCESS).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ChangeServiceConfig(manager, SERVICE_DISABLED));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceControlTest, AServicesKeyThatCannotBeReadFailsTheManager) {
    fs::create_directories(dir_.File("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet"));
    fs::create_symlink(dir_.File("gone"), dir_.File("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services"));
    SetLastError(0);
    EXPECT_FALSE(OpenServiceManager(dir_.Path(), SC_MANAGER_ALL_ACCESS).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceControlTest, CreateRefusesAnExistingServiceAndBadSettings) {
    InstallRunningService(dir_.Path(), "WMPNetworkSvc");
    const ServiceHandle manager = Manager();
    EXPECT_FALSE(CreateService(manager, "WMPNetworkSvc", ServiceSetup(), SERVICE_ALL_ACCESS).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "State"), "4");

    ServiceSetup bad_start;
    bad_start.start_type = 5;
    EXPECT_FALSE(CreateService(manager, "New", bad_start, SERVICE_ALL_ACCESS).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ServiceSetup bad_state;
    bad_state.current_state = 0;
    EXPECT_FALSE(CreateService(manager, "New", bad_state, SERVICE_ALL_ACCESS).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(fs::exists(ServiceFolder("New")));

    const ServiceHandle connect_only = OpenServiceManager(dir_.Path(), SC_MANAGER_CONNECT);
    EXPECT_FALSE(CreateService(connect_only, "New", ServiceSetup(), SERVICE_ALL_ACCESS).IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    const ServiceHandle service = Open("WMPNetworkSvc");
    EXPECT_FALSE(ChangeServiceConfig(service, 5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadValue("WMPNetworkSvc", "Start"), "2");
}

TEST_F(ServiceControlTest, ValuesWrittenByHandAndBrokenOnes) {
    InstallRunningService(dir_.Path(), "Svc");
    const ServiceHandle service = Open("Svc");
    struct Case {
        const char* state_text;  // nullptr: no State value
        bool ok;
        std::uint32_t state_or_error;
    };
    const Case cases[] = {
        {"4\n", true, SERVICE_RUNNING},
        {" 7 ", true, SERVICE_PAUSED},
        {nullptr, true, SERVICE_STOPPED},
        {"running", false, ERROR_INVALID_DATA},
        {"", false, ERROR_INVALID_DATA},
        {"-1", false, ERROR_INVALID_DATA},
        {"9", false, ERROR_INVALID_DATA},
        {"99999999999", false, ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        fs::remove(ServiceFolder("Svc") + "/State");
        if (c.state_text != nullptr) {
            WriteValue("Svc", "State", c.state_text);
        }
        ServiceStatusProcess status;
        SetLastError(0);
        const bool ok = QueryServiceStatus(service, &status);
        EXPECT_EQ(ok, c.ok) << (c.state_text ? c.state_text : "(none)");
        EXPECT_EQ(ok ? status.current_state : GetLastError(), c.state_or_error)
            << (c.state_text ? c.state_text : "(none)");
    }
    // A stop cannot act on a state it cannot read, nor a State it cannot write.
    WriteValue("Svc", "State", "4");
    WriteValue("Svc", "IgnoreStop", "yes");
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    fs::remove(ServiceFolder("Svc") + "/IgnoreStop");
    fs::remove(ServiceFolder("Svc") + "/State");
    fs::create_directory(ServiceFolder("Svc") + "/State");
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceControlTest, HandlesCarryTheirRights) {
    InstallRunningService(dir_.Path(), "Svc");
    const ServiceHandle query_only = Open("Svc", SERVICE_QUERY_STATUS);
    EXPECT_FALSE(ChangeServiceConfig(query_only, SERVICE_DISABLED));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ControlService(query_only, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::uint32_t start_type = 0;
    EXPECT_FALSE(QueryServiceStartType(query_only, &start_type));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(State(query_only), SERVICE_RUNNING);
    EXPECT_EQ(ReadValue("Svc", "Start"), "2");

    ServiceStatusProcess status;
    EXPECT_FALSE(QueryServiceStatus(Open("Svc", SERVICE_STOP), &status));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceControlTest, TheLastErrorBelongsToEachThread) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    std::uint32_t seen = 1;
    std::uint32_t after = 1;
    std::thread other([&] {
        seen = GetLastError();
        EXPECT_FALSE(OpenService(Manager(), "Missing", SERVICE_ALL_ACCESS).IsOpen());
        after = GetLastError();
    });
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(after, ERROR_SERVICE_DOES_NOT_EXIST);
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread another([] { SetLastError(ERROR_SERVICE_NOT_ACTIVE); });
    another.join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
