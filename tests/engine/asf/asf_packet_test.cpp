#include "engine/asf/asf_packet.h"
#include "support/asf_test_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace testing_support;

namespace {

// Parses `bytes` from an exactly sized heap copy, so that any read past
// data_length is caught by the address sanitizer.
struct Parsed {
    int result;
    TAsfPacket packet;
    std::ptrdiff_t payload_offset;  // -1 without a payload pointer
};

Parsed Parse(const Bytes& bytes) {
    std::unique_ptr<std::uint8_t[]> held(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), held.get());
    Parsed p{};
    p.packet.data = held.get();
    p.packet.data_length = static_cast<std::uint32_t>(bytes.size());
    p.result = p.packet.ParsePacket();
    p.payload_offset = p.packet.payload != nullptr ? p.packet.payload - held.get() : -1;
    p.packet.data = nullptr;
    p.packet.payload = nullptr;
    return p;
}

// 82 00 00, Length Type Flags 0x49 (multiple payloads, 1-byte padding length,
// u16 packet length), property flags 0x5D, packet length, padding, send time
// 1234, duration 40, payload flags, then payloads up to `size` bytes.
Bytes MultiPacket(std::size_t size, std::uint32_t packet_length, std::uint8_t padding, std::uint8_t payload_flags,
                  std::uint8_t first_payload_byte) {
    Bytes b = {0x82, 0x00, 0x00, 0x49, 0x5D};
    PutLE16(b, packet_length);
    b.push_back(padding);
    PutLE32(b, 1234);
    PutLE16(b, 40);
    b.push_back(payload_flags);
    b.push_back(first_payload_byte);
    b.resize(size, 0x81);  // later payload bytes look like key frames
    return b;
}

}  // namespace

TEST(AsfPacketTest, ErrorCorrectionThenMultiplePayloads) {
    // Packet Length 20 below the packet size: the rest counts as padding.
    const Parsed p = Parse(MultiPacket(100, 80, 5, 0x82, 0x81));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.packet.ec_length, 2);
    EXPECT_EQ(p.packet.parse_offset, 3);
    EXPECT_EQ(p.packet.length_type_flags, 0x49);
    EXPECT_EQ(p.packet.property_flags, 0x5D);
    EXPECT_EQ(p.packet.packet_length, 100u);
    EXPECT_EQ(p.packet.sequence, 0u);
    EXPECT_EQ(p.packet.padding_length, 25u);
    EXPECT_EQ(p.packet.send_time, 1234u);
    EXPECT_EQ(p.packet.duration, 40);
    EXPECT_EQ(p.packet.parse_info_length, 14);
    EXPECT_EQ(p.packet.payload_count, 2);
    EXPECT_EQ(p.payload_offset, 15);  // after the Payload Flags at 14
    EXPECT_EQ(p.packet.payload_length, 85u);
    EXPECT_EQ(p.packet.key_frame, 1);
    EXPECT_EQ(p.packet.data_length, 100u);
}

TEST(AsfPacketTest, FieldLayouts) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint8_t parse_offset;
        std::uint32_t sequence, padding, send_time;
        std::uint16_t duration, parse_info_length, payload_count;
        std::ptrdiff_t payload_offset;
        std::uint8_t key_frame;
    };
    auto fill = [](Bytes b, std::size_t size) {
        b.resize(size, 0);
        return b;
    };
    const Case cases[] = {
        // Bit 7 clear: byte 0 is already the Length Type Flags.
        {"no error correction, no optional field", fill({0x00, 0x5D, 1, 0, 0, 0, 2, 0, 0x81}, 20), 0, 0, 0, 1, 2, 8,
         1, 8, 1},
        {"byte sequence and byte padding", fill({0x82, 0, 0, 0x0A, 0x5D, 7, 3, 9, 0, 0, 0, 5, 0, 0x01}, 30), 3, 7, 3, 9,
         5, 13, 1, 13, 0},
        {"u16 sequence and u16 padding", fill({0x82, 0, 0, 0x14, 0x5D, 1, 2, 3, 0, 9, 0, 0, 0, 5, 0}, 40), 3, 0x201, 3,
         9, 5, 15, 1, 15, 0},
        {"u32 packet length, sequence and padding",
         fill({0x82, 0, 0, 0x7E, 0x5D, 50, 0, 0, 0, 1, 2, 3, 4, 4, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0x80}, 50), 3, 0x04030201,
         4, 9, 5, 23, 1, 23, 1},
        {"payload flags 0x82 give two payloads", MultiPacket(40, 40, 0, 0x82, 0x01), 3, 0, 0, 1234, 40, 14, 2, 15, 0},
        {"only the first payload's key-frame bit counts", MultiPacket(40, 40, 0, 0xBF, 0x01), 3, 0, 0, 1234, 40, 14,
         63, 15, 0},
        {"flags 0 at parse_offset + 8 bytes: no payload byte", fill({0x82, 0, 0, 0x00, 0x5D}, 11), 3, 0, 0, 0, 0, 11, 1,
         11, 0},
        {"padding exactly up to the end", fill({0x82, 0, 0, 0x08, 0x5D, 10, 0, 0, 0, 0, 0, 0}, 22), 3, 0, 10, 0, 0, 12,
         1, 12, 0},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.bytes);
        ASSERT_EQ(p.result, 0) << c.what;
        EXPECT_EQ(p.packet.parse_offset, c.parse_offset) << c.what;
        EXPECT_EQ(p.packet.ec_length, c.parse_offset == 3 ? 2 : 0) << c.what;
        EXPECT_EQ(p.packet.packet_length, c.bytes.size()) << c.what;
        EXPECT_EQ(p.packet.sequence, c.sequence) << c.what;
        EXPECT_EQ(p.packet.padding_length, c.padding) << c.what;
        EXPECT_EQ(p.packet.send_time, c.send_time) << c.what;
        EXPECT_EQ(p.packet.duration, c.duration) << c.what;
        EXPECT_EQ(p.packet.parse_info_length, c.parse_info_length) << c.what;
        EXPECT_EQ(p.packet.payload_count, c.payload_count) << c.what;
        EXPECT_EQ(p.payload_offset, c.payload_offset) << c.what;
        EXPECT_EQ(p.packet.payload_length, c.bytes.size() - static_cast<std::size_t>(c.payload_offset)) << c.what;
        EXPECT_EQ(p.packet.key_frame, c.key_frame) << c.what;
    }
}

TEST(AsfPacketTest, Refusals) {
    Bytes long_padding = {0x82, 0, 0, 0x08, 0x5D, 11, 0, 0, 0, 0, 0, 0};
    long_padding.resize(22, 0);
    // A u32 padding length that a naive sum with the short Packet Length
    // would wrap around to 16.
    Bytes wrapping = {0x82, 0, 0, 0x58, 0x5D};
    PutLE16(wrapping, 64 - 0x20);
    PutLE32(wrapping, 0xFFFFFFF0u);
    wrapping.resize(64, 0);

    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    };
    const Case cases[] = {
        {"no bytes at all", {}, ASF_ERR_LENGTH},
        {"one byte of error-correction data", {0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ASF_ERR_INVALID},
        {"opaque data", {0x92, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ASF_ERR_INVALID},
        {"another error-correction length type", {0xA2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ASF_ERR_INVALID},
        {"error correction cut short", {0x82, 0}, ASF_ERR_LENGTH},
        {"no property flags", {0x82, 0, 0, 0x00}, ASF_ERR_LENGTH},
        {"flags 0 at parse_offset + 7 bytes", {0x82, 0, 0, 0x00, 0x5D, 0, 0, 0, 0, 0}, ASF_ERR_LENGTH},
        {"flags 0 without error correction at 7 bytes", {0x00, 0x5D, 0, 0, 0, 0, 0}, ASF_ERR_LENGTH},
        {"optional fields past the end", {0x82, 0, 0, 0x7E, 0x5D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         ASF_ERR_LENGTH},
        {"packet length above the packet size", MultiPacket(100, 101, 0, 0x82, 0), ASF_ERR_LENGTH},
        {"padding past the end", long_padding, ASF_ERR_LENGTH},
        {"padding that would wrap", wrapping, ASF_ERR_LENGTH},
        {"payload flags missing", {0x82, 0, 0, 0x01, 0x5D, 0, 0, 0, 0, 0, 0}, ASF_ERR_LENGTH},
        {"payload count 0", MultiPacket(40, 40, 0, 0x80, 0), ASF_ERR_INVALID},
        {"byte-sized payload lengths", MultiPacket(40, 40, 0, 0x42, 0), ASF_ERR_INVALID},
        {"u32 payload lengths", MultiPacket(40, 40, 0, 0xC2, 0), ASF_ERR_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.bytes).result, c.result) << c.what;
    }

    TAsfPacket absent;
    absent.data_length = 100;
    EXPECT_EQ(absent.ParsePacket(), -1);
}

TEST(AsfPacketTest, EveryCutOfAPacketStaysInside) {
    // Every prefix of a valid packet, parsed as a packet of that size: never
    // a read past it, and on success the payload ends where the packet does.
    const Bytes whole = MultiPacket(60, 50, 3, 0x82, 0x81);
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Parsed p = Parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        if (p.result == 0) {
            EXPECT_EQ(static_cast<std::size_t>(p.payload_offset) + p.packet.payload_length, n) << n;
            EXPECT_LE(p.packet.padding_length, n - p.packet.parse_info_length) << n;
        } else {
            EXPECT_LT(p.result, 0) << n;
        }
    }
}
