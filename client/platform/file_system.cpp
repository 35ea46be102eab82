#include "platform/file_system.h"

#include "platform/error_codes.h"
#include "platform/last_error.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EIO:
        return ERROR_WRITE_FAULT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        // EACCES, EPERM, EISDIR, ENOTEMPTY, EBUSY, EROFS, ETXTBSY: Windows
        // answers all of these with access denied.
        return ERROR_ACCESS_DENIED;
    }
}

bool Fail(int error) {
    SetLastError(ErrorFromErrno(error));
    return false;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    const int result =
        static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
    if (result == 0 || (errno != EINVAL && errno != ENOSYS)) {
        return result;
    }
    // A file system without the flag: a hard link fails on an existing
    // target just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    return ::unlink(from.c_str());
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The move across file systems: copy beside the target, flush, rename over
// it. `existing` stays until the target holds all of its bytes.
bool CopyThenRename(const std::string& existing, const std::string& target, bool replace) {
    const int in = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return Fail(errno);
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        return Fail(error);
    }
    std::string temp = FolderOf(target) + "/.move-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return Fail(error);
    }
    temp = name.data();
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                error = wrote < 0 ? errno : EIO;
                break;
            }
            done += wrote;
        }
        if (error != 0) {
            break;
        }
    }
    ::close(in);
    if (error == 0 && ::fchmod(out, st.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(out) != 0) {
        error = errno;
    }
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        const int moved = replace ? ::rename(temp.c_str(), target.c_str()) : RenameNoReplace(temp, target);
        if (moved != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return Fail(error);
    }
    if (::unlink(existing.c_str()) != 0) {
        // The target is complete; a source that cannot go is what Windows
        // reports as a failed move too.
        return Fail(errno);
    }
    return true;
}

}  // namespace

bool MoveFileEx(const std::string& existing, const std::string& target, std::uint32_t flags) {
    if (existing.empty() || target.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    // rename() puts a folder over an empty folder and a file over nothing
    // else; Windows refuses a folder target in every case.
    if (IsDirectory(target)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const int moved = replace ? ::rename(existing.c_str(), target.c_str()) : RenameNoReplace(existing, target);
    if (moved == 0) {
        return true;
    }
    const int error = errno;
    if (error == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) != 0 && !IsDirectory(existing)) {
        return CopyThenRename(existing, target, replace);
    }
    struct stat st {};
    if (error == ENOENT && ::lstat(existing.c_str(), &st) == 0) {
        // The file is there, so it is the target's folder that is missing.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return Fail(error);
}

bool GetCurrentDirectory(std::string* path) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            *path = buffer.data();
            return true;
        }
        if (errno != ERANGE || buffer.size() >= (1u << 20)) {
            return Fail(errno);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool LockFileForProcess(const std::string& path, std::int64_t* holder) {
    *holder = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Fail(errno);
    }
    // A record lock, whose holder the system names. It goes with the first
    // close of any descriptor of the file in this process, so this one stays
    // open and the file is opened nowhere else.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) == 0) {
        return true;
    }
    const int error = errno;
    if (error != EACCES && error != EAGAIN) {
        ::close(fd);
        return Fail(error);
    }
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK && held.l_pid > 0) {
        *holder = held.l_pid;
    }
    ::close(fd);
    SetLastError(ERROR_LOCK_VIOLATION);
    return false;
}

}  // namespace platform
