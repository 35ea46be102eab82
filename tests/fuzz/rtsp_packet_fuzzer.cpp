// The player's byte stream as the session's receive buffer holds it: request
// heads parsed one after another until one cannot be, then the dump and an
// answer written from what was parsed.

#include "media/rtsp_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser echoes every line; the fuzzer's own reports go to stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    CRTSPPacket request;
    std::size_t start = 0;
    for (;;) {
        const int result = request.Parse(in);
        in.clear();
        const std::streamoff position = in.tellg();
        Check(position >= 0);
        const std::size_t end = static_cast<std::size_t>(position);
        Check(end >= start && end <= size);
        Check(end - start <= RTSP_MAX_HEAD_SIZE);
        Check(result == RTSP_PARSE_HEAD_INCOMPLETE || result == RTSP_PARSE_BODY_TOO_LARGE ||
              result == RTSP_PARSE_BAD_REQUEST || result == RTSP_PARSE_LINE_TOO_LONG ||
              (result >= 0 && result <= RTSP_MAX_BODY_SIZE));
        for (const auto& header : request.headers) {
            for (const char c : header.first) {
                Check(IsNameCharacter(c));
            }
        }
        if (result == RTSP_PARSE_HEAD_INCOMPLETE) {
            break;
        }
        if (result == RTSP_PARSE_LINE_TOO_LONG) {
            // Refused at its request line, the head behind it unread.
            Check(end - start > RTSP_MAX_REQUEST_LINE && bytes[end - 1] == '\n');
            break;
        }
        // Every complete head ends with its end line and nothing behind it.
        Check(end - start >= 2 && bytes.compare(end - 2, 2, "\r\n") == 0);
        Check(end - start == 2 || bytes[end - 3] == '\n');
        if (result >= 0) {
            Check(!request.GetMethod().empty());
            Check(request.GetUri().empty() || request.GetUri()[0] == '/');
            Check(request.major >= 0 && request.major <= 9 && request.minor >= 0 && request.minor <= 9);
            request.Dump();
            CRTSPPacket answer;
            answer.kind = RTSP_PACKET_ANSWER;
            answer.SetStatusCode(request.GetHeader("CSeq"));
            answer.SetHeader("CSeq", request.GetHeader("CSeq"));
            answer.body = request.GetUri();
            Check(answer.Serialize().compare(0, 9, "RTSP/1.0 ") == 0);
        }
        if (result == RTSP_PARSE_BODY_TOO_LARGE) {
            break;
        }
        start = end;
    }
    return 0;
}
