#ifndef KESTROVIA_PLATFORM_APPENDED_SIGNATURE_H
#define KESTROVIA_PLATFORM_APPENDED_SIGNATURE_H

#include <cstddef>
#include <cstdint>

// Where a signed program file keeps its signature: appended at the end, in
// the layout of Linux kernel module signatures, so that the loader, which
// reads only what the program's headers point at, never sees it:
//
//   +---------------------------+  0
//   | the file's own bytes      |  covered by the signature
//   +---------------------------+  content_length = signature_offset
//   | CMS SignedData, DER       |  signature_length bytes, content detached
//   +---------------------------+
//   | 12-byte trailer           |  algorithm 0, hash 0, id type 2 (PKCS#7),
//   |                           |  signer name length 0, key id length 0,
//   |                           |  3 bytes of padding 0, signature length
//   |                           |  as a big-endian u32
//   +---------------------------+
//   | "~Module signature appended~\n" (28 bytes)
//   +---------------------------+  end of file
//
// Parsing does no I/O and no cryptography: it only finds the parts.
namespace platform {

constexpr char kSignatureMarker[] = "~Module signature appended~\n";
constexpr std::size_t kSignatureMarkerLength = sizeof kSignatureMarker - 1;
constexpr std::size_t kSignatureTrailerLength = 12;
constexpr std::uint8_t kSignatureIdPkcs7 = 2;

struct AppendedSignature {
    enum class Parse {
        kFound,      // the parts below are set
        kNone,       // no marker at the end: the file is not signed
        kMalformed,  // a marker, but a trailer that is not ours or a length that does not fit
    };

    std::size_t content_length = 0;
    std::size_t signature_offset = 0;
    std::size_t signature_length = 0;

    static Parse Find(const unsigned char* data, std::size_t length, AppendedSignature* found);
};

}  // namespace platform

#endif
