#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace platform {

namespace {

constexpr char kDefaultValueFile[] = "@";
// Prefix of the file that a value is written to before it replaces the old
// one; a crash can leave one behind, which no lookup by value name matches
// unless a caller names a value exactly so.
constexpr char kTempPrefix[] = ".kestrovia-tmp-";

// One component of a key path or a value name, as a file name in its folder.
bool IsSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name != kDefaultValueFile &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// "A\\B\\C" to the folder <base>/A/B/C; false for any unsafe component.
bool SubkeyFolder(const std::string& base, const std::string& subkey, std::string* folder) {
    std::string path = base;
    if (!subkey.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = subkey.find('\\', start);
            const std::string part =
                subkey.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!IsSafeName(part)) {
                return false;
            }
            path = JoinPath(path, part);
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    *folder = std::move(path);
    return true;
}

bool ValueFile(const RegistryKey& key, const std::string& name, std::string* path) {
    if (name.empty()) {
        *path = JoinPath(key.Folder(), kDefaultValueFile);
        return true;
    }
    if (!IsSafeName(name)) {
        return false;
    }
    *path = JoinPath(key.Folder(), name);
    return true;
}

// A path that names nothing is missing; one that names a link to nothing is
// there but unreadable.
std::uint32_t MissingOrBrokenLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

std::uint32_t ErrnoToError(int error, const std::string& path) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return MissingOrBrokenLink(path);
    case ENAMETOOLONG:
        return ERROR_BAD_PATHNAME;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

std::uint32_t KeyFolderStatus(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        return ErrnoToError(errno, folder);
    }
    // A file where the key's folder belongs is a value, not a key.
    return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The whole value file. Only a regular file is a value: O_NONBLOCK keeps a
// FIFO planted in the tree from blocking the open, and fstat then refuses it.
std::uint32_t ReadValueFile(const std::string& path, std::string* bytes) {
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        return ErrnoToError(errno, path);
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    // Twice the size must still be a 32-bit byte count for the wide read.
    if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max() / 2) {
        return ERROR_INVALID_DATA;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[8192];
    while (true) {
        const ssize_t n = read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ERROR_ACCESS_DENIED;
        }
        if (n == 0) {
            break;
        }
        out.append(chunk, static_cast<std::size_t>(n));
        if (out.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
            return ERROR_INVALID_DATA;
        }
    }
    *bytes = std::move(out);
    return ERROR_SUCCESS;
}

std::uint32_t CopyOut(const std::uint8_t* value, std::size_t length, std::uint8_t* data,
                      std::uint32_t* size) {
    const auto needed = static_cast<std::uint32_t>(length);
    if (data == nullptr) {
        if (size != nullptr) {
            *size = needed;
        }
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(value, value + length, data);
    *size = needed;
    return ERROR_SUCCESS;
}

// Reads the value's bytes after the checks that every query makes.
std::uint32_t ReadValue(const RegistryKey& key, const std::string& name, const std::uint8_t* data,
                        const std::uint32_t* size, std::string* bytes) {
    if (!key.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((key.Access() & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string path;
    if (!ValueFile(key, name, &path)) {
        return ERROR_BAD_PATHNAME;
    }
    return ReadValueFile(path, bytes);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A fresh file beside the value, made with the process's umask like any
// other file it writes.
int CreateTempFile(const std::string& folder, std::string* path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = JoinPath(folder, kTempPrefix + std::to_string(getpid()) + "-" +
                                     std::to_string(counter++));
        const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::string RegistryRoot() {
    const char* explicit_root = std::getenv("KESTROVIA_REGISTRY");
    if (explicit_root != nullptr && *explicit_root != '\0') {
        return explicit_root;
    }
    std::string data_home;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && *xdg != '\0') {
        data_home = xdg;
    } else {
        if (home == nullptr || *home == '\0') {
            const passwd* entry = getpwuid(getuid());
            home = entry != nullptr ? entry->pw_dir : "/";
        }
        data_home = JoinPath(JoinPath(home, ".local"), "share");
    }
    return JoinPath(JoinPath(data_home, "kestrovia"), "registry");
}

const char* HiveName(Hive hive) {
    switch (hive) {
    case Hive::kCurrentUser:
        return "HKEY_CURRENT_USER";
    case Hive::kLocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case Hive::kClassesRoot:
        return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

RegistryKey HiveKey(Hive hive) {
    return HiveKey(hive, RegistryRoot());
}

RegistryKey HiveKey(Hive hive, const std::string& root) {
    return RegistryKey(JoinPath(root, HiveName(hive)), KEY_ALL_ACCESS);
}

std::uint32_t OpenKey(const RegistryKey& parent, const std::string& subkey, std::uint32_t access,
                      RegistryKey* result) {
    if (!parent.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    std::string folder;
    if (!SubkeyFolder(parent.Folder(), subkey, &folder)) {
        return ERROR_BAD_PATHNAME;
    }
    const std::uint32_t status = KeyFolderStatus(folder);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = RegistryKey(std::move(folder), access);
    return ERROR_SUCCESS;
}

std::uint32_t CreateKey(const RegistryKey& parent, const std::string& subkey, std::uint32_t access,
                        RegistryKey* result) {
    if (!parent.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    if (!subkey.empty() && (parent.Access() & KEY_CREATE_SUB_KEY) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string folder;
    if (!SubkeyFolder(parent.Folder(), subkey, &folder)) {
        return ERROR_BAD_PATHNAME;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        // A value file or a broken link in the way of a level.
        return ec.value() == ENAMETOOLONG ? ERROR_BAD_PATHNAME : ERROR_ACCESS_DENIED;
    }
    return OpenKey(parent, subkey, access, result);
}

std::uint32_t CloseKey(RegistryKey& key) {
    if (!key.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    key.Close();
    return ERROR_SUCCESS;
}

std::uint32_t QueryValueWide(const RegistryKey& key, const std::string& name, std::uint8_t* data,
                             std::uint32_t* size) {
    std::string bytes;
    const std::uint32_t status = ReadValue(key, name, data, size, &bytes);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string units;
    if (!Utf8ToUtf16(bytes, &units)) {
        return ERROR_INVALID_DATA;
    }
    const std::vector<std::uint8_t> wide = EncodeUtf16Le(units);
    return CopyOut(wide.data(), wide.size(), data, size);
}

std::uint32_t QueryValueNarrow(const RegistryKey& key, const std::string& name, std::uint8_t* data,
                               std::uint32_t* size) {
    std::string bytes;
    const std::uint32_t status = ReadValue(key, name, data, size, &bytes);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return CopyOut(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), data, size);
}

std::uint32_t SetValue(const RegistryKey& key, const std::string& name, const std::string& bytes) {
    if (!key.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    if ((key.Access() & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string path;
    if (!ValueFile(key, name, &path)) {
        return ERROR_BAD_PATHNAME;
    }
    const std::uint32_t status = KeyFolderStatus(key.Folder());
    if (status != ERROR_SUCCESS) {
        return status;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ERROR_ACCESS_DENIED;  // a subkey of that name
    }
    // Write beside the value and rename over it, so that a reader (a service
    // state polled while it is being stopped) never sees a half-written value.
    std::string temp;
    FileDescriptor fd(CreateTempFile(key.Folder(), &temp));
    if (fd.Get() < 0) {
        return ErrnoToError(errno, key.Folder());
    }
    const bool written = WriteAll(fd.Get(), bytes) && fsync(fd.Get()) == 0;
    const bool closed = close(fd.Release()) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        return error == ENAMETOOLONG ? ERROR_BAD_PATHNAME : ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

std::uint32_t QueryInfoKey(const RegistryKey& key, std::uint32_t* subkeys, std::uint32_t* values) {
    if (!key.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    if ((key.Access() & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    const std::uint32_t status = KeyFolderStatus(key.Folder());
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::uint32_t keys = 0;
    std::uint32_t files = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(key.Folder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0) {
            continue;  // a write in progress or one a crash left, not a value
        }
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            ++keys;
        } else {
            ++files;
        }
    }
    if (ec) {
        return ERROR_ACCESS_DENIED;
    }
    if (subkeys != nullptr) {
        *subkeys = keys;
    }
    if (values != nullptr) {
        *values = files;
    }
    return ERROR_SUCCESS;
}

std::uint32_t DeleteValue(const RegistryKey& key, const std::string& name) {
    if (!key.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    if ((key.Access() & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string path;
    if (!ValueFile(key, name, &path)) {
        return ERROR_BAD_PATHNAME;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return ErrnoToError(errno, path);
    }
    if (S_ISDIR(st.st_mode)) {
        return ERROR_ACCESS_DENIED;  // a subkey, not a value
    }
    return unlink(path.c_str()) == 0 ? ERROR_SUCCESS : ErrnoToError(errno, path);
}

std::uint32_t DeleteKey(const RegistryKey& parent, const std::string& subkey) {
    if (!parent.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    std::string folder;
    if (subkey.empty() || !SubkeyFolder(parent.Folder(), subkey, &folder)) {
        return ERROR_BAD_PATHNAME;
    }
    const std::uint32_t status = KeyFolderStatus(folder);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            return ERROR_ACCESS_DENIED;  // the key still has subkeys
        }
    }
    if (ec) {
        return ERROR_ACCESS_DENIED;
    }
    std::filesystem::remove_all(folder, ec);
    return ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

std::uint32_t DeleteTree(const RegistryKey& parent, const std::string& subkey) {
    if (!parent.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    std::string folder;
    if (subkey.empty() || !SubkeyFolder(parent.Folder(), subkey, &folder)) {
        return ERROR_BAD_PATHNAME;
    }
    const std::uint32_t status = KeyFolderStatus(folder);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // remove_all removes links themselves, never what they point to.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

}  // namespace platform
