#ifndef KESTROVIA_PLATFORM_PROGRAM_START_H
#define KESTROVIA_PLATFORM_PROGRAM_START_H

#include <string>

// Starting a program file, in place of the shell's "open" on it (no
// parameters, no directory of its own). On Linux: posix_spawn of exactly
// `path`, taken as one path however many blanks or backslashes it holds,
// with no arguments but the path itself as argv[0]; the program runs in a
// session of its own (so it outlives the starter and its terminal), with
// the starter's environment and working directory, the default signal
// dispositions and an empty signal mask, standard input, output and error
// on /dev/null and no other file of the starter open. The call does not
// wait for the program. The starter stays its parent; programs it started
// that have ended are reaped on the next start.
namespace platform {

// True when the program was started. Otherwise false with GetLastError():
// ERROR_FILE_NOT_FOUND (no such file, or an empty path), ERROR_PATH_NOT_FOUND
// (a component of the path is not a directory), ERROR_ACCESS_DENIED (not
// executable), ERROR_BAD_FORMAT (not a program), ERROR_NOT_ENOUGH_MEMORY.
bool StartProgram(const std::string& path);

}  // namespace platform

#endif
