#ifndef KESTROVIA_PLATFORM_PROCESS_HANDLE_H
#define KESTROVIA_PLATFORM_PROCESS_HANDLE_H

#include <cstdint>

// Ending a process, as OpenProcess and TerminateProcess do it. On Linux the
// handle is a pidfd where the kernel has them, so that a process id reused
// after the opened process ended never leads the end to another process;
// the end is SIGKILL, so the process cannot delay or refuse it. The calls
// report as the Windows ones: an open handle, or false, with the reason in
// GetLastError() (last_error.h).
namespace platform {

constexpr std::uint32_t PROCESS_TERMINATE = 0x0001;

class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(int pidfd, std::uint32_t process_id, std::uint32_t access)
        : pidfd_(pidfd), process_id_(process_id), access_(access), open_(true) {}
    ~ProcessHandle();

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool IsOpen() const { return open_; }
    std::uint32_t ProcessId() const { return process_id_; }
    std::uint32_t Access() const { return access_; }
    // -1 where the kernel has no pidfds; the end then goes by process id.
    int PidFd() const { return pidfd_; }
    void Close();

private:
    int pidfd_ = -1;
    std::uint32_t process_id_ = 0;
    std::uint32_t access_ = 0;
    bool open_ = false;
};

// OpenProcess(access, FALSE, process_id). ERROR_INVALID_PARAMETER when no
// such process runs (as Windows reports it), ERROR_ACCESS_DENIED when it may
// not be looked at.
ProcessHandle OpenProcess(std::uint32_t access, std::uint32_t process_id);

// TerminateProcess: sends SIGKILL and does not wait for the end. A signal
// carries no exit code, so the process's status is "killed by SIGKILL"
// whatever `exit_code` says. ERROR_ACCESS_DENIED without PROCESS_TERMINATE
// on the handle or without the right to signal the process,
// ERROR_INVALID_HANDLE for a handle that is not open.
bool TerminateProcess(ProcessHandle& process, std::uint32_t exit_code);

// CloseHandle: ERROR_INVALID_HANDLE for a handle that is not open.
bool CloseHandle(ProcessHandle& process);

}  // namespace platform

#endif
