// The conversions between a registry value's stored bytes and its wide form.
// Properties checked on every input:
// - bytes that decode as UTF-8 encode back to exactly the same bytes;
// - the same bytes read as UTF-16LE code units convert to UTF-8 that decodes
//   again, giving the units back with every unpaired surrogate as U+FFFD.
#include "platform/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::u16string WithReplacements(const std::u16string& units) {
    std::u16string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out += u;
            out += units[++i];
        } else if (high || low) {
            out += u'\uFFFD';
        } else {
            out += u;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::u16string units;
    if (platform::Utf8ToUtf16(bytes, &units)) {
        Require(platform::Utf16ToAnsi(units) == bytes);
        const std::vector<std::uint8_t> wide = platform::EncodeUtf16Le(units);
        Require(platform::DecodeUtf16Le(wide.data(), wide.size()) == units);
    }

    const std::u16string raw = platform::DecodeUtf16Le(data, size);
    std::u16string back;
    Require(platform::Utf8ToUtf16(platform::Utf16ToAnsi(raw), &back));
    Require(back == WithReplacements(raw));
    return 0;
}
