#include "platform/com/classes_root.h"

#include "platform/registry.h"

#include <vector>

namespace com {

namespace {

platform::RegistryKey Root() {
    return platform::HiveKey(platform::Hive::kClassesRoot);
}

}  // namespace

std::uint32_t ClassesRootCreate(const std::string& subkey) {
    platform::RegistryKey key;
    const std::uint32_t error = platform::CreateKey(Root(), subkey, platform::KEY_ALL_ACCESS, &key);
    if (error == platform::ERROR_SUCCESS) {
        platform::CloseKey(key);
    }
    return error;
}

std::uint32_t ClassesRootSet(const std::string& subkey, const std::string& name, const std::string& value) {
    platform::RegistryKey key;
    std::uint32_t error = platform::CreateKey(Root(), subkey, platform::KEY_ALL_ACCESS, &key);
    if (error != platform::ERROR_SUCCESS) {
        return error;
    }
    error = platform::SetValue(key, name, value);
    platform::CloseKey(key);
    return error;
}

std::uint32_t ClassesRootGet(const std::string& subkey, const std::string& name, std::string* value) {
    platform::RegistryKey key;
    std::uint32_t error = platform::OpenKey(Root(), subkey, platform::KEY_READ, &key);
    if (error != platform::ERROR_SUCCESS) {
        return error;
    }
    std::uint32_t size = 0;
    error = platform::QueryValueNarrow(key, name, nullptr, &size);
    if (error == platform::ERROR_SUCCESS) {
        std::vector<std::uint8_t> bytes(size);
        error = platform::QueryValueNarrow(key, name, bytes.data(), &size);
        if (error == platform::ERROR_SUCCESS) {
            value->assign(bytes.begin(), bytes.begin() + size);
        }
    }
    platform::CloseKey(key);
    return error;
}

std::uint32_t ClassesRootDeleteTree(const std::string& subkey) {
    const std::uint32_t error = platform::DeleteTree(Root(), subkey);
    return error == platform::ERROR_FILE_NOT_FOUND ? platform::ERROR_SUCCESS : error;
}

void ClassesRootDeleteIfEmpty(const std::string& subkey) {
    platform::RegistryKey key;
    if (platform::OpenKey(Root(), subkey, platform::KEY_READ, &key) != platform::ERROR_SUCCESS) {
        return;
    }
    std::uint32_t subkeys = 0;
    std::uint32_t values = 0;
    const bool empty = platform::QueryInfoKey(key, &subkeys, &values) == platform::ERROR_SUCCESS &&
                       subkeys == 0 && values == 0;
    platform::CloseKey(key);
    if (empty) {
        platform::DeleteKey(Root(), subkey);
    }
}

}  // namespace com
