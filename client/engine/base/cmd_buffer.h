#ifndef KESTROVIA_ENGINE_BASE_CMD_BUFFER_H
#define KESTROVIA_ENGINE_BASE_CMD_BUFFER_H

#include <cstdint>
#include <string>

// A growable byte array with a read position and a write position: values are
// written at the end and read from the front. Multi-byte values are most
// significant byte first unless SetLittleEndian(true) was called. Strings are
// a u16 length followed by the bytes.
//
// Invariant: read_pos_ <= write_pos_ <= capacity_.
class CmdBuffer {
public:
    static constexpr std::uint32_t CMDBUFFER_INITIAL_CAPACITY = 4096;

    CmdBuffer();
    // A copy of a received datagram, with exactly `length` bytes of storage.
    CmdBuffer(const void* bytes, std::uint32_t length);
    ~CmdBuffer();

    CmdBuffer(const CmdBuffer&) = delete;
    CmdBuffer& operator=(const CmdBuffer&) = delete;

    const std::uint8_t* Data() const { return data_ + read_pos_; }
    std::uint32_t Size() const { return write_pos_ - read_pos_; }
    std::uint32_t Capacity() const { return capacity_; }

    void SetLittleEndian(bool flag) { little_endian_ = flag; }

    void Append(std::uint32_t length, const void* bytes);
    void WriteU8(std::uint8_t value);
    void WriteU16(std::uint16_t value);
    void WriteU24(std::uint32_t value);
    void WriteU32(std::uint32_t value);
    void WriteString(const std::string& text);

    bool ReadU8(std::uint8_t* out);
    bool ReadU16(std::uint16_t* out);
    bool ReadU32(std::uint32_t* out);
    // On a length larger than the unread bytes the two length bytes stay consumed.
    bool ReadString(std::string& target);

    void Grow(std::uint32_t needed);

private:
    void MakeRoom(std::uint32_t n);
    void WriteValue(std::uint32_t value, unsigned width);
    bool ReadValue(std::uint32_t* out, unsigned width);

    std::uint8_t* data_;
    std::uint32_t capacity_;
    std::uint32_t read_pos_ = 0;
    std::uint32_t write_pos_ = 0;
    bool little_endian_ = false;
};

#endif
