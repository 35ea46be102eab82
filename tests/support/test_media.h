#ifndef KESTROVIA_TESTS_SUPPORT_TEST_MEDIA_H
#define KESTROVIA_TESTS_SUPPORT_TEST_MEDIA_H

#include "support/asf_media_options.h"
#include "support/media_probe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Real media for tests, made by ffmpeg at test time in a private temporary
// folder that the destructor removes with everything in it. Tests that need
// it skip when ToolsAvailable() is false.
class TestMedia {
public:
    TestMedia();
    ~TestMedia();

    TestMedia(const TestMedia&) = delete;
    TestMedia& operator=(const TestMedia&) = delete;

    // ffmpeg and ffprobe are on PATH.
    static bool ToolsAvailable();

    const std::string& Folder() const { return folder_; }

    // Makes an ASF file in the folder and gives its path. Throws
    // std::runtime_error with ffmpeg's messages when ffmpeg fails.
    std::string MakeAsf(const AsfMediaOptions& options);

    // ffprobe -show_format -show_streams of a file. Throws std::runtime_error
    // when ffprobe fails.
    MediaProbe Probe(const std::string& path);

    // The whole file; throws std::runtime_error when it cannot be read.
    static std::vector<std::uint8_t> ReadBytes(const std::string& path);

private:
    // Runs argv[0] (searched on PATH) with its output in `output_path` and its
    // messages in the folder; its exit code, 128 + signal when killed.
    int Run(const std::vector<std::string>& argv, const std::string& output_path, std::string& messages);

    std::string folder_;
    unsigned made_ = 0;
};

}  // namespace testing_support

#endif
