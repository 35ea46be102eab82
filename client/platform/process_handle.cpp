#include "platform/process_handle.h"

#include "platform/error_codes.h"
#include "platform/last_error.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case ESRCH:
        return ERROR_INVALID_PARAMETER;
    case EPERM:
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int PidFdSendSignal(int pidfd, int signal_number) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
#else
    (void)pidfd;
    (void)signal_number;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

ProcessHandle::~ProcessHandle() {
    Close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pidfd_(other.pidfd_), process_id_(other.process_id_), access_(other.access_), open_(other.open_) {
    other.pidfd_ = -1;
    other.open_ = false;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        Close();
        pidfd_ = other.pidfd_;
        process_id_ = other.process_id_;
        access_ = other.access_;
        open_ = other.open_;
        other.pidfd_ = -1;
        other.open_ = false;
    }
    return *this;
}

void ProcessHandle::Close() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    open_ = false;
}

ProcessHandle OpenProcess(std::uint32_t access, std::uint32_t process_id) {
    // Process id 0 is the idle process on Windows, and kill(0) would signal
    // our own process group here: neither is a process one may open.
    if (process_id == 0 || process_id > 0x7FFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ProcessHandle();
    }
    const pid_t pid = static_cast<pid_t>(process_id);
    const int pidfd = PidFdOpen(pid);
    if (pidfd >= 0) {
        return ProcessHandle(pidfd, process_id, access);
    }
    if (errno != ENOSYS && errno != EPERM) {
        SetLastError(ErrorFromErrno(errno));
        return ProcessHandle();
    }
    // No pidfds here (an old kernel, a sandbox that filters the call): check
    // that the process exists and keep its id.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ProcessHandle();
    }
    return ProcessHandle(-1, process_id, access);
}

bool TerminateProcess(ProcessHandle& process, std::uint32_t exit_code) {
    (void)exit_code;
    if (!process.IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((process.Access() & PROCESS_TERMINATE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const int result = process.PidFd() >= 0 ? PidFdSendSignal(process.PidFd(), SIGKILL)
                                            : ::kill(static_cast<pid_t>(process.ProcessId()), SIGKILL);
    if (result != 0) {
        // A process that has ended already has nothing left to end.
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool CloseHandle(ProcessHandle& process) {
    if (!process.IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    process.Close();
    return true;
}

}  // namespace platform
