#ifndef KESTROVIA_PLATFORM_TEXT_ENCODING_H
#define KESTROVIA_PLATFORM_TEXT_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text conversions between the registry's wide interface and the program's
// narrow strings. On this platform the "ANSI code page" is UTF-8.
namespace platform {

// UTF-16 code units to the ANSI code page (UTF-8), every unit converted,
// NULs included: a caller that wants the text up to its first NUL cuts it
// first. An unpaired surrogate becomes U+FFFD, as the Windows conversion
// does without WC_ERR_INVALID_CHARS.
std::string Utf16ToAnsi(std::u16string_view units);

// Strict UTF-8 to UTF-16: false, with `units` unchanged, for any byte
// sequence that is not well-formed UTF-8 (stray continuation bytes, truncated
// or overlong sequences, encoded surrogates, values above U+10FFFF).
bool Utf8ToUtf16(std::string_view bytes, std::u16string* units);

// Code units to and from their little-endian byte form (the layout of a wide
// registry value). A trailing odd byte is not a code unit and is dropped.
std::vector<std::uint8_t> EncodeUtf16Le(std::u16string_view units);
std::u16string DecodeUtf16Le(const std::uint8_t* bytes, std::size_t byte_count);

}  // namespace platform

#endif
