#include "platform/program_start.h"

#include "platform/error_codes.h"
#include "platform/last_error.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <vector>

extern char** environ;

namespace platform {

namespace {

std::mutex started_mutex;

// Built on first use: a module's load-time initializer may start a program
// before the dynamic initialisation of this file has run, which would then
// empty a plain global list again (and lose what it held).
std::vector<pid_t>& Started() {
    static std::vector<pid_t> started;
    return started;
}

// Ended programs that we started stay zombies until their parent waits for
// them. Only our own children are waited for, each by its id, so a caller's
// other children keep their exit status for the caller.
void ReapEnded() {
    std::vector<pid_t> running;
    std::vector<pid_t>& started = Started();
    for (pid_t pid : started) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == 0) {
            running.push_back(pid);
        }
    }
    started.swap(running);
}

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    default:
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int Prepare() {
        int error = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
        // Sockets and files of the starter without close-on-exec would
        // otherwise live on in the program for as long as it runs.
        if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes_, &none);
        if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes_, &all);
        if (error == 0) {
            error = ::posix_spawnattr_setflags(
                &attributes_, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        }
        return error;
    }

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

bool StartProgram(const std::string& path) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    SpawnSetup setup;
    int error = setup.Prepare();
    if (error != 0) {
        SetLastError(ErrorFromErrno(error));
        return false;
    }
    std::string argv0 = path;
    char* argv[] = {argv0.data(), nullptr};
    std::lock_guard<std::mutex> lock(started_mutex);
    ReapEnded();
    pid_t pid = 0;
    error = ::posix_spawn(&pid, path.c_str(), setup.Actions(), setup.Attributes(), argv, environ);
    if (error != 0) {
        SetLastError(ErrorFromErrno(error));
        return false;
    }
    Started().push_back(pid);
    return true;
}

}  // namespace platform
