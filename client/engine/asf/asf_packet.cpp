#include "engine/asf/asf_packet.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint8_t EC_PRESENT = 0x80;
constexpr std::uint8_t EC_LENGTH_TYPE = 0x60;
constexpr std::uint8_t EC_OPAQUE_DATA = 0x10;
constexpr std::uint8_t EC_DATA_LENGTH = 0x0F;
// Error-correction data as every writer emits it: the flags byte and 2 bytes.
constexpr std::uint8_t EC_EXPECTED_LENGTH = 2;
constexpr std::uint8_t EC_PARSE_OFFSET = 3;

constexpr std::uint8_t MULTIPLE_PAYLOADS = 0x01;
constexpr std::uint8_t PAYLOAD_COUNT_MASK = 0x3F;
constexpr std::uint8_t PAYLOAD_LENGTH_TYPE_MASK = 0xC0;
constexpr std::uint8_t PAYLOAD_LENGTH_TYPE_WORD = 0x80;
constexpr std::uint8_t KEY_FRAME = 0x80;

// Send Time (u32) and Duration (u16).
constexpr std::uint32_t TIMING_FIELDS_SIZE = 6;

// A 2-bit length type: no field, a byte, a u16 or a u32.
std::uint32_t FieldSize(unsigned length_type) {
    static const std::uint32_t sizes[4] = {0, 1, 2, 4};
    return sizes[length_type & 3];
}

std::uint32_t ReadField(const std::uint8_t* p, std::uint32_t size) {
    switch (size) {
    case 1:
        return p[0];
    case 2:
        return ReadLE16(p);
    case 4:
        return ReadLE32(p);
    default:
        return 0;
    }
}

}  // namespace

int TAsfPacket::ParsePacket() {
    ec_length = 0;
    parse_offset = 0;
    length_type_flags = 0;
    property_flags = 0;
    packet_length = 0;
    sequence = 0;
    padding_length = 0;
    send_time = 0;
    duration = 0;
    parse_info_length = 0;
    payload_count = 0;
    payload_length = 0;
    payload = nullptr;
    key_frame = 0;

    if (data == nullptr) {
        return -1;
    }
    if (data_length == 0) {
        return ASF_ERR_LENGTH;
    }
    const std::uint8_t first = data[0];
    if ((first & EC_PRESENT) != 0) {
        ec_length = first & EC_DATA_LENGTH;
        if ((first & EC_LENGTH_TYPE) != 0 || (first & EC_OPAQUE_DATA) != 0 || ec_length != EC_EXPECTED_LENGTH) {
            return ASF_ERR_INVALID;
        }
        if (data_length < EC_PARSE_OFFSET) {
            return ASF_ERR_LENGTH;
        }
        parse_offset = EC_PARSE_OFFSET;
    }

    if (data_length < parse_offset + 2u) {
        return ASF_ERR_LENGTH;
    }
    length_type_flags = data[parse_offset];
    property_flags = data[parse_offset + 1];
    std::uint32_t position = parse_offset + 2u;

    const std::uint32_t packet_length_size = FieldSize(length_type_flags >> 5);
    const std::uint32_t sequence_size = FieldSize(length_type_flags >> 1);
    const std::uint32_t padding_size = FieldSize(length_type_flags >> 3);
    if (position + packet_length_size + sequence_size + padding_size + TIMING_FIELDS_SIZE > data_length) {
        return ASF_ERR_LENGTH;
    }
    packet_length = ReadField(data + position, packet_length_size);
    position += packet_length_size;
    sequence = ReadField(data + position, sequence_size);
    position += sequence_size;
    padding_length = ReadField(data + position, padding_size);
    position += padding_size;
    send_time = ReadLE32(data + position);
    position += 4;
    duration = ReadLE16(data + position);
    position += 2;
    parse_info_length = static_cast<std::uint16_t>(position);

    // A Packet Length short of the packet size leaves the rest as padding. The
    // sum is formed wide: a large Padding Length must not wrap into a small one.
    std::uint64_t padding = padding_length;
    if (packet_length_size == 0) {
        packet_length = data_length;
    } else if (packet_length < data_length) {
        padding += data_length - packet_length;
        packet_length = data_length;
    } else if (packet_length > data_length) {
        return ASF_ERR_LENGTH;
    }
    padding_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(padding, std::numeric_limits<std::uint32_t>::max()));
    if (padding > data_length - parse_info_length) {
        return ASF_ERR_LENGTH;
    }

    if ((length_type_flags & MULTIPLE_PAYLOADS) != 0) {
        if (position >= data_length) {
            return ASF_ERR_LENGTH;
        }
        const std::uint8_t payload_flags = data[position];
        payload_count = payload_flags & PAYLOAD_COUNT_MASK;
        position += 1;
        if (payload_count == 0 || (payload_flags & PAYLOAD_LENGTH_TYPE_MASK) != PAYLOAD_LENGTH_TYPE_WORD) {
            return ASF_ERR_INVALID;
        }
    } else {
        payload_count = 1;
    }

    payload = data + position;
    payload_length = packet_length - position;
    if (position < data_length) {
        key_frame = (data[position] & KEY_FRAME) != 0 ? 1 : 0;
    }
    return 0;
}
