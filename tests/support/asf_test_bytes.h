#ifndef KESTROVIA_TESTS_SUPPORT_ASF_TEST_BYTES_H
#define KESTROVIA_TESTS_SUPPORT_ASF_TEST_BYTES_H

#include "engine/asf/asf_guid.h"

#include <cstdint>
#include <string>
#include <vector>

// Byte builders for ASF fixtures: objects, headers and packets put together
// field by field in a test (and in the fuzz seed maker).
namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline void PutLE16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void PutLE32(Bytes& out, std::uint32_t value) {
    PutLE16(out, value & 0xFFFF);
    PutLE16(out, value >> 16);
}
inline void PutLE64(Bytes& out, std::uint64_t value) {
    PutLE32(out, static_cast<std::uint32_t>(value));
    PutLE32(out, static_cast<std::uint32_t>(value >> 32));
}
inline void PutGuid(Bytes& out, const TAsfGuid& guid) {
    PutLE32(out, guid.data1);
    PutLE16(out, guid.data2);
    PutLE16(out, guid.data3);
    out.insert(out.end(), guid.data4, guid.data4 + 8);
}
inline void PutBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void PutZeros(Bytes& out, std::size_t count) { out.insert(out.end(), count, 0); }
// `bytes` without its last `count` bytes.
inline Bytes Chop(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// An object: GUID, its size (24 + body unless `declared_size` says otherwise), body.
inline Bytes AsfObject(const TAsfGuid& guid, const Bytes& body, std::uint64_t declared_size = 0) {
    Bytes out;
    PutGuid(out, guid);
    PutLE64(out, declared_size != 0 ? declared_size : 24 + body.size());
    PutBytes(out, body);
    return out;
}

// An object of `total` bytes whose body is zeros.
inline Bytes AsfZeroObject(const TAsfGuid& guid, std::size_t total) {
    return AsfObject(guid, Bytes(total >= 24 ? total - 24 : 0, 0));
}

// A Header Object holding `objects`, declaring `count` of them (the 32-bit
// field) and a size of 30 + their bytes + `extra_size`.
inline Bytes AsfHeaderObject(const std::vector<Bytes>& objects, std::uint32_t count, std::uint64_t extra_size = 0) {
    Bytes inside;
    for (const Bytes& object : objects) {
        PutBytes(inside, object);
    }
    Bytes out;
    PutGuid(out, GUID_HEADER);
    PutLE64(out, 30 + inside.size() + extra_size);
    PutLE32(out, count);
    out.push_back(1);
    out.push_back(2);
    PutBytes(out, inside);
    return out;
}

// UTF-16LE of an ASCII text.
inline Bytes Utf16(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) {
        PutLE16(out, static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace testing_support

#endif
