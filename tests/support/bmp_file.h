#ifndef KESTROVIA_TESTS_SUPPORT_BMP_FILE_H
#define KESTROVIA_TESTS_SUPPORT_BMP_FILE_H

#include <cstdint>
#include <functional>
#include <string>

namespace testing_support {

// Writes a 24-bit uncompressed BMP of `width` by `height` pixels, `pixel`
// giving each one's colour as 0x00BBGGRR. False when the file cannot be
// written.
bool WriteBmp(const std::string& path, int width, int height,
              const std::function<std::uint32_t(int x, int y)>& pixel);

}  // namespace testing_support

#endif
