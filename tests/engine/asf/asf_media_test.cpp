// The ASF parser on real files that ffmpeg makes at test time, checked
// against what ffprobe reads from the same files.
#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_guid.h"
#include "engine/asf/asf_header.h"
#include "engine/asf/asf_packet.h"
#include "engine/asf/asf_simple_index.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a download task holds of a file before the header is known.
constexpr std::uint64_t FIRST_CHUNK = 32768;
constexpr std::uint32_t MUXER_DEFAULT_PACKET_SIZE = 3200;

struct MediaCase {
    const char* name;
    AsfMediaOptions options;
    bool header_beyond_first_chunk;
};

void PrintTo(const MediaCase& c, std::ostream* out) { *out << c.name; }

std::vector<MediaCase> Cases() {
    AsfMediaOptions av;
    av.video_bitrate = 300000;
    AsfMediaOptions audio = av;
    audio.video_codec.clear();
    AsfMediaOptions big_packets = av;
    big_packets.packet_size = 8000;
    AsfMediaOptions long_header = av;
    long_header.duration_seconds = 3;
    long_header.metadata = {{"comment", std::string(20000, 'c')}, {"title", "kestrovia long header"}};
    return {{"video_and_audio", av, false},
            {"audio_only", audio, false},
            {"packet_size_8000", big_packets, false},
            {"header_beyond_first_chunk", long_header, true}};
}

std::string Captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    std::cout.flush();
    return testing::internal::GetCapturedStdout();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

Bytes DecodeBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return out;
}

std::uint32_t ReadSized(const std::uint8_t* p, unsigned size) {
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

unsigned SizeOfType(unsigned type) { return type == 3 ? 4 : type; }

// Walks the payloads of a parsed packet field by field, as a demultiplexer
// would, and checks that they and the padding fill the packet exactly. An
// empty text when they do, else what is wrong.
std::string CheckPayloads(const TAsfPacket& p) {
    const std::uint8_t* q = p.payload;
    const std::uint8_t* end = p.data + p.data_length;
    const unsigned replicated = SizeOfType(p.property_flags & 3);
    const unsigned offset = SizeOfType((p.property_flags >> 2) & 3);
    const unsigned object_number = SizeOfType((p.property_flags >> 4) & 3);
    const unsigned stream_number = SizeOfType((p.property_flags >> 6) & 3);
    const bool multiple = (p.length_type_flags & 1) != 0;
    const std::uint64_t padding_start = p.payload_length - p.padding_length;
    for (unsigned i = 0; i < p.payload_count; ++i) {
        const unsigned fields = stream_number + object_number + offset + replicated;
        if (static_cast<std::uint64_t>(q - p.payload) + fields > padding_start) {
            return "payload " + std::to_string(i) + " header runs into the padding";
        }
        const std::uint32_t offset_into_object = ReadSized(q + stream_number + object_number, offset);
        const std::uint32_t replicated_length = ReadSized(q + stream_number + object_number + offset, replicated);
        const std::uint8_t* replicated_data = q + fields;
        q += fields;
        if (static_cast<std::uint64_t>(q - p.payload) + replicated_length + (multiple ? 2 : 0) > padding_start) {
            return "payload " + std::to_string(i) + " replicated data runs into the padding";
        }
        q += replicated_length;
        std::uint64_t data_length = 0;
        if (multiple) {
            data_length = ReadLE16(q);
            q += 2;
        } else {
            data_length = padding_start - static_cast<std::uint64_t>(q - p.payload);
        }
        if (replicated_length >= 8 && offset_into_object + data_length > ReadLE32(replicated_data)) {
            return "payload " + std::to_string(i) + " reaches past its media object";
        }
        if (data_length == 0) {
            return "payload " + std::to_string(i) + " is empty";
        }
        q += data_length;
        if (q > end) {
            return "payload " + std::to_string(i) + " reaches past the packet";
        }
    }
    if (static_cast<std::uint64_t>(q - p.payload) != padding_start) {
        return "payloads end " + std::to_string(padding_start - static_cast<std::uint64_t>(q - p.payload)) +
               " bytes before the padding";
    }
    return "";
}

std::string Hex(unsigned v) {
    std::ostringstream text;
    text << "0x" << std::hex << (v < 16 ? "0" : "") << v;
    return text.str();
}

class AsfMediaTest : public testing::TestWithParam<MediaCase> {
protected:
    void SetUp() override {
        if (!TestMedia::ToolsAvailable()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH; these tests need them (scripts/setup installs ffmpeg)";
        }
    }
};

TEST_P(AsfMediaTest, ParsesWhatFfmpegWrote) {
    const MediaCase& c = GetParam();
    TestMedia media;
    const std::string path = media.MakeAsf(c.options);
    const Bytes file = TestMedia::ReadBytes(path);
    const MediaProbe probe = media.Probe(path);
    ASSERT_GT(file.size(), FIRST_CHUNK / 2);

    // The first chunk holds the whole header, or the header says it needs more.
    TAsfHeader header{};
    const std::uint64_t first = std::min<std::uint64_t>(file.size(), FIRST_CHUNK);
    const Bytes first_chunk(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(first));
    const bool in_first = ParseHeaderObject(first_chunk.data(), first, header);
    EXPECT_EQ(in_first, !c.header_beyond_first_chunk);
    if (c.header_beyond_first_chunk) {
        EXPECT_GT(header.object_size, FIRST_CHUNK);
        EXPECT_EQ(header.object_type, ASF_TYPE_HEADER);
        EXPECT_TRUE(header.header_base64.empty());
    }
    ASSERT_TRUE(ParseHeaderObject(file.data(), file.size(), header));
    EXPECT_EQ(header.object_type, ASF_TYPE_HEADER);
    int walk = 1;
    const std::string printed = Captured([&] { walk = ParseHeaderObjects(file.data() + 30, header); });
    ASSERT_EQ(walk, 0) << printed;
    EXPECT_EQ(printed.find("doesn't match"), std::string::npos) << printed;
    EXPECT_EQ(Count(printed, "parse GUID_FILE_PROPERTIES \n"), 1u) << printed;
    EXPECT_EQ(Count(printed, "parse GUID_STREAM_PROPERTIES \n"), probe.StreamCount()) << printed;
    EXPECT_EQ(DecodeBase64(header.header_base64),
              Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.object_size)));

    // The stream dumps print what ffprobe reads.
    if (const auto rate = probe.StreamValue("audio", "sample_rate")) {
        EXPECT_NE(printed.find("Samples Per Second: " + *rate + "\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("Number of Channels: " + *probe.StreamValue("audio", "channels") + "\n"),
                  std::string::npos)
            << printed;
    }
    if (const auto width = probe.StreamValue("video", "width")) {
        EXPECT_NE(printed.find("Encoded Image Width: " + *width + "\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("Encoded Image Height: " + *probe.StreamValue("video", "height") + "\n"),
                  std::string::npos)
            << printed;
    }

    // File properties against ffprobe: size, duration (play duration less the
    // preroll) and bitrate (the encoder's for video, which ffprobe cannot
    // read back from an ASF file).
    const TAsfFileProperties& fp = header.file_properties;
    EXPECT_EQ(fp.file_size, file.size());
    EXPECT_EQ(probe.GetNumber("format.size"), static_cast<double>(file.size()));
    double longest_stream = 0;
    for (std::size_t i = 0; i < probe.StreamCount(); ++i) {
        longest_stream = std::max(
            longest_stream, probe.GetNumber("streams.stream." + std::to_string(i) + ".duration").value_or(0.0));
    }
    const double play_seconds = static_cast<double>(fp.play_duration) / 1e7 - static_cast<double>(fp.preroll) / 1e3;
    EXPECT_NEAR(play_seconds, longest_stream, 0.002);
    EXPECT_NEAR(play_seconds, c.options.duration_seconds, 0.25);
    double bitrate = probe.StreamValue("audio", "bit_rate") ? std::stod(*probe.StreamValue("audio", "bit_rate")) : 0;
    if (probe.StreamValue("video", "codec_name")) {
        bitrate += c.options.video_bitrate;
    }
    EXPECT_EQ(fp.max_bitrate, bitrate);
    const std::uint32_t packet_size = fp.min_data_packet_size;
    EXPECT_EQ(packet_size, c.options.packet_size != 0 ? c.options.packet_size : MUXER_DEFAULT_PACKET_SIZE);

    // The Data Object follows the header.
    TAsfDataObject data{};
    ASSERT_TRUE(ParseDataObjectHeader(file.data() + header.object_size, file.size() - header.object_size, data));
    EXPECT_EQ(GetGuidType(data.object_id), ASF_TYPE_DATA);
    EXPECT_TRUE(GuidEqual(data.file_guid, fp.file_guid));
    EXPECT_EQ(data.total_data_packets, fp.data_packets_count);
    ASSERT_GT(data.total_data_packets, 0u);
    ASSERT_EQ(data.object_size, ASF_DATA_OBJECT_HEADER_SIZE + data.total_data_packets * packet_size);
    ASSERT_LE(header.object_size + data.object_size, file.size());

    // The simple index among the objects after the data, found as the task does.
    std::optional<std::uint64_t> index_at;
    for (std::uint64_t at = header.object_size + data.object_size; at + 24 <= file.size();) {
        TAsfObjectHeader object{};
        ParseObjectHeader(file.data() + at, object);
        if (GetGuidType(object.object_id) == ASF_TYPE_SIMPLE_INDEX) {
            index_at = at;
            break;
        }
        if (object.object_size < 24) {
            break;
        }
        at += object.object_size;
    }
    std::size_t index_entries = 0;
    if (probe.StreamValue("video", "codec_name")) {
        ASSERT_TRUE(index_at) << "the muxer writes a simple index for files with video";
    }
    if (index_at) {
        TAsfSimpleIndex index{};
        ASSERT_TRUE(ParseSimpleIndex(file.data() + *index_at, file.size() - *index_at, index));
        EXPECT_EQ(index.entries.size(), index.entries_count);
        EXPECT_EQ(index.entry_time_interval, 10000000u);
        EXPECT_TRUE(GuidEqual(index.file_guid, fp.file_guid));
        // One entry per second of play time (preroll included), the last one
        // possibly past its end.
        const std::uint64_t seconds = (fp.play_duration + index.entry_time_interval - 1) / index.entry_time_interval;
        EXPECT_GE(index.entries_count, seconds);
        EXPECT_LE(index.entries_count, seconds + 1);
        std::uint32_t previous = 0;
        for (const auto& [second, entry] : index.entries) {
            EXPECT_GE(entry.packet_number, previous) << second;
            EXPECT_LT(entry.packet_number, data.total_data_packets) << second;
            EXPECT_GE(entry.packet_count, 1) << second;
            EXPECT_LE(entry.packet_count, index.max_packet_count) << second;
            previous = entry.packet_number;
        }
        index_entries = index.entries.size();
    }

    // Every data packet parses, its payloads and padding fill it exactly.
    std::set<unsigned> flags_seen;
    std::size_t key_frames = 0;
    std::uint32_t last_send_time = 0;
    const std::uint8_t* packets = file.data() + header.object_size + ASF_DATA_OBJECT_HEADER_SIZE;
    for (std::uint64_t k = 0; k < data.total_data_packets; ++k) {
        TAsfPacket packet;
        packet.data = packets + k * packet_size;
        packet.data_length = packet_size;
        ASSERT_EQ(packet.ParsePacket(), 0) << "packet " << k;
        EXPECT_EQ(packet.packet_length, packet_size) << "packet " << k;
        EXPECT_EQ(static_cast<std::uint64_t>(packet.payload - packet.data) + packet.payload_length, packet_size)
            << "packet " << k;
        EXPECT_LE(packet.padding_length, packet.payload_length) << "packet " << k;
        EXPECT_EQ(CheckPayloads(packet), "") << "packet " << k << " flags " << Hex(packet.length_type_flags);
        EXPECT_GE(packet.send_time, last_send_time) << "packet " << k;
        last_send_time = packet.send_time;
        flags_seen.insert(packet.length_type_flags);
        key_frames += packet.key_frame;
    }
    if (probe.StreamValue("video", "codec_name")) {
        EXPECT_GT(key_frames, 0u);
    }

    std::string flags_text;
    for (unsigned f : flags_seen) {
        flags_text += (flags_text.empty() ? "" : " ") + Hex(f);
    }
    std::cerr << c.name << ": header " << header.object_size << " bytes, " << data.total_data_packets << " packets of "
              << packet_size << " bytes, length type flags " << flags_text << ", " << key_frames
              << " key-frame packets, " << index_entries << " index entries\n";
}

INSTANTIATE_TEST_SUITE_P(Files, AsfMediaTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<MediaCase>& param) { return std::string(param.param.name); });

}  // namespace
