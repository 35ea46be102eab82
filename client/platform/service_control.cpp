#include "platform/service_control.h"

#include "platform/last_error.h"

#include <vector>

namespace platform {

namespace {

bool Fail(std::uint32_t error) {
    SetLastError(error);
    return false;
}

ServiceHandle FailHandle(std::uint32_t error) {
    SetLastError(error);
    return ServiceHandle();
}

// Windows refuses these with ERROR_INVALID_NAME; here a separator would also
// step into another key.
bool IsValidServiceName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos;
}

std::string ServiceSubkey(const std::string& name) {
    return std::string(kServicesKey) + "\\" + name;
}

// Decimal digits, with the white space around them that a value written by
// hand ("echo 4 > Start") brings along.
bool ParseDecimal(const std::string& text, std::uint32_t* value) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return false;
    }
    const std::size_t last = text.find_last_not_of(blanks);
    std::uint64_t number = 0;
    for (std::size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (number > 0xFFFFFFFFu) {
            return false;
        }
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

std::uint32_t ReadText(const RegistryKey& key, const std::string& name, std::string* text) {
    while (true) {
        std::uint32_t size = 0;
        std::uint32_t status = QueryValueNarrow(key, name, nullptr, &size);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        std::vector<std::uint8_t> buffer(size);
        status = QueryValueNarrow(key, name, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            continue;  // the value grew between the two reads
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        text->assign(buffer.begin(), buffer.begin() + size);
        return ERROR_SUCCESS;
    }
}

// A numeric service value; `missing` is what an absent value means.
std::uint32_t ReadNumber(const RegistryKey& key, const std::string& name, std::uint32_t missing,
                         std::uint32_t* value) {
    std::string text;
    const std::uint32_t status = ReadText(key, name, &text);
    if (status == ERROR_FILE_NOT_FOUND) {
        *value = missing;
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return ParseDecimal(text, value) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

std::uint32_t WriteNumber(const RegistryKey& key, const std::string& name, std::uint32_t value) {
    return SetValue(key, name, std::to_string(value));
}

bool IsKnownState(std::uint32_t state) {
    return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED;
}

std::uint32_t ReadState(const RegistryKey& key, std::uint32_t* state) {
    const std::uint32_t status = ReadNumber(key, kServiceStateValue, SERVICE_STOPPED, state);
    if (status == ERROR_SUCCESS && !IsKnownState(*state)) {
        return ERROR_INVALID_DATA;
    }
    return status;
}

ServiceStatusProcess StatusFor(std::uint32_t state) {
    ServiceStatusProcess status;
    status.service_type = SERVICE_WIN32_OWN_PROCESS;
    status.current_state = state;
    status.controls_accepted = state == SERVICE_RUNNING || state == SERVICE_PAUSED ? SERVICE_ACCEPT_STOP : 0;
    return status;
}

// The checks that every call on a service handle makes first.
bool CheckService(const ServiceHandle& service, std::uint32_t right) {
    if (service.GetKind() != ServiceHandle::Kind::kService) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if ((service.Access() & right) == 0) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return true;
}

}  // namespace

ServiceHandle OpenServiceManager(std::uint32_t access) {
    return OpenServiceManager(RegistryRoot(), access);
}

ServiceHandle OpenServiceManager(const std::string& registry_root, std::uint32_t access) {
    const RegistryKey machine = HiveKey(Hive::kLocalMachine, registry_root);
    RegistryKey services;
    const std::uint32_t status = OpenKey(machine, kServicesKey, KEY_READ, &services);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return FailHandle(status);
    }
    return ServiceHandle(ServiceHandle::Kind::kManager, machine, access);
}

ServiceHandle OpenService(const ServiceHandle& manager, const std::string& name,
                          std::uint32_t access) {
    if (manager.GetKind() != ServiceHandle::Kind::kManager) {
        return FailHandle(ERROR_INVALID_HANDLE);
    }
    if (!IsValidServiceName(name)) {
        return FailHandle(ERROR_INVALID_NAME);
    }
    RegistryKey key;
    const std::uint32_t status = OpenKey(manager.Key(), ServiceSubkey(name), KEY_ALL_ACCESS, &key);
    switch (status) {
    case ERROR_SUCCESS:
        return ServiceHandle(ServiceHandle::Kind::kService, key, access);
    case ERROR_FILE_NOT_FOUND:
        return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
    case ERROR_BAD_PATHNAME:
        return FailHandle(ERROR_INVALID_NAME);
    default:
        return FailHandle(status);
    }
}

ServiceHandle CreateService(const ServiceHandle& manager, const std::string& name,
                            const ServiceSetup& setup, std::uint32_t access) {
    if (manager.GetKind() != ServiceHandle::Kind::kManager) {
        return FailHandle(ERROR_INVALID_HANDLE);
    }
    if ((manager.Access() & SC_MANAGER_CREATE_SERVICE) == 0) {
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    if (!IsValidServiceName(name)) {
        return FailHandle(ERROR_INVALID_NAME);
    }
    if (setup.start_type > SERVICE_DISABLED || !IsKnownState(setup.current_state)) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    RegistryKey key;
    std::uint32_t status = OpenKey(manager.Key(), ServiceSubkey(name), KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        return FailHandle(ERROR_SERVICE_EXISTS);
    }
    if (status == ERROR_BAD_PATHNAME) {
        return FailHandle(ERROR_INVALID_NAME);
    }
    status = CreateKey(manager.Key(), ServiceSubkey(name), KEY_ALL_ACCESS, &key);
    if (status == ERROR_SUCCESS) {
        status = WriteNumber(key, kServiceStartValue, setup.start_type);
    }
    if (status == ERROR_SUCCESS) {
        status = WriteNumber(key, kServiceStateValue, setup.current_state);
    }
    if (status == ERROR_SUCCESS) {
        status = WriteNumber(key, kServiceIgnoreStopValue, setup.ignores_stop ? 1 : 0);
    }
    if (status != ERROR_SUCCESS) {
        return FailHandle(status);
    }
    return ServiceHandle(ServiceHandle::Kind::kService, key, access);
}

bool ChangeServiceConfig(const ServiceHandle& service, std::uint32_t start_type) {
    if (!CheckService(service, SERVICE_CHANGE_CONFIG)) {
        return false;
    }
    if (start_type == SERVICE_NO_CHANGE) {
        return true;
    }
    if (start_type > SERVICE_DISABLED) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::uint32_t status = WriteNumber(service.Key(), kServiceStartValue, start_type);
    return status == ERROR_SUCCESS || Fail(status);
}

bool QueryServiceStartType(const ServiceHandle& service, std::uint32_t* start_type) {
    if (!CheckService(service, SERVICE_QUERY_CONFIG)) {
        return false;
    }
    if (start_type == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::uint32_t value = 0;
    std::string text;
    std::uint32_t status = ReadText(service.Key(), kServiceStartValue, &text);
    if (status == ERROR_SUCCESS && (!ParseDecimal(text, &value) || value > SERVICE_DISABLED)) {
        status = ERROR_INVALID_DATA;
    }
    if (status != ERROR_SUCCESS) {
        return Fail(status);
    }
    *start_type = value;
    return true;
}

bool QueryServiceStatus(const ServiceHandle& service, ServiceStatusProcess* status) {
    if (!CheckService(service, SERVICE_QUERY_STATUS)) {
        return false;
    }
    if (status == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::uint32_t state = 0;
    const std::uint32_t error = ReadState(service.Key(), &state);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    *status = StatusFor(state);
    return true;
}

bool ControlService(const ServiceHandle& service, std::uint32_t control,
                    ServiceStatusProcess* status) {
    if (service.GetKind() != ServiceHandle::Kind::kService) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (control != SERVICE_CONTROL_STOP) {
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    }
    if (!CheckService(service, SERVICE_STOP)) {
        return false;
    }
    std::uint32_t state = 0;
    std::uint32_t ignores_stop = 0;
    std::uint32_t error = ReadState(service.Key(), &state);
    if (error == ERROR_SUCCESS) {
        error = ReadNumber(service.Key(), kServiceIgnoreStopValue, 0, &ignores_stop);
    }
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    if (state == SERVICE_STOPPED) {
        return Fail(ERROR_SERVICE_NOT_ACTIVE);
    }
    if (state != SERVICE_RUNNING && state != SERVICE_PAUSED) {
        return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    if (ignores_stop == 0) {
        error = WriteNumber(service.Key(), kServiceStateValue, SERVICE_STOPPED);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        state = SERVICE_STOPPED;
    }
    if (status != nullptr) {
        *status = StatusFor(state);
    }
    return true;
}

bool CloseServiceHandle(ServiceHandle& handle) {
    if (!handle.IsOpen()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    handle.Close();
    return true;
}

}  // namespace platform
