#include "common/chunked_body_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr std::uint32_t kDataEndLength = 2;  // the CR LF after each chunk's data

}  // namespace

ChunkedBodyDecoder::ChunkedBodyDecoder(std::uint8_t* body, std::uint32_t capacity)
    : body_(body), capacity_(capacity) {}

ChunkedBodyDecoder::ChunkedBodyDecoder(std::vector<std::uint8_t>& body, std::uint32_t capacity)
    : growing_body_(&body), capacity_(capacity) {
    growing_body_->clear();
}

void ChunkedBodyDecoder::Reset() {
    state_ = State::SizeLine;
    status_ = Status::NeedMore;
    failure_ = Failure::None;
    total_ = 0;
    if (growing_body_ != nullptr) {
        growing_body_->clear();
    }
    line_length_ = 0;
    line_cr_ = false;
    digits_ended_ = false;
    has_digit_ = false;
    size_ = 0;
    remaining_ = 0;
}

void ChunkedBodyDecoder::Fail(Failure failure) {
    failure_ = failure;
    status_ = Status::Failed;
    state_ = State::End;
}

void ChunkedBodyDecoder::EndSizeLine() {
    const bool has_digit = has_digit_;
    const std::uint64_t size = size_;
    line_length_ = 0;
    line_cr_ = false;
    digits_ended_ = false;
    has_digit_ = false;
    size_ = 0;
    if (!has_digit) {
        Fail(Failure::NoHexDigit);
        return;
    }
    if (size == 0) {
        if (total_ == 0) {
            Fail(Failure::EmptyBody);
            return;
        }
        status_ = Status::Done;
        state_ = State::End;
        return;
    }
    if (size > capacity_ - total_) {
        Fail(Failure::BodyTooLarge);
        return;
    }
    remaining_ = static_cast<std::uint32_t>(size);
    state_ = State::Data;
}

ChunkedBodyDecoder::Status ChunkedBodyDecoder::Feed(const std::uint8_t* data, std::size_t length) {
    std::size_t pos = 0;
    while (pos < length && state_ != State::End) {
        switch (state_) {
            case State::SizeLine: {
                const std::uint8_t c = data[pos++];
                if (++line_length_ > kMaxSizeLine) {
                    Fail(Failure::SizeLineTooLong);
                    break;
                }
                if (line_cr_ && c == '\n') {
                    EndSizeLine();
                    break;
                }
                line_cr_ = c == '\r';
                if (!digits_ended_) {
                    const int digit = HexValue(c);
                    if (digit < 0) {
                        digits_ended_ = true;
                    } else {
                        has_digit_ = true;
                        // Saturate: anything above the capacity fails alike.
                        if (size_ <= capacity_) {
                            size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
                        }
                    }
                }
                break;
            }
            case State::Data: {
                const std::size_t n = std::min<std::size_t>(remaining_, length - pos);
                if (growing_body_ != nullptr) {
                    growing_body_->insert(growing_body_->end(), data + pos, data + pos + n);
                } else {
                    std::memcpy(body_ + total_, data + pos, n);
                }
                pos += n;
                total_ += static_cast<std::uint32_t>(n);
                remaining_ -= static_cast<std::uint32_t>(n);
                if (remaining_ == 0) {
                    remaining_ = kDataEndLength;
                    state_ = State::DataEnd;
                }
                break;
            }
            case State::DataEnd: {
                const std::size_t n = std::min<std::size_t>(remaining_, length - pos);
                pos += n;
                remaining_ -= static_cast<std::uint32_t>(n);
                if (remaining_ == 0) {
                    state_ = State::SizeLine;
                }
                break;
            }
            case State::End:
                break;
        }
    }
    return status_;
}
