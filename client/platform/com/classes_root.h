#ifndef KESTROVIA_PLATFORM_COM_CLASSES_ROOT_H
#define KESTROVIA_PLATFORM_COM_CLASSES_ROOT_H

#include <cstdint>
#include <string>

// The few operations on HKEY_CLASSES_ROOT that registration needs, over the
// registry layer. Each returns the registry's Windows error number.
namespace com {

// Creates `subkey` with every missing level and sets its value `name`
// ("" for the default value).
std::uint32_t ClassesRootSet(const std::string& subkey, const std::string& name, const std::string& value);

// Creates `subkey` with every missing level and no value.
std::uint32_t ClassesRootCreate(const std::string& subkey);

// The text of value `name` of `subkey`.
std::uint32_t ClassesRootGet(const std::string& subkey, const std::string& name, std::string* value);

// Removes `subkey` with everything below it; a key that is not there is
// already removed (ERROR_SUCCESS).
std::uint32_t ClassesRootDeleteTree(const std::string& subkey);

// Removes `subkey` when it holds no subkey and no value, for a parent that
// registration created for one entry.
void ClassesRootDeleteIfEmpty(const std::string& subkey);

}  // namespace com

#endif
