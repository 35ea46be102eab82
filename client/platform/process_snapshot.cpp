#include "platform/process_snapshot.h"

#include "platform/error_codes.h"
#include "platform/last_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr char kDeletedMark[] = " (deleted)";

bool ParseProcessId(const char* name, std::uint32_t* pid) {
    if (*name < '1' || *name > '9') {
        return false;
    }
    std::uint64_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        if (value > 0xFFFFFFFFu) {
            return false;
        }
    }
    *pid = static_cast<std::uint32_t>(value);
    return true;
}

// A small file of /proc read whole; /proc files report size 0, so read to the end.
bool ReadSmallFile(const std::string& path, std::string* content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    content->clear();
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ::close(fd);
            return got == 0;
        }
        content->append(buffer, static_cast<std::size_t>(got));
        if (content->size() > 64 * 1024) {
            ::close(fd);
            return false;
        }
    }
}

// "pid (comm) S ...": comm may hold blanks and parentheses, so it ends at the
// last ')'. Gives the comm and the state letter.
bool ParseStat(const std::string& stat, std::string* comm, char* state) {
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= stat.size()) {
        return false;
    }
    *comm = stat.substr(open + 1, close - open - 1);
    *state = stat[close + 2];
    return true;
}

bool ReadExeName(const std::string& link, std::string* name) {
    char target[4096];
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) {
        return false;
    }
    std::string path(target, static_cast<std::size_t>(got));
    const std::size_t mark = sizeof kDeletedMark - 1;
    if (path.size() > mark && path.compare(path.size() - mark, mark, kDeletedMark) == 0) {
        path.resize(path.size() - mark);
    }
    const std::size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name->empty();
}

}  // namespace

ProcessSnapshot ProcessSnapshot::Take() {
    return Take("/proc");
}

ProcessSnapshot ProcessSnapshot::Take(const std::string& proc_root) {
    ProcessSnapshot snapshot;
    DIR* dir = ::opendir(proc_root.c_str());
    if (dir == nullptr) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return snapshot;
    }
    std::vector<std::uint32_t> pids;
    while (const dirent* item = ::readdir(dir)) {
        std::uint32_t pid = 0;
        if (ParseProcessId(item->d_name, &pid)) {
            pids.push_back(pid);
        }
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());

    std::string stat;
    for (std::uint32_t pid : pids) {
        const std::string base = proc_root + "/" + std::to_string(pid);
        std::string comm;
        char state = 0;
        // A process that ended since the listing has no stat any more.
        if (!ReadSmallFile(base + "/stat", &stat) || !ParseStat(stat, &comm, &state)) {
            continue;
        }
        if (state == 'Z' || state == 'X') {
            continue;
        }
        ProcessEntry entry;
        entry.process_id = pid;
        if (!ReadExeName(base + "/exe", &entry.exe_file)) {
            entry.exe_file = comm;
        }
        snapshot.entries_.push_back(std::move(entry));
    }
    snapshot.open_ = true;
    return snapshot;
}

bool ProcessSnapshot::First(ProcessEntry* entry) {
    if (!open_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    next_ = 0;
    return Next(entry);
}

bool ProcessSnapshot::Next(ProcessEntry* entry) {
    if (!open_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (next_ >= entries_.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    *entry = entries_[next_++];
    return true;
}

void ProcessSnapshot::Close() {
    open_ = false;
    entries_.clear();
    next_ = 0;
}

}  // namespace platform
