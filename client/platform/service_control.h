#ifndef KESTROVIA_PLATFORM_SERVICE_CONTROL_H
#define KESTROVIA_PLATFORM_SERVICE_CONTROL_H

#include "platform/registry.h"

#include <cstdint>
#include <string>

// The service control manager, kept in the registry (registry.h): a service
// is the key
//
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>
//
// with the values, each a decimal number:
//   Start       start type (SERVICE_AUTO_START 2, SERVICE_DEMAND_START 3,
//               SERVICE_DISABLED 4, ...)
//   State       current state (SERVICE_STOPPED 1, SERVICE_RUNNING 4, ...);
//               a missing State reads as stopped
//   IgnoreStop  1: the service accepts the stop control but keeps running,
//               like one that hangs in its stop handler; missing or 0: a stop
//               takes effect at once
// No process stands behind a service: the layer itself writes Start and
// State, so a test installs a service, runs the code under test and reads
// what that code did to it.
//
// The calls report as the Windows ones do: a handle that is not open, or
// false, on failure, with the reason in GetLastError() (last_error.h).
namespace platform {

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr char kServiceStartValue[] = "Start";
constexpr char kServiceStateValue[] = "State";
constexpr char kServiceIgnoreStopValue[] = "IgnoreStop";

// Access rights, with the Windows values.
constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001;
constexpr std::uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr std::uint32_t SERVICE_QUERY_CONFIG = 0x0001;
constexpr std::uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;
constexpr std::uint32_t SERVICE_STOP = 0x0020;
constexpr std::uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

// Start types.
constexpr std::uint32_t SERVICE_BOOT_START = 0;
constexpr std::uint32_t SERVICE_SYSTEM_START = 1;
constexpr std::uint32_t SERVICE_AUTO_START = 2;
constexpr std::uint32_t SERVICE_DEMAND_START = 3;
constexpr std::uint32_t SERVICE_DISABLED = 4;
constexpr std::uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFF;

// Current states.
constexpr std::uint32_t SERVICE_STOPPED = 1;
constexpr std::uint32_t SERVICE_START_PENDING = 2;
constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
constexpr std::uint32_t SERVICE_RUNNING = 4;
constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr std::uint32_t SERVICE_PAUSED = 7;

constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x0001;
constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x0010;

// The status record of QueryServiceStatusEx at the process-information level
// (nine 32-bit fields, 36 bytes). Only the type, the state and the accepted
// controls carry information here.
struct ServiceStatusProcess {
    std::uint32_t service_type = 0;
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
    std::uint32_t process_id = 0;
    std::uint32_t service_flags = 0;
};

// What CreateService gives a new service.
struct ServiceSetup {
    std::uint32_t start_type = SERVICE_DEMAND_START;
    std::uint32_t current_state = SERVICE_STOPPED;
    bool ignores_stop = false;
};

// A handle of the manager or of one service, as SC_HANDLE is both. It holds
// no system resource; CloseServiceHandle only marks it closed.
class ServiceHandle {
public:
    enum class Kind { kNone, kManager, kService };

    ServiceHandle() = default;
    ServiceHandle(Kind kind, RegistryKey key, std::uint32_t access)
        : kind_(kind), key_(std::move(key)), access_(access) {}

    bool IsOpen() const { return kind_ != Kind::kNone; }
    Kind GetKind() const { return kind_; }
    // The manager's HKEY_LOCAL_MACHINE, or the service's own key.
    const RegistryKey& Key() const { return key_; }
    std::uint32_t Access() const { return access_; }
    void Close() { kind_ = Kind::kNone; }

private:
    Kind kind_ = Kind::kNone;
    RegistryKey key_;
    std::uint32_t access_ = 0;
};

// OpenSCManager on the local machine's active database, in RegistryRoot() or
// in an explicit registry root. Fails with ERROR_ACCESS_DENIED when the
// services key exists but cannot be read (a broken link, say); a missing one
// is an empty database.
ServiceHandle OpenServiceManager(std::uint32_t access);
ServiceHandle OpenServiceManager(const std::string& registry_root, std::uint32_t access);

// OpenService. ERROR_SERVICE_DOES_NOT_EXIST when there is no such service,
// ERROR_INVALID_NAME for an empty name or one holding a slash or backslash.
ServiceHandle OpenService(const ServiceHandle& manager, const std::string& name,
                          std::uint32_t access);

// CreateService, for installing services in tests and by an installer:
// ERROR_SERVICE_EXISTS when the service is there already.
ServiceHandle CreateService(const ServiceHandle& manager, const std::string& name,
                            const ServiceSetup& setup, std::uint32_t access);

// ChangeServiceConfig with every setting but the start type left unchanged
// (SERVICE_NO_CHANGE and nulls): writes Start. SERVICE_NO_CHANGE here too
// changes nothing; a start type above SERVICE_DISABLED is
// ERROR_INVALID_PARAMETER. Needs SERVICE_CHANGE_CONFIG.
bool ChangeServiceConfig(const ServiceHandle& service, std::uint32_t start_type);

// The start type, as QueryServiceConfig reports it. Needs SERVICE_QUERY_CONFIG.
bool QueryServiceStartType(const ServiceHandle& service, std::uint32_t* start_type);

// QueryServiceStatusEx at the process-information level. A State that is not
// a decimal number gives ERROR_INVALID_DATA. Needs SERVICE_QUERY_STATUS.
bool QueryServiceStatus(const ServiceHandle& service, ServiceStatusProcess* status);

// ControlService. Only SERVICE_CONTROL_STOP is known (others:
// ERROR_INVALID_SERVICE_CONTROL). A running or paused service becomes stopped
// unless it ignores the stop; a stopped one gives ERROR_SERVICE_NOT_ACTIVE;
// one in a pending state ERROR_SERVICE_CANNOT_ACCEPT_CTRL. `status`, when not
// null, receives the state after the control. Needs SERVICE_STOP.
bool ControlService(const ServiceHandle& service, std::uint32_t control,
                    ServiceStatusProcess* status);

// CloseServiceHandle: ERROR_INVALID_HANDLE for a handle that is not open.
bool CloseServiceHandle(ServiceHandle& handle);

}  // namespace platform

#endif
