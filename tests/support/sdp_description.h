#ifndef KESTROVIA_TESTS_SUPPORT_SDP_DESCRIPTION_H
#define KESTROVIA_TESTS_SUPPORT_SDP_DESCRIPTION_H

#include "support/asf_header_summary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The session description of a DESCRIBE answer, as the player reads it: the
// lines, the ASF header object carried in base64 on the
// "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," line, and the
// control names of the media blocks.
class SdpDescription {
public:
    // Every line must end with CR LF, the last one included, and one line
    // must carry the header. Throws std::runtime_error naming the line.
    static SdpDescription Parse(const std::string& text);

    // Standard alphabet without "=" padding, the unused low bits of the last
    // character zero. Throws std::runtime_error with the character's offset.
    static std::vector<std::uint8_t> DecodeBase64(const std::string& text);

    // The description the server builds for a file with this header, line by
    // line without the line ends.
    static std::vector<std::string> ExpectedLines(const AsfHeaderSummary& header, const std::string& header_base64);

    const std::vector<std::string>& Lines() const { return lines_; }
    const std::string& HeaderBase64() const { return header_base64_; }
    const std::vector<std::uint8_t>& HeaderBytes() const { return header_bytes_; }
    const AsfHeaderSummary& Header() const { return header_; }
    // The values of the "a=control:" lines in order ("*", "video", "audio").
    std::vector<std::string> Controls() const;

    // Compares the description line by line with ExpectedLines for its own
    // header; throws std::runtime_error with the first line that differs.
    void CheckLines() const;

private:
    std::vector<std::string> lines_;
    std::string header_base64_;
    std::vector<std::uint8_t> header_bytes_;
    AsfHeaderSummary header_;
};

}  // namespace testing_support

#endif
