#ifndef KESTROVIA_TESTS_SUPPORT_ASF_FILE_BUILDER_H
#define KESTROVIA_TESTS_SUPPORT_ASF_FILE_BUILDER_H

#include "support/asf_header_summary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// An ASF file from a header object and whole data packets: the header, with
// the File Properties' File Size and Data Packets Count set to this file's,
// then a Data Object (its 50-byte start: GUID, size, the header's File ID,
// the packet count, reserved 0x01 0x01) holding the packets. No index object
// follows; readers that play from the start need none.
class AsfFileBuilder {
public:
    // `header` is the header object that `summary` was parsed from; every
    // packet must have the summary's packet size (std::invalid_argument).
    static std::vector<std::uint8_t> Build(const std::vector<std::uint8_t>& header, const AsfHeaderSummary& summary,
                                           const std::vector<std::vector<std::uint8_t>>& packets);

    // Writes the bytes to `path`; throws std::runtime_error when it cannot.
    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
};

}  // namespace testing_support

#endif
