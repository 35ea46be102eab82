#include "engine/asf/asf_header.h"

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include <cstdint>
#include <iostream>
#include <limits>
#include <new>

namespace {

constexpr std::uint64_t STREAM_PROPERTIES_FIXED_SIZE = 78;
constexpr std::uint64_t CONTENT_DESCRIPTION_FIXED_SIZE = 34;
constexpr std::uint64_t HEADER_EXTENSION_FIXED_SIZE = 46;
constexpr std::uint64_t EXTENDED_STREAM_PROPERTIES_FIXED_SIZE = 88;
constexpr std::uint64_t CODEC_LIST_FIXED_SIZE = 44;
// Stream bitrate properties, extended content description, metadata,
// language list and stream prioritization: the object header and a u16 count.
constexpr std::uint64_t COUNTED_OBJECT_FIXED_SIZE = 26;
constexpr std::uint64_t ADVANCED_MUTUAL_EXCLUSION_FIXED_SIZE = 42;

// WAVEFORMATEX without its codec-specific bytes.
constexpr std::uint32_t WAVEFORMATEX_SIZE = 18;
// Width, height, reserved flags, format data size, then a BITMAPINFOHEADER.
constexpr std::uint32_t VIDEO_MEDIA_MIN_SIZE = 51;
constexpr std::uint32_t VIDEO_MEDIA_FORMAT_OFFSET = 11;
constexpr std::uint32_t BINARY_MEDIA_MIN_SIZE = 64;

AsfObjectType TypeOf(const TAsfGuid& guid) {
    AsfObjectType type = GetGuidType(guid);
    return type != ASF_TYPE_UNKNOWN ? type : GetStreamGuidType(guid);
}

unsigned ByteValue(std::uint8_t b) { return static_cast<unsigned>(b); }

void AppendUtf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace

bool ParseHeaderObject(const std::uint8_t* bytes, std::uint64_t available, TAsfHeader& header) {
    if (bytes == nullptr || available < ASF_HEADER_FIXED_SIZE) {
        return false;
    }
    header.object_id = ReadGuid(bytes);
    header.object_type = TypeOf(header.object_id);
    header.object_size = ReadLE64(bytes + 16);
    header.object_count = ReadLE16(bytes + 24);
    header.reserved1 = bytes[28];
    header.reserved2 = bytes[29];
    if (header.object_size < ASF_HEADER_MIN_SIZE || header.object_size > available ||
        header.object_size > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    try {
        header.header_base64 = EncodeHeaderBase64(bytes, static_cast<std::size_t>(header.object_size));
    } catch (const std::bad_alloc&) {
        // A text that no longer matches the record is worse than none.
        header.header_base64.clear();
        return false;
    }
    return true;
}

int ParseHeaderObjects(const std::uint8_t* sub, TAsfHeader& header) {
    const std::uint64_t size = header.object_size;
    // Bytes of the header object that its objects may fill.
    const std::uint64_t room = size >= ASF_HEADER_FIXED_SIZE ? size - ASF_HEADER_FIXED_SIZE : 0;
    std::uint64_t position = 0;
    std::uint16_t i = 0;
    while (i < header.object_count) {
        if (room - position < ASF_OBJECT_HEADER_SIZE) {
            break;
        }
        const std::uint8_t* object = sub + position;
        TAsfObjectHeader object_header;
        ParseObjectHeader(object, object_header);
        const std::uint64_t object_size = object_header.object_size;
        if (object_size < ASF_OBJECT_HEADER_SIZE || object_size > room - position) {
            break;
        }
        switch (TypeOf(object_header.object_id)) {
        case ASF_TYPE_FILE_PROPERTIES:
            std::cout << "parse GUID_FILE_PROPERTIES \n";
            if (object_size >= ASF_FILE_PROPERTIES_SIZE) {
                ParseFileProperties(object, header);
            }
            break;
        case ASF_TYPE_STREAM_PROPERTIES:
            std::cout << "parse GUID_STREAM_PROPERTIES \n";
            if (object_size >= STREAM_PROPERTIES_FIXED_SIZE) {
                ParseStreamProperties(object, object_size);
            }
            break;
        case ASF_TYPE_CONTENT_DESCRIPTION:
            std::cout << "parse GUID_CONTENT_DESCRIPTION \n";
            if (object_size >= CONTENT_DESCRIPTION_FIXED_SIZE) {
                ParseContentDescription(object, object_size);
            }
            break;
        case ASF_TYPE_HEADER_EXTENSION:
            std::cout << "parse GUID_HEADER_EXTENSION \n";
            ParseHeaderExtension(object, object_size);
            break;
        case ASF_TYPE_MARKER:
            std::cout << "parse GUID_MARKER \n";
            break;
        case ASF_TYPE_CODEC_LIST:
            std::cout << "parse GUID_CODEC_LIST \n";
            if (object_size < CODEC_LIST_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        case ASF_TYPE_STREAM_BITRATE_PROPERTIES:
            std::cout << "parse GUID_STREAM_BITRATE_PROPERTIES \n";
            if (object_size < COUNTED_OBJECT_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        case ASF_TYPE_PADDING:
            std::cout << "parse GUID_PADDING \n";
            break;
        case ASF_TYPE_EXTENDED_CONTENT_DESCRIPTION:
            std::cout << "parse GUID_EXTENDED_CONTENT_DESCRIPTION \n";
            if (object_size < COUNTED_OBJECT_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        default:
            break;
        }
        position += object_size;
        ++i;
    }
    // A header object is its 30 bytes plus exactly the objects it declares.
    if (i == header.object_count && size >= ASF_HEADER_FIXED_SIZE && room == position) {
        return 0;
    }
    std::cout << " header data size doesn't match given subobject count! \n";
    return ASF_ERR_INVALID;
}

std::string EncodeHeaderBase64(const std::uint8_t* bytes, std::size_t count) {
    using namespace boost::archive::iterators;
    // transform_width fills the bits missing from the last group with zeros;
    // no "=" padding is added.
    using Base64 = base64_from_binary<transform_width<const std::uint8_t*, 6, 8>>;
    if (count == 0) {
        return std::string();
    }
    return std::string(Base64(bytes), Base64(bytes + count));
}

void ParseFileProperties(const std::uint8_t* object, TAsfHeader& header) {
    TAsfFileProperties& fp = header.file_properties;
    fp.file_guid = ReadGuid(object + 24);
    fp.file_size = ReadLE64(object + 40);
    fp.creation_date = ReadLE64(object + 48);
    fp.data_packets_count = ReadLE64(object + 56);
    fp.play_duration = ReadLE64(object + 64);
    fp.send_duration = ReadLE64(object + 72);
    fp.preroll = ReadLE64(object + 80);
    fp.flags = ReadLE16(object + 88);
    // The minimum is taken as the size of every packet; the maximum is only shown.
    fp.min_data_packet_size = ReadLE32(object + 92);
    const std::uint32_t max_data_packet_size = ReadLE32(object + 96);
    fp.max_bitrate = ReadLE32(object + 100);

    std::cout << "File Size: " << fp.file_size << "\n"
              << "Creation Date: " << fp.creation_date << "\n"
              << "Data Packets Count: " << fp.data_packets_count << "\n"
              << "Play Duration: " << fp.play_duration << "\n"
              << "Send Duration: " << fp.send_duration << "\n"
              << "Preroll: " << fp.preroll << "\n"
              << "Flags: " << fp.flags << "\n"
              << "Minimum Data Packet Size: " << fp.min_data_packet_size << "\n"
              << "Maximum Bitrate: " << fp.max_bitrate << "\n"
              << "Maximum Data Packet Size: " << max_data_packet_size << "\n";
}

int ParseStreamProperties(const std::uint8_t* object, std::uint64_t size) {
    if (size < STREAM_PROPERTIES_FIXED_SIZE) {
        return ASF_ERR_LENGTH;
    }
    const AsfObjectType stream_type = GetStreamGuidType(ReadGuid(object + 24));
    const std::uint32_t length = ReadLE32(object + 64);
    if (length > size - STREAM_PROPERTIES_FIXED_SIZE) {
        return ASF_ERR_LENGTH;
    }
    std::cout << "Stream Number: " << (object[72] & 0x7F) << "\n";
    const std::uint8_t* data = object + STREAM_PROPERTIES_FIXED_SIZE;

    switch (stream_type) {
    case ASF_TYPE_STREAM_AUDIO:
    case ASF_TYPE_STREAM_EXTENDED_AUDIO: {
        std::cout << "Audio media type: \n";
        if (length < WAVEFORMATEX_SIZE) {
            return ASF_ERR_LENGTH;
        }
        const std::uint16_t codec_data_size = ReadLE16(data + 16);
        std::cout << "Codec ID / Format Tag: " << ReadLE16(data) << "\n"
                  << "Number of Channels: " << ReadLE16(data + 2) << "\n"
                  << "Samples Per Second: " << ReadLE32(data + 4) << "\n"
                  << "Average Number of Bytes Per Second: " << ReadLE32(data + 8) << "\n"
                  << "Block Alignment: " << ReadLE16(data + 12) << "\n"
                  << "Bits Per Sample: " << ReadLE16(data + 14) << "\n"
                  << "Codec Specific Data Size: " << codec_data_size << "\n";
        if (codec_data_size > length - WAVEFORMATEX_SIZE) {
            std::cout << "Invalid waveformatex data length, truncating! \n";
        }
        return 0;
    }
    case ASF_TYPE_STREAM_VIDEO: {
        if (length < VIDEO_MEDIA_MIN_SIZE) {
            return ASF_ERR_LENGTH;
        }
        const std::uint32_t width = ReadLE32(data);
        const std::uint32_t height = ReadLE32(data + 4);
        const std::uint8_t reserved_flags = data[8];
        std::cout << "Video media type: \n"
                  << "Encoded Image Width: " << width << "\n"
                  << "Encoded Image Height: " << height << "\n"
                  << "Reserved Flags: " << ByteValue(reserved_flags) << "\n"
                  << "Format Data Size: " << ReadLE16(data + 9) << "\n";
        const std::uint8_t* format = data + VIDEO_MEDIA_FORMAT_OFFSET;
        if (ReadLE32(format) != length - VIDEO_MEDIA_FORMAT_OFFSET) {
            return ASF_ERR_LENGTH;
        }
        if (ReadLE32(format + 4) != width || ReadLE32(format + 8) != height || reserved_flags != 2) {
            return ASF_ERR_INVALID;
        }
        return 0;
    }
    case ASF_TYPE_STREAM_COMMAND:
        std::cout << "Command media type: \n";
        return 0;
    case ASF_TYPE_STREAM_BINARY:
        return length >= BINARY_MEDIA_MIN_SIZE ? 0 : ASF_ERR_LENGTH;
    default:
        return 0;
    }
}

int ParseContentDescription(const std::uint8_t* object, std::uint64_t size) {
    static const char* const labels[5] = {"title: ", "artist: ", "copyright: ", "description: ", "rating: "};
    if (size < CONTENT_DESCRIPTION_FIXED_SIZE) {
        return ASF_ERR_LENGTH;
    }
    std::uint16_t lengths[5];
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        lengths[k] = ReadLE16(object + 24 + 2 * k);
        total += lengths[k];
    }
    if (size < CONTENT_DESCRIPTION_FIXED_SIZE + total) {
        return ASF_ERR_LENGTH;
    }
    const std::uint8_t* text = object + CONTENT_DESCRIPTION_FIXED_SIZE;
    for (std::size_t k = 0; k < 5; ++k) {
        if (lengths[k] != 0) {
            // A field that does not convert is left out of the dump.
            const std::optional<std::string> converted = Utf16ToUtf8(text, lengths[k]);
            if (converted) {
                // The stored texts end with a zero unit; print up to it.
                std::cout << labels[k] << converted->c_str() << "\n";
            }
        }
        text += lengths[k];
    }
    return 0;
}

int ParseHeaderExtension(const std::uint8_t* object, std::uint64_t size) {
    if (size < HEADER_EXTENSION_FIXED_SIZE) {
        return ASF_ERR_TOO_SMALL;
    }
    const std::uint32_t data_size = ReadLE32(object + 42);
    if (data_size != size - HEADER_EXTENSION_FIXED_SIZE) {
        return ASF_ERR_LENGTH;
    }
    const std::uint8_t* nested = object + HEADER_EXTENSION_FIXED_SIZE;
    std::uint64_t remaining = data_size;
    while (remaining >= ASF_OBJECT_HEADER_SIZE) {
        TAsfObjectHeader nested_header;
        ParseObjectHeader(nested, nested_header);
        const std::uint64_t nested_size = nested_header.object_size;
        if (nested_size < ASF_OBJECT_HEADER_SIZE || nested_size > remaining) {
            return 0;
        }
        switch (GetGuidType(nested_header.object_id)) {
        case ASF_TYPE_METADATA:
            std::cout << "parse GUID_METADATA \n";
            if (nested_size < COUNTED_OBJECT_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        case ASF_TYPE_LANGUAGE_LIST:
            std::cout << "parse GUID_LANGUAGE_LIST \n";
            if (nested_size < COUNTED_OBJECT_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        case ASF_TYPE_STREAM_PRIORITIZATION:
            std::cout << "parse GUID_STREAM_PRIORITIZATION \n";
            if (nested_size < COUNTED_OBJECT_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        case ASF_TYPE_ADVANCED_MUTUAL_EXCLUSION:
            std::cout << "parse GUID_ADVANCED_MUTUAL_EXCLUSION \n";
            if (nested_size < ADVANCED_MUTUAL_EXCLUSION_FIXED_SIZE) {
                return ASF_ERR_TOO_SMALL;
            }
            break;
        case ASF_TYPE_EXTENDED_STREAM_PROPERTIES: {
            std::cout << "parse GUID_EXTENDED_STREAM_PROPERTIES \n";
            const int result = ParseExtendedStreamProperties(nested, nested_size);
            if (result < 0) {
                return result;
            }
            break;
        }
        default:
            break;
        }
        nested += nested_size;
        remaining -= nested_size;
    }
    return 0;
}

int ParseExtendedStreamProperties(const std::uint8_t* object, std::uint64_t size) {
    if (size < EXTENDED_STREAM_PROPERTIES_FIXED_SIZE) {
        return ASF_ERR_TOO_SMALL;
    }
    const std::uint16_t stream_num = ReadLE16(object + 72);
    const std::uint16_t stream_name_count = ReadLE16(object + 84);
    const std::uint16_t num_payload_ext = ReadLE16(object + 86);
    std::cout << "start_time: " << ReadLE64(object + 24) << "\n"
              << "end_time: " << ReadLE64(object + 32) << "\n"
              << "data_bitrate: " << ReadLE32(object + 40) << "\n"
              << "buffer_size: " << ReadLE32(object + 44) << "\n"
              << "initial_buf_fullness: " << ReadLE32(object + 48) << "\n"
              << "data_bitrate2: " << ReadLE32(object + 52) << "\n"
              << "buffer_size2: " << ReadLE32(object + 56) << "\n"
              << "initial_buf_fullness2: " << ReadLE32(object + 60) << "\n"
              << "max_obj_size: " << ReadLE32(object + 64) << "\n"
              << "flags: " << ReadLE32(object + 68) << "\n"
              << "stream_num: " << stream_num << "\n"
              << "lang_idx: " << ReadLE16(object + 74) << "\n"
              << "avg_time_per_frame: " << ReadLE64(object + 76) << "\n"
              << "stream_name_count: " << stream_name_count << "\n"
              << "num_payload_ext: " << num_payload_ext << "\n";

    const std::uint8_t* p = object + EXTENDED_STREAM_PROPERTIES_FIXED_SIZE;
    std::uint64_t left = size - EXTENDED_STREAM_PROPERTIES_FIXED_SIZE;
    for (std::uint16_t k = 0; k < stream_name_count; ++k) {
        if (left < 4) {
            return ASF_ERR_INVALID;
        }
        const std::uint64_t entry = 4 + static_cast<std::uint64_t>(ReadLE16(p + 2));
        if (entry > left) {
            return ASF_ERR_LENGTH;
        }
        p += entry;
        left -= entry;
    }
    for (std::uint16_t k = 0; k < num_payload_ext; ++k) {
        if (left < 22) {
            return ASF_ERR_INVALID;
        }
        const std::uint64_t entry = 22 + static_cast<std::uint64_t>(ReadLE32(p + 18));
        if (entry > left) {
            return ASF_ERR_LENGTH;
        }
        p += entry;
        left -= entry;
    }
    if (left == 0) {
        return 0;
    }
    // What remains must be one Stream Properties Object of the same stream.
    std::cout << "hidden stream properties object found! \n";
    if (left < STREAM_PROPERTIES_FIXED_SIZE) {
        return ASF_ERR_TOO_SMALL;
    }
    if (!GuidEqual(ReadGuid(p), GUID_STREAM_PROPERTIES)) {
        return ASF_ERR_MISMATCH;
    }
    if (ReadLE64(p + 16) != left) {
        return ASF_ERR_TOO_SMALL;
    }
    if ((p[72] & 0x7F) != stream_num) {
        return ASF_ERR_MISMATCH;
    }
    const int result = ParseStreamProperties(p, left);
    return result < 0 ? result : 0;
}

std::optional<std::string> Utf16ToUtf8(const std::uint8_t* bytes, std::size_t byte_length) {
    const std::size_t units = byte_length / 2;
    try {
        std::string out;
        out.reserve(units * 3);
        for (std::size_t k = 0; k < units; ++k) {
            const std::uint32_t unit = ReadLE16(bytes + 2 * k);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (k + 1 >= units) {
                    return std::nullopt;
                }
                const std::uint32_t low = ReadLE16(bytes + 2 * (k + 1));
                if (low < 0xDC00 || low > 0xDFFF) {
                    return std::nullopt;
                }
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++k;
            } else {
                AppendUtf8(out, unit);
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
