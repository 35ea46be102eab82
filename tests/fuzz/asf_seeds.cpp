// Writes the seeds of one ASF fuzz target into the corpus folder given as the
// last argument: asf_seeds header|packet|index DIR.
//
// Seeds come from a short file that ffmpeg makes now (its header, whole
// start, each kind of data packet, its simple index) and from byte-built
// objects for what ffmpeg never writes (content description, extended stream
// properties, packet length and sequence fields). Without ffmpeg only the
// byte-built seeds are written.

#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_header.h"
#include "engine/asf/asf_packet.h"
#include "engine/asf/asf_simple_index.h"
#include "support/asf_test_bytes.h"
#include "support/test_media.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

bool ok = true;

void Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        ok = false;
    }
}

Bytes Slice(const Bytes& bytes, std::uint64_t from, std::uint64_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes StreamProperties(const TAsfGuid& type, unsigned number, const Bytes& specific) {
    Bytes body;
    PutGuid(body, type);
    PutZeros(body, 16 + 8);
    PutLE32(body, static_cast<std::uint32_t>(specific.size()));
    PutLE32(body, 0);
    PutLE16(body, number);
    PutLE32(body, 0);
    PutBytes(body, specific);
    return AsfObject(GUID_STREAM_PROPERTIES, body);
}

// A header holding one object of every kind that the walk looks into.
Bytes SyntheticHeader() {
    Bytes fp_body;
    PutGuid(fp_body, GUID_DATA);
    for (std::uint64_t v : {4000ull, 0ull, 10ull, 81460000ull, 50460000ull, 3100ull}) {
        PutLE64(fp_body, v);
    }
    for (std::uint32_t v : {2u, 3200u, 3200u, 328000u}) {
        PutLE32(fp_body, v);
    }
    Bytes wave;
    for (std::uint32_t v : {0x161u, 2u}) {
        PutLE16(wave, v);
    }
    PutLE32(wave, 44100);
    PutLE32(wave, 16000);
    for (std::uint32_t v : {2973u, 16u, 2u, 0u}) {
        PutLE16(wave, v);
    }
    Bytes video;
    PutLE32(video, 160);
    PutLE32(video, 120);
    video.push_back(2);
    PutLE16(video, 40);
    PutLE32(video, 40);
    PutLE32(video, 160);
    PutLE32(video, 120);
    PutZeros(video, 28);

    Bytes cd_body;
    const Bytes title = Utf16("Lesson"), author = Utf16("Teacher");
    for (const Bytes* t : {&title, &author}) {
        PutLE16(cd_body, static_cast<std::uint32_t>(t->size()));
    }
    PutZeros(cd_body, 6);
    PutBytes(cd_body, title);
    PutBytes(cd_body, author);

    Bytes esp_body;
    PutLE64(esp_body, 0);
    PutLE64(esp_body, 5000);
    for (std::uint32_t v : {128000u, 3000u, 3000u, 0u, 0u, 0u, 2973u, 2u}) {
        PutLE32(esp_body, v);
    }
    PutLE16(esp_body, 1);  // stream_num
    PutLE16(esp_body, 0);
    PutLE64(esp_body, 0);
    PutLE16(esp_body, 1);  // one stream name
    PutLE16(esp_body, 1);  // one payload extension system
    PutLE16(esp_body, 0);
    PutLE16(esp_body, 4);
    PutBytes(esp_body, Utf16("en"));
    PutZeros(esp_body, 16);
    PutLE16(esp_body, 2);
    PutLE32(esp_body, 0);
    PutBytes(esp_body, StreamProperties(GUID_STREAM_TYPE_AUDIO, 1, wave));

    Bytes ext_data;
    PutBytes(ext_data, AsfZeroObject(GUID_METADATA, 26));
    PutBytes(ext_data, AsfZeroObject(GUID_LANGUAGE_LIST, 26));
    PutBytes(ext_data, AsfZeroObject(GUID_STREAM_PRIORITIZATION, 26));
    PutBytes(ext_data, AsfZeroObject(GUID_ADVANCED_MUTUAL_EXCLUSION, 42));
    PutBytes(ext_data, AsfObject(GUID_EXTENDED_STREAM_PROPERTIES, esp_body));
    Bytes ext_body;
    PutZeros(ext_body, 16);
    PutLE16(ext_body, 6);
    PutLE32(ext_body, static_cast<std::uint32_t>(ext_data.size()));
    PutBytes(ext_body, ext_data);

    const std::vector<Bytes> objects = {
        AsfObject(GUID_FILE_PROPERTIES, fp_body),
        StreamProperties(GUID_STREAM_TYPE_AUDIO, 1, wave),
        StreamProperties(GUID_STREAM_TYPE_VIDEO, 2, video),
        StreamProperties(GUID_STREAM_TYPE_COMMAND, 3, {}),
        StreamProperties(GUID_STREAM_TYPE_BINARY, 4, Bytes(64)),
        AsfObject(GUID_CONTENT_DESCRIPTION, cd_body),
        AsfObject(GUID_HEADER_EXTENSION, ext_body),
        AsfZeroObject(GUID_MARKER, 48),
        AsfZeroObject(GUID_CODEC_LIST, 44),
        AsfZeroObject(GUID_STREAM_BITRATE_PROPERTIES, 26),
        AsfZeroObject(GUID_EXTENDED_CONTENT_DESCRIPTION, 26),
        AsfZeroObject(GUID_PADDING, 30),
    };
    return AsfHeaderObject(objects, static_cast<std::uint32_t>(objects.size()));
}

std::vector<Bytes> SyntheticPackets() {
    // Error correction, multiple payloads, 1-byte padding, u16 packet length.
    Bytes multi = {0x82, 0x00, 0x00, 0x49, 0x5D};
    PutLE16(multi, 180);
    multi.push_back(4);
    PutLE32(multi, 3100);
    PutLE16(multi, 40);
    multi.push_back(0x82);
    multi.resize(200, 0);
    // No error correction; u32 packet length, sequence and padding; one payload.
    Bytes fields = {0x7E, 0x5D};
    PutLE32(fields, 64);
    PutLE32(fields, 7);
    PutLE32(fields, 3);
    PutLE32(fields, 3200);
    PutLE16(fields, 0);
    fields.push_back(0x81);
    fields.resize(64, 0);
    return {multi, fields};
}

Bytes SyntheticIndex() {
    Bytes index;
    PutGuid(index, GUID_SIMPLE_INDEX);
    PutLE64(index, 56 + 6 * 4);
    PutGuid(index, GUID_DATA);
    PutLE64(index, 10000000);
    PutLE32(index, 3);
    PutLE32(index, 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        PutLE32(index, i * 5);
        PutLE16(index, 2);
    }
    return index;
}

// The seeds from one ffmpeg-made file, when ffmpeg is there.
void FromFfmpeg(const std::string& kind, const std::string& dir) {
    if (!TestMedia::ToolsAvailable()) {
        std::fprintf(stderr, "asf_seeds: ffmpeg not found, byte-built seeds only\n");
        return;
    }
    TestMedia media;
    AsfMediaOptions options;
    options.duration_seconds = 2;
    options.width = 160;
    options.height = 120;
    options.video_bitrate = 100000;
    const Bytes file = TestMedia::ReadBytes(media.MakeAsf(options));
    options.video_codec.clear();
    options.duration_seconds = 1;
    const Bytes audio = TestMedia::ReadBytes(media.MakeAsf(options));

    TAsfHeader header{};
    if (!ParseHeaderObject(file.data(), file.size(), header) || ParseHeaderObjects(file.data() + 30, header) != 0) {
        std::fprintf(stderr, "asf_seeds: the ffmpeg file's header does not parse\n");
        ok = false;
        return;
    }
    TAsfDataObject data{};
    if (!ParseDataObjectHeader(file.data() + header.object_size, file.size() - header.object_size, data)) {
        std::fprintf(stderr, "asf_seeds: the ffmpeg file's data object does not parse\n");
        ok = false;
        return;
    }
    const std::uint32_t packet_size = header.file_properties.min_data_packet_size;
    const std::uint64_t packets_at = header.object_size + ASF_DATA_OBJECT_HEADER_SIZE;

    if (kind == "header") {
        Write(dir, "ffmpeg-header", Slice(file, 0, header.object_size));
        Write(dir, "ffmpeg-start", Slice(file, 0, std::min<std::uint64_t>(file.size(), header.object_size + 4096)));
        Write(dir, "ffmpeg-audio-file", audio);
    } else if (kind == "packet") {
        // The first packet of each kind of Length Type Flags.
        std::set<std::uint8_t> seen;
        for (std::uint64_t k = 0; k < data.total_data_packets; ++k) {
            const std::uint64_t at = packets_at + k * packet_size;
            if (at + packet_size > file.size()) {
                break;
            }
            TAsfPacket packet;
            packet.data = file.data() + at;
            packet.data_length = packet_size;
            if (packet.ParsePacket() == 0 && seen.insert(packet.length_type_flags).second) {
                Write(dir, "ffmpeg-packet-" + std::to_string(packet.length_type_flags), Slice(file, at, packet_size));
            }
        }
    } else {
        for (std::uint64_t at = header.object_size + data.object_size; at + 24 <= file.size();) {
            TAsfObjectHeader object{};
            ParseObjectHeader(file.data() + at, object);
            if (object.object_size < 24 || object.object_size > file.size() - at) {
                break;
            }
            if (GetGuidType(object.object_id) == ASF_TYPE_SIMPLE_INDEX) {
                Write(dir, "ffmpeg-index", Slice(file, at, object.object_size));
            }
            at += object.object_size;
        }
        Write(dir, "ffmpeg-data-object", Slice(file, header.object_size, ASF_DATA_OBJECT_HEADER_SIZE));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s header|packet|index CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const std::string dir = argv[argc - 1];
    if (kind != "header" && kind != "packet" && kind != "index") {
        std::fprintf(stderr, "unknown seed kind %s\n", kind.c_str());
        return 2;
    }
    // The header walk echoes what it parses; the corpus needs none of it.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    try {
        if (kind == "header") {
            Write(dir, "synthetic-header", SyntheticHeader());
        } else if (kind == "packet") {
            const std::vector<Bytes> packets = SyntheticPackets();
            for (std::size_t i = 0; i < packets.size(); ++i) {
                Write(dir, "synthetic-packet-" + std::to_string(i), packets[i]);
            }
        } else {
            Write(dir, "synthetic-index", SyntheticIndex());
        }
        FromFfmpeg(kind, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asf_seeds: %s\n", e.what());
        return 1;
    }
    return ok ? 0 : 1;
}
