#ifndef KESTROVIA_PLATFORM_LAST_ERROR_H
#define KESTROVIA_PLATFORM_LAST_ERROR_H

#include <cstdint>

// The calling thread's last error number, as GetLastError keeps it: the calls
// that report failure by their result (the service calls) store the reason
// here. Success leaves it as it was, so read it only right after a failure.
namespace platform {

std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);

}  // namespace platform

#endif
