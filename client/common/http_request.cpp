#include "common/http_request.h"

#include "common/http_version_suffix.h"

namespace {

constexpr std::string_view kBlank = " ";
constexpr std::string_view kHeaderSeparator = ": ";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::vector<std::string_view> SerializeHttpRequest(const HttpRequest& request) {
    std::vector<std::string_view> pieces;
    pieces.reserve(6 + 4 * request.headers.size());
    pieces.insert(pieces.end(), {request.method, kBlank, request.uri, HttpVersionSuffix, kLineEnd});
    for (const HttpHeader& header : request.headers) {
        pieces.insert(pieces.end(), {header.name, kHeaderSeparator, header.value, kLineEnd});
    }
    pieces.push_back(kLineEnd);
    return pieces;
}

std::string HttpRequestText(const HttpRequest& request) {
    std::string text;
    for (std::string_view piece : SerializeHttpRequest(request)) {
        text.append(piece);
    }
    return text;
}
