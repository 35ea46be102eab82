#ifndef KESTROVIA_TESTS_SUPPORT_CHILD_PROCESS_H
#define KESTROVIA_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A program started by a test and watched from outside. The environment is
// the test's own with `env` laid over it; standard output and error go to
// `output_path` when one is given. The destructor kills what still runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                 const std::string& output_path = "");
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The exit code once the process has ended within `timeout`; nothing when
    // it still runs. A process ended by a signal gives 128 + the signal.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    bool Running();
    void Kill(int signal_number);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// True when `path` names anything (a file, folder or link).
bool PathExists(const std::string& path);

// Runs `command` with the shell, its standard error joined to its output:
// the exit status (-1 when it did not end normally) and that output.
std::pair<int, std::string> RunCommand(const std::string& command);

}  // namespace testing_support

#endif
