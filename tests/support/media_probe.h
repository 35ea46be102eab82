#ifndef KESTROVIA_TESTS_SUPPORT_MEDIA_PROBE_H
#define KESTROVIA_TESTS_SUPPORT_MEDIA_PROBE_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

// What ffprobe -show_format -show_streams says about a file, as the keys of
// its flat output: "format.duration", "format.size",
// "streams.stream.0.codec_type", "streams.stream.1.bit_rate", ...
class MediaProbe {
public:
    // Parses ffprobe's "-of flat" output.
    static MediaProbe FromFlat(const std::string& text);

    // The value without its quotes; nothing when the key is absent.
    std::optional<std::string> Get(const std::string& key) const;
    // The value as a number; nothing when absent or not a number ("N/A").
    std::optional<double> GetNumber(const std::string& key) const;

    std::size_t StreamCount() const;
    // "streams.stream.<i>.<field>" of the first stream whose codec_type is
    // `codec_type` ("audio", "video"); nothing when there is none.
    std::optional<std::string> StreamValue(const std::string& codec_type, const std::string& field) const;

    const std::map<std::string, std::string>& Values() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace testing_support

#endif
