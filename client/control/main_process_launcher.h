#ifndef KESTROVIA_CONTROL_MAIN_PROCESS_LAUNCHER_H
#define KESTROVIA_CONTROL_MAIN_PROCESS_LAUNCHER_H

#include <cstdint>
#include <string>

// Starting the main program when the control is loaded: the check for a
// running one and the start from the installation directory.
namespace control {

// The program file looked for and started.
inline constexpr char kMainProgramFile[] = "kestrovia.exe";
// HKEY_CURRENT_USER\Software\kestrovia, the key the main program reads too.
inline constexpr char kInstallKey[] = "Software\\kestrovia";
// The value is read into this many bytes; the directory taken from it has
// one fewer at most.
inline constexpr std::uint32_t kInstallValueBufferSize = 256;

// The program started when the key exists but its value cannot be read:
// the data directory's program, the counterpart of "d:\kestrovia\kestrovia.exe".
std::string DefaultMainProgramPath();

// The id of a running process whose executable file name is exactly
// "kestrovia.exe" (case-sensitive), or 0, also when the process list cannot
// be taken.
std::uint32_t FindMainProcess();

// The program path that the key's default value names: its text up to the
// first NUL and at most 255 bytes, the separator and "kestrovia.exe",
// joined without any normalisation.
std::string MainProgramPathFromValue(const std::uint8_t* value, std::uint32_t size);

// Reads the key and starts the main program: nothing when the key is
// missing, the default program when its value cannot be read (missing,
// longer than the buffer, unreadable), otherwise the program it names. The
// start's result is not looked at: the module loads whatever happens.
void StartMainProgram();

}  // namespace control

#endif
