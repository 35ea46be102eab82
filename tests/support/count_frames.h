#ifndef KESTROVIA_TESTS_SUPPORT_COUNT_FRAMES_H
#define KESTROVIA_TESTS_SUPPORT_COUNT_FRAMES_H

#include <cstdint>
#include <map>
#include <string>

namespace testing_support {

// The frames that ffprobe -count_frames decodes in a file, summed per codec
// type: {"audio": 107, "video": 125}. An independent reader of what a test
// wrote. Throws std::runtime_error with ffprobe's messages when it fails.
std::map<std::string, std::uint64_t> CountFrames(const std::string& path);

}  // namespace testing_support

#endif
