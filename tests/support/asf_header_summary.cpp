#include "support/asf_header_summary.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace testing_support {

// 75B22630-668E-11CF-A6D9-00AA0062CE6C
const std::array<std::uint8_t, 16> kAsfHeaderObjectGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 8CABDCA1-A947-11CF-8EE4-00C00C205365
const std::array<std::uint8_t, 16> kAsfFilePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// 75B22636-668E-11CF-A6D9-00AA0062CE6C
const std::array<std::uint8_t, 16> kAsfDataObjectGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

namespace {

constexpr std::size_t kHeaderFixed = 30;  // GUID, size, object count, two reserved bytes
constexpr std::size_t kObjectHeader = 24;
constexpr std::size_t kFilePropertiesSize = 104;

std::uint64_t Le(const std::uint8_t* p, unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = bytes; i > 0; --i) {
        value = value << 8 | p[i - 1];
    }
    return value;
}

[[noreturn]] void Fail(std::size_t offset, const std::string& what) {
    throw std::runtime_error("ASF header, byte " + std::to_string(offset) + ": " + what);
}

bool SameGuid(const std::uint8_t* p, const std::array<std::uint8_t, 16>& guid) {
    return std::equal(guid.begin(), guid.end(), p);
}

}  // namespace

AsfHeaderSummary AsfHeaderSummary::Parse(const std::vector<std::uint8_t>& header) {
    AsfHeaderSummary out;
    const std::uint8_t* bytes = header.data();
    if (header.size() < kHeaderFixed) {
        Fail(0, std::to_string(header.size()) + " bytes, fewer than the 30 of a Header Object's own fields");
    }
    if (!SameGuid(bytes, kAsfHeaderObjectGuid)) {
        Fail(0, "not the Header Object's GUID");
    }
    out.object_size = Le(bytes + 16, 8);
    if (out.object_size != header.size()) {
        Fail(16, "Object Size " + std::to_string(out.object_size) + " but the text carries " +
                     std::to_string(header.size()) + " bytes");
    }
    out.object_count = static_cast<std::uint32_t>(Le(bytes + 24, 4));

    bool found = false;
    std::size_t position = kHeaderFixed;
    for (std::uint32_t i = 0; i < out.object_count; ++i) {
        if (header.size() - position < kObjectHeader) {
            Fail(position, "object " + std::to_string(i) + " of " + std::to_string(out.object_count) +
                               " does not fit in the header");
        }
        const std::uint64_t size = Le(bytes + position + 16, 8);
        if (size < kObjectHeader || size > header.size() - position) {
            Fail(position + 16, "object size " + std::to_string(size) + " outside the header's remaining " +
                                    std::to_string(header.size() - position) + " bytes");
        }
        if (SameGuid(bytes + position, kAsfFilePropertiesGuid)) {
            if (size < kFilePropertiesSize) {
                Fail(position + 16, "File Properties Object of " + std::to_string(size) + " bytes, below 104");
            }
            const std::uint8_t* fp = bytes + position;
            found = true;
            out.file_properties_offset = position;
            std::copy(fp + 24, fp + 40, out.file_guid.begin());
            out.file_size = Le(fp + kFileSizeOffset, 8);
            out.data_packets_count = Le(fp + kDataPacketsCountOffset, 8);
            out.play_duration = Le(fp + 64, 8);
            out.preroll = Le(fp + 80, 8);
            out.flags = static_cast<std::uint32_t>(Le(fp + 88, 4));
            out.min_data_packet_size = static_cast<std::uint32_t>(Le(fp + 92, 4));
            out.max_data_packet_size = static_cast<std::uint32_t>(Le(fp + 96, 4));
            out.max_bitrate = static_cast<std::uint32_t>(Le(fp + 100, 4));
        }
        position += static_cast<std::size_t>(size);
    }
    if (position != header.size()) {
        Fail(position, "the " + std::to_string(out.object_count) + " objects end " +
                           std::to_string(header.size() - position) + " bytes before the header's end");
    }
    if (!found) {
        Fail(kHeaderFixed, "no File Properties Object");
    }
    if (out.min_data_packet_size == 0) {
        Fail(out.file_properties_offset + 92, "a packet size of 0");
    }
    return out;
}

}  // namespace testing_support
