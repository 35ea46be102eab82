// The HTTP source client's answer parsing: the header block, then a chunked
// body. Properties checked on every input:
// - the header parse takes no more bytes than it was given, reads header
//   lines only after a status line beginning with "HTTP/", and its header
//   lines are those bytes, line by line; a Content-Range it takes is a range;
// - the chunked body decodes to the same result (status, failure, length and
//   bytes) whether it is fed at once or cut into three pieces at offsets that
//   the input's first bytes choose, and never holds more than one chunk;
// - a decoder into a growing body gives that same result.
#include "common/chunked_body_decoder.h"
#include "common/http_response_head.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kBodyMax = 32768;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::size_t cut_a = (static_cast<std::size_t>(data[0]) << 8 | data[1]);
    const std::size_t cut_b = (static_cast<std::size_t>(data[2]) << 8 | data[3]);
    data += 4;
    size -= 4;

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const HttpResponseHead head = ParseHttpResponseHead(bytes);
    Require(head.head_size <= size);
    Require(head.has_status_line || size == 0);
    Require(head.valid == (head.status_line.compare(0, 5, "HTTP/") == 0));
    Require(head.header_begin <= head.header_end && head.header_end <= head.head_size);
    Require(head.valid || head.header_begin == head.header_end);
    // A Content-Range is taken only as a range an answer can carry.
    Require(!head.content_range || (head.valid && head.range_first <= head.range_last &&
                                    head.range_last < head.range_total));
    // The header lines with their LFs again are the bytes between the status
    // line and the empty line; only a last line cut off by the end has none.
    std::string lines;
    ForEachHeaderLine(bytes, head, [&](std::string_view line) {
        Require(line.find('\n') == std::string_view::npos && line != "\r");
        lines.append(line).push_back('\n');
    });
    const std::string_view block = bytes.substr(head.header_begin, head.header_end - head.header_begin);
    Require(lines == block || (block.back() != '\n' && lines.substr(0, lines.size() - 1) == block));
    Require(head.status_line.size() <= size);

    const std::uint8_t* body = data + head.head_size;
    const std::size_t length = size - head.head_size;

    static std::array<std::uint8_t, kBodyMax> whole_body;
    static std::array<std::uint8_t, kBodyMax> cut_body;
    ChunkedBodyDecoder whole(whole_body.data(), kBodyMax);
    ChunkedBodyDecoder cut(cut_body.data(), kBodyMax);
    whole.Feed(body, length);

    std::size_t first = std::min(cut_a, length);
    std::size_t second = std::min(std::max(cut_b, first), length);
    cut.Feed(body, first);
    cut.Feed(body + first, second - first);
    cut.Feed(body + second, length - second);

    static std::vector<std::uint8_t> grown_body;
    ChunkedBodyDecoder grown(grown_body, kBodyMax);
    grown.Feed(body, first);
    grown.Feed(body + first, length - first);
    Require(grown.status() == whole.status());
    Require(grown.failure() == whole.failure());
    Require(grown.total() == whole.total());
    Require(grown_body.size() == grown.total());
    // An empty vector's data() may be null, which memcmp must not get.
    Require(whole.total() == 0 || std::memcmp(whole_body.data(), grown_body.data(), whole.total()) == 0);

    Require(whole.status() == cut.status());
    Require(whole.failure() == cut.failure());
    Require(whole.total() == cut.total());
    Require(whole.total() <= kBodyMax);
    Require(std::memcmp(whole_body.data(), cut_body.data(), whole.total()) == 0);
    Require(whole.status() != ChunkedBodyDecoder::Status::Done || whole.total() > 0);
    return 0;
}
