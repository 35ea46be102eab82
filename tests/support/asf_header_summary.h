#ifndef KESTROVIA_TESTS_SUPPORT_ASF_HEADER_SUMMARY_H
#define KESTROVIA_TESTS_SUPPORT_ASF_HEADER_SUMMARY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// What the player needs of the ASF Header Object that the session
// description carries: its size and the File Properties Object's fields.
// All values little-endian in the object; offsets from the object's GUID.
struct AsfHeaderSummary {
    std::uint64_t object_size = 0;
    std::uint32_t object_count = 0;
    std::size_t file_properties_offset = 0;  // of the File Properties Object in the header
    std::array<std::uint8_t, 16> file_guid{};  // File ID, as the bytes stand in the file
    std::uint64_t file_size = 0;
    std::uint64_t data_packets_count = 0;
    std::uint64_t play_duration = 0;  // 100-ns units
    std::uint64_t preroll = 0;        // milliseconds
    std::uint32_t flags = 0;
    std::uint32_t min_data_packet_size = 0;  // the size of every data packet
    std::uint32_t max_data_packet_size = 0;
    std::uint32_t max_bitrate = 0;

    // Offsets in the File Properties Object of the two fields that describe
    // the file around the header, which a writer of another file sets anew.
    static constexpr std::size_t kFileSizeOffset = 40;
    static constexpr std::size_t kDataPacketsCountOffset = 56;

    // The header object must be the whole of `header`: its GUID, a size equal
    // to the bytes given, objects that add up to it, and a File Properties
    // Object of at least 104 bytes with a packet size above 0. Throws
    // std::runtime_error naming the byte offset of what is wrong.
    static AsfHeaderSummary Parse(const std::vector<std::uint8_t>& header);
};

// GUIDs as their 16 bytes stand in an ASF file.
extern const std::array<std::uint8_t, 16> kAsfHeaderObjectGuid;
extern const std::array<std::uint8_t, 16> kAsfFilePropertiesGuid;
extern const std::array<std::uint8_t, 16> kAsfDataObjectGuid;

}  // namespace testing_support

#endif
