#ifndef KESTROVIA_TESTS_SUPPORT_ASF_MEDIA_OPTIONS_H
#define KESTROVIA_TESTS_SUPPORT_ASF_MEDIA_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// What TestMedia::MakeAsf asks ffmpeg for: a test picture and a sine tone,
// encoded and muxed as ASF. The muxer writes a simple index only for files
// with video.
struct AsfMediaOptions {
    std::string video_codec = "wmv2";   // empty: no video stream
    std::string audio_codec = "wmav2";  // empty: no audio stream
    double duration_seconds = 5.0;
    unsigned packet_size = 0;    // bytes; 0: the muxer's default (3200)
    unsigned video_bitrate = 0;  // bits per second; 0: the encoder's default
    unsigned audio_bitrate = 0;
    unsigned width = 320;
    unsigned height = 240;
    unsigned frame_rate = 25;
    unsigned sample_rate = 44100;
    std::vector<std::pair<std::string, std::string>> metadata;  // -metadata key=value, in order
    std::string file_name;  // in the media folder; empty: a fresh "media-N.asf"
};

}  // namespace testing_support

#endif
