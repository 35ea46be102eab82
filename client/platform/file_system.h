#ifndef KESTROVIA_PLATFORM_FILE_SYSTEM_H
#define KESTROVIA_PLATFORM_FILE_SYSTEM_H

#include <cstdint>
#include <string>

// File calls the system makes beyond the C++ streams: a move that may
// replace its target, and the working directory's full path. Failures as
// the Windows calls report them: false, with the reason in GetLastError().
// The separator to join a directory and a file name is kPathSeparator
// (paths.h).
namespace platform {

constexpr std::uint32_t MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr std::uint32_t MOVEFILE_COPY_ALLOWED = 0x00000002;

// MoveFileEx(existing, target, flags) for files. Within one file system
// the move is a rename: the target is replaced in one step, so a reader
// sees the old file or the new one, never a part. Across file systems it
// needs MOVEFILE_COPY_ALLOWED: the bytes are copied to a temporary file
// beside the target, flushed, renamed over it, and only then is `existing`
// removed; without the flag that is ERROR_NOT_SAME_DEVICE.
// Errors: ERROR_FILE_NOT_FOUND (no `existing`), ERROR_PATH_NOT_FOUND (the
// target's folder is missing), ERROR_ALREADY_EXISTS (a target without
// MOVEFILE_REPLACE_EXISTING), ERROR_ACCESS_DENIED (no permission, or a
// folder on either side), ERROR_DISK_FULL, ERROR_WRITE_FAULT.
bool MoveFileEx(const std::string& existing, const std::string& target, std::uint32_t flags);

// GetCurrentDirectory: the working directory's full path, without a
// trailing separator (but "/" itself). ERROR_FILE_NOT_FOUND when the
// directory has been removed, ERROR_ACCESS_DENIED when a folder above it
// cannot be read.
bool GetCurrentDirectory(std::string* path);

// LockFileEx with LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY on
// `path`, created when missing, for the rest of the process: the lock is
// never released by the program, so it holds through the exit-time
// destructors, and the system drops it when the process ends, however it
// ends. ERROR_LOCK_VIOLATION when another process holds it, with that
// process's id in `holder` (0 when the file system does not tell); else the
// reasons of opening the file, as MoveFileEx gives them.
bool LockFileForProcess(const std::string& path, std::int64_t* holder);

}  // namespace platform

#endif
