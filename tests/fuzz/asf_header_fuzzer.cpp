// The start of a file as a download task holds it: the header object, the
// walk over its objects with every dump, and the Data Object after it.

#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The walk echoes every object; the fuzzer's own reports go to stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TAsfHeader header{};
    if (ParseHeaderObject(data, size, header)) {
        Check(header.object_size >= 54 && header.object_size <= size);
        Check(header.header_base64.size() == (8 * header.object_size + 5) / 6);
        const int walk = ParseHeaderObjects(data + 30, header);
        Check(walk == 0 || walk == ASF_ERR_INVALID || walk == ASF_ERR_TOO_SMALL);

        TAsfDataObject data_object{};
        ParseDataObjectHeader(data + header.object_size, size - header.object_size, data_object);
    }
    // The text conversion of the content description on any bytes.
    Utf16ToUtf8(data, size);
    return 0;
}
