#ifndef KESTROVIA_UPDATER_KILL_PROCESS_BY_NAME_H
#define KESTROVIA_UPDATER_KILL_PROCESS_BY_NAME_H

#include <chrono>
#include <cstdint>
#include <string>

namespace updater {

// Ends the first running process (in the snapshot's order) whose executable
// file name is `name`, ignoring the case of ASCII letters. True when one was
// found, also when it could not be ended; its end is not waited for. The
// process's id goes to `process_id` when one was found.
bool KillProcessByName(const std::string& name, std::uint32_t* process_id = nullptr);

// Polls the process list until `process_id` is no longer in it or `timeout`
// has passed; false on the timeout.
bool WaitForProcessEnd(std::uint32_t process_id, std::chrono::milliseconds timeout);

// The executable file name of this process, as the process list shows it;
// empty when it cannot be found.
std::string OwnProgramFileName();

// The comparison KillProcessByName uses.
bool SameProgramName(const std::string& a, const std::string& b);

}  // namespace updater

#endif
