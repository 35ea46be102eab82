#ifndef KESTROVIA_PLATFORM_REGISTRY_H
#define KESTROVIA_PLATFORM_REGISTRY_H

#include "platform/error_codes.h"

#include <cstdint>
#include <string>
#include <utility>

// The registry as a tree of folders and files:
//
//   <root>/HKEY_CURRENT_USER/Software/kestrovia/@        default value of Software\kestrovia
//   <root>/HKEY_LOCAL_MACHINE/SYSTEM/.../Services/X/Start value "Start" of that key
//
// <root> is the folder named by KESTROVIA_REGISTRY, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/kestrovia/registry. A hive is the
// folder of its name, a key a folder, a value a file in its key's folder,
// the default (unnamed) value the file "@". A value file holds the value's
// text in UTF-8; there are no value types.
//
// Every call returns a Windows error number (ERROR_SUCCESS on success). The
// failures that callers have to tell apart:
//   ERROR_FILE_NOT_FOUND  key folder or value file missing
//   ERROR_ACCESS_DENIED   the entry exists but cannot be read: a folder where
//                         the value file belongs, a broken link, anything but
//                         a regular file, no permission; or a handle opened
//                         without the right for the call
//   ERROR_INVALID_DATA    a value read wide that is not well-formed UTF-8
//   ERROR_MORE_DATA       the caller's buffer is too small
//   ERROR_BAD_PATHNAME    a name that cannot be a folder or file name here
//   ERROR_INVALID_HANDLE  a key that is not open
//
// Subkey paths use backslashes as on Windows ("Software\\kestrovia"). Each
// component must be a plain file name: empty components (a leading, trailing
// or doubled backslash), ".", "..", "@" and names holding '/' or NUL are
// refused, so no name can reach outside the root. Names are case-sensitive,
// unlike the Windows registry: callers spell a key the same way everywhere.
// A key and a value of the same name in one key would share one entry;
// whichever exists first wins and the other call fails with
// ERROR_ACCESS_DENIED.
namespace platform {

enum class Hive {
    kCurrentUser,   // "HKEY_CURRENT_USER"
    kLocalMachine,  // "HKEY_LOCAL_MACHINE"
    kClassesRoot,   // "HKEY_CLASSES_ROOT"
};

// Access rights, with the Windows values. A key opened without
// KEY_QUERY_VALUE cannot be read, one without KEY_SET_VALUE not written, one
// without KEY_CREATE_SUB_KEY not given new subkeys.
constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// An open key: the folder it names and the rights it was opened with. It
// holds no system resource, so copies are independent handles and CloseKey
// only marks one closed.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(std::string folder, std::uint32_t access)
        : folder_(std::move(folder)), access_(access), open_(true) {}

    bool IsOpen() const { return open_; }
    const std::string& Folder() const { return folder_; }
    std::uint32_t Access() const { return access_; }
    void Close() { open_ = false; }

private:
    std::string folder_;
    std::uint32_t access_ = 0;
    bool open_ = false;
};

// The registry root in effect now (the environment is read on each call).
std::string RegistryRoot();

// The folder name of a hive ("HKEY_CURRENT_USER").
const char* HiveName(Hive hive);

// The predefined key of a hive, with all rights, under RegistryRoot() or
// under an explicit root. The hive's folder need not exist yet.
RegistryKey HiveKey(Hive hive);
RegistryKey HiveKey(Hive hive, const std::string& root);

// RegOpenKeyEx: opens `subkey` under `parent` ("" opens `parent` again).
std::uint32_t OpenKey(const RegistryKey& parent, const std::string& subkey, std::uint32_t access,
                      RegistryKey* result);

// RegCreateKeyEx: opens `subkey`, creating every missing level first.
std::uint32_t CreateKey(const RegistryKey& parent, const std::string& subkey, std::uint32_t access,
                        RegistryKey* result);

// RegCloseKey. Closing a key that is not open gives ERROR_INVALID_HANDLE.
std::uint32_t CloseKey(RegistryKey& key);

// RegQueryValueExW: the value `name` ("" is the default value) as UTF-16LE
// bytes, without a terminator added (a NUL arrives only where the value holds
// one). `size` is in bytes: on entry the room in `data`, on return the size
// of the whole value. A null `data` asks for the size alone; a `data` too
// small gives ERROR_MORE_DATA, with the needed size in `size` and nothing
// defined in `data`. A null `size` with a non-null `data` is
// ERROR_INVALID_PARAMETER; both null only check that the value is readable.
std::uint32_t QueryValueWide(const RegistryKey& key, const std::string& name, std::uint8_t* data,
                             std::uint32_t* size);

// RegQueryValueExA: the same, with the bytes as stored (UTF-8, no
// terminator added).
std::uint32_t QueryValueNarrow(const RegistryKey& key, const std::string& name, std::uint8_t* data,
                               std::uint32_t* size);

// RegSetValueEx with a string: stores `bytes` as the value `name` ("" is the
// default value), replacing any old value in one step (a reader sees the old
// text or the new one, never a part).
std::uint32_t SetValue(const RegistryKey& key, const std::string& name, const std::string& bytes);

// RegQueryInfoKey, the counts alone: how many subkeys and values the key
// holds (the default value counts when it is set).
std::uint32_t QueryInfoKey(const RegistryKey& key, std::uint32_t* subkeys, std::uint32_t* values);

// RegDeleteValue.
std::uint32_t DeleteValue(const RegistryKey& key, const std::string& name);

// RegDeleteKey: removes `subkey` with its values. A key that still has
// subkeys is not removed (ERROR_ACCESS_DENIED). `subkey` must not be empty.
std::uint32_t DeleteKey(const RegistryKey& parent, const std::string& subkey);

// RegDeleteTree for a named subkey: removes it with everything below it.
std::uint32_t DeleteTree(const RegistryKey& parent, const std::string& subkey);

}  // namespace platform

#endif
