#include "media/rtsp_packet.h"

#include "common/rtsp_status_table.h"
#include "common/rtsp_vocabulary.h"
#include "media/rtsp_line_matcher.h"
#include "media/utility.h"

#include <ctime>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace {

std::string Text(const std::string& line, const CRtspLineMatcher::Group& group) {
    return group.matched ? line.substr(group.begin, group.end - group.begin) : std::string();
}

enum class HeadLine { kComplete, kStreamEnd, kBound };

// One line up to its line feed, which is consumed but not kept; `consumed`
// counts the bytes taken from the input and never passes `bound`.
HeadLine ReadHeadLine(std::istream& input, std::size_t bound, std::size_t& consumed, std::string& line) {
    line.clear();
    while (consumed < bound) {
        const int c = input.get();
        if (c == std::istream::traits_type::eof()) {
            return HeadLine::kStreamEnd;
        }
        ++consumed;
        if (c == '\n') {
            return HeadLine::kComplete;
        }
        line.push_back(static_cast<char>(c));
    }
    return HeadLine::kBound;
}

// As the C library's atoi reads it, but clamped instead of overflowing: any
// value above RTSP_MAX_BODY_SIZE is as good as any other.
long ContentLengthValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= RTSP_MAX_BODY_SIZE) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

} // namespace

CRTSPPacket::CRTSPPacket() : kind(RTSP_PACKET_REQUEST), major(0), minor(0) {
    Reset();
}

int CRTSPPacket::Parse(std::istream& input) {
    headers.clear();
    bool request_line_read = false;
    bool bad = false;
    std::size_t consumed = 0;
    std::string line;
    for (;;) {
        if (ReadHeadLine(input, RTSP_MAX_HEAD_SIZE, consumed, line) != HeadLine::kComplete) {
            return RTSP_PARSE_HEAD_INCOMPLETE;
        }
        if (line == "\r") {
            break;
        }
        if (!request_line_read) {
            request_line_read = true;
            if (line.size() > RTSP_MAX_REQUEST_LINE) {
                return RTSP_PARSE_LINE_TOO_LONG;
            }
            bad = ParseRequestLine(line) != 0;
        } else {
            ParseHeaderLine(line);
        }
    }
    // A head without a request line (a stray empty line between requests)
    // would otherwise pass as a repeat of the previous request.
    if (!request_line_read || bad) {
        return RTSP_PARSE_BAD_REQUEST;
    }
    const auto found = headers.find(RtspVocabulary::HEADER_CONTENT_LENGTH);
    if (found == headers.end()) {
        return 0;
    }
    const long length = ContentLengthValue(found->second);
    if (length < 0) {
        return RTSP_PARSE_BAD_REQUEST;
    }
    if (length > RTSP_MAX_BODY_SIZE) {
        return RTSP_PARSE_BODY_TOO_LARGE;
    }
    return static_cast<int>(length);
}

int CRTSPPacket::ParseRequestLine(const std::string& line) {
    std::cout << line << '\n';
    // The dots outside the brackets of the pattern match any character, and
    // the prefix allows only a dotted address with port 554: a request naming
    // a host or another port does not match and gets no answer. Group 3 takes
    // any "?" query with the path, so groups 4 and 5 never hold text.
    CRtspLineMatcher::RequestGroups match;
    if (!CRtspLineMatcher::MatchRequestLine(line, match)) {
        std::cout << " Error Input " << '\n';
        return -1;
    }
    method = Text(line, match[1]);
    url_prefix = Text(line, match[2]);
    uri = Text(line, match[3]);
    major = Utility::FromText(Text(line, match[7]));
    minor = Utility::FromText(Text(line, match[8]));
    return 0;
}

int CRTSPPacket::ParseHeaderLine(const std::string& line) {
    std::cout << line << '\n';
    // The value runs from the colon to the last carriage return, the blank
    // that usually follows the colon included.
    CRtspLineMatcher::Group name;
    CRtspLineMatcher::Group value;
    if (CRtspLineMatcher::MatchHeaderLine(line, name, value)) {
        SetHeader(Text(line, name), Text(line, value));
    }
    return 0;
}

void CRTSPPacket::SetHeader(const std::string& name, const std::string& value) {
    headers[name] = value;
}

std::string CRTSPPacket::GetHeader(const std::string& name) {
    return headers[name];
}

void CRTSPPacket::SetStatusCode(const std::string& code) {
    status_code = code;
}

void CRTSPPacket::AddDateHeader() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The classic locale, not the process's: the player expects the English
    // abbreviations of an HTTP-style date.
    std::ostringstream date;
    date.imbue(std::locale::classic());
    date << std::put_time(&utc, "%a, %b %d %Y %H:%M:%S GMT");
    SetHeader(RtspVocabulary::HEADER_DATE, date.str());
}

std::string CRTSPPacket::GetMethod() const {
    return method;
}

std::string CRTSPPacket::GetUri() const {
    return uri;
}

std::string CRTSPPacket::GetUrlPrefix() const {
    return url_prefix;
}

std::string CRTSPPacket::Serialize() {
    using namespace RtspVocabulary;
    text = "RTSP/1.0";
    text += BLANK;
    text += status_code;
    text += BLANK;
    text += ReasonPhrase(status_code);
    text += LINE_END;
    for (const auto& header : headers) {
        text += header.first;
        text += ": ";
        text += header.second;
        text += LINE_END;
    }
    text += LINE_END;
    if (!body.empty()) {
        text += body;
    }
    return text;
}

void CRTSPPacket::Dump() const {
    std::cout << "[Info]---------------------------Dumping pakcet------------------------\n"
              << "Request Packet.\n"
              << "Method      : " << method << '\n'
              << "request-URI : " << uri << '\n'
              << "RTSP Version: " << major << "." << minor << '\n';
    for (const auto& header : headers) {
        std::cout << header.first << " : " << header.second << '\n';
    }
    if (!body.empty()) {
        std::cout << body;
    }
    std::cout << "[Info]----------------------------dump finished------------------------\n";
}

void CRTSPPacket::Reset() {
    kind = RTSP_PACKET_REQUEST;
    method.clear();
    uri.clear();
    body.clear();
    text.clear();
    major = 0;
    minor = 0;
}

std::string ReasonPhrase(const std::string& code) {
    // The end pair is tested first, so "000" itself has no phrase either.
    for (const RtspStatusPair& pair : RtspStatusTable) {
        if (std::string(pair.code) == RTSP_STATUS_END_CODE) {
            break;
        }
        if (code == pair.code) {
            return pair.phrase;
        }
    }
    return std::string();
}
