#ifndef KESTROVIA_KESTROVIA_STARTUP_H
#define KESTROVIA_KESTROVIA_STARTUP_H

#include "engine/delivery/udp_server.h"

#include <cstdint>
#include <string>

// The UDP port: the only argument after the program name, as atoi reads it
// cut to 16 bits, or the default for any other number of arguments.
std::uint16_t ParseUdpPort(int argc, const char* const argv[]);

// The data directory from the default value of HKEY_CURRENT_USER\Software\kestrovia,
// or the built-in one when the key does not exist. False when the key exists
// but its value cannot be read or is longer than 128 UTF-16 code units.
bool ReadDataDirectory(std::string* directory);

// The whole start-up and run loop of kestrovia. Returns only when a start-up
// step fails or the cache is lost, after releasing what it made in order:
// with 1 when the data directory cannot be locked (another process holds it)
// or no cache can be opened or made there, else with 0.
int RunKestrovia(int argc, const char* const argv[]);

#endif
