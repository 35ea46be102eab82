#ifndef KESTROVIA_TESTS_SUPPORT_ASF_RTP_PACKET_H
#define KESTROVIA_TESTS_SUPPORT_ASF_RTP_PACKET_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// One RTP packet in the ASF payload format as the local media server sends
// it, checked field by field:
//
//   0x80 0xE0 seq(2) timestamp(4) ssrc(4) | flags(1) L(3) | ASF packet
//
// The ASF packet is the file's data packet rewritten: its error-correction
// bytes, length type flags declaring a WORD packet length and no padding
// field, the property flags, the WORD length (little-endian), then the source
// packet from its send time on without the padding. L is 4 plus its length.
struct AsfRtpPacket {
    static constexpr std::uint32_t kSsrc = 0xABBB8F22;
    static constexpr std::uint8_t kPayloadType = 96;
    static constexpr std::size_t kRtpHeaderBytes = 12;
    static constexpr std::size_t kPayloadHeaderBytes = 4;

    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;  // milliseconds: the ASF packet's send time
    bool key_frame = false;       // payload-format flag: the first payload is a key frame
    std::uint32_t send_time = 0;
    std::uint16_t duration = 0;
    std::uint16_t payload_count = 0;
    std::uint8_t parse_offset = 0;    // 3 after error-correction data, else 0
    std::uint8_t sequence_bytes = 0;  // size of the packet's sequence field
    std::vector<std::uint8_t> asf_packet;  // the rewritten ASF packet (from RTP byte 16 on)

    // Checks the RTP header, the payload-format header and the rewritten ASF
    // packet (down to its payloads, which must end exactly at its end), and
    // that the packet can be turned back into one of `packet_size` bytes.
    // Throws std::runtime_error naming the RTP byte that is wrong.
    static AsfRtpPacket Parse(const std::uint8_t* bytes, std::size_t size, std::uint32_t packet_size);

    // The data packet for an ASF file with packets of `packet_size` bytes:
    // the packet-length field goes (the packet then has the file's packet
    // size), and a padding-length field of the smallest width states the
    // zero bytes appended to fill the size. Parse has checked that it fits.
    std::vector<std::uint8_t> Restore(std::uint32_t packet_size) const;
};

}  // namespace testing_support

#endif
