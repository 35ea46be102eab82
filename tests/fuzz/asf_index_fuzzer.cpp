// The Simple Index Object and the Data Object start over any bytes.

#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_simple_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TAsfSimpleIndex index{};
    if (ParseSimpleIndex(data, size, index)) {
        Check(size >= 56 && index.object_size >= 56);
        // Never more entries than the bytes held or the count declared.
        Check(index.entries.size() <= (size - 56) / 6);
        Check(index.entries.size() <= index.entries_count);
        if (!index.entries.empty()) {
            Check(index.entries.rbegin()->first == index.entries.size() - 1);
        }
    }
    TAsfDataObject data_object{};
    ParseDataObjectHeader(data, size, data_object);
    return 0;
}
