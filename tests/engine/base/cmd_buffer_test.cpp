#include "engine/base/cmd_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Unread(const CmdBuffer& b) {
    return std::vector<std::uint8_t>(b.Data(), b.Data() + b.Size());
}

using Bytes = std::vector<std::uint8_t>;

TEST(CmdBufferTest, WritesInEitherByteOrder) {
    struct Case {
        const char* what;
        bool little;
        void (*write)(CmdBuffer&);
        Bytes expected;
    };
    const Case cases[] = {
        {"u16 258", false, [](CmdBuffer& b) { b.WriteU16(258); }, {0x01, 0x02}},
        {"u16 258 lsb first", true, [](CmdBuffer& b) { b.WriteU16(258); }, {0x02, 0x01}},
        {"u24 drops the top byte", false, [](CmdBuffer& b) { b.WriteU24(0xFF010203u); }, {0x01, 0x02, 0x03}},
        {"u24 lsb first", true, [](CmdBuffer& b) { b.WriteU24(0xFF010203u); }, {0x03, 0x02, 0x01}},
        {"u32 1", false, [](CmdBuffer& b) { b.WriteU32(1); }, {0, 0, 0, 1}},
        {"u32 lsb first", true, [](CmdBuffer& b) { b.WriteU32(0x01020304u); }, {4, 3, 2, 1}},
        {"string abc", false, [](CmdBuffer& b) { b.WriteString("abc"); }, {0, 3, 'a', 'b', 'c'}},
        {"empty string", false, [](CmdBuffer& b) { b.WriteString(""); }, {0, 0}},
        {"u8 ignores order", true, [](CmdBuffer& b) { b.WriteU8(0x7F); }, {0x7F}},
    };
    for (const Case& c : cases) {
        CmdBuffer b;
        b.SetLittleEndian(c.little);
        c.write(b);
        EXPECT_EQ(Unread(b), c.expected) << c.what;
    }
}

TEST(CmdBufferTest, ReadsRoundTripAndShortReadsConsumeNothing) {
    CmdBuffer b;
    b.WriteU8(7);
    b.WriteU16(0xBEEF);
    b.WriteU32(0xDEADBEEFu);
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    ASSERT_TRUE(b.ReadU8(&u8));
    ASSERT_TRUE(b.ReadU16(&u16));
    ASSERT_TRUE(b.ReadU32(&u32));
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_FALSE(b.ReadU8(&u8));

    const std::uint8_t one[] = {0x11};
    CmdBuffer short16(one, 1);
    EXPECT_FALSE(short16.ReadU16(&u16));
    EXPECT_EQ(short16.Size(), 1u);

    const std::uint8_t three[] = {1, 2, 3};
    CmdBuffer short32(three, 3);
    EXPECT_FALSE(short32.ReadU32(&u32));
    EXPECT_EQ(short32.Size(), 3u);
    EXPECT_FALSE(short32.ReadU16(nullptr));
    EXPECT_FALSE(short32.ReadU32(nullptr));
    EXPECT_EQ(short32.Size(), 3u);
}

TEST(CmdBufferTest, ReadStringChecksTheLengthAgainstWhatIsLeft) {
    const std::uint8_t too_long[] = {0, 5, 'a', 'b', 'c'};
    CmdBuffer b(too_long, sizeof too_long);
    std::string s;
    EXPECT_FALSE(b.ReadString(s));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(b.Size(), 3u) << "the length field stays consumed";

    const std::uint8_t exact[] = {0, 3, 'a', 'b', 'c'};
    CmdBuffer e(exact, sizeof exact);
    ASSERT_TRUE(e.ReadString(s));
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(e.Size(), 0u);

    const std::uint8_t lone[] = {0};
    CmdBuffer l(lone, 1);
    EXPECT_FALSE(l.ReadString(s));
    EXPECT_EQ(l.Size(), 1u);
}

TEST(CmdBufferTest, GrowsByHalfWhenFull) {
    CmdBuffer b;
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Capacity(), 4096u);
    const std::vector<std::uint8_t> block(4096, 0xAB);
    b.Append(4096, block.data());
    EXPECT_EQ(b.Capacity(), 4096u);
    b.WriteU8(1);
    EXPECT_EQ(b.Capacity(), 6144u);
    EXPECT_EQ(b.Size(), 4097u);
    EXPECT_EQ(b.Data()[4095], 0xAB);
    EXPECT_EQ(b.Data()[4096], 1);

    CmdBuffer c;
    const std::vector<std::uint8_t> most(4000, 1);
    c.Append(4000, most.data());
    const std::vector<std::uint8_t> more(200, 2);
    c.Append(200, more.data());
    EXPECT_EQ(c.Capacity(), 6144u) << "max(4200, 6144)";

    // One chunk appended to a new buffer grows it once, to exactly the chunk.
    CmdBuffer chunk;
    const std::vector<std::uint8_t> bytes(32768, 3);
    chunk.Append(32768, bytes.data());
    EXPECT_EQ(chunk.Capacity(), 32768u);
}

TEST(CmdBufferTest, ShrinksToFitWhenTheConsumedFrontIsDropped) {
    CmdBuffer b;
    std::vector<std::uint8_t> first(4000);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i);
    }
    b.Append(4000, first.data());
    std::uint8_t skip = 0;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(b.ReadU8(&skip));
    }
    // Offsets 3000..4000 are unread; 200 more bytes do not fit behind them, but
    // they do once the consumed front is dropped, so the array shrinks to fit.
    std::vector<std::uint8_t> tail(200, 0xEE);
    b.Append(200, tail.data());
    EXPECT_EQ(b.Capacity(), 1200u);
    EXPECT_EQ(b.Size(), 1200u) << "capacity equals the write position";
    EXPECT_EQ(b.Data()[0], static_cast<std::uint8_t>(3000));
    EXPECT_EQ(b.Data()[1199], 0xEE);
    b.WriteU8(1);
    EXPECT_EQ(b.Capacity(), 1800u) << "max(1201, 1200 * 3 / 2)";
}

TEST(CmdBufferTest, DatagramFormHasExactlyItsLength) {
    const std::uint8_t bytes[] = {1, 2, 3};
    CmdBuffer d(bytes, 3);
    EXPECT_EQ(d.Capacity(), 3u);
    EXPECT_EQ(d.Size(), 3u);

    CmdBuffer empty(bytes, 0);
    EXPECT_EQ(empty.Capacity(), 0u);
    empty.WriteU8(9);
    EXPECT_EQ(empty.Capacity(), 1u);
    EXPECT_EQ(empty.Size(), 1u);

    CmdBuffer none(nullptr, 8);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(none.Capacity(), 8u);
}

}  // namespace
