#ifndef KESTROVIA_PLATFORM_PROCESS_SNAPSHOT_H
#define KESTROVIA_PLATFORM_PROCESS_SNAPSHOT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The process list, as the Toolhelp snapshot gives it: the processes that
// run at the moment of the snapshot, walked with First and Next.
//
// On Linux the list is /proc. A process's executable file name is the last
// component of /proc/<pid>/exe (a binary replaced or deleted since the
// process started still counts under the name it was started from, without
// the kernel's " (deleted)" mark); where that link cannot be read (a kernel
// thread, another user's process without the right to look) the name is the
// kernel's `comm`, which is cut at 15 bytes. Ended processes that their
// parent has not yet reaped (zombies) are not listed: they no longer run and
// a program of theirs can be started again. The entries come in the order
// of their process ids.
namespace platform {

// One entry: PROCESSENTRY32's th32ProcessID and szExeFile.
struct ProcessEntry {
    std::uint32_t process_id = 0;
    std::string exe_file;
};

class ProcessSnapshot {
public:
    // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0). On failure the
    // snapshot is not open and GetLastError() says why.
    static ProcessSnapshot Take();
    // The same over another /proc tree, so that tests can lay out the cases
    // that a live system rarely shows.
    static ProcessSnapshot Take(const std::string& proc_root);

    bool IsOpen() const { return open_; }
    // Process32First: the first entry; false with ERROR_NO_MORE_FILES when
    // the list is empty, ERROR_INVALID_HANDLE when the snapshot is not open.
    bool First(ProcessEntry* entry);
    // Process32Next: the entry after the last one returned; false with
    // ERROR_NO_MORE_FILES after the last.
    bool Next(ProcessEntry* entry);
    // CloseHandle on the snapshot.
    void Close();

    const std::vector<ProcessEntry>& Entries() const { return entries_; }

private:
    bool open_ = false;
    std::vector<ProcessEntry> entries_;
    std::size_t next_ = 0;
};

}  // namespace platform

#endif
