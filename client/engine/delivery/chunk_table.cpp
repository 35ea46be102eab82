#include "engine/delivery/chunk_table.h"

#include "engine/base/utc_clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

namespace {

bool IsStale(const boost::posix_time::ptime& sent, long timeout_seconds, const boost::posix_time::ptime& now) {
    return sent + boost::posix_time::seconds(timeout_seconds) < now;
}

void ResetIfStale(ChunkRecord& record, long timeout_seconds, const boost::posix_time::ptime& now) {
    if (record.state == CHUNK_REQUESTED && IsStale(record.changed, timeout_seconds, now)) {
        record.state = CHUNK_MISSING;
    }
}

}  // namespace

bool RequestIsStale(const boost::posix_time::ptime& sent, long timeout_seconds) {
    return IsStale(sent, timeout_seconds, UtcClock::Now());
}

void BuildChunkTable(ChunkTable& table, std::uint64_t file_size, const std::set<std::uint32_t>& cached) {
    if (table.chunk_count != 0) {
        return;
    }
    if (file_size > CHUNK_TABLE_MAX_FILE_SIZE) {
        return;
    }
    const std::uint64_t count = (file_size >> CHUNK_SHIFT) + ((file_size & (CHUNK_SIZE - 1)) != 0 ? 1 : 0);
    table.file_size = file_size;
    table.chunk_count = static_cast<std::uint32_t>(count);
    table.records.clear();
    table.records.reserve(table.chunk_count);
    for (std::uint32_t i = 0; i < table.chunk_count; ++i) {
        ChunkRecord record;
        record.index = i;
        table.records.push_back(record);
    }
    const boost::posix_time::ptime now = UtcClock::Now();
    for (const std::uint32_t chunk : cached) {
        if (chunk >= table.records.size()) {
            break;  // the set is ascending: every later number is outside too
        }
        table.records[chunk].state = CHUNK_HAVE;
        table.records[chunk].changed = now;
    }
}

std::uint32_t ChunkLengthAt(std::uint64_t file_size, std::uint32_t chunk) {
    const std::uint64_t start = static_cast<std::uint64_t>(chunk) << CHUNK_SHIFT;
    if (start >= file_size) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(CHUNK_SIZE, file_size - start));
}

bool SetChunkState(ChunkTable& table, std::uint32_t chunk, std::uint32_t state) {
    if (chunk >= table.records.size()) {
        return false;
    }
    table.records[chunk].state = state;
    table.records[chunk].changed = UtcClock::Now();
    return true;
}

bool GetChunkState(const ChunkTable& table, std::uint32_t chunk, std::uint32_t& state) {
    if (chunk >= table.records.size()) {
        return false;
    }
    state = table.records[chunk].state;
    return true;
}

std::uint32_t PickSourceChunk(ChunkTable& table) {
    const boost::posix_time::ptime now = UtcClock::Now();
    // 64-bit bounds: a window base near the top of the u32 range must not wrap.
    const std::uint64_t end = static_cast<std::uint64_t>(table.window_base) + table.source_window;
    for (std::uint64_t i = table.window_base; i < end && i < table.records.size(); ++i) {
        ChunkRecord& record = table.records[static_cast<std::size_t>(i)];
        ResetIfStale(record, SOURCE_REREQUEST_SECONDS, now);
        if (record.state == CHUNK_MISSING) {
            return static_cast<std::uint32_t>(i);
        }
    }
    return NO_CHUNK;
}

std::uint32_t PickPartnerChunk(ChunkTable& table, const std::set<std::uint32_t>& bitmap) {
    const boost::posix_time::ptime now = UtcClock::Now();
    const std::uint64_t start =
        static_cast<std::uint64_t>(table.window_base) + table.source_window + PARTNER_OFFSET;
    for (std::uint64_t i = start; i < table.records.size(); ++i) {
        ChunkRecord& record = table.records[static_cast<std::size_t>(i)];
        ResetIfStale(record, PARTNER_REREQUEST_SECONDS, now);
        if (record.state == CHUNK_MISSING && bitmap.count(static_cast<std::uint32_t>(i)) != 0) {
            return static_cast<std::uint32_t>(i);
        }
    }
    return NO_CHUNK;
}
