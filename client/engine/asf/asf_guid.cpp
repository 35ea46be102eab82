#include "engine/asf/asf_guid.h"

// The values of the ASF object and stream type GUIDs, in their text order
// (data1-data2-data3-data4).
const TAsfGuid GUID_HEADER = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const TAsfGuid GUID_DATA = {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const TAsfGuid GUID_SIMPLE_INDEX = {0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};
const TAsfGuid GUID_FILE_PROPERTIES = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const TAsfGuid GUID_STREAM_PROPERTIES = {0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const TAsfGuid GUID_CONTENT_DESCRIPTION = {0x75B22633, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const TAsfGuid GUID_HEADER_EXTENSION = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const TAsfGuid GUID_MARKER = {0xF487CD01, 0xA951, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const TAsfGuid GUID_CODEC_LIST = {0x86D15240, 0x311D, 0x11D0, {0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};
const TAsfGuid GUID_STREAM_BITRATE_PROPERTIES = {0x7BF875CE, 0x468D, 0x11D1, {0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2}};
const TAsfGuid GUID_PADDING = {0x1806D474, 0xCADF, 0x4509, {0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8}};
const TAsfGuid GUID_EXTENDED_CONTENT_DESCRIPTION = {0xD2D0A440, 0xE307, 0x11D2, {0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}};
const TAsfGuid GUID_METADATA = {0xC5F8CBEA, 0x5BAF, 0x4877, {0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA}};
const TAsfGuid GUID_LANGUAGE_LIST = {0x7C4346A9, 0xEFE0, 0x4BFC, {0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85}};
const TAsfGuid GUID_EXTENDED_STREAM_PROPERTIES = {0x14E6A5CB, 0xC672, 0x4332, {0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}};
const TAsfGuid GUID_ADVANCED_MUTUAL_EXCLUSION = {0xA08649CF, 0x4775, 0x4670, {0x8A, 0x16, 0x6E, 0x35, 0x35, 0x75, 0x66, 0xCD}};
const TAsfGuid GUID_STREAM_PRIORITIZATION = {0xD4FED15B, 0x88D3, 0x454F, {0x81, 0xF0, 0xED, 0x5C, 0x45, 0x99, 0x9E, 0x24}};
const TAsfGuid GUID_STREAM_TYPE_AUDIO = {0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
const TAsfGuid GUID_STREAM_TYPE_VIDEO = {0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
const TAsfGuid GUID_STREAM_TYPE_COMMAND = {0x59DACFC0, 0x59E6, 0x11D0, {0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};
const TAsfGuid GUID_STREAM_TYPE_BINARY = {0x3AFB65E2, 0x47EF, 0x40F2, {0xAC, 0x2C, 0x70, 0xA9, 0x0D, 0x71, 0xD3, 0x43}};
const TAsfGuid GUID_STREAM_TYPE_EXTENDED_AUDIO = {0x31178C9D, 0x03E1, 0x4528, {0xB5, 0x82, 0x3D, 0xF9, 0xDB, 0x22, 0xF5, 0x03}};

const TAsfGuid AsfGuidTable[ASF_GUID_TABLE_SIZE] = {
    GUID_HEADER,
    GUID_DATA,
    GUID_SIMPLE_INDEX,
    GUID_FILE_PROPERTIES,
    GUID_STREAM_PROPERTIES,
    GUID_CONTENT_DESCRIPTION,
    GUID_HEADER_EXTENSION,
    GUID_MARKER,
    GUID_CODEC_LIST,
    GUID_STREAM_BITRATE_PROPERTIES,
    GUID_PADDING,
    GUID_EXTENDED_CONTENT_DESCRIPTION,
    GUID_METADATA,
    GUID_LANGUAGE_LIST,
    GUID_EXTENDED_STREAM_PROPERTIES,
    GUID_ADVANCED_MUTUAL_EXCLUSION,
    GUID_STREAM_PRIORITIZATION,
    GUID_STREAM_TYPE_AUDIO,
    GUID_STREAM_TYPE_VIDEO,
    GUID_STREAM_TYPE_COMMAND,
    GUID_STREAM_TYPE_BINARY,
    GUID_STREAM_TYPE_EXTENDED_AUDIO,
};

namespace {

// Types first..last (from 1) are searched in table order; the first equal
// entry wins.
AsfObjectType FindType(const TAsfGuid& guid, AsfObjectType first, AsfObjectType last) {
    for (AsfObjectType type = first; type <= last; ++type) {
        if (GuidEqual(guid, AsfGuidTable[static_cast<std::size_t>(type - 1)])) {
            return type;
        }
    }
    return ASF_TYPE_UNKNOWN;
}

}  // namespace

TAsfGuid ReadGuid(const std::uint8_t* p) {
    TAsfGuid guid{};
    guid.data1 = ReadLE32(p);
    guid.data2 = ReadLE16(p + 4);
    guid.data3 = ReadLE16(p + 6);
    for (std::size_t i = 0; i < 8; ++i) {
        guid.data4[i] = p[8 + i];
    }
    return guid;
}

bool GuidEqual(const TAsfGuid& a, const TAsfGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) {
            return false;
        }
    }
    return true;
}

AsfObjectType GetGuidType(const TAsfGuid& guid) {
    return FindType(guid, ASF_TYPE_HEADER, ASF_TYPE_STREAM_PRIORITIZATION);
}

AsfObjectType GetStreamGuidType(const TAsfGuid& guid) {
    return FindType(guid, ASF_TYPE_STREAM_AUDIO, ASF_TYPE_STREAM_EXTENDED_AUDIO);
}

bool ParseObjectHeader(const std::uint8_t* bytes, TAsfObjectHeader& out) {
    out.object_id = ReadGuid(bytes);
    out.object_size = ReadLE64(bytes + 16);
    return true;
}
