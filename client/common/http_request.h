#ifndef KESTROVIA_COMMON_HTTP_REQUEST_H
#define KESTROVIA_COMMON_HTTP_REQUEST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HttpHeader {
    std::string name;
    std::string value;
};

// One HTTP/1.1 request of either HTTP client. It has no body. The range is
// the caller's own record of what it asked for (the source client reports it
// back with the answer); only a "Range" header puts it on the wire.
struct HttpRequest {
    std::string method;                // "HEAD" or "GET"
    std::string uri;                   // request target, sent byte for byte
    std::vector<HttpHeader> headers;   // sent in this order
    std::uint64_t range_from = 0;      // first byte; 0 for HEAD
    std::uint64_t range_to = 0;        // last byte, inclusive; 0 for HEAD
};

// The request as the byte sequences of one gathered write, in order: the
// request line (method, " ", URI, " HTTP/1.1", CR LF), every header as name,
// ": ", value, CR LF, then the empty line. The views point into `request` and
// into constant texts, so they stay valid while `request` is not changed.
std::vector<std::string_view> SerializeHttpRequest(const HttpRequest& request);

// The same bytes in one string.
std::string HttpRequestText(const HttpRequest& request);

#endif
