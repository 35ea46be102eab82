#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace {

using platform::DecodeUtf16Le;
using platform::EncodeUtf16Le;
using platform::Utf16ToAnsi;
using platform::Utf8ToUtf16;

// The C library's converter, as an independent reference.
std::string IconvUtf16LeToUtf8(const std::vector<std::uint8_t>& in) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<char> input(in.begin(), in.end());
    std::string out(in.size() * 2 + 16, '\0');
    char* src = input.data();
    std::size_t src_left = input.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    EXPECT_NE(rc, static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

TEST(TextEncodingTest, EveryScalarValueAgreesWithTheCLibraryBothWays) {
    std::u16string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp < 0x10000) {
            all += static_cast<char16_t>(cp);
        } else {
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    const std::string utf8 = Utf16ToAnsi(all);
    EXPECT_EQ(utf8, IconvUtf16LeToUtf8(EncodeUtf16Le(all)));

    std::u16string back;
    ASSERT_TRUE(Utf8ToUtf16(utf8, &back));
    EXPECT_EQ(back, all);
}

TEST(TextEncodingTest, Utf8DecoderAcceptsOnlyWellFormedInput) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::u16string units;
    };
    const Case cases[] = {
        {"empty", "", true, u""},
        {"ascii path", "/var/lib/k", true, u"/var/lib/k"},
        {"NUL inside is a code unit", std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
        {"two bytes", "\xC3\xA9", true, u"\u00E9"},
        {"three bytes", "\xE4\xB8\xAD", true, u"\u4E2D"},
        {"four bytes make a pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
        {"stray continuation", "\x80", false, u""},
        {"overlong NUL", "\xC0\x80", false, u""},
        {"overlong two-byte lead", "\xC1\xBF", false, u""},
        {"overlong three bytes", "\xE0\x80\xAF", false, u""},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, u""},
        {"encoded surrogate", "\xED\xA0\x80", false, u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, u""},
        {"lead byte F5", "\xF5\x80\x80\x80", false, u""},
        {"byte FF", "\xFF", false, u""},
        {"truncated at the end", "ab\xE2\x82", false, u""},
        {"lead followed by ascii", "\xC3" "A", false, u""},
    };
    for (const Case& c : cases) {
        std::u16string units = u"unchanged";
        EXPECT_EQ(Utf8ToUtf16(c.bytes, &units), c.ok) << c.what;
        EXPECT_EQ(units, c.ok ? c.units : u"unchanged") << c.what;
    }
}

TEST(TextEncodingTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::u16string units;
        std::string expected;
    };
    const Case cases[] = {
        {"lone high at the end", u"a\xD83D", "a" + fffd},
        {"lone low", u"\xDE00z", fffd + "z"},
        {"high then ascii", u"\xD83Dz", fffd + "z"},
        {"pair in the wrong order", u"\xDE00\xD83D", fffd + fffd},
        {"a proper pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"NULs are converted too", std::u16string(u"d\0e", 3), std::string("d\0e", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16ToAnsi(c.units), c.expected) << c.what;
    }
}

TEST(TextEncodingTest, LittleEndianBytesRoundTripAndAnOddByteIsDropped) {
    const std::vector<std::uint8_t> bytes = EncodeUtf16Le(u"A\u4E2D");
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x00, 0x2D, 0x4E}));
    EXPECT_EQ(DecodeUtf16Le(bytes.data(), bytes.size()), u"A\u4E2D");
    EXPECT_EQ(DecodeUtf16Le(bytes.data(), 3), u"A");
    EXPECT_EQ(DecodeUtf16Le(nullptr, 0), u"");
}

}  // namespace
