#include "support/sdp_description.h"

#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

const std::string kHeaderLinePrefix = "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,";
const std::string kControlPrefix = "a=control:";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string Seconds(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string Quoted(const std::string& line) {
    // Long lines (the header) are cut so that a message stays readable.
    return "\"" + (line.size() > 120 ? line.substr(0, 120) + "..." : line) + "\"";
}

}  // namespace

std::vector<std::uint8_t> SdpDescription::DecodeBase64(const std::string& text) {
    const std::size_t padding = text.find('=');
    if (padding != std::string::npos) {
        throw std::runtime_error("base64 character " + std::to_string(padding) +
                                 " is \"=\" padding, which the header text does not carry");
    }
    if (text.size() % 4 == 1) {
        throw std::runtime_error("base64 text of " + std::to_string(text.size()) +
                                 " characters: one character too many for a whole byte");
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    unsigned held = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = Sextet(text[i]);
        if (value < 0) {
            throw std::runtime_error("base64 character " + std::to_string(i) + " is outside the standard alphabet");
        }
        bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFu;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    if ((bits & ((1u << held) - 1u)) != 0) {
        throw std::runtime_error("base64 text ends with non-zero unused bits");
    }
    return out;
}

std::vector<std::string> SdpDescription::ExpectedLines(const AsfHeaderSummary& header,
                                                       const std::string& header_base64) {
    return {
        "v=0",
        "o=- 0 0 IN IP4 127.0.0.1",
        "s=<No Title>",
        "c=IN IP4 0.0.0.0",
        "b=AS:" + std::to_string(header.max_bitrate / 1000u + 1u),
        "a=maxps:" + std::to_string(header.min_data_packet_size),
        "t=0 0",
        "a=control:*",
        "a=etag:{6698DD82-A3E4-CF96-EB46-3B99216F4F50}",
        "a=range:npt=" + Seconds(static_cast<double>(header.preroll) / 1000.0) + "-" +
            Seconds(static_cast<double>(header.play_duration) / 10000000.0),
        "a=recvonly",
        "a=reliable",
        kHeaderLinePrefix + header_base64,
        "m=video 0 RTP/AVP 96",
        "b=AS:212",
        "b=X-AV:200",
        "b=RS:0",
        "b=RR:0",
        "a=rtpmap:96 x-asf-pf/1000",
        "a=control:video",
        "a=stream:1",
        "m=audio 0 RTP/AVP 96 ",
        "b=AS:67",
        "b=X-AV:63",
        "b=RS:0",
        "b=RR:0",
        "a=rtpmap:96 x-asf-pf/1000",
        "a=control:audio",
        "a=stream:2",
    };
}

SdpDescription SdpDescription::Parse(const std::string& text) {
    SdpDescription sdp;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        const std::size_t number = sdp.lines_.size() + 1;
        if (end == std::string::npos) {
            throw std::runtime_error("SDP line " + std::to_string(number) + " (body byte " + std::to_string(start) +
                                     ") does not end with CR LF");
        }
        const std::string line = text.substr(start, end - start);
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
            throw std::runtime_error("SDP line " + std::to_string(number) + " holds a bare CR or LF");
        }
        sdp.lines_.push_back(line);
        start = end + 2;
    }
    bool found = false;
    for (std::size_t i = 0; i < sdp.lines_.size(); ++i) {
        const std::string& line = sdp.lines_[i];
        if (line.compare(0, kHeaderLinePrefix.size(), kHeaderLinePrefix) != 0) {
            continue;
        }
        if (found) {
            throw std::runtime_error("SDP line " + std::to_string(i + 1) + " carries a second ASF header");
        }
        found = true;
        sdp.header_base64_ = line.substr(kHeaderLinePrefix.size());
        try {
            sdp.header_bytes_ = DecodeBase64(sdp.header_base64_);
            sdp.header_ = AsfHeaderSummary::Parse(sdp.header_bytes_);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("SDP line " + std::to_string(i + 1) + ": " + error.what());
        }
    }
    if (!found) {
        throw std::runtime_error("SDP without the line " + Quoted(kHeaderLinePrefix) + " that carries the ASF header");
    }
    return sdp;
}

std::vector<std::string> SdpDescription::Controls() const {
    std::vector<std::string> controls;
    for (const std::string& line : lines_) {
        if (line.compare(0, kControlPrefix.size(), kControlPrefix) == 0) {
            controls.push_back(line.substr(kControlPrefix.size()));
        }
    }
    return controls;
}

void SdpDescription::CheckLines() const {
    const std::vector<std::string> expected = ExpectedLines(header_, header_base64_);
    for (std::size_t i = 0; i < expected.size() || i < lines_.size(); ++i) {
        if (i >= lines_.size()) {
            throw std::runtime_error("SDP ends after line " + std::to_string(lines_.size()) + "; expected line " +
                                     std::to_string(i + 1) + " " + Quoted(expected[i]));
        }
        if (i >= expected.size()) {
            throw std::runtime_error("SDP line " + std::to_string(i + 1) + " " + Quoted(lines_[i]) +
                                     " beyond the expected " + std::to_string(expected.size()) + " lines");
        }
        if (lines_[i] != expected[i]) {
            throw std::runtime_error("SDP line " + std::to_string(i + 1) + " is " + Quoted(lines_[i]) + ", expected " +
                                     Quoted(expected[i]));
        }
    }
}

}  // namespace testing_support
