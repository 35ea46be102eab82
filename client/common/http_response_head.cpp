#include "common/http_response_head.h"

#include <limits>

namespace {

constexpr std::string_view kHttpPrefix = "HTTP/";
constexpr std::string_view kContentLength = "Content-Length:";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding:";
constexpr std::string_view kContentRange = "Content-Range:";
constexpr std::string_view kBytesUnit = "bytes";
// The value of "Content-Length:" is read from its 17th character (name, colon
// and one more character skipped), that of "Transfer-Encoding:" from its 20th.
constexpr std::size_t kContentLengthValueAt = 16;
constexpr std::size_t kTransferEncodingValueAt = 19;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Field names (and the range unit) are case-insensitive.
bool StartsWithName(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (Lower(line[i]) != Lower(name[i])) {
            return false;
        }
    }
    return true;
}

// Takes the next line up to its LF (consumed, not kept); the rest of the
// input is a line too when it has no LF. False when nothing is left.
bool TakeLine(std::string_view bytes, std::size_t& pos, std::string_view& line) {
    if (pos >= bytes.size()) {
        return false;
    }
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
        line = bytes.substr(pos);
        pos = bytes.size();
    } else {
        line = bytes.substr(pos, lf - pos);
        pos = lf + 1;
    }
    return true;
}

void SkipSpace(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && IsSpace(text[pos])) {
        ++pos;
    }
}

// Leading white space skipped, then at least one decimal digit; false for
// anything else and for a value above `max`.
bool ReadDecimal(std::string_view text, std::size_t pos, std::uint64_t max, std::uint64_t& value) {
    SkipSpace(text, pos);
    if (pos >= text.size() || !IsDigit(text[pos])) {
        return false;
    }
    std::uint64_t result = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        if (result > (max - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// Decimal digits from `pos` on (no blanks skipped), moving `pos` past them.
bool ReadDigits(std::string_view text, std::size_t& pos, std::uint64_t& value) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        ++pos;
    }
    return pos != start && ReadDecimal(text.substr(start, pos - start), 0, std::numeric_limits<std::uint64_t>::max(),
                                       value);
}

// The value of a Content-Range line after its name: "bytes first-last/total".
void ReadContentRange(std::string_view value, HttpResponseHead& head) {
    head.content_range = false;
    std::size_t pos = 0;
    SkipSpace(value, pos);
    if (!StartsWithName(value.substr(pos), kBytesUnit)) {
        return;
    }
    pos += kBytesUnit.size();
    const std::size_t unit_end = pos;
    SkipSpace(value, pos);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
    if (pos == unit_end || !ReadDigits(value, pos, first) || pos >= value.size() || value[pos++] != '-' ||
        !ReadDigits(value, pos, last) || pos >= value.size() || value[pos++] != '/' ||
        !ReadDigits(value, pos, total)) {
        return;
    }
    SkipSpace(value, pos);
    if (pos != value.size() || first > last || last >= total) {
        return;
    }
    head.content_range = true;
    head.range_first = first;
    head.range_last = last;
    head.range_total = total;
}

std::uint32_t StatusCode(std::string_view status_line) {
    std::size_t pos = 0;
    SkipSpace(status_line, pos);
    while (pos < status_line.size() && !IsSpace(status_line[pos])) {
        ++pos;  // the version word
    }
    std::uint64_t code = 0;
    if (!ReadDecimal(status_line, pos, std::numeric_limits<std::uint32_t>::max(), code)) {
        return 0;
    }
    return static_cast<std::uint32_t>(code);
}

}  // namespace

HttpResponseHead ParseHttpResponseHead(std::string_view bytes) {
    HttpResponseHead head;
    std::size_t pos = 0;
    std::string_view line;
    if (!TakeLine(bytes, pos, line)) {
        return head;
    }
    head.has_status_line = true;
    head.status_line.assign(line);
    head.valid = line.substr(0, kHttpPrefix.size()) == kHttpPrefix;
    if (head.valid) {
        head.status_code = StatusCode(line);
        head.header_begin = pos;
        head.header_end = pos;
        while (TakeLine(bytes, pos, line) && line != "\r") {
            if (StartsWithName(line, kContentLength)) {
                std::uint64_t value = 0;
                if (line.size() > kContentLengthValueAt &&
                    ReadDecimal(line, kContentLengthValueAt, std::numeric_limits<std::uint64_t>::max(), value)) {
                    head.content_length = value;
                }
            } else if (StartsWithName(line, kTransferEncoding)) {
                head.transfer_coding.assign(line.size() > kTransferEncodingValueAt
                                                ? line.substr(kTransferEncodingValueAt)
                                                : std::string_view());
            } else if (StartsWithName(line, kContentRange)) {
                ReadContentRange(line.substr(kContentRange.size()), head);
            }
            head.header_end = pos;
        }
    }
    head.head_size = pos;
    return head;
}

void ForEachHeaderLine(std::string_view bytes, const HttpResponseHead& head,
                       const std::function<void(std::string_view line)>& visit) {
    const std::string_view lines = bytes.substr(0, head.header_end);
    std::size_t pos = head.header_begin;
    for (std::string_view line; TakeLine(lines, pos, line);) {
        visit(line);
    }
}
