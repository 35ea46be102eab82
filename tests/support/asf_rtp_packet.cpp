#include "support/asf_rtp_packet.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace testing_support {

namespace {

constexpr std::size_t kAsfStart = AsfRtpPacket::kRtpHeaderBytes + AsfRtpPacket::kPayloadHeaderBytes;  // 16
constexpr std::uint8_t kErrorCorrectionByte = 0x82;  // present, 2 bytes of data, no opaque data
constexpr std::uint8_t kMultiplePayloads = 0x01;

// Width of a field from its 2-bit length type.
unsigned FieldBytes(unsigned type) {
    static const unsigned widths[] = {0, 1, 2, 4};
    return widths[type & 3u];
}

std::uint32_t Le(const std::uint8_t* p, unsigned bytes) {
    std::uint32_t value = 0;
    for (unsigned i = bytes; i > 0; --i) {
        value = value << 8 | p[i - 1];
    }
    return value;
}

std::uint32_t Be(const std::uint8_t* p, unsigned bytes) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

[[noreturn]] void Fail(std::size_t rtp_offset, const std::string& what) {
    throw std::runtime_error("RTP byte " + std::to_string(rtp_offset) + ": " + what);
}

}  // namespace

AsfRtpPacket AsfRtpPacket::Parse(const std::uint8_t* bytes, std::size_t size, std::uint32_t packet_size) {
    if (size < kAsfStart) {
        Fail(0, "packet of " + std::to_string(size) + " bytes, shorter than the 16 of the RTP and payload-format headers");
    }
    if (bytes[0] != 0x80) {
        Fail(0, Hex(bytes[0], 2) + ", expected 0x80 (version 2, no padding, extension or contributing sources)");
    }
    if (bytes[1] != (0x80 | kPayloadType)) {
        Fail(1, Hex(bytes[1], 2) + ", expected 0xE0 (marker set, payload type 96)");
    }
    AsfRtpPacket out;
    out.sequence = static_cast<std::uint16_t>(Be(bytes + 2, 2));
    out.timestamp = Be(bytes + 4, 4);
    const std::uint32_t ssrc = Be(bytes + 8, 4);
    if (ssrc != kSsrc) {
        Fail(8, "SSRC " + Hex(ssrc, 8) + ", expected " + Hex(kSsrc, 8));
    }
    const std::uint8_t flags = bytes[12];
    if (flags != 0x40 && flags != 0xC0) {
        Fail(12, "payload-format flags " + Hex(flags, 2) + ", expected 0x40 or 0xC0 (key frame)");
    }
    out.key_frame = flags == 0xC0;
    const std::uint32_t length = Be(bytes + 13, 3);
    const std::size_t asf_length = size - kAsfStart;
    if (length != kPayloadHeaderBytes + asf_length) {
        Fail(13, "L = " + std::to_string(length) + ", expected 4 + the ASF packet's " + std::to_string(asf_length) +
                     " bytes = " + std::to_string(kPayloadHeaderBytes + asf_length));
    }

    const std::uint8_t* p = bytes + kAsfStart;
    auto need = [&](std::size_t position, std::size_t count, const char* what) {
        if (asf_length < position || asf_length - position < count) {
            Fail(kAsfStart + position, std::string(what) + " runs past the packet's end (" +
                                           std::to_string(asf_length) + " ASF bytes)");
        }
    };
    need(0, 1, "the ASF packet");
    if ((p[0] & 0x80) != 0) {
        if (p[0] != kErrorCorrectionByte) {
            Fail(kAsfStart, "error-correction flags " + Hex(p[0], 2) + ", expected 0x82");
        }
        out.parse_offset = 3;
    }
    const std::size_t b = out.parse_offset;
    need(b, 4, "the length type flags, property flags and packet length");
    const std::uint8_t length_type = p[b];
    const std::uint8_t property = p[b + 1];
    if (((length_type >> 5) & 3u) != 2u) {
        Fail(kAsfStart + b, "length type flags " + Hex(length_type, 2) + " do not declare a WORD packet length");
    }
    if (((length_type >> 3) & 3u) != 0u) {
        Fail(kAsfStart + b, "length type flags " + Hex(length_type, 2) +
                                " declare a padding-length field, which the rewritten packet does not carry");
    }
    const std::uint32_t declared = Le(p + b + 2, 2);
    if (declared != asf_length) {
        Fail(kAsfStart + b + 2, "packet length field " + std::to_string(declared) + ", but the ASF packet has " +
                                    std::to_string(asf_length) + " bytes");
    }
    if (asf_length - 2 > packet_size) {
        Fail(kAsfStart, "a rewritten ASF packet of " + std::to_string(asf_length) +
                            " bytes does not fit back into the file's packet size of " + std::to_string(packet_size));
    }
    out.sequence_bytes = static_cast<std::uint8_t>(FieldBytes(length_type >> 1));
    std::size_t position = b + 4 + out.sequence_bytes;
    need(position, 6, "the send time and duration");
    out.send_time = Le(p + position, 4);
    out.duration = static_cast<std::uint16_t>(Le(p + position + 4, 2));
    if (out.timestamp != out.send_time) {
        Fail(4, "timestamp " + std::to_string(out.timestamp) + ", but the ASF packet's send time is " +
                    std::to_string(out.send_time));
    }
    position += 6;

    unsigned payload_length_type = 0;
    const bool multiple = (length_type & kMultiplePayloads) != 0;
    if (multiple) {
        need(position, 1, "the payload flags");
        const std::uint8_t payload_flags = p[position];
        out.payload_count = payload_flags & 0x3F;
        payload_length_type = payload_flags >> 6;
        if (out.payload_count == 0 || payload_length_type == 0) {
            Fail(kAsfStart + position, "payload flags " + Hex(payload_flags, 2) +
                                           " give no payloads or no payload length field");
        }
        ++position;
    } else {
        out.payload_count = 1;
    }

    const bool first_is_key = position < asf_length && (p[position] & 0x80) != 0;
    if (first_is_key != out.key_frame) {
        Fail(12, "payload-format flags " + Hex(flags, 2) + " but the first payload's stream number byte is " +
                     (position < asf_length ? Hex(p[position], 2) : std::string("absent")));
    }

    // The payloads, so that a cut or a stray byte in the copy shows here.
    if (((property >> 6) & 3u) != 1u) {
        Fail(kAsfStart + b + 1, "property flags " + Hex(property, 2) + " give no one-byte stream number");
    }
    const unsigned replicated_bytes = FieldBytes(property);
    const unsigned offset_bytes = FieldBytes(property >> 2);
    const unsigned object_bytes = FieldBytes(property >> 4);
    for (unsigned i = 0; i < out.payload_count; ++i) {
        const std::string name = "payload " + std::to_string(i);
        need(position, 1 + object_bytes + offset_bytes + replicated_bytes, (name + " header").c_str());
        position += 1 + object_bytes + offset_bytes;
        const std::uint32_t replicated = Le(p + position, replicated_bytes);
        position += replicated_bytes;
        need(position, replicated, (name + " replicated data").c_str());
        position += replicated;
        if (multiple) {
            const unsigned width = FieldBytes(payload_length_type);
            need(position, width, (name + " length").c_str());
            const std::uint32_t data = Le(p + position, width);
            position += width;
            need(position, data, (name + " data").c_str());
            position += data;
        } else {
            position = asf_length;
        }
    }
    if (position != asf_length) {
        Fail(kAsfStart + position, std::to_string(asf_length - position) +
                                       " bytes after the last payload: the rewritten packet carries no padding");
    }
    out.asf_packet.assign(p, p + asf_length);
    return out;
}

std::vector<std::uint8_t> AsfRtpPacket::Restore(std::uint32_t packet_size) const {
    const std::size_t b = parse_offset;
    const std::size_t content = asf_packet.size() - 2;  // without the WORD packet length
    const std::size_t room = packet_size - content;
    unsigned width = 0;
    unsigned type = 0;
    if (room == 0) {
    } else if (room - 1 <= 0xFF) {
        width = 1, type = 1;
    } else if (room - 2 <= 0xFFFF) {
        width = 2, type = 2;
    } else {
        width = 4, type = 3;
    }
    const std::size_t padding = room - width;

    // Packet length type 0 (the packet has the file's packet size), padding
    // length type as chosen; multiple payloads, sequence type and bit 7 stay.
    const std::uint8_t length_type =
        static_cast<std::uint8_t>((asf_packet[b] & ~0x78u) | (type << 3));

    std::vector<std::uint8_t> out;
    out.reserve(packet_size);
    out.insert(out.end(), asf_packet.begin(), asf_packet.begin() + static_cast<std::ptrdiff_t>(b));
    out.push_back(length_type);
    out.push_back(asf_packet[b + 1]);
    const auto sequence_start = asf_packet.begin() + static_cast<std::ptrdiff_t>(b + 4);
    const auto rest_start = sequence_start + sequence_bytes;
    out.insert(out.end(), sequence_start, rest_start);
    for (unsigned i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(padding >> (8 * i)));
    }
    out.insert(out.end(), rest_start, asf_packet.end());
    out.insert(out.end(), padding, 0);
    return out;
}

}  // namespace testing_support
