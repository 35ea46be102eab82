#ifndef KESTROVIA_ENGINE_ASF_ASF_GUID_H
#define KESTROVIA_ENGINE_ASF_ASF_GUID_H

#include <cstddef>
#include <cstdint>

// What every ASF parser shares: the result codes, the little-endian readers,
// the GUID record and the table of the GUIDs we recognise.
//
// The parsers keep no state. Each takes the bytes the caller holds and fills a
// record owned by the caller; all values in an ASF file are little-endian.

constexpr int ASF_ERR_LENGTH = -300;     // too few bytes, or a length field that disagrees with them
constexpr int ASF_ERR_INVALID = -301;    // a value that is not allowed, or sizes that do not add up
constexpr int ASF_ERR_MISMATCH = -302;   // a nested object of the wrong kind or of another stream
constexpr int ASF_ERR_TOO_SMALL = -303;  // an object smaller than its fixed part

// Every ASF object starts with its GUID and its size (u64, header included).
constexpr std::uint64_t ASF_OBJECT_HEADER_SIZE = 24;

// p[0] is the least significant byte; any alignment.
inline std::uint16_t ReadLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t ReadLE64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(ReadLE32(p)) | (static_cast<std::uint64_t>(ReadLE32(p + 4)) << 32);
}

// A GUID as held in memory. In the file the first three groups are
// little-endian and the last eight bytes are in file order, so the text form
// 75B22630-668E-11CF-A6D9-00AA0062CE6C is stored as
// 30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C.
struct TAsfGuid {
    std::uint32_t data1;
    std::uint32_t data2;  // holds the 16-bit second group
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// The 16 GUID bytes at p.
TAsfGuid ReadGuid(const std::uint8_t* p);
bool GuidEqual(const TAsfGuid& a, const TAsfGuid& b);

// 0 = unknown, else the position (from 1) of the GUID in AsfGuidTable.
using AsfObjectType = int;

constexpr AsfObjectType ASF_TYPE_UNKNOWN = 0;
constexpr AsfObjectType ASF_TYPE_HEADER = 1;
constexpr AsfObjectType ASF_TYPE_DATA = 2;
constexpr AsfObjectType ASF_TYPE_SIMPLE_INDEX = 3;
constexpr AsfObjectType ASF_TYPE_FILE_PROPERTIES = 4;
constexpr AsfObjectType ASF_TYPE_STREAM_PROPERTIES = 5;
constexpr AsfObjectType ASF_TYPE_CONTENT_DESCRIPTION = 6;
constexpr AsfObjectType ASF_TYPE_HEADER_EXTENSION = 7;
constexpr AsfObjectType ASF_TYPE_MARKER = 8;
constexpr AsfObjectType ASF_TYPE_CODEC_LIST = 9;
constexpr AsfObjectType ASF_TYPE_STREAM_BITRATE_PROPERTIES = 10;
constexpr AsfObjectType ASF_TYPE_PADDING = 11;
constexpr AsfObjectType ASF_TYPE_EXTENDED_CONTENT_DESCRIPTION = 12;
constexpr AsfObjectType ASF_TYPE_METADATA = 13;
constexpr AsfObjectType ASF_TYPE_LANGUAGE_LIST = 14;
constexpr AsfObjectType ASF_TYPE_EXTENDED_STREAM_PROPERTIES = 15;
constexpr AsfObjectType ASF_TYPE_ADVANCED_MUTUAL_EXCLUSION = 16;
constexpr AsfObjectType ASF_TYPE_STREAM_PRIORITIZATION = 17;
constexpr AsfObjectType ASF_TYPE_STREAM_AUDIO = 18;
constexpr AsfObjectType ASF_TYPE_STREAM_VIDEO = 19;
constexpr AsfObjectType ASF_TYPE_STREAM_COMMAND = 20;
constexpr AsfObjectType ASF_TYPE_STREAM_BINARY = 21;
constexpr AsfObjectType ASF_TYPE_STREAM_EXTENDED_AUDIO = 22;

constexpr std::size_t ASF_GUID_TABLE_SIZE = 22;

extern const TAsfGuid GUID_HEADER;
extern const TAsfGuid GUID_DATA;
extern const TAsfGuid GUID_SIMPLE_INDEX;
extern const TAsfGuid GUID_FILE_PROPERTIES;
extern const TAsfGuid GUID_STREAM_PROPERTIES;
extern const TAsfGuid GUID_CONTENT_DESCRIPTION;
extern const TAsfGuid GUID_HEADER_EXTENSION;
extern const TAsfGuid GUID_MARKER;
extern const TAsfGuid GUID_CODEC_LIST;
extern const TAsfGuid GUID_STREAM_BITRATE_PROPERTIES;
extern const TAsfGuid GUID_PADDING;
extern const TAsfGuid GUID_EXTENDED_CONTENT_DESCRIPTION;
extern const TAsfGuid GUID_METADATA;
extern const TAsfGuid GUID_LANGUAGE_LIST;
extern const TAsfGuid GUID_EXTENDED_STREAM_PROPERTIES;
extern const TAsfGuid GUID_ADVANCED_MUTUAL_EXCLUSION;
extern const TAsfGuid GUID_STREAM_PRIORITIZATION;
extern const TAsfGuid GUID_STREAM_TYPE_AUDIO;
extern const TAsfGuid GUID_STREAM_TYPE_VIDEO;
extern const TAsfGuid GUID_STREAM_TYPE_COMMAND;
extern const TAsfGuid GUID_STREAM_TYPE_BINARY;
extern const TAsfGuid GUID_STREAM_TYPE_EXTENDED_AUDIO;

// Entry i holds the GUID of type i + 1: objects 1-17, stream types 18-22.
extern const TAsfGuid AsfGuidTable[ASF_GUID_TABLE_SIZE];

// 1..17 for a known object GUID, else 0.
AsfObjectType GetGuidType(const TAsfGuid& guid);
// 18..22 for a known stream type GUID, else 0.
AsfObjectType GetStreamGuidType(const TAsfGuid& guid);

struct TAsfObjectHeader {
    TAsfGuid object_id;
    std::uint64_t object_size;
};

// Reads the 24-byte object header at bytes; the caller holds those 24 bytes.
// Always true.
bool ParseObjectHeader(const std::uint8_t* bytes, TAsfObjectHeader& out);

#endif
