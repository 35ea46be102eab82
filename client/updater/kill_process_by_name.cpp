#include "updater/kill_process_by_name.h"

#include "platform/process_handle.h"
#include "platform/process_snapshot.h"
#include "platform/sleep.h"

#include <unistd.h>

namespace updater {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameProgramName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool KillProcessByName(const std::string& name, std::uint32_t* process_id) {
    platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
    if (!snapshot.IsOpen()) {
        return false;
    }
    bool found = false;
    platform::ProcessEntry entry;
    for (bool more = snapshot.First(&entry); more; more = snapshot.Next(&entry)) {
        if (SameProgramName(entry.exe_file, name)) {
            found = true;
            if (process_id != nullptr) {
                *process_id = entry.process_id;
            }
            platform::ProcessHandle process = platform::OpenProcess(platform::PROCESS_TERMINATE, entry.process_id);
            if (process.IsOpen()) {
                platform::TerminateProcess(process, 0);
                platform::CloseHandle(process);
            }
            break;
        }
    }
    snapshot.Close();
    return found;
}

bool WaitForProcessEnd(std::uint32_t process_id, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
        bool listed = false;
        for (const platform::ProcessEntry& entry : snapshot.Entries()) {
            listed = listed || entry.process_id == process_id;
        }
        if (!listed) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        platform::Sleep(10);
    }
}

std::string OwnProgramFileName() {
    platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const platform::ProcessEntry& entry : snapshot.Entries()) {
        if (entry.process_id == self) {
            return entry.exe_file;
        }
    }
    return {};
}

}  // namespace updater
