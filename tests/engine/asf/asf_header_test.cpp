#include "engine/asf/asf_guid.h"
#include "engine/asf/asf_header.h"
#include "support/asf_test_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::string Captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    std::cout.flush();
    return testing::internal::GetCapturedStdout();
}

// A GUID from its text form, as written in the ASF object tables.
TAsfGuid GuidFromText(const std::string& text) {
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                &b[4], &b[5], &b[6], &b[7]);
    TAsfGuid guid{d1, d2, static_cast<std::uint16_t>(d3), {}};
    for (int i = 0; i < 8; ++i) {
        guid.data4[i] = static_cast<std::uint8_t>(b[i]);
    }
    return guid;
}

// Decodes unpadded base64, the inverse of what the header text must be.
Bytes DecodeBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const std::string::size_type v = alphabet.find(c);
        if (v == std::string::npos) {
            ADD_FAILURE() << "not a base64 character: " << c;
            return out;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    EXPECT_EQ(bits, 0u) << "the bits after the last byte must be zero";
    return out;
}

Bytes FilePropertiesObject(std::uint32_t min_packet, std::uint32_t max_packet, std::size_t total = 104) {
    Bytes body;
    PutGuid(body, GUID_DATA);  // any file id
    PutLE64(body, 123456);     // file size
    PutLE64(body, 7);          // creation date
    PutLE64(body, 42);         // data packets
    PutLE64(body, 81460000);   // play duration
    PutLE64(body, 50460000);   // send duration
    PutLE64(body, 3100);       // preroll
    PutLE32(body, 0x00030002); // flags: the high half is dropped
    PutLE32(body, min_packet);
    PutLE32(body, max_packet);
    PutLE32(body, 328000);     // max bitrate
    body.resize(total - 24);
    return AsfObject(GUID_FILE_PROPERTIES, body);
}

Bytes StreamPropertiesObject(const TAsfGuid& stream_type, unsigned stream_number, const Bytes& type_specific,
                             std::uint32_t declared_length, std::size_t extra = 0) {
    Bytes body;
    PutGuid(body, stream_type);
    PutZeros(body, 16);  // error correction type
    PutLE64(body, 0);    // time offset
    PutLE32(body, declared_length);
    PutLE32(body, 0);    // error correction data length
    PutLE16(body, stream_number | 0x8000);  // the encrypted bit is not part of the number
    PutLE32(body, 0);
    PutBytes(body, type_specific);
    PutZeros(body, extra);
    return AsfObject(GUID_STREAM_PROPERTIES, body);
}
Bytes StreamPropertiesObject(const TAsfGuid& stream_type, unsigned stream_number, const Bytes& type_specific) {
    return StreamPropertiesObject(stream_type, stream_number, type_specific,
                                  static_cast<std::uint32_t>(type_specific.size()));
}

Bytes WaveFormat(std::uint16_t codec_data_size, std::size_t codec_data_present) {
    Bytes w;
    PutLE16(w, 0x161);
    PutLE16(w, 2);
    PutLE32(w, 44100);
    PutLE32(w, 16000);
    PutLE16(w, 2973);
    PutLE16(w, 16);
    PutLE16(w, codec_data_size);
    PutZeros(w, codec_data_present);
    return w;
}

Bytes VideoFormat(std::uint32_t width, std::uint32_t height, std::uint8_t flags, std::uint32_t bih_width,
                  std::uint32_t bih_size = 40) {
    Bytes v;
    PutLE32(v, width);
    PutLE32(v, height);
    v.push_back(flags);
    PutLE16(v, 40);
    PutLE32(v, bih_size);
    PutLE32(v, bih_width);
    PutLE32(v, height);
    PutZeros(v, 28);
    return v;
}

const char kMismatch[] = " header data size doesn't match given subobject count! \n";

}  // namespace

TEST(AsfGuidTest, FileByteOrderAndTheTableInOrder) {
    const Bytes stored = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const TAsfGuid header = ReadGuid(stored.data());
    EXPECT_EQ(header.data1, 0x75B22630u);
    EXPECT_EQ(header.data2, 0x668Eu);
    EXPECT_EQ(header.data3, 0x11CF);
    EXPECT_TRUE(GuidEqual(header, GUID_HEADER));

    const char* const texts[ASF_GUID_TABLE_SIZE] = {
        "75B22630-668E-11CF-A6D9-00AA0062CE6C", "75B22636-668E-11CF-A6D9-00AA0062CE6C",
        "33000890-E5B1-11CF-89F4-00A0C90349CB", "8CABDCA1-A947-11CF-8EE4-00C00C205365",
        "B7DC0791-A9B7-11CF-8EE6-00C00C205365", "75B22633-668E-11CF-A6D9-00AA0062CE6C",
        "5FBF03B5-A92E-11CF-8EE3-00C00C205365", "F487CD01-A951-11CF-8EE6-00C00C205365",
        "86D15240-311D-11D0-A3A4-00A0C90348F6", "7BF875CE-468D-11D1-8D82-006097C9A2B2",
        "1806D474-CADF-4509-A4BA-9AABCB96AAE8", "D2D0A440-E307-11D2-97F0-00A0C95EA850",
        "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", "7C4346A9-EFE0-4BFC-B229-393EDE415C85",
        "14E6A5CB-C672-4332-8399-A96952065B5A", "A08649CF-4775-4670-8A16-6E35357566CD",
        "D4FED15B-88D3-454F-81F0-ED5C45999E24", "F8699E40-5B4D-11CF-A8FD-00805F5C442B",
        "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B", "59DACFC0-59E6-11D0-A3AC-00A0C90348F6",
        "3AFB65E2-47EF-40F2-AC2C-70A90D71D343", "31178C9D-03E1-4528-B582-3DF9DB22F503",
    };
    for (std::size_t i = 0; i < ASF_GUID_TABLE_SIZE; ++i) {
        const TAsfGuid guid = GuidFromText(texts[i]);
        const AsfObjectType type = static_cast<AsfObjectType>(i + 1);
        EXPECT_TRUE(GuidEqual(AsfGuidTable[i], guid)) << texts[i];
        // Objects and stream types are looked up apart.
        EXPECT_EQ(GetGuidType(guid), type <= 17 ? type : 0) << texts[i];
        EXPECT_EQ(GetStreamGuidType(guid), type >= 18 ? type : 0) << texts[i];
    }

    TAsfGuid almost = GUID_HEADER;
    almost.data4[7] ^= 1;
    EXPECT_FALSE(GuidEqual(almost, GUID_HEADER));
    EXPECT_EQ(GetGuidType(almost), 0);
    EXPECT_EQ(GetStreamGuidType(almost), 0);
}

TEST(AsfGuidTest, ReadersAndObjectHeader) {
    Bytes bytes = {0xFF};  // misaligned on purpose
    PutGuid(bytes, GUID_SIMPLE_INDEX);
    PutLE64(bytes, 0x0102030405060708ull);
    EXPECT_EQ(ReadLE32(bytes.data() + 17), 0x05060708u);
    EXPECT_EQ(ReadLE64(bytes.data() + 17), 0x0102030405060708ull);
    TAsfObjectHeader object{};
    EXPECT_TRUE(ParseObjectHeader(bytes.data() + 1, object));
    EXPECT_EQ(GetGuidType(object.object_id), ASF_TYPE_SIMPLE_INDEX);
    EXPECT_EQ(object.object_size, 0x0102030405060708ull);
}

TEST(AsfBase64Test, StandardAlphabetWithoutPadding) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8"}};
    for (const Case& c : cases) {
        const Bytes in(c.in.begin(), c.in.end());
        EXPECT_EQ(EncodeHeaderBase64(in.data(), in.size()), c.out) << c.in;
    }
    // Every length round-trips with ceil(8n / 6) characters; each input sits
    // in its own exactly sized buffer so that a read past it is caught.
    std::mt19937 random(7);
    for (std::size_t n = 1; n <= 70; ++n) {
        Bytes in(n);
        for (auto& b : in) {
            b = static_cast<std::uint8_t>(random());
        }
        const std::string text = EncodeHeaderBase64(in.data(), n);
        EXPECT_EQ(text.size(), (8 * n + 5) / 6) << n;
        EXPECT_EQ(DecodeBase64(text), in) << n;
    }
}

TEST(AsfHeaderTest, HeaderObjectStartAndSizeChecks) {
    const Bytes fp = FilePropertiesObject(3200, 3200);
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint64_t available;  // 0: all of bytes
        bool ok;
        std::uint64_t object_size;
        std::uint16_t object_count;
        std::size_t base64_length;
    };
    Bytes short_header = AsfHeaderObject({}, 0);
    Bytes with_high_count = AsfHeaderObject({AsfZeroObject(GUID_PADDING, 24), AsfZeroObject(GUID_MARKER, 24)},
                                            0x00010002);
    const Case cases[] = {
        {"29 bytes", Chop(short_header, 1), 0, false, 0, 0, 0},
        {"30-byte header without objects is below 54", short_header, 0, false, 30, 0, 0},
        {"54 bytes declared, 53 held", AsfHeaderObject({AsfZeroObject(GUID_PADDING, 24)}, 1), 53, false, 54, 1, 0},
        {"54 bytes", AsfHeaderObject({AsfZeroObject(GUID_PADDING, 24)}, 1), 0, true, 54, 1, 72},
        {"55 bytes give 74 characters", AsfHeaderObject({AsfZeroObject(GUID_PADDING, 25)}, 1), 0, true, 55, 1, 74},
        {"only the low 16 bits of the count", with_high_count, 0, true, 78, 2, 104},
        {"held bytes beyond the header", [&] { Bytes b = AsfHeaderObject({fp}, 1); PutZeros(b, 100); return b; }(), 0,
         true, 134, 1, 179},
    };
    for (const Case& c : cases) {
        // An exactly sized copy, so that a read past `available` is caught.
        const std::uint64_t available = c.available != 0 ? c.available : c.bytes.size();
        Bytes held(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(available));
        TAsfHeader header{};
        EXPECT_EQ(ParseHeaderObject(held.data(), available, header), c.ok) << c.what;
        EXPECT_EQ(header.object_size, c.object_size) << c.what;
        EXPECT_EQ(header.object_count, c.object_count) << c.what;
        EXPECT_EQ(header.header_base64.size(), c.base64_length) << c.what;
        EXPECT_EQ(header.header_base64.find('='), std::string::npos) << c.what;
        if (c.ok) {
            EXPECT_EQ(header.object_type, ASF_TYPE_HEADER) << c.what;
            EXPECT_EQ(header.reserved1, 1) << c.what;
            EXPECT_EQ(header.reserved2, 2) << c.what;
            EXPECT_EQ(DecodeBase64(header.header_base64),
                      Bytes(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(c.object_size)))
                << c.what;
        }
    }
}

TEST(AsfHeaderTest, ObjectTypeIsStoredNotChecked) {
    Bytes bytes = AsfHeaderObject({AsfZeroObject(GUID_PADDING, 24)}, 1);
    TAsfHeader header{};
    Bytes as_audio = bytes;
    Bytes audio_guid;
    PutGuid(audio_guid, GUID_STREAM_TYPE_AUDIO);
    std::copy(audio_guid.begin(), audio_guid.end(), as_audio.begin());
    EXPECT_TRUE(ParseHeaderObject(as_audio.data(), as_audio.size(), header));
    EXPECT_EQ(header.object_type, ASF_TYPE_STREAM_AUDIO);

    Bytes unknown = bytes;
    unknown[0] ^= 0xFF;
    EXPECT_TRUE(ParseHeaderObject(unknown.data(), unknown.size(), header));
    EXPECT_EQ(header.object_type, ASF_TYPE_UNKNOWN);
}

TEST(AsfHeaderTest, ParsingTwiceKeepsOneText) {
    const Bytes bytes = AsfHeaderObject({FilePropertiesObject(3200, 3200)}, 1);
    TAsfHeader header{};
    ASSERT_TRUE(ParseHeaderObject(bytes.data(), bytes.size(), header));
    const std::string first = header.header_base64;
    ASSERT_TRUE(ParseHeaderObject(bytes.data(), bytes.size(), header));
    EXPECT_EQ(header.header_base64, first);
}

TEST(AsfHeaderTest, WalkResults) {
    const Bytes padding = AsfZeroObject(GUID_PADDING, 24);
    const Bytes marker = AsfZeroObject(GUID_MARKER, 30);
    Bytes unknown_guid_object = AsfZeroObject(GUID_PADDING, 40);
    unknown_guid_object[3] ^= 0xFF;
    Bytes declares_23 = AsfZeroObject(GUID_PADDING, 24);
    declares_23[16] = 23;
    Bytes declares_more = AsfZeroObject(GUID_PADDING, 24);
    declares_more[16] = 25;

    struct Case {
        const char* what;
        Bytes header;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"objects as declared", AsfHeaderObject({padding, marker}, 2), 0,
         "parse GUID_PADDING \nparse GUID_MARKER \n"},
        {"unknown and stream GUIDs are skipped quietly",
         AsfHeaderObject({unknown_guid_object, AsfZeroObject(GUID_STREAM_TYPE_VIDEO, 24), AsfZeroObject(GUID_DATA, 24)},
                         3),
         0, ""},
        {"one object more declared than held", AsfHeaderObject({padding, marker}, 3), ASF_ERR_INVALID,
         std::string("parse GUID_PADDING \nparse GUID_MARKER \n") + kMismatch},
        {"24 bytes more than the objects",
         [&] { Bytes b = AsfHeaderObject({padding, marker}, 2, 24); PutZeros(b, 24); return b; }(), ASF_ERR_INVALID,
         std::string("parse GUID_PADDING \nparse GUID_MARKER \n") + kMismatch},
        {"fewer objects declared than held", AsfHeaderObject({padding, marker}, 1), ASF_ERR_INVALID,
         std::string("parse GUID_PADDING \n") + kMismatch},
        {"count's bit 16 is not part of it", AsfHeaderObject({padding, marker}, 0x00010002), 0,
         "parse GUID_PADDING \nparse GUID_MARKER \n"},
        {"an object declaring 23 bytes", AsfHeaderObject({marker, declares_23}, 2), ASF_ERR_INVALID,
         std::string("parse GUID_MARKER \n") + kMismatch},
        {"an object reaching past the header", AsfHeaderObject({marker, declares_more}, 2), ASF_ERR_INVALID,
         std::string("parse GUID_MARKER \n") + kMismatch},
        {"codec list of 43 bytes", AsfHeaderObject({AsfZeroObject(GUID_CODEC_LIST, 43), padding}, 2),
         ASF_ERR_TOO_SMALL, "parse GUID_CODEC_LIST \n"},
        {"codec list of 44 bytes is only printed", AsfHeaderObject({AsfZeroObject(GUID_CODEC_LIST, 44)}, 1), 0,
         "parse GUID_CODEC_LIST \n"},
        {"stream bitrate properties of 25 bytes",
         AsfHeaderObject({AsfZeroObject(GUID_STREAM_BITRATE_PROPERTIES, 25)}, 1), ASF_ERR_TOO_SMALL,
         "parse GUID_STREAM_BITRATE_PROPERTIES \n"},
        {"stream bitrate properties of 26 bytes",
         AsfHeaderObject({AsfZeroObject(GUID_STREAM_BITRATE_PROPERTIES, 26)}, 1), 0,
         "parse GUID_STREAM_BITRATE_PROPERTIES \n"},
        {"extended content description of 25 bytes",
         AsfHeaderObject({AsfZeroObject(GUID_EXTENDED_CONTENT_DESCRIPTION, 25)}, 1), ASF_ERR_TOO_SMALL,
         "parse GUID_EXTENDED_CONTENT_DESCRIPTION \n"},
        {"extended content description of 26 bytes",
         AsfHeaderObject({AsfZeroObject(GUID_EXTENDED_CONTENT_DESCRIPTION, 26)}, 1), 0,
         "parse GUID_EXTENDED_CONTENT_DESCRIPTION \n"},
        {"too small stream properties and content description are only named",
         AsfHeaderObject({AsfZeroObject(GUID_STREAM_PROPERTIES, 77), AsfZeroObject(GUID_CONTENT_DESCRIPTION, 33)}, 2),
         0, "parse GUID_STREAM_PROPERTIES \nparse GUID_CONTENT_DESCRIPTION \n"},
        {"a failing dump does not stop the walk",
         AsfHeaderObject({AsfZeroObject(GUID_HEADER_EXTENSION, 45), padding}, 2), 0,
         "parse GUID_HEADER_EXTENSION \nparse GUID_PADDING \n"},
    };
    for (const Case& c : cases) {
        // The header alone in an exactly sized buffer: the walk must stay inside.
        TAsfHeader header{};
        ASSERT_TRUE(ParseHeaderObject(c.header.data(), c.header.size(), header)) << c.what;
        int result = 1;
        const std::string printed = Captured([&] { result = ParseHeaderObjects(c.header.data() + 30, header); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
    }
}

TEST(AsfHeaderTest, FilePropertiesAreParsedAndPrinted) {
    // The minimum and maximum packet sizes differ: the minimum is taken.
    const Bytes bytes = AsfHeaderObject({FilePropertiesObject(3200, 8000)}, 1);
    TAsfHeader header{};
    ASSERT_TRUE(ParseHeaderObject(bytes.data(), bytes.size(), header));
    int result = 1;
    const std::string printed = Captured([&] { result = ParseHeaderObjects(bytes.data() + 30, header); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed,
              "parse GUID_FILE_PROPERTIES \n"
              "File Size: 123456\n"
              "Creation Date: 7\n"
              "Data Packets Count: 42\n"
              "Play Duration: 81460000\n"
              "Send Duration: 50460000\n"
              "Preroll: 3100\n"
              "Flags: 2\n"
              "Minimum Data Packet Size: 3200\n"
              "Maximum Bitrate: 328000\n"
              "Maximum Data Packet Size: 8000\n");
    const TAsfFileProperties& fp = header.file_properties;
    EXPECT_TRUE(GuidEqual(fp.file_guid, GUID_DATA));
    EXPECT_EQ(fp.file_size, 123456u);
    EXPECT_EQ(fp.creation_date, 7u);
    EXPECT_EQ(fp.data_packets_count, 42u);
    EXPECT_EQ(fp.play_duration, 81460000u);
    EXPECT_EQ(fp.send_duration, 50460000u);
    EXPECT_EQ(fp.preroll, 3100u);
    EXPECT_EQ(fp.flags, 2);
    EXPECT_EQ(fp.min_data_packet_size, 3200u);
    EXPECT_EQ(fp.max_bitrate, 328000u);
}

TEST(AsfHeaderTest, ShortFilePropertiesKeepEarlierValues) {
    const Bytes bytes = AsfHeaderObject({FilePropertiesObject(3200, 3200, 103), AsfZeroObject(GUID_PADDING, 24)}, 2);
    TAsfHeader header{};
    header.file_properties.min_data_packet_size = 1234;
    header.file_properties.max_bitrate = 99;
    ASSERT_TRUE(ParseHeaderObject(bytes.data(), bytes.size(), header));
    int result = 1;
    const std::string printed = Captured([&] { result = ParseHeaderObjects(bytes.data() + 30, header); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "parse GUID_FILE_PROPERTIES \nparse GUID_PADDING \n");
    EXPECT_EQ(header.file_properties.min_data_packet_size, 1234u);
    EXPECT_EQ(header.file_properties.max_bitrate, 99u);
}

TEST(AsfDumpTest, StreamProperties) {
    const std::string audio_lines =
        "Audio media type: \n"
        "Codec ID / Format Tag: 353\n"
        "Number of Channels: 2\n"
        "Samples Per Second: 44100\n"
        "Average Number of Bytes Per Second: 16000\n"
        "Block Alignment: 2973\n"
        "Bits Per Sample: 16\n";
    const std::string video_lines =
        "Video media type: \n"
        "Encoded Image Width: 320\n"
        "Encoded Image Height: 240\n"
        "Reserved Flags: 2\n"
        "Format Data Size: 40\n";
    struct Case {
        const char* what;
        Bytes object;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"audio", StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 1, WaveFormat(10, 10)), 0,
         "Stream Number: 1\n" + audio_lines + "Codec Specific Data Size: 10\n"},
        {"extended audio", StreamPropertiesObject(GUID_STREAM_TYPE_EXTENDED_AUDIO, 3, WaveFormat(0, 0)), 0,
         "Stream Number: 3\n" + audio_lines + "Codec Specific Data Size: 0\n"},
        {"audio codec data longer than held", StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 1, WaveFormat(11, 10)), 0,
         "Stream Number: 1\n" + audio_lines +
             "Codec Specific Data Size: 11\nInvalid waveformatex data length, truncating! \n"},
        {"audio format below 18 bytes",
         StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 1, Chop(WaveFormat(0, 0), 1)),
         ASF_ERR_LENGTH, "Stream Number: 1\nAudio media type: \n"},
        {"type-specific length past the object", StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 1, WaveFormat(0, 0), 19),
         ASF_ERR_LENGTH, ""},
        {"video", StreamPropertiesObject(GUID_STREAM_TYPE_VIDEO, 2, VideoFormat(320, 240, 2, 320)), 0,
         "Stream Number: 2\n" + video_lines},
        {"video below 51 bytes",
         StreamPropertiesObject(GUID_STREAM_TYPE_VIDEO, 2, VideoFormat(320, 240, 2, 320), 50, 0), ASF_ERR_LENGTH,
         "Stream Number: 2\n"},
        {"video format size not the rest", StreamPropertiesObject(GUID_STREAM_TYPE_VIDEO, 2, VideoFormat(320, 240, 2, 320, 41)),
         ASF_ERR_LENGTH, "Stream Number: 2\n" + video_lines},
        {"video widths differ", StreamPropertiesObject(GUID_STREAM_TYPE_VIDEO, 2, VideoFormat(320, 240, 2, 321)),
         ASF_ERR_INVALID, "Stream Number: 2\n" + video_lines},
        {"video reserved flags not 2", StreamPropertiesObject(GUID_STREAM_TYPE_VIDEO, 2, VideoFormat(320, 240, 0, 320)),
         ASF_ERR_INVALID,
         "Stream Number: 2\nVideo media type: \nEncoded Image Width: 320\nEncoded Image Height: 240\n"
         "Reserved Flags: 0\nFormat Data Size: 40\n"},
        {"command", StreamPropertiesObject(GUID_STREAM_TYPE_COMMAND, 4, {}), 0,
         "Stream Number: 4\nCommand media type: \n"},
        {"binary of 63 bytes", StreamPropertiesObject(GUID_STREAM_TYPE_BINARY, 5, Bytes(63)), ASF_ERR_LENGTH,
         "Stream Number: 5\n"},
        {"binary of 64 bytes", StreamPropertiesObject(GUID_STREAM_TYPE_BINARY, 5, Bytes(64)), 0, "Stream Number: 5\n"},
        {"unknown stream type", StreamPropertiesObject(GUID_PADDING, 6, Bytes(3)), 0, "Stream Number: 6\n"},
    };
    for (const Case& c : cases) {
        int result = 1;
        const std::string printed = Captured([&] { result = ParseStreamProperties(c.object.data(), c.object.size()); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
    }
}

TEST(AsfDumpTest, ContentDescription) {
    auto object = [](const std::vector<Bytes>& texts, std::int64_t size_change = 0) {
        Bytes body;
        for (const Bytes& t : texts) {
            PutLE16(body, static_cast<std::uint32_t>(t.size()));
        }
        for (const Bytes& t : texts) {
            PutBytes(body, t);
        }
        Bytes o = AsfObject(GUID_CONTENT_DESCRIPTION, body);
        o.resize(static_cast<std::size_t>(static_cast<std::int64_t>(o.size()) + size_change));
        return o;
    };
    Bytes broken_title = Utf16("Bad");
    PutLE16(broken_title, 0xD800);
    Bytes terminated = Utf16("Name");
    PutLE16(terminated, 0);

    struct Case {
        const char* what;
        Bytes object;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"all five", object({Utf16("T"), Utf16("A"), Utf16("C"), Utf16("D"), Utf16("R")}), 0,
         "title: T\nartist: A\ncopyright: C\ndescription: D\nrating: R\n"},
        {"empty fields are left out", object({{}, Utf16("Me"), {}, {}, {}}), 0, "artist: Me\n"},
        {"the stored zero unit ends the text", object({terminated, {}, {}, {}, {}}), 0, "title: Name\n"},
        {"a title ending in a high surrogate", object({broken_title, Utf16("A"), {}, {}, Utf16("R")}), 0,
         "artist: A\nrating: R\n"},
        {"texts longer than the object", object({Utf16("T"), Utf16("A"), {}, {}, {}}, -1), ASF_ERR_LENGTH, ""},
    };
    for (const Case& c : cases) {
        int result = 1;
        const std::string printed =
            Captured([&] { result = ParseContentDescription(c.object.data(), c.object.size()); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
    }
}

namespace {

struct ExtendedStream {
    std::uint16_t stream_num = 1;
    std::vector<std::uint16_t> name_lengths;       // each entry as declared
    std::vector<std::uint32_t> payload_info_lengths;
    Bytes tail;  // what follows the names and systems
    std::size_t cut = 0;  // bytes taken off the end
};

Bytes ExtendedStreamPropertiesObject(const ExtendedStream& e) {
    Bytes body;
    PutLE64(body, 11);  // start_time
    PutLE64(body, 22);  // end_time
    for (std::uint32_t v : {33u, 44u, 55u, 66u, 77u, 88u, 99u, 5u}) {
        PutLE32(body, v);
    }
    PutLE16(body, e.stream_num);
    PutLE16(body, 7);       // lang_idx
    PutLE64(body, 400000);  // avg_time_per_frame
    PutLE16(body, static_cast<std::uint32_t>(e.name_lengths.size()));
    PutLE16(body, static_cast<std::uint32_t>(e.payload_info_lengths.size()));
    for (std::uint16_t length : e.name_lengths) {
        PutLE16(body, 0);
        PutLE16(body, length);
        PutZeros(body, length);
    }
    for (std::uint32_t length : e.payload_info_lengths) {
        PutZeros(body, 16);
        PutLE16(body, 0);
        PutLE32(body, length);
        PutZeros(body, length);
    }
    PutBytes(body, e.tail);
    body.resize(body.size() - e.cut);
    return AsfObject(GUID_EXTENDED_STREAM_PROPERTIES, body);
}

Bytes HeaderExtensionObject(const std::vector<Bytes>& nested, std::int64_t data_size_change = 0) {
    Bytes data;
    for (const Bytes& o : nested) {
        PutBytes(data, o);
    }
    Bytes body;
    PutZeros(body, 16);
    PutLE16(body, 6);
    PutLE32(body, static_cast<std::uint32_t>(static_cast<std::int64_t>(data.size()) + data_size_change));
    PutBytes(body, data);
    return AsfObject(GUID_HEADER_EXTENSION, body);
}

const char kExtendedLines[] =
    "start_time: 11\nend_time: 22\ndata_bitrate: 33\nbuffer_size: 44\ninitial_buf_fullness: 55\n"
    "data_bitrate2: 66\nbuffer_size2: 77\ninitial_buf_fullness2: 88\nmax_obj_size: 99\nflags: 5\n"
    "stream_num: 1\nlang_idx: 7\navg_time_per_frame: 400000\n";

}  // namespace

TEST(AsfDumpTest, ExtendedStreamProperties) {
    const std::string lines00 = std::string(kExtendedLines) + "stream_name_count: 0\nnum_payload_ext: 0\n";
    const std::string lines11 = std::string(kExtendedLines) + "stream_name_count: 1\nnum_payload_ext: 1\n";
    const std::string hidden = "hidden stream properties object found! \n";
    const Bytes audio = StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 1, WaveFormat(0, 0));
    Bytes other_stream = StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 2, WaveFormat(0, 0));
    Bytes not_stream = audio;
    not_stream[0] ^= 1;
    Bytes bad_size = audio;
    bad_size[16] ^= 1;
    const Bytes broken_audio = StreamPropertiesObject(GUID_STREAM_TYPE_AUDIO, 1, WaveFormat(0, 0), 100);

    struct Case {
        const char* what;
        ExtendedStream e;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"fixed part only", {}, 0, lines00},
        {"a name and a payload system", {1, {4}, {3}, {}, 0}, 0, lines11},
        {"names need 4 bytes each", {1, {0}, {}, {}, 1}, ASF_ERR_INVALID,
         std::string(kExtendedLines) + "stream_name_count: 1\nnum_payload_ext: 0\n"},
        {"a name longer than what is left", {1, {4}, {}, {}, 1}, ASF_ERR_LENGTH,
         std::string(kExtendedLines) + "stream_name_count: 1\nnum_payload_ext: 0\n"},
        {"payload systems need 22 bytes each", {1, {}, {0}, {}, 1}, ASF_ERR_INVALID,
         std::string(kExtendedLines) + "stream_name_count: 0\nnum_payload_ext: 1\n"},
        {"payload info longer than what is left", {1, {}, {2}, {}, 1}, ASF_ERR_LENGTH,
         std::string(kExtendedLines) + "stream_name_count: 0\nnum_payload_ext: 1\n"},
        {"hidden stream properties", {1, {}, {}, audio, 0}, 0,
         lines00 + hidden + "Stream Number: 1\nAudio media type: \nCodec ID / Format Tag: 353\nNumber of Channels: 2\n"
                            "Samples Per Second: 44100\nAverage Number of Bytes Per Second: 16000\n"
                            "Block Alignment: 2973\nBits Per Sample: 16\nCodec Specific Data Size: 0\n"},
        {"hidden object below 78 bytes", {1, {}, {}, Bytes(77), 0}, ASF_ERR_TOO_SMALL, lines00 + hidden},
        {"hidden object of another kind", {1, {}, {}, not_stream, 0}, ASF_ERR_MISMATCH, lines00 + hidden},
        {"hidden object of another size", {1, {}, {}, bad_size, 0}, ASF_ERR_TOO_SMALL, lines00 + hidden},
        {"hidden object of another stream", {1, {}, {}, other_stream, 0}, ASF_ERR_MISMATCH, lines00 + hidden},
        {"hidden object that does not parse", {1, {}, {}, broken_audio, 0}, ASF_ERR_LENGTH, lines00 + hidden},
    };
    for (const Case& c : cases) {
        const Bytes object = ExtendedStreamPropertiesObject(c.e);
        int result = 1;
        const std::string printed =
            Captured([&] { result = ParseExtendedStreamProperties(object.data(), object.size()); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
    }

    Bytes short_object = ExtendedStreamPropertiesObject({});
    short_object.pop_back();
    EXPECT_EQ(ParseExtendedStreamProperties(short_object.data(), short_object.size()), ASF_ERR_TOO_SMALL);
}

TEST(AsfDumpTest, HeaderExtension) {
    const Bytes esp = ExtendedStreamPropertiesObject({});
    ExtendedStream bad;
    bad.name_lengths = {0};
    bad.cut = 1;
    const Bytes bad_esp = ExtendedStreamPropertiesObject(bad);
    Bytes too_long = AsfZeroObject(GUID_METADATA, 26);
    too_long[16] = 200;
    struct Case {
        const char* what;
        Bytes object;
        int result;
        std::string printed;  // empty: not compared
    };
    const Case cases[] = {
        {"below 46 bytes", Chop(HeaderExtensionObject({}), 1),
         ASF_ERR_TOO_SMALL, ""},
        {"data size not the rest", HeaderExtensionObject({}, 1), ASF_ERR_LENGTH, ""},
        {"empty", HeaderExtensionObject({}), 0, ""},
        {"named objects",
         HeaderExtensionObject({AsfZeroObject(GUID_METADATA, 26), AsfZeroObject(GUID_LANGUAGE_LIST, 26),
                                AsfZeroObject(GUID_STREAM_PRIORITIZATION, 26),
                                AsfZeroObject(GUID_ADVANCED_MUTUAL_EXCLUSION, 42), AsfZeroObject(GUID_PADDING, 24)}),
         0,
         "parse GUID_METADATA \nparse GUID_LANGUAGE_LIST \nparse GUID_STREAM_PRIORITIZATION \n"
         "parse GUID_ADVANCED_MUTUAL_EXCLUSION \n"},
        {"metadata below 26", HeaderExtensionObject({AsfZeroObject(GUID_METADATA, 25)}), ASF_ERR_TOO_SMALL,
         "parse GUID_METADATA \n"},
        {"language list below 26", HeaderExtensionObject({AsfZeroObject(GUID_LANGUAGE_LIST, 25)}), ASF_ERR_TOO_SMALL,
         "parse GUID_LANGUAGE_LIST \n"},
        {"prioritization below 26", HeaderExtensionObject({AsfZeroObject(GUID_STREAM_PRIORITIZATION, 25)}),
         ASF_ERR_TOO_SMALL, "parse GUID_STREAM_PRIORITIZATION \n"},
        {"mutual exclusion below 42", HeaderExtensionObject({AsfZeroObject(GUID_ADVANCED_MUTUAL_EXCLUSION, 41)}),
         ASF_ERR_TOO_SMALL, "parse GUID_ADVANCED_MUTUAL_EXCLUSION \n"},
        {"extended stream properties", HeaderExtensionObject({esp}), 0,
         "parse GUID_EXTENDED_STREAM_PROPERTIES \n" + std::string(kExtendedLines) +
             "stream_name_count: 0\nnum_payload_ext: 0\n"},
        {"a failing extended stream properties object ends the walk",
         HeaderExtensionObject({bad_esp, AsfZeroObject(GUID_METADATA, 26)}), ASF_ERR_INVALID, ""},
        {"a nested object larger than what is left ends the walk",
         HeaderExtensionObject({too_long, AsfZeroObject(GUID_METADATA, 25)}), 0, ""},
        {"a nested object below 24 bytes ends the walk",
         HeaderExtensionObject({[] { Bytes b = AsfZeroObject(GUID_METADATA, 26); b[16] = 23; return b; }()}), 0, ""},
    };
    for (const Case& c : cases) {
        int result = 1;
        const std::string printed = Captured([&] { result = ParseHeaderExtension(c.object.data(), c.object.size()); });
        EXPECT_EQ(result, c.result) << c.what;
        if (!c.printed.empty() || c.result == 0) {
            EXPECT_EQ(printed, c.printed) << c.what;
        }
    }
}

TEST(AsfTextTest, Utf16ToUtf8) {
    struct Case {
        const char* what;
        Bytes in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"empty", {}, std::string()},
        {"ascii", {'H', 0, 'i', 0}, std::string("Hi")},
        {"two bytes", {0xE9, 0x00}, std::string("\xC3\xA9")},
        {"three bytes", {0xAC, 0x20}, std::string("\xE2\x82\xAC")},
        {"largest one-unit value", {0xFF, 0xFF}, std::string("\xEF\xBF\xBF")},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, std::string("\xF0\x9F\x98\x80")},
        {"highest pair", {0xFF, 0xDB, 0xFF, 0xDF}, std::string("\xF4\x8F\xBF\xBF")},
        {"lone low surrogate is one unit", {0x00, 0xDC}, std::string("\xED\xB0\x80")},
        {"odd last byte ignored", {'A', 0, 'B'}, std::string("A")},
        {"a zero unit is kept", {'A', 0, 0, 0}, std::string("A\0", 2)},
        {"high surrogate at the end", {'A', 0, 0x00, 0xD8}, std::nullopt},
        {"high surrogate whose partner is cut by the length", {0x00, 0xD8, 0x00}, std::nullopt},
        {"high surrogate before a plain unit", {0x00, 0xD8, 'A', 0}, std::nullopt},
        {"two high surrogates", {0x00, 0xD8, 0x00, 0xD8, 0x00, 0xDC}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Exactly sized, so that a read past the length is caught.
        const Bytes held = c.in;
        EXPECT_EQ(Utf16ToUtf8(held.data(), held.size()), c.out) << c.what;
    }
}
