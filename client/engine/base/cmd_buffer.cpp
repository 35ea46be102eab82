#include "engine/base/cmd_buffer.h"

#include <algorithm>
#include <cstring>
#include <memory>

CmdBuffer::CmdBuffer()
    : data_(new std::uint8_t[CMDBUFFER_INITIAL_CAPACITY]), capacity_(CMDBUFFER_INITIAL_CAPACITY) {}

CmdBuffer::CmdBuffer(const void* bytes, std::uint32_t length)
    : data_(new std::uint8_t[length]), capacity_(length) {
    if (bytes != nullptr && length > 0) {
        std::memcpy(data_, bytes, length);
        write_pos_ = length;
    }
}

CmdBuffer::~CmdBuffer() { delete[] data_; }

void CmdBuffer::Grow(std::uint32_t needed) {
    // When the unread bytes and the pending write fit once the consumed front is
    // dropped, the array shrinks to exactly what is needed.
    std::uint32_t new_capacity = needed;
    if (needed > capacity_) {
        new_capacity = std::max<std::uint32_t>(needed, capacity_ * 3 / 2);
    }
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[new_capacity]);
    const std::uint32_t kept = std::min(Size(), new_capacity);
    if (kept > 0) {
        std::memcpy(fresh.get(), data_ + read_pos_, kept);
    }
    delete[] data_;
    data_ = fresh.release();
    capacity_ = new_capacity;
    read_pos_ = 0;
    write_pos_ = kept;
}

void CmdBuffer::MakeRoom(std::uint32_t n) {
    if (Size() + n > capacity_ - read_pos_) {
        Grow(Size() + n);
    }
}

void CmdBuffer::Append(std::uint32_t length, const void* bytes) {
    MakeRoom(length);
    if (length > 0) {
        std::memcpy(data_ + write_pos_, bytes, length);
    }
    write_pos_ += length;
}

void CmdBuffer::WriteValue(std::uint32_t value, unsigned width) {
    std::uint8_t bytes[4];
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = little_endian_ ? 8 * i : 8 * (width - 1 - i);
        bytes[i] = static_cast<std::uint8_t>(value >> shift);
    }
    Append(width, bytes);
}

void CmdBuffer::WriteU8(std::uint8_t value) { Append(1, &value); }
void CmdBuffer::WriteU16(std::uint16_t value) { WriteValue(value, 2); }
void CmdBuffer::WriteU24(std::uint32_t value) { WriteValue(value & 0xFFFFFFu, 3); }
void CmdBuffer::WriteU32(std::uint32_t value) { WriteValue(value, 4); }

void CmdBuffer::WriteString(const std::string& text) {
    WriteU16(static_cast<std::uint16_t>(text.size()));
    Append(static_cast<std::uint32_t>(text.size()), text.data());
}

bool CmdBuffer::ReadValue(std::uint32_t* out, unsigned width) {
    if (out == nullptr || Size() < width) {
        return false;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = little_endian_ ? 8 * i : 8 * (width - 1 - i);
        value |= static_cast<std::uint32_t>(data_[read_pos_ + i]) << shift;
    }
    read_pos_ += width;
    *out = value;
    return true;
}

bool CmdBuffer::ReadU8(std::uint8_t* out) {
    if (out == nullptr || Size() < 1) {
        return false;
    }
    *out = data_[read_pos_++];
    return true;
}

bool CmdBuffer::ReadU16(std::uint16_t* out) {
    std::uint32_t value = 0;
    if (out == nullptr || !ReadValue(&value, 2)) {
        return false;
    }
    *out = static_cast<std::uint16_t>(value);
    return true;
}

bool CmdBuffer::ReadU32(std::uint32_t* out) { return ReadValue(out, 4); }

bool CmdBuffer::ReadString(std::string& target) {
    std::uint16_t length = 0;
    if (!ReadU16(&length)) {
        return false;
    }
    if (length > Size()) {
        return false;
    }
    target.append(reinterpret_cast<const char*>(data_ + read_pos_), length);
    read_pos_ += length;
    return true;
}
