#ifndef KESTROVIA_PLATFORM_SLEEP_H
#define KESTROVIA_PLATFORM_SLEEP_H

#include <cstdint>

namespace platform {

// Blocks the calling thread for at least the given time.
void Sleep(std::uint32_t milliseconds);

}  // namespace platform

#endif
