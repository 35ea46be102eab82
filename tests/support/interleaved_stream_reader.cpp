#include "support/interleaved_stream_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr char kStatusPrefix[] = "RTSP/";
constexpr std::size_t kStatusPrefixLength = sizeof(kStatusPrefix) - 1;
constexpr std::size_t kFrameHeadBytes = 4;  // '$', channel, u16 length

std::string At(std::uint64_t offset) { return "at stream byte " + std::to_string(offset) + ": "; }

std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value behind the colon, without the blanks that lead it.
std::string TrimLeading(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::optional<std::string> RtspAnswer::Header(const std::string& name) const {
    for (const auto& header : headers) {
        if (header.first == name) {
            return header.second;
        }
    }
    return std::nullopt;
}

std::vector<std::string> RtspAnswer::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers) {
        names.push_back(header.first);
    }
    return names;
}

void InterleavedStreamReader::Feed(const std::uint8_t* bytes, std::size_t count) {
    // Drop what was taken out before growing, so a long push does not pile up.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
}

std::optional<InterleavedStreamReader::Item> InterleavedStreamReader::Next() {
    if (Buffered() == 0) {
        return std::nullopt;
    }
    if (buffer_[start_] == '$') {
        return NextFrame();
    }
    return NextAnswer();
}

std::optional<InterleavedStreamReader::Item> InterleavedStreamReader::NextFrame() {
    if (Buffered() < kFrameHeadBytes) {
        return std::nullopt;
    }
    const std::uint8_t* head = buffer_.data() + start_;
    const std::size_t length = static_cast<std::size_t>(head[2]) << 8 | head[3];
    if (Buffered() < kFrameHeadBytes + length) {
        return std::nullopt;
    }
    InterleavedFrame frame;
    frame.channel = head[1];
    frame.payload.assign(head + kFrameHeadBytes, head + kFrameHeadBytes + length);
    frame.stream_offset = consumed_;
    Take(kFrameHeadBytes + length);
    return Item(std::move(frame));
}

std::optional<InterleavedStreamReader::Item> InterleavedStreamReader::NextAnswer() {
    const char* text = reinterpret_cast<const char*>(buffer_.data() + start_);
    const std::size_t available = Buffered();

    // Refuse a stray byte as soon as it shows, not after 64 KiB of waiting.
    const std::size_t prefix = std::min(available, kStatusPrefixLength);
    if (std::memcmp(text, kStatusPrefix, prefix) != 0) {
        throw std::runtime_error(At(consumed_) + "neither an interleaved frame ('$') nor an RTSP answer (\"RTSP/\"): \"" +
                                 Printable(std::string(text, std::min<std::size_t>(available, 16))) + "\"");
    }

    const std::string window(text, std::min(available, kMaxHeadBytes));
    const std::size_t end = window.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (available >= kMaxHeadBytes) {
            throw std::runtime_error(At(consumed_) + "answer head without its empty line in " +
                                     std::to_string(kMaxHeadBytes) + " bytes");
        }
        return std::nullopt;
    }
    const std::size_t head_length = end + 4;

    RtspAnswer answer;
    answer.stream_offset = consumed_;

    std::size_t line_start = 0;
    bool first = true;
    std::size_t content_length = 0;
    while (line_start < end) {
        const std::size_t line_end = window.find("\r\n", line_start);
        const std::string line = window.substr(line_start, line_end - line_start);
        const std::uint64_t line_offset = consumed_ + line_start;
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
            throw std::runtime_error(At(line_offset) + "answer line with a bare CR or LF: \"" + Printable(line) + "\"");
        }
        if (first) {
            // "RTSP/1.0" blank code blank reason
            const std::size_t blank = line.find(' ');
            if (blank == std::string::npos || line.size() < blank + 4) {
                throw std::runtime_error(At(line_offset) + "status line without a status code: \"" + Printable(line) + "\"");
            }
            answer.version = line.substr(0, blank);
            answer.status_code = line.substr(blank + 1, 3);
            if (!AllDigits(answer.status_code) || (line.size() > blank + 4 && line[blank + 4] != ' ')) {
                throw std::runtime_error(At(line_offset) + "status line with a malformed status code: \"" +
                                         Printable(line) + "\"");
            }
            answer.reason = line.size() > blank + 5 ? line.substr(blank + 5) : std::string();
            first = false;
        } else {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon) {
                throw std::runtime_error(At(line_offset) + "header line without a name and colon: \"" +
                                         Printable(line) + "\"");
            }
            const std::string name = line.substr(0, colon);
            const std::string value = TrimLeading(line.substr(colon + 1));
            if (answer.Header(name)) {
                throw std::runtime_error(At(line_offset) + "header \"" + name + "\" twice in one answer");
            }
            if (name == "Content-Length") {
                if (!AllDigits(value) || value.size() > 9) {
                    throw std::runtime_error(At(line_offset) + "Content-Length \"" + Printable(value) +
                                             "\" is not a decimal byte count");
                }
                content_length = static_cast<std::size_t>(std::stoul(value));
                if (content_length > kMaxBodyBytes) {
                    throw std::runtime_error(At(line_offset) + "Content-Length " + value + " beyond the " +
                                             std::to_string(kMaxBodyBytes) + "-byte bound");
                }
            }
            answer.headers.emplace_back(name, value);
        }
        line_start = line_end + 2;
    }

    if (available < head_length + content_length) {
        return std::nullopt;
    }
    answer.body.assign(text + head_length, content_length);
    Take(head_length + content_length);
    return Item(std::move(answer));
}

void InterleavedStreamReader::Take(std::size_t count) {
    start_ += count;
    consumed_ += count;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

}  // namespace testing_support
