#ifndef KESTROVIA_ENGINE_ASF_ASF_SIMPLE_INDEX_H
#define KESTROVIA_ENGINE_ASF_ASF_SIMPLE_INDEX_H

#include "engine/asf/asf_guid.h"

#include <cstdint>
#include <map>

// The Simple Index Object: for every entry_time_interval of play time, the
// packet to start from.
constexpr std::uint64_t ASF_SIMPLE_INDEX_FIXED_SIZE = 56;
constexpr std::uint64_t ASF_INDEX_ENTRY_SIZE = 6;

struct TAsfIndexEntry {
    std::uint32_t packet_number;
    std::uint16_t packet_count;
};

struct TAsfSimpleIndex {
    TAsfGuid object_id;
    std::uint64_t object_size;
    TAsfGuid file_guid;
    std::uint64_t entry_time_interval;  // 100-ns units
    std::uint32_t max_packet_count;
    std::uint32_t entries_count;        // as declared; entries may hold fewer
    std::map<std::uint32_t, TAsfIndexEntry> entries;
};

// bytes is the start of the Simple Index Object, available how many bytes the
// caller holds from there. Reads the entries that lie inside both the declared
// size and the bytes available, replacing any earlier entries of the record.
// False for fewer than 56 bytes, a declared size below 56, or no memory for
// the entries; the fields read before the refusal stay set.
bool ParseSimpleIndex(const std::uint8_t* bytes, std::uint64_t available, TAsfSimpleIndex& out);

#endif
