#include "engine/delivery/download_task.h"

#include "engine/asf/asf_packet.h"
#include "engine/base/cmd_buffer.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/partner_link.h"
#include "engine/delivery/partner_link_map.h"
#include "engine/http/http_client.h"
#include "engine/base/logger.h"
#include "engine/cache/single_dbcache.h"
#include "engine/base/utc_clock.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <sstream>

namespace {

constexpr std::uint64_t kObjectHeaderSize = 24;

// No real file needs more: ffmpeg's long-metadata headers are about 40 KB.
// Without a cap a Header Object claiming most of the file would be fetched
// whole and then read from the cache and parsed again on every step.
constexpr std::uint64_t kMaxHeaderRead = 1024 * 1024;

std::uint64_t ChunkStart(std::uint32_t chunk) { return static_cast<std::uint64_t>(chunk) << CHUNK_SHIFT; }

std::string Dotted(std::uint32_t address) { return boost::asio::ip::address_v4(address).to_string(); }

// The offset behind an object whose size comes from the file. A size that
// would carry it past 2^64 leaves it past any file's end: wrapping would send
// the index search back to an earlier offset, where anything may pass for
// the index.
std::uint64_t OffsetAfter(std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return size > max - offset ? max : offset + size;
}

}  // namespace

CDownLoadTask::CDownLoadTask(const std::string& source_host, boost::asio::io_context& io, const std::string& file_id,
                             std::uint16_t source_port, CDownloadTaskMgr& manager)
    : io_service_(io), file_id_(file_id), source_host_(source_host), source_port_(source_port), manager_(manager) {
    LogMessage("=====  Create a CDownLoadTask  =====");
}

CDownLoadTask::~CDownLoadTask() { LogMessage("=====  Release a CDownLoadTask  ====="); }

void CDownLoadTask::InitFromCache() {
    FileInfo info;
    // A record of 0 bytes (older builds took a HEAD without a length) is no
    // record: the size is asked for again.
    if (manager_.Cache().GetFileInfo(file_id_, info) && info.file_size != 0 && !RefuseFileSize(info.file_size)) {
        file_size_ = info.file_size;
        BuildChunkTable(chunks_, info.file_size, info.chunks);
        state_ = 1;
    } else {
        state_ = 0;
    }
    manager_.query_peers();
}

void CDownLoadTask::Tick() {
    if (source_failed_) {
        return;  // its session ends; the host is asked nothing more
    }
    switch (state_) {
        case 0: {
            // A HEAD that brings no size is asked again once it is stale, as
            // a chunk is: not on every step.
            if (!head_sent_.is_not_a_date_time() && !RequestIsStale(head_sent_, SOURCE_REREQUEST_SECONDS)) {
                break;
            }
            auto client = std::make_shared<CHttpClient>(io_service_, source_host_, file_id_, manager_.TaskLookup());
            client->RequestHead();
            head_sent_ = UtcClock::Now();
            break;
        }
        case 1:
            TickReadHeader();
            break;
        case 3:
            TickFindIndex();
            break;
        case 4:
            TickFetchIndex();
            break;
        case 5:
            TickReadIndex();
            break;
        case 6:
            RequestFromSource();
            TickPartners();
            break;
        default:
            break;
    }
}

void CDownLoadTask::RequestRange(std::uint64_t from, std::uint64_t to) {
    auto client = std::make_shared<CHttpClient>(io_service_, source_host_, file_id_, manager_.TaskLookup());
    client->RequestData(from, to);
}

void CDownLoadTask::RequestChunk(std::uint32_t chunk) {
    const std::uint64_t from = ChunkStart(chunk);
    RequestRange(from, std::min(from + CHUNK_SIZE - 1, file_size_ - 1));
}

CDownLoadTask::ChunkFetch CDownLoadTask::FetchChunk(std::uint32_t chunk, bool whole) {
    std::uint32_t state = CHUNK_MISSING;
    if (!GetChunkState(chunks_, chunk, state)) {
        return ChunkFetch::kNoSuchChunk;
    }
    // A request that brought nothing (no connection, an answer cut short,
    // none at all) is asked again once stale, as the source window does.
    if (state == CHUNK_MISSING ||
        (state == CHUNK_REQUESTED && RequestIsStale(chunks_.records[chunk].changed, SOURCE_REREQUEST_SECONDS))) {
        if (whole) {
            RequestRange(ChunkStart(chunk), ChunkStart(chunk) + CHUNK_SIZE - 1);
        } else {
            RequestChunk(chunk);
        }
        SetChunkState(chunks_, chunk, CHUNK_REQUESTED);
        return ChunkFetch::kRequestedNow;
    }
    return state == CHUNK_HAVE ? ChunkFetch::kCached : ChunkFetch::kPending;
}

bool CDownLoadTask::FetchWholeChunks(std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t c = first; c <= last; ++c) {
        if (FetchChunk(c, true) != ChunkFetch::kCached) {
            return false;
        }
    }
    return true;
}

CDownLoadTask::ChunkRead CDownLoadTask::AppendChunk(std::uint32_t chunk, CmdBuffer& out) {
    std::uint32_t length = 0;
    if (!manager_.Cache().GetChunk(ChunkKey{file_id_, chunk}, out, length)) {
        // A record lost to a disk fault: missing, wherever it is read, or the
        // step that reads it would wait for it for good.
        LogMessage("! ! ! single_dbcache::instance().GetChunk failed!" + std::to_string(chunk));
        RefetchFaultyChunk(chunk);
        return ChunkRead::kUnreadable;
    }
    // Older builds stored partners' chunks with whatever length came, and a
    // disk fault may cut one. Such a chunk is not the file's: read as it is it
    // would stop every read at it, for good, since it persists. Missing, it is
    // fetched again and the fetch overwrites it.
    const std::uint32_t expected = ChunkLengthAt(chunks_.file_size, chunk);
    if (length != expected) {
        LogMessage("! ! ! Cached chunk of wrong length, fetched again: " + file_id_ + " chunk: " +
                   std::to_string(chunk) + " length: " + std::to_string(length) +
                   " expected: " + std::to_string(expected));
        RefetchFaultyChunk(chunk);
        return ChunkRead::kWrongLength;
    }
    return ChunkRead::kRead;
}

void CDownLoadTask::TickReadHeader() {
    if (!FetchWholeChunks(0, 0)) {
        return;
    }
    CmdBuffer bytes;
    if (AppendChunk(0, bytes) != ChunkRead::kRead) {
        return;
    }
    TAsfObjectHeader object;
    if (bytes.Size() >= kObjectHeaderSize) {
        ParseObjectHeader(bytes.Data(), object);
    }
    if (bytes.Size() < kObjectHeaderSize || GetGuidType(object.object_id) != ASF_TYPE_HEADER) {
        // Not an ASF file (a portal's page, a host serving something else):
        // kept, it would be read from the cache on every later play, for good.
        manager_.Cache().DropFile(file_id_);
        FailSource("!!! The file's first chunk is not an ASF Header Object; nothing of it is kept: " + file_id_);
        return;
    }
    // ffmpeg writes Header Objects longer than a chunk when the metadata is
    // long: read the header and the Data Object header after it from as many
    // leading chunks as they span.
    if (object.object_size > kMaxHeaderRead) {
        // As a header that does not parse: the task stays here, at the
        // cost of chunk 0 per step.
        if (!header_refused_) {
            header_refused_ = true;
            LogMessage((boost::format("!!! ASF Header Object of %1% bytes is larger than the %2% bytes a header "
                                      "may take, the file is not read: %3%") %
                        object.object_size % kMaxHeaderRead % file_id_)
                           .str());
        }
        return;
    }
    const std::uint64_t needed = object.object_size + ASF_DATA_OBJECT_HEADER_SIZE;
    if (needed > bytes.Size() && needed <= file_size_) {
        const auto last = static_cast<std::uint32_t>((needed - 1) >> CHUNK_SHIFT);
        if (!FetchWholeChunks(1, last)) {
            return;
        }
        for (std::uint32_t c = 1; c <= last; ++c) {
            if (AppendChunk(c, bytes) != ChunkRead::kRead) {
                return;
            }
        }
    }
    if (!ParseHeaderObject(bytes.Data(), bytes.Size(), asf_header_)) {
        return;
    }
    if (ParseHeaderObjects(bytes.Data() + ASF_HEADER_FIXED_SIZE, asf_header_) != 0) {
        return;
    }
    const std::uint64_t h = asf_header_.object_size;
    if (!ParseDataObjectHeader(bytes.Data() + h, bytes.Size() - h, data_object_)) {
        return;
    }
    index_offset_ = OffsetAfter(h, data_object_.object_size);
    state_ = 3;
    LogMessage((boost::format("@_@ asf head object size: %1%, asf data object size: %2%") % h %
                data_object_.object_size)
                   .str());
}

void CDownLoadTask::ExamineObject(const std::uint8_t* bytes, std::size_t available, const char* tag) {
    if (available < kObjectHeaderSize) {
        return;
    }
    TAsfObjectHeader object;
    ParseObjectHeader(bytes, object);
    LogMessage((boost::format("%1% find a asf object: object size = %2%") % tag % object.object_size).str());
    if (GetGuidType(object.object_id) == ASF_TYPE_SIMPLE_INDEX) {
        LogMessage((boost::format("%1% this is simple index object: offset = %2%") % tag % index_offset_).str());
        state_ = 4;
    } else {
        index_offset_ = OffsetAfter(index_offset_, object.object_size);
    }
}

void CDownLoadTask::TickFindIndex() {
    const std::uint64_t off = index_offset_;
    if (off >= chunks_.file_size) {
        return;  // ran off the end: a file without a Simple Index Object
    }
    const auto c = static_cast<std::uint32_t>(off >> CHUNK_SHIFT);
    if (FetchChunk(c, false) != ChunkFetch::kCached) {
        return;
    }
    CmdBuffer bytes;
    if (AppendChunk(c, bytes) != ChunkRead::kRead) {
        return;
    }
    const std::uint64_t skip = off - ChunkStart(c);
    if (skip > bytes.Size()) {
        return;
    }
    if (off + kObjectHeaderSize < ChunkStart(c) + CHUNK_SIZE - 1) {
        ExamineObject(bytes.Data() + skip, bytes.Size() - skip, "@1");
        return;
    }
    // The object header may run into the next chunk; fetch it if need be, or
    // the search would wait for it for ever.
    if (FetchChunk(c + 1, false) != ChunkFetch::kCached || AppendChunk(c + 1, bytes) != ChunkRead::kRead) {
        return;
    }
    ExamineObject(bytes.Data() + skip, bytes.Size() - skip, "@2");
}

void CDownLoadTask::TickFetchIndex() {
    const std::uint64_t off = index_offset_;
    if (off >= chunks_.file_size) {
        return;
    }
    bool all_cached = true;
    for (auto c = static_cast<std::uint32_t>(off >> CHUNK_SHIFT); c < chunks_.chunk_count; ++c) {
        const ChunkFetch fetch = FetchChunk(c, false);
        if (fetch == ChunkFetch::kNoSuchChunk || fetch == ChunkFetch::kRequestedNow) {
            return;  // at most one request per step
        }
        if (fetch == ChunkFetch::kPending) {
            all_cached = false;
        }
    }
    if (all_cached) {
        state_ = 5;
    }
}

void CDownLoadTask::TickReadIndex() {
    const std::uint64_t off = index_offset_;
    if (off >= chunks_.file_size) {
        return;
    }
    const auto first = static_cast<std::uint32_t>(off >> CHUNK_SHIFT);
    CmdBuffer bytes;
    for (std::uint32_t c = first; c < chunks_.chunk_count; ++c) {
        // A chunk found of the wrong length here is missing again: fetched
        // as in state 4, one request per step, or the index is never read.
        if (FetchChunk(c, false) != ChunkFetch::kCached || AppendChunk(c, bytes) != ChunkRead::kRead) {
            return;
        }
    }
    const std::uint64_t skip = off - ChunkStart(first);
    if (skip > bytes.Size()) {
        return;
    }
    if (ParseSimpleIndex(bytes.Data() + skip, bytes.Size() - skip, simple_index_)) {
        state_ = 6;
    }
}

void CDownLoadTask::RequestFromSource() {
    const std::uint32_t c = PickSourceChunk(chunks_);
    if (c == NO_CHUNK) {
        return;
    }
    RequestRange(ChunkStart(c), ChunkStart(c) + CHUNK_SIZE - 1);
    SetChunkState(chunks_, c, CHUNK_REQUESTED);
    LogMessage("&&&&&& 1: Request data from source: " + std::to_string(c));
}

bool CDownLoadTask::RefuseFileSize(std::uint64_t size) {
    if (size <= CHUNK_TABLE_MAX_FILE_SIZE) {
        return false;
    }
    // Fails as a missing file does: the session on the file ends and closes
    // the player's connection, instead of a DESCRIBE waiting for ever.
    FailSource((boost::format("!!! File of %1% bytes is 4 GiB or larger, which chunk numbers cannot cover; the "
                              "file is not read: %2%") %
                size % file_id_)
                   .str());
    return true;
}

void CDownLoadTask::FailSource(const std::string& why) {
    if (!source_failed_) {
        LogMessage(why);
    }
    source_failed_ = true;
}

void CDownLoadTask::RefetchFaultyChunk(std::uint32_t chunk) {
    MarkMissing(chunk);
    // The host gave these bytes; the same fault again means its file is not
    // the one being read, and fetching on would never end.
    if (!refetched_.insert(chunk).second) {
        FailSource("!!! Chunk " + std::to_string(chunk) +
                   " is faulty again after it was fetched again; the host's file is not the one read: " + file_id_);
    }
}

void CDownLoadTask::OnFileOtherThanRecorded(std::uint64_t total) {
    LogMessage((boost::format("!!! The media host's file is %1% bytes, not the %2% bytes recorded; its record and "
                              "chunks are dropped: %3%") %
                total % chunks_.file_size % file_id_)
                   .str());
    manager_.Cache().DropFile(file_id_);
    if (started_again_) {
        FailSource("!!! The media host's file differs from its own size again; the file is not read: " + file_id_);
        return;
    }
    started_again_ = true;
    StartAgainFromHead();
}

void CDownLoadTask::StartAgainFromHead() {
    // The play position, the RTP counter and the candidates stay: a session
    // that plays goes on where it was once the task is ready again.
    const std::uint32_t window_base = chunks_.window_base;
    chunks_ = ChunkTable{};
    chunks_.window_base = window_base;
    file_size_ = 0;
    asf_header_ = TAsfHeader{};
    data_object_ = TAsfDataObject{};
    simple_index_ = TAsfSimpleIndex{};
    index_offset_ = 0;
    header_refused_ = false;
    head_sent_ = boost::posix_time::ptime();
    refetched_.clear();
    state_ = 0;
}

void CDownLoadTask::OnFileSize(std::uint64_t size) {
    if (chunks_.chunk_count != 0) {
        return;  // several HEADs may be in flight; the first that built the table holds
    }
    if (size == 0) {
        // Recorded, 0 would hold for every later play: no chunk, no request.
        FailSource("!!! The media host gives no size for the file; it is not read: " + file_id_);
        return;
    }
    if (RefuseFileSize(size)) {
        return;  // nothing recorded: the cache would bring the task back to a table it cannot build
    }
    file_size_ = size;
    BuildChunkTable(chunks_, size, {});
    if (state_ == 0) {
        state_ = 1;
    }
    FileInfo info;
    info.file_size = size;
    manager_.Cache().PutFileInfo(file_id_, info);
}

void CDownLoadTask::OnSourceData(std::uint64_t from, std::uint64_t, const std::uint8_t* data, std::uint32_t length,
                                 std::uint64_t total) {
    const std::uint64_t c64 = from >> CHUNK_SHIFT;
    if (chunks_.chunk_count == 0 || c64 >= chunks_.chunk_count) {
        return;  // asked before the task started again: not of this table
    }
    const auto c = static_cast<std::uint32_t>(c64);
    if (total != chunks_.file_size) {
        OnFileOtherThanRecorded(total);
        return;
    }
    // Only the chunk's own length is the range asked (cut at the file's
    // end); a short answer would be stored and stop every play at it.
    const std::uint32_t expected = ChunkLengthAt(chunks_.file_size, c);
    if (length != expected) {
        FailSource("!!! The media host answered chunk " + std::to_string(c) + " with " + std::to_string(length) +
                   " bytes, not its " + std::to_string(expected) + "; the file is not read: " + file_id_);
        return;
    }
    LogMessage("<> PutChunk to dbcache " + file_id_ + "  " + std::to_string(c));
    StoreChunk(c, data, length);
}

bool CDownLoadTask::StoreChunk(std::uint32_t chunk, const std::uint8_t* data, std::uint32_t length) {
    single_dbcache& cache = manager_.Cache();
    bool stored = cache.PutChunk(ChunkKey{file_id_, chunk}, data, length);
    std::uint64_t size = 0;
    std::uint32_t listed = 0;
    if (!stored && !cache.GetFileExtent(file_id_, size, listed)) {
        // The file's record is gone: the cache found its file broken and
        // started a new one. The file starts again there, with none of its
        // chunks cached.
        FileInfo info;
        info.file_size = file_size_;
        if (cache.PutFileInfo(file_id_, info)) {
            BuildChunkTable(chunks_, file_size_, {});
            stored = cache.PutChunk(ChunkKey{file_id_, chunk}, data, length);
        }
    }
    if (stored) {
        store_failures_ = 0;
        SetChunkState(chunks_, chunk, CHUNK_HAVE);
        return true;
    }
    SetChunkState(chunks_, chunk, CHUNK_MISSING);
    LogMessage("! ! ! single_dbcache::instance().PutChunk failed!" + std::to_string(chunk));
    if (++store_failures_ >= MAX_STORE_FAILURES) {
        FailSource("!!! " + std::to_string(MAX_STORE_FAILURES) +
                   " chunks in a row could not be stored, the source is failed: " + file_id_);
    }
    return false;
}

void CDownLoadTask::OnChunkDone(std::uint64_t, std::uint64_t) {
    // The chunk stays requested with the time it was asked: the stale rule
    // asks again 6 s after that, in every state. Were it set missing here, a
    // host that cuts every answer short or refuses every connection would be
    // asked on every step.
}

int CDownLoadTask::OnPartnerData(const std::string& peer_id, std::uint32_t chunk, const std::uint8_t* data,
                                 std::uint32_t length) {
    std::uint32_t state = CHUNK_MISSING;
    if (!GetChunkState(chunks_, chunk, state) || state != CHUNK_REQUESTED ||
        chunks_.records[chunk].owner != peer_id) {
        return -1;
    }
    // Only the chunk's own length is its data. A short or empty one would
    // stop the player at it and be served onward; a longer one (or one cut
    // at the receive buffer) is not the chunk either. Dropped as an answer
    // of the wrong partner is: the chunk stays requested and is asked again
    // once its request is stale.
    const std::uint32_t expected = ChunkLengthAt(chunks_.file_size, chunk);
    if (length != expected) {
        LogMessage("! ! ! Partner chunk of wrong length dropped: " + peer_id + " file: " + file_id_ + " chunk: " +
                   std::to_string(chunk) + " length: " + std::to_string(length) +
                   " expected: " + std::to_string(expected));
        return -1;
    }
    return StoreChunk(chunk, data, length) ? 0 : -1;
}

void CDownLoadTask::OnChunkRemoved(std::uint32_t chunk) {
    std::uint32_t state = CHUNK_MISSING;
    if (GetChunkState(chunks_, chunk, state) && state == CHUNK_HAVE) {
        MarkMissing(chunk);
    }
}

std::uint64_t CDownLoadTask::PacketOffset(std::uint64_t packet) const {
    return packet * asf_header_.file_properties.min_data_packet_size + asf_header_.object_size +
           ASF_DATA_OBJECT_HEADER_SIZE;
}

void CDownLoadTask::MarkMissing(std::uint32_t chunk) {
    // The download fetches it again.
    SetChunkState(chunks_, chunk, CHUNK_MISSING);
}

int CDownLoadTask::SeekToTime(std::uint32_t seconds) {
    // Entry n stands for second n, which holds for an index with a
    // one-second interval.
    const auto entry = simple_index_.entries.find(seconds);
    packet_no_ = entry == simple_index_.entries.end() ? 0 : entry->second.packet_number;
    const std::uint64_t offset = PacketOffset(packet_no_);
    if (offset >= chunks_.file_size) {
        return -1;
    }
    chunks_.window_base = static_cast<std::uint32_t>(offset >> CHUNK_SHIFT);
    return 0;
}

int CDownLoadTask::ReadPacket(CmdBuffer& out) {
    const std::uint32_t packet_size = asf_header_.file_properties.min_data_packet_size;
    if (packet_no_ >= data_object_.total_data_packets) {
        return -1;
    }
    const std::uint64_t offset = PacketOffset(packet_no_);
    if (offset >= chunks_.file_size) {
        return -1;
    }
    const auto first = static_cast<std::uint32_t>(offset >> CHUNK_SHIFT);
    const std::uint64_t last_byte = offset + packet_size - 1;
    const std::uint32_t needed = (last_byte < chunks_.file_size && (last_byte >> CHUNK_SHIFT) == first + 1u) ? 2 : 1;
    for (std::uint32_t c = first; c < first + needed; ++c) {
        if (c >= chunks_.records.size()) {
            return -1;
        }
        if (chunks_.records[c].state != CHUNK_HAVE) {
            return -2;
        }
    }
    CmdBuffer chunks;
    for (std::uint32_t c = first; c < first + needed; ++c) {
        if (AppendChunk(c, chunks) != ChunkRead::kRead) {
            return -1;
        }
    }
    const std::uint64_t start = offset - ChunkStart(first);
    if (packet_size == 0 || start + packet_size > chunks.Size()) {
        // A packet that runs past the file's end: every chunk read has its
        // length in the file. Offsets are 64-bit here; what keeps files
        // below 4 GiB is the chunk table, which is never built for a larger
        // one, so every chunk number above fits 32 bits.
        return -1;
    }
    const std::vector<std::uint8_t> bytes(chunks.Data() + start, chunks.Data() + start + packet_size);
    TAsfPacket packet;
    packet.data = bytes.data();
    packet.data_length = packet_size;
    // Whatever the parser accepts, the copy below must stay inside the packet.
    if (packet.ParsePacket() != 0 || packet.parse_info_length < 6 ||
        static_cast<std::uint64_t>(packet.parse_info_length) - 6 + packet.padding_length > packet_size) {
        for (std::uint32_t c = first; c < first + needed; ++c) {
            LogMessage("! ! !  tAsfPacket.ParsePacket() failed!" + std::to_string(c));
            RefetchFaultyChunk(c);
        }
        return -1;
    }
    // The rewritten packet: error-correction bytes, flags, properties, a WORD
    // packet length, then everything from the send time on without padding.
    // A packet-length or sequence field of the source is left out, so the
    // flags, L and the WORD length all describe the bytes written.
    const std::uint32_t from = packet.parse_info_length - 6u;
    const std::uint32_t copied = packet_size - from - packet.padding_length;
    const std::uint32_t rewritten = packet.parse_offset + 4u + copied;
    const std::uint32_t l = rewritten + 4u;

    const std::uint16_t sequence = static_cast<std::uint16_t>(rtp_seq_++);
    const std::uint8_t header[12] = {0x80,
                                     0xE0,
                                     static_cast<std::uint8_t>(sequence >> 8),
                                     static_cast<std::uint8_t>(sequence),
                                     static_cast<std::uint8_t>(packet.send_time >> 24),
                                     static_cast<std::uint8_t>(packet.send_time >> 16),
                                     static_cast<std::uint8_t>(packet.send_time >> 8),
                                     static_cast<std::uint8_t>(packet.send_time),
                                     static_cast<std::uint8_t>(RTP_SSRC >> 24),
                                     static_cast<std::uint8_t>(RTP_SSRC >> 16),
                                     static_cast<std::uint8_t>(RTP_SSRC >> 8),
                                     static_cast<std::uint8_t>(RTP_SSRC)};
    out.Append(sizeof header, header);
    out.WriteU8(packet.key_frame ? 0xC0 : 0x40);
    out.WriteU24(l);
    out.Append(packet.parse_offset, bytes.data());
    out.WriteU8(static_cast<std::uint8_t>((packet.length_type_flags & 0x81) | 0x40));
    out.WriteU8(packet.property_flags);
    out.SetLittleEndian(true);
    out.WriteU16(static_cast<std::uint16_t>(l - 4));
    out.SetLittleEndian(false);
    out.Append(copied, bytes.data() + from);

    ++packet_no_;
    chunks_.window_base = first;
    return packet.duration;
}

bool CDownLoadTask::OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& entries) {
    if (file_id != file_id_) {
        return false;
    }
    std::ostringstream text;
    text << ":: : :: Query peers:" << entries.size();
    std::size_t passed_over = 0;
    for (const PeerEntry& entry : entries) {
        const bool is_us = entry.public_ip == manager_.public_ip_ && entry.lan_ip == manager_.local_ip_;
        if (is_us || entry.peer_id == manager_.peer_id_ || candidates_.count(entry.peer_id) != 0) {
            continue;
        }
        if (candidates_.size() >= MAX_TASK_CANDIDATES) {
            ++passed_over;
            continue;
        }
        CandidateRecord candidate;
        candidate.peer = entry;
        candidates_[entry.peer_id] = candidate;
        text << "\r\n add a candidates: " << entry.peer_id << " ( " << Dotted(entry.public_ip) << ", "
             << Dotted(entry.lan_ip) << " )";
    }
    if (passed_over != 0) {
        text << "\r\n passed over " << passed_over << " peers: at most " << MAX_TASK_CANDIDATES << " candidates";
    }
    LogMessage(text.str());
    return true;
}

void CDownLoadTask::TickPartners() {
    PartnerLinkMap& links = manager_.PartnerLinks();
    for (auto it = candidates_.begin(); it != candidates_.end();) {
        const std::string peer_id = it->first;
        const auto link = FindPartnerLink(links, peer_id);
        if (!link) {
            AddPartnerLink(links, it->second.peer, manager_);
            ++it;
            continue;
        }
        if (link->state_ == LINK_FAILED) {
            // Erased for every task that lists the peer; the next tracker
            // answer may bring it back as a new candidate.
            links.erase(peer_id);
            it = candidates_.erase(it);
            LogMessage("-+------+- Delete a parnter link because nat punch failed!: " + peer_id);
            continue;
        }
        if (link->state_ == LINK_CONNECTED) {
            AskPartner(peer_id, it->second, *link);
        }
        ++it;
    }
}

void CDownLoadTask::AskPartner(const std::string& peer_id, CandidateRecord& candidate, CPartnerLink& link) {
    const boost::posix_time::ptime now = UtcClock::Now();
    if (!candidate.bitmap_asked ||
        now >= candidate.last_query_time + boost::posix_time::seconds(BITMAP_QUERY_SECONDS)) {
        link.SendQueryBitmap(file_id_);
        candidate.bitmap_asked = true;
        candidate.last_query_time = now;
    }
    // One request outstanding per partner: the flag comes back with its
    // chunk, or the partner is asked again once the hold has passed.
    if (!link.may_request_ && now < link.last_send_time_ + boost::posix_time::seconds(REQUEST_HOLD_SECONDS)) {
        return;
    }
    const std::uint32_t c = PickPartnerChunk(chunks_, candidate.bitmap);
    if (c == NO_CHUNK) {
        return;
    }
    SetChunkState(chunks_, c, CHUNK_REQUESTED);
    chunks_.records[c].owner = peer_id;
    link.SendRequestData(ChunkKey{file_id_, c});
}
