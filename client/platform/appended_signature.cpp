#include "platform/appended_signature.h"

#include <cstring>

namespace platform {

AppendedSignature::Parse AppendedSignature::Find(const unsigned char* data, std::size_t length,
                                                 AppendedSignature* found) {
    if (data == nullptr || length < kSignatureMarkerLength ||
        std::memcmp(data + length - kSignatureMarkerLength, kSignatureMarker, kSignatureMarkerLength) != 0) {
        return Parse::kNone;
    }
    const std::size_t before_marker = length - kSignatureMarkerLength;
    if (before_marker < kSignatureTrailerLength) {
        return Parse::kMalformed;
    }
    const unsigned char* trailer = data + before_marker - kSignatureTrailerLength;
    // algorithm, hash, id type, signer name length, key id length, padding:
    // everything but the id type is zero for a PKCS#7 signature.
    static const unsigned char kExpected[8] = {0, 0, kSignatureIdPkcs7, 0, 0, 0, 0, 0};
    if (std::memcmp(trailer, kExpected, sizeof kExpected) != 0) {
        return Parse::kMalformed;
    }
    const std::uint32_t signature_length = (std::uint32_t{trailer[8]} << 24) | (std::uint32_t{trailer[9]} << 16) |
                                           (std::uint32_t{trailer[10]} << 8) | std::uint32_t{trailer[11]};
    const std::size_t room = before_marker - kSignatureTrailerLength;
    if (signature_length == 0 || signature_length > room) {
        return Parse::kMalformed;
    }
    found->signature_length = signature_length;
    found->signature_offset = room - signature_length;
    found->content_length = found->signature_offset;
    return Parse::kFound;
}

}  // namespace platform
