#include "kestrovia/wmp_network_service.h"

#include "engine/base/logger.h"
#include "platform/last_error.h"
#include "platform/service_control.h"
#include "platform/sleep.h"

#include <boost/format.hpp>

namespace {

constexpr char kServiceName[] = "WMPNetworkSvc";
constexpr int kStopPolls = 30;
constexpr std::uint32_t kPollMilliseconds = 1000;

void LogLastError(const char* format) {
    LogMessage((boost::format(format) % platform::GetLastError()).str());
}

// Stops a running service and waits for the stop; false ends the step.
void StopAndWait(const platform::ServiceHandle& service) {
    platform::ServiceStatusProcess status;
    if (!platform::QueryServiceStatus(service, &status)) {
        LogLastError("@_@ QueryServiceStatusEx failed: %1%");
        return;
    }
    if (status.current_state == platform::SERVICE_STOPPED) {
        return;
    }
    if (!platform::ControlService(service, platform::SERVICE_CONTROL_STOP, &status)) {
        LogLastError("@_@ ControlService failed: %1%");
        return;
    }
    LogMessage("@_@ Stop service success!");
    for (int round = 0; round < kStopPolls; ++round) {
        platform::Sleep(kPollMilliseconds);
        if (!platform::QueryServiceStatus(service, &status)) {
            LogLastError("@_@ QueryServiceStatusEx 2 failed: %1%");
            return;
        }
        if (status.current_state == platform::SERVICE_STOPPED) {
            LogMessage("@_@ Stop service finish!");
            return;
        }
    }
}

}  // namespace

void DisableWmpNetworkService() {
    platform::ServiceHandle manager = platform::OpenServiceManager(platform::SC_MANAGER_ALL_ACCESS);
    if (!manager.IsOpen()) {
        LogLastError("@_@ OpenSCManager failed: %1%");
        return;
    }
    platform::ServiceHandle service = platform::OpenService(manager, kServiceName, platform::SERVICE_ALL_ACCESS);
    if (!service.IsOpen()) {
        LogLastError("@_@ OpenService failed: %1%");
        platform::CloseServiceHandle(manager);
        return;
    }
    if (platform::ChangeServiceConfig(service, platform::SERVICE_DISABLED)) {
        LogMessage("@_@ ChangeServiceConfig success");
        StopAndWait(service);
    } else {
        LogLastError("@_@ ChangeServiceConfig failed: %1%");
    }
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
}
