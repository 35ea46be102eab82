#ifndef KESTROVIA_COMMON_CHUNKED_BODY_DECODER_H
#define KESTROVIA_COMMON_CHUNKED_BODY_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes a body in the HTTP/1.1 chunked transfer coding into a buffer of
// fixed size, from bytes fed in pieces of any size: the result does not
// depend on where the pieces are cut. No I/O.
//
// Each chunk is a size line (hexadecimal digits in either case, then anything
// up to CR LF, which is ignored), that many data bytes and two more bytes
// (the CR LF, not checked). A size line of 0 ends the body; nothing after it
// is looked at. Trailers are not read.
class ChunkedBodyDecoder {
public:
    enum class Status { NeedMore, Done, Failed };
    enum class Failure {
        None,
        EmptyBody,          // the 0 size line came before any data
        BodyTooLarge,       // the chunks' data would pass the capacity
        NoHexDigit,         // a size line that does not begin with a hexadecimal digit
        SizeLineTooLong,    // a size line, CR LF included, longer than kMaxSizeLine
    };
    // What the decoder waits for: the rest of a size line, or chunk data
    // (the two bytes after the data included).
    enum class Phase { SizeLine, Data };

    static constexpr std::size_t kMaxSizeLine = 32768;

    // Data goes to `body`, which holds `capacity` bytes.
    ChunkedBodyDecoder(std::uint8_t* body, std::uint32_t capacity);
    // Data is appended to `body`, which grows as data arrives and never past
    // `capacity` bytes; Reset() empties it. For clients that may run many at
    // once, where a full-size area each would be taken up front.
    ChunkedBodyDecoder(std::vector<std::uint8_t>& body, std::uint32_t capacity);

    // Starts a new body.
    void Reset();

    // Takes bytes until the body is complete or has failed; once it has,
    // further calls change nothing and return the same status.
    Status Feed(const std::uint8_t* data, std::size_t length);

    Status status() const { return status_; }
    Failure failure() const { return failure_; }
    Phase phase() const { return state_ == State::SizeLine ? Phase::SizeLine : Phase::Data; }
    // Data bytes collected in the body so far.
    std::uint32_t total() const { return total_; }

private:
    enum class State { SizeLine, Data, DataEnd, End };

    void EndSizeLine();
    void Fail(Failure failure);

    std::uint8_t* body_ = nullptr;
    std::vector<std::uint8_t>* growing_body_ = nullptr;
    std::uint32_t capacity_;

    State state_ = State::SizeLine;
    Status status_ = Status::NeedMore;
    Failure failure_ = Failure::None;
    std::uint32_t total_ = 0;

    // The size line being read.
    std::size_t line_length_ = 0;
    bool line_cr_ = false;         // the last byte of the line so far was CR
    bool digits_ended_ = false;    // a byte that is no hexadecimal digit came
    bool has_digit_ = false;       // the line began with a hexadecimal digit
    std::uint64_t size_ = 0;       // the digits' value, saturated above the capacity

    std::uint32_t remaining_ = 0;  // data bytes, then bytes of the CR LF, still to come
};

#endif
