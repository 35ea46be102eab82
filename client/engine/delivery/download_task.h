#ifndef KESTROVIA_ENGINE_DELIVERY_DOWNLOAD_TASK_H
#define KESTROVIA_ENGINE_DELIVERY_DOWNLOAD_TASK_H

#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_header.h"
#include "engine/asf/asf_simple_index.h"
#include "engine/delivery/candidate_record.h"
#include "engine/delivery/chunk_table.h"
#include "engine/http/http_source_listener.h"
#include "engine/protocol/peer_entry.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDownloadTaskMgr;
class CPartnerLink;
class CmdBuffer;

constexpr std::uint32_t TASK_TICK_MS = 200;
constexpr long BITMAP_QUERY_SECONDS = 30;
constexpr long REQUEST_HOLD_SECONDS = 10;
// Each candidate becomes a link that sends a handshake and a NAT punch
// request twelve times in 77 s, and again every 300 s, to the address its
// entry names; a tracker lists a few dozen peers, but one peer list (and its
// source is forgeable) can name thousands.
constexpr std::size_t MAX_TASK_CANDIDATES = 64;
// Stores that fail one after another (a disk without room, a folder that
// takes no write) fail the source, as a missing file does: the session on the
// file ends instead of the task asking the media host at every step.
constexpr std::uint32_t MAX_STORE_FAILURES = 3;
constexpr std::uint64_t RTP_SEQ_START = 39961;
constexpr std::uint32_t RTP_SSRC = 0xABBB8F22;

// The download of one media file into the chunk cache. Its step, every
// 200 ms, moves it through these states; they never go back:
//
//   0 size unknown        --HEAD answer-->                       1
//   1 size known          --Header Object + Data Object header--> 3
//   3 search the Simple Index Object among the objects after the data --> 4
//   4 fetch every chunk from the index's first chunk to the end   --> 5
//   5 parse the Simple Index Object                               --> 6
//   6 ready: the media server may play it; keep the source window filled
//     and, beyond it, ask the connected partners for the chunks they hold
//
// HTTP requests report back by file id through the manager (OnFileSize,
// OnSourceData, OnChunkDone, OnSourceFailed), so a task that is gone simply
// gets no more reports.
//
// The host is outside input. In every state a request (HEAD or range) that
// brings nothing is asked again only once it is stale (6 s); an answer that
// cannot be what was asked fails the source, which ends the session on the
// file. An answer whose total is not the recorded size means the host's
// file is not the one recorded: the record and chunks are dropped and the
// task starts again from state 0, once; the second time the source fails.
// A chunk found faulty after it was stored is fetched once more, then the
// source fails: nothing is asked of the host for ever.
class CDownLoadTask : public std::enable_shared_from_this<CDownLoadTask>, public HttpSourceListener {
public:
    CDownLoadTask(const std::string& source_host, boost::asio::io_context& io, const std::string& file_id,
                  std::uint16_t source_port, CDownloadTaskMgr& manager);
    ~CDownLoadTask() override;

    CDownLoadTask(const CDownLoadTask&) = delete;
    CDownLoadTask& operator=(const CDownLoadTask&) = delete;

    void InitFromCache();
    void Tick();
    void RequestFromSource();

    void OnFileSize(std::uint64_t size) override;
    void OnSourceData(std::uint64_t from, std::uint64_t to, const std::uint8_t* data, std::uint32_t length,
                      std::uint64_t total) override;
    void OnChunkDone(std::uint64_t from, std::uint64_t to) override;
    void OnSourceFailed() override { source_failed_ = true; }

    // Moves the play position to the packet of second `seconds` by the simple
    // index (packet 0 when the index has no such entry). -1 when that packet
    // lies at or beyond the end of the file.
    int SeekToTime(std::uint32_t seconds);
    // Appends the data packet at the play position to `out` as one RTP packet
    // in the ASF payload format and advances the position. The packet's
    // duration in ms; -1 when no packet can be read now (end of file, a chunk
    // the cache cannot give or holds at a length not its own, a packet that
    // does not parse: the chunks are then marked missing); -2 when a chunk of
    // it is not cached yet. Nothing is appended on -1 and -2.
    int ReadPacket(CmdBuffer& out);

    // The tracker's peers of a file; false for another file's list. New
    // peers are added while the task has fewer than MAX_TASK_CANDIDATES
    // candidates; the rest are passed over (a later list may fill the places
    // that failed links free).
    bool OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& entries);
    // A chunk from a partner: 0 when stored, -1 when not asked of that peer,
    // not of the chunk's length in the file, or not stored.
    int OnPartnerData(const std::string& peer_id, std::uint32_t chunk, const std::uint8_t* data, std::uint32_t length);
    // The cache no longer holds the chunk (it was dropped for its length
    // when a partner asked for it): a chunk the table has is missing again.
    void OnChunkRemoved(std::uint32_t chunk);

    // Read by the media server and the command handlers.
    boost::asio::io_context& io_service_;
    std::uint32_t state_ = 0;
    std::string file_id_;
    std::uint64_t file_size_ = 0;
    ChunkTable chunks_;
    std::map<std::string, CandidateRecord> candidates_;
    std::string source_host_;
    std::uint16_t source_port_;
    TAsfHeader asf_header_{};
    TAsfDataObject data_object_{};
    TAsfSimpleIndex simple_index_{};
    std::uint64_t rtp_seq_ = RTP_SEQ_START;
    std::uint64_t packet_no_ = 0;
    std::uint64_t index_offset_ = 0;
    bool source_failed_ = false;

private:
    void TickReadHeader();
    void TickFindIndex();
    void TickFetchIndex();
    void TickReadIndex();
    // State 6's partner work: links for new candidates, failed links erased
    // with their candidate, bitmap queries, one chunk request per partner.
    void TickPartners();
    void AskPartner(const std::string& peer_id, CandidateRecord& candidate, CPartnerLink& link);

    // Byte offset of data packet `packet` in the file.
    std::uint64_t PacketOffset(std::uint64_t packet) const;
    void MarkMissing(std::uint32_t chunk);

    void RequestRange(std::uint64_t from, std::uint64_t to);
    // The chunk's bytes, cut at the file's end.
    void RequestChunk(std::uint32_t chunk);
    enum class ChunkFetch { kNoSuchChunk, kRequestedNow, kPending, kCached };
    // Requests the chunk when it is missing: all 32768 bytes when `whole`,
    // else up to the file's end.
    ChunkFetch FetchChunk(std::uint32_t chunk, bool whole);
    // Fetches chunks first..last as the header's chunk 0 is fetched: the
    // first that is missing is requested whole. True when all are cached.
    bool FetchWholeChunks(std::uint32_t first, std::uint32_t last);
    enum class ChunkRead { kRead, kUnreadable, kWrongLength };
    // Appends the cached chunk to `out`. One that the cache cannot give
    // (kUnreadable) or holds at a length not its length in the file
    // (kWrongLength) is logged and fetched again (RefetchFaultyChunk); `out`
    // may then hold its bytes too, so every caller drops `out` on any result
    // but kRead.
    ChunkRead AppendChunk(std::uint32_t chunk, CmdBuffer& out);
    // Stores a chunk from either source and marks it cached, or marks it
    // missing and counts the failure toward MAX_STORE_FAILURES.
    bool StoreChunk(std::uint32_t chunk, const std::uint8_t* data, std::uint32_t length);
    // True, after failing the source, for a size that no chunk table holds.
    bool RefuseFileSize(std::uint64_t size);
    // Fails the file's source as an answer with a status other than 200 and
    // 206 does: the media server ends the session on the file, which closes
    // the player's connection, and the task asks nothing more. `why` is
    // logged for the first failure of the task only.
    void FailSource(const std::string& why);
    // Marks a chunk missing that was found faulty after it was stored (a
    // length not its own, unreadable, a packet that does not parse), so that
    // it is fetched again; the second time in a task the source fails.
    void RefetchFaultyChunk(std::uint32_t chunk);
    // An answer gave the host's file as `total` bytes, not the recorded size.
    void OnFileOtherThanRecorded(std::uint64_t total);
    // Back to state 0 with nothing known of the file but the play position.
    void StartAgainFromHead();
    // Looks at the object header at index_offset_; `tag` is the log lines' "@1"/"@2".
    void ExamineObject(const std::uint8_t* bytes, std::size_t available, const char* tag);

    CDownloadTaskMgr& manager_;
    bool header_refused_ = false;  // its log line is written once
    // When the HEAD in flight was sent; not-a-date-time while none is.
    boost::posix_time::ptime head_sent_;
    bool started_again_ = false;
    std::set<std::uint32_t> refetched_;  // chunks fetched again for a fault
    std::uint32_t store_failures_ = 0;   // in a row
};

#endif
