#include "media/sdp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TAsfHeader Header(std::uint32_t max_bitrate, std::uint32_t packet_size, std::uint64_t preroll_ms,
                  std::uint64_t play_duration_100ns) {
    TAsfHeader header{};
    header.file_properties.max_bitrate = max_bitrate;
    header.file_properties.min_data_packet_size = packet_size;
    header.file_properties.preroll = preroll_ms;
    header.file_properties.play_duration = play_duration_100ns;
    header.header_base64 = "MCaydY5mzxGm2QCqAGLObA";
    return header;
}

// The lines without their "\r\n"; every line must have one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "text does not end with a line end";
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(SdpTest, WholeDescription) {
    EXPECT_EQ(BuildSdp(Header(1280000, 3200, 3000, 123456789)),
              "v=0\r\n"
              "o=- 0 0 IN IP4 127.0.0.1\r\n"
              "s=<No Title>\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "b=AS:1281\r\n"
              "a=maxps:3200\r\n"
              "t=0 0\r\n"
              "a=control:*\r\n"
              "a=etag:{6698DD82-A3E4-CF96-EB46-3B99216F4F50}\r\n"
              "a=range:npt=3-12.3457\r\n"
              "a=recvonly\r\n"
              "a=reliable\r\n"
              "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,MCaydY5mzxGm2QCqAGLObA\r\n"
              "m=video 0 RTP/AVP 96\r\n"
              "b=AS:212\r\n"
              "b=X-AV:200\r\n"
              "b=RS:0\r\n"
              "b=RR:0\r\n"
              "a=rtpmap:96 x-asf-pf/1000\r\n"
              "a=control:video\r\n"
              "a=stream:1\r\n"
              "m=audio 0 RTP/AVP 96 \r\n"
              "b=AS:67\r\n"
              "b=X-AV:63\r\n"
              "b=RS:0\r\n"
              "b=RR:0\r\n"
              "a=rtpmap:96 x-asf-pf/1000\r\n"
              "a=control:audio\r\n"
              "a=stream:2\r\n");
}

TEST(SdpTest, SessionBandwidthAndPacketSize) {
    struct Case {
        std::uint32_t max_bitrate;
        std::uint32_t packet_size;
        const char* bandwidth_line;
        const char* packet_line;
    };
    const Case cases[] = {
        {0, 0, "b=AS:1", "a=maxps:0"},
        {999, 1, "b=AS:1", "a=maxps:1"},
        {1000, 512, "b=AS:2", "a=maxps:512"},
        {1999, 8000, "b=AS:2", "a=maxps:8000"},
        {2000, 65535, "b=AS:3", "a=maxps:65535"},
        {4294967295u, 4294967295u, "b=AS:4294968", "a=maxps:4294967295"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = Lines(BuildSdp(Header(c.max_bitrate, c.packet_size, 0, 0)));
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[4], c.bandwidth_line) << c.max_bitrate;
        EXPECT_EQ(lines[5], c.packet_line) << c.packet_size;
    }
}

TEST(SdpTest, RangeInDefaultFloatFormat) {
    struct Case {
        std::uint64_t preroll_ms;
        std::uint64_t play_duration_100ns;
        const char* line;
    };
    const Case cases[] = {
        {3000, 123456789, "a=range:npt=3-12.3457"},
        {0, 6000000000ull, "a=range:npt=0-600"},
        {1500, 1, "a=range:npt=1.5-1e-07"},
        {1, 1000, "a=range:npt=0.001-0.0001"},
        {0, 999, "a=range:npt=0-9.99e-05"},
        {999999999, 9999999999ull, "a=range:npt=1e+06-1000"},
        {999999000, 9999990000000ull, "a=range:npt=999999-999999"},
        {1000000000, 10000000000000ull, "a=range:npt=1e+06-1e+06"},
        // Unsigned conversion: the largest value is no negative number.
        {18446744073709551615ull, 18446744073709551615ull, "a=range:npt=1.84467e+16-1.84467e+12"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = Lines(BuildSdp(Header(0, 0, c.preroll_ms, c.play_duration_100ns)));
        ASSERT_EQ(lines.size(), 29u);
        EXPECT_EQ(lines[9], c.line) << c.preroll_ms << " " << c.play_duration_100ns;
    }
}

TEST(SdpTest, HeaderTextIsCarriedUnchanged) {
    TAsfHeader header = Header(0, 0, 0, 0);
    header.header_base64 = std::string(20000, 'A') + "+/";
    const std::vector<std::string> lines = Lines(BuildSdp(header));
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[12], "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + header.header_base64);
}

} // namespace
