#ifndef KESTROVIA_ENGINE_DELIVERY_CHUNK_TABLE_H
#define KESTROVIA_ENGINE_DELIVERY_CHUNK_TABLE_H

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

constexpr std::uint32_t CHUNK_SIZE = 32768;
constexpr unsigned CHUNK_SHIFT = 15;  // chunk number = byte offset >> 15

constexpr std::uint32_t CHUNK_MISSING = 0;
constexpr std::uint32_t CHUNK_REQUESTED = 1;
constexpr std::uint32_t CHUNK_HAVE = 2;

constexpr std::uint32_t SOURCE_WINDOW = 40;
constexpr std::uint32_t PARTNER_OFFSET = 10;
constexpr long SOURCE_REREQUEST_SECONDS = 6;
constexpr long PARTNER_REREQUEST_SECONDS = 9;

// What the pickers return when there is nothing to ask for (-1 as a u32).
constexpr std::uint32_t NO_CHUNK = 0xFFFFFFFFu;

// Chunk start offsets are computed in 32 bits downstream, so a file must be
// smaller than 4 GiB; a larger size leaves the table unbuilt.
constexpr std::uint64_t CHUNK_TABLE_MAX_FILE_SIZE = 0xFFFFFFFFull;

struct ChunkRecord {
    std::uint32_t index = 0;
    std::uint32_t state = CHUNK_MISSING;
    // Peer id of the partner last asked for the chunk; empty until then.
    std::string owner;
    // Last state change, UTC whole seconds; not-a-date-time until the first.
    boost::posix_time::ptime changed;
};

struct ChunkTable {
    std::uint32_t chunk_count = 0;  // 0: not built
    std::vector<ChunkRecord> records;
    // Chunk of the play position, set by the media server.
    std::uint32_t window_base = 0;
    std::uint32_t source_window = SOURCE_WINDOW;
    std::uint64_t file_size = 0;
};

// Fills an unbuilt table for a file of `file_size` bytes, marking the cached
// chunks that lie inside the file. A built table is never changed.
void BuildChunkTable(ChunkTable& table, std::uint64_t file_size, const std::set<std::uint32_t>& cached);

// The length chunk `chunk` has in a file of `file_size` bytes: CHUNK_SIZE,
// what remains for the last one, 0 for a chunk outside the file.
std::uint32_t ChunkLengthAt(std::uint64_t file_size, std::uint32_t chunk);

// True once a request made at `sent` has gone unanswered for longer than
// `timeout_seconds`: its stamp plus the time-out is strictly earlier than
// now, so with whole seconds a 6 s time-out expires in the seventh second.
bool RequestIsStale(const boost::posix_time::ptime& sent, long timeout_seconds);

bool SetChunkState(ChunkTable& table, std::uint32_t chunk, std::uint32_t state);
bool GetChunkState(const ChunkTable& table, std::uint32_t chunk, std::uint32_t& state);

// The next chunk to ask of the HTTP source, inside the window of
// `source_window` chunks from `window_base`; NO_CHUNK when there is none.
std::uint32_t PickSourceChunk(ChunkTable& table);

// The next chunk to ask of a partner holding `bitmap`, from PARTNER_OFFSET
// chunks past the source window to the end of the file; NO_CHUNK when none.
std::uint32_t PickPartnerChunk(ChunkTable& table, const std::set<std::uint32_t>& bitmap);

#endif
