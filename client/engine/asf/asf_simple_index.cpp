#include "engine/asf/asf_simple_index.h"

#include <algorithm>
#include <new>

bool ParseSimpleIndex(const std::uint8_t* bytes, std::uint64_t available, TAsfSimpleIndex& out) {
    if (bytes == nullptr || available < ASF_SIMPLE_INDEX_FIXED_SIZE) {
        return false;
    }
    out.object_id = ReadGuid(bytes);
    out.object_size = ReadLE64(bytes + 16);
    if (out.object_size < ASF_SIMPLE_INDEX_FIXED_SIZE) {
        return false;
    }
    out.file_guid = ReadGuid(bytes + 24);
    out.entry_time_interval = ReadLE64(bytes + 40);
    out.max_packet_count = ReadLE32(bytes + 48);
    out.entries_count = ReadLE32(bytes + 52);

    // The declared count may promise more than the object or the bytes
    // received hold: only entries whose 6 bytes are there are taken, so the
    // map never grows beyond what was received.
    const std::uint64_t limit = std::min(out.object_size, available);
    const std::uint64_t fitting = (limit - ASF_SIMPLE_INDEX_FIXED_SIZE) / ASF_INDEX_ENTRY_SIZE;
    const std::uint64_t count = std::min<std::uint64_t>(out.entries_count, fitting);
    try {
        out.entries.clear();
        const std::uint8_t* entry = bytes + ASF_SIMPLE_INDEX_FIXED_SIZE;
        for (std::uint32_t i = 0; i < count; ++i, entry += ASF_INDEX_ENTRY_SIZE) {
            out.entries.emplace_hint(out.entries.end(), i, TAsfIndexEntry{ReadLE32(entry), ReadLE16(entry + 4)});
        }
    } catch (const std::bad_alloc&) {
        out.entries.clear();
        return false;
    }
    return true;
}
