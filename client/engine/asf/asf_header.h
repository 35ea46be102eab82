#ifndef KESTROVIA_ENGINE_ASF_ASF_HEADER_H
#define KESTROVIA_ENGINE_ASF_ASF_HEADER_H

#include "engine/asf/asf_guid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The Header Object at the start of an ASF file and the objects inside it.
//
// Offsets are from the first byte of the object named (its GUID). The walk
// echoes the names of the objects it meets, and the dumps their fields, to
// standard output; only the File Properties reach a record.

// The Header Object's own fields end at 30; its objects follow.
constexpr std::uint64_t ASF_HEADER_FIXED_SIZE = 30;
// The smallest header that can hold one object header.
constexpr std::uint64_t ASF_HEADER_MIN_SIZE = 54;
constexpr std::uint64_t ASF_FILE_PROPERTIES_SIZE = 104;

struct TAsfFileProperties {
    TAsfGuid file_guid;                  // 24
    std::uint64_t file_size;             // 40
    std::uint64_t creation_date;         // 48
    std::uint64_t data_packets_count;    // 56
    std::uint64_t play_duration;         // 64, 100-ns units (preroll included)
    std::uint64_t send_duration;         // 72, 100-ns units
    std::uint64_t preroll;               // 80, milliseconds
    std::uint16_t flags;                 // 88, low 16 bits of the 32-bit flags
    std::uint32_t min_data_packet_size;  // 92: the size of every data packet from here on
    std::uint32_t max_bitrate;           // 100, bits per second
};

struct TAsfHeader {
    TAsfGuid object_id;
    std::uint64_t object_size;  // the whole header object
    AsfObjectType object_type;  // stored, not checked
    std::uint16_t object_count; // low 16 bits of the 32-bit count
    std::uint8_t reserved1;
    std::uint8_t reserved2;
    TAsfFileProperties file_properties;
    std::string header_base64;
};

// bytes is the start of the file, available how many of its bytes the caller
// holds. True when the whole header object (at least 54 bytes) is there; its
// base64 text then replaces any earlier text of the record. The start fields
// stay set when the size is refused.
bool ParseHeaderObject(const std::uint8_t* bytes, std::uint64_t available, TAsfHeader& header);

// Walks the objects inside the header object; sub is its start + 30 and
// header the record that ParseHeaderObject filled from the same bytes with
// true (the walk stays inside header.object_size). 0, ASF_ERR_INVALID when the
// objects do not add up to the declared count and size, ASF_ERR_TOO_SMALL for
// a codec list, stream bitrate or extended content description object too
// small for its fixed part.
int ParseHeaderObjects(const std::uint8_t* sub, TAsfHeader& header);

// Standard base64 alphabet, no "=" padding: ceil(8 * count / 6) characters.
std::string EncodeHeaderBase64(const std::uint8_t* bytes, std::size_t count);

// The helpers of the walk. Each is given one object from its GUID on; the
// object holds the bytes that its size says (ParseFileProperties: at least 104).
void ParseFileProperties(const std::uint8_t* object, TAsfHeader& header);
int ParseStreamProperties(const std::uint8_t* object, std::uint64_t size);
int ParseContentDescription(const std::uint8_t* object, std::uint64_t size);
int ParseHeaderExtension(const std::uint8_t* object, std::uint64_t size);
int ParseExtendedStreamProperties(const std::uint8_t* object, std::uint64_t size);

// byte_length / 2 UTF-16LE units to UTF-8 (an odd last byte is ignored). No
// text for a high surrogate without its low partner, or when memory runs out.
std::optional<std::string> Utf16ToUtf8(const std::uint8_t* bytes, std::size_t byte_length);

#endif
