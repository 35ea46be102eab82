// Any bytes as a downloaded program file: the trailer search, the CMS parse
// and, for inputs that get that far, the whole check against a trust store
// that the seed maker made (KESTROVIA_FUZZ_TRUST_STORE).
#include "platform/appended_signature.h"
#include "platform/code_signature.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
const platform::CodeSignature* check = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* store = std::getenv("KESTROVIA_FUZZ_TRUST_STORE");
    check = new platform::CodeSignature(store != nullptr ? store : "/nonexistent/trust-store.pem",
                                        {"CN=kestrovia code signing,O=kestrovia"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::AppendedSignature parts;
    if (platform::AppendedSignature::Find(data, size, &parts) == platform::AppendedSignature::Parse::kFound) {
        if (parts.signature_offset + parts.signature_length + platform::kSignatureTrailerLength +
                platform::kSignatureMarkerLength != size ||
            parts.content_length != parts.signature_offset || parts.signature_length == 0) {
            std::abort();
        }
    }
    const char* bytes = size == 0 ? "" : reinterpret_cast<const char*>(data);
    const platform::CodeSignature::Status status = check->Verify(bytes, size);
    if (std::strlen(platform::CodeSignature::Describe(status)) == 0) {
        std::abort();
    }
    return 0;
}
