#ifndef KESTROVIA_COMMON_HTTP_RESPONSE_HEAD_H
#define KESTROVIA_COMMON_HTTP_RESPONSE_HEAD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the HTTP source client takes from an answer's header block. Lines run
// up to their LF; the CR before it stays in the line, as the client logs them.
struct HttpResponseHead {
    bool has_status_line = false;  // there was a line to take
    std::string status_line;       // the first line, CR kept
    bool valid = false;            // the status line begins with "HTTP/"
    // The second white-space separated field as a decimal number; 0 when it
    // is not one.
    std::uint32_t status_code = 0;
    // Where the header lines lie in the parsed bytes: from `header_begin` up
    // to `header_end`, the start of the empty line (or the end of the bytes
    // without one); empty when the status line is not valid. Kept as offsets,
    // not as strings: a head of bare line feeds has a line for every byte.
    std::size_t header_begin = 0;
    std::size_t header_end = 0;
    // Field names are matched without regard to case; a later line of a
    // name replaces an earlier one.
    std::uint64_t content_length = 0;  // 0 without a usable line
    std::string transfer_coding;       // the rest of the line, CR kept
    // "Content-Range: bytes first-last/total" (unit in any case, blanks
    // allowed around the value). `content_range` is false without such a
    // line, for another form, a total of "*", or first > last or last >=
    // total: a range that no answer can carry.
    bool content_range = false;
    std::uint64_t range_first = 0;
    std::uint64_t range_last = 0;
    std::uint64_t range_total = 0;
    // Bytes taken: the status line, the header lines and the empty line. What
    // follows is body.
    std::size_t head_size = 0;

    bool IsChunked() const { return transfer_coding.find("chunked") != std::string::npos; }
};

// Reads the status line and the header lines from the start of `bytes` up to
// the first line that is exactly "\r" (or the end of `bytes`). Header lines
// are read only when the status line is valid. No I/O, any input accepted.
HttpResponseHead ParseHttpResponseHead(std::string_view bytes);

// Calls `visit` with each header line of `head`, in order and unchanged (CR
// kept, LF dropped), taken from `bytes`, the bytes that it was parsed from.
void ForEachHeaderLine(std::string_view bytes, const HttpResponseHead& head,
                       const std::function<void(std::string_view line)>& visit);

#endif
