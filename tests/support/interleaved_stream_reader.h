#ifndef KESTROVIA_TESTS_SUPPORT_INTERLEAVED_STREAM_READER_H
#define KESTROVIA_TESTS_SUPPORT_INTERLEAVED_STREAM_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace testing_support {

// One RTSP answer as it came off the connection.
struct RtspAnswer {
    std::string version;      // "RTSP/1.0"
    std::string status_code;  // "200"
    std::string reason;       // "OK"; empty when the status line ends after the code's blank
    // In wire order. A value is what follows the colon with its leading blanks
    // taken off: the server echoes the request's value with the blank that
    // followed the request's colon, so "CSeq:  3" is the value "3" here.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::uint64_t stream_offset = 0;  // first byte of the status line in the connection

    std::optional<std::string> Header(const std::string& name) const;
    std::vector<std::string> HeaderNames() const;
};

// One '$' frame: channel byte, u16 big-endian length, that many bytes.
struct InterleavedFrame {
    std::uint8_t channel = 0;
    std::vector<std::uint8_t> payload;
    std::uint64_t stream_offset = 0;  // the '$' in the connection
};

// Separates the answers from the interleaved frames of an RTSP connection on
// which the server pushes data between (and while) it answers requests. No
// I/O: the caller feeds what it received and takes out whole items. Bytes
// that start neither an answer nor a frame are an error, reported with their
// offset in the connection.
class InterleavedStreamReader {
public:
    using Item = std::variant<RtspAnswer, InterleavedFrame>;

    // An answer head larger than this is refused rather than buffered for ever.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // Bound on a Content-Length before anything is buffered for the body.
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

    void Feed(const std::uint8_t* bytes, std::size_t count);

    // The next whole item, or nothing while it is incomplete. Throws
    // std::runtime_error for bytes that break the framing.
    std::optional<Item> Next();

    // Bytes received but not yet taken out as items.
    std::size_t Buffered() const { return buffer_.size() - start_; }
    // Bytes of the connection taken out as items so far.
    std::uint64_t Consumed() const { return consumed_; }

private:
    std::optional<Item> NextFrame();
    std::optional<Item> NextAnswer();
    void Take(std::size_t count);

    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::uint64_t consumed_ = 0;
};

}  // namespace testing_support

#endif
