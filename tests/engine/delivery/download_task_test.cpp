// The download task's own bookkeeping and its packet reader, on a cache of
// the test's own and a manager that was never started (no network: nothing
// here makes an HTTP request).
#include "engine/base/cmd_buffer.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/cache/single_dbcache.h"
#include "support/fixed_utc_clock.h"
#include "support/asf_test_bytes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::LogCapture;

constexpr char kFile[] = "/clip.asf";
constexpr std::uint64_t kHeaderSize = 1000;  // data packets start at 1050
constexpr std::uint32_t kPacketSize = 100;
constexpr char kHeadLine[] = "  ~~~~~~ CHttpClient->RequestHead";

std::string RangeLine(std::uint32_t chunk, std::uint64_t file_size) {
    const std::uint64_t from = std::uint64_t{chunk} * CHUNK_SIZE;
    return "Request http data(" + std::to_string(from) + "," +
           std::to_string(std::min(from + CHUNK_SIZE, file_size) - 1) + ")";
}

std::size_t Count(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

// The packet of the reader's worked example: error-correction data, a one-byte
// padding length of 16, no packet-length or sequence field, one payload.
Bytes ExamplePacket(std::uint32_t send_time, std::uint16_t duration, std::uint8_t stream = 0x81) {
    Bytes b = {0x82, 0x00, 0x00, 0x08, 0x5D, 16};
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(send_time >> (8 * i)));
    }
    b.push_back(static_cast<std::uint8_t>(duration));
    b.push_back(static_cast<std::uint8_t>(duration >> 8));
    b.push_back(stream);
    while (b.size() < kPacketSize - 16) {
        b.push_back(static_cast<std::uint8_t>(b.size()));
    }
    b.resize(kPacketSize, 0);  // the padding
    return b;
}

class DownloadTaskTest : public ::testing::Test {
protected:
    DownloadTaskTest() : clock_("2026-01-01 12:00:00") {
        EXPECT_TRUE(cache_.Open(dir_.Path()));
    }

    // A file of `size` bytes whose packets are `packets`, all chunks cached,
    // and a task for it that knows its header as the engine would.
    std::shared_ptr<CDownLoadTask> ReadyTask(std::uint64_t size, const std::vector<Bytes>& packets) {
        file_.assign(size, 0xEE);
        for (std::size_t n = 0; n < packets.size(); ++n) {
            std::copy(packets[n].begin(), packets[n].end(), file_.begin() + static_cast<long>(kHeaderSize + 50 + n * kPacketSize));
        }
        FileInfo info;
        info.file_size = size;
        EXPECT_TRUE(cache_.PutFileInfo(kFile, info));
        for (std::uint64_t from = 0; from < size; from += CHUNK_SIZE) {
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(CHUNK_SIZE, size - from));
            EXPECT_TRUE(cache_.PutChunk(ChunkKey{kFile, static_cast<std::uint32_t>(from / CHUNK_SIZE)},
                                        file_.data() + from, length));
        }
        // A numeric host resolves without a network; the requests that a
        // step makes are never carried out, since the I/O service never runs.
        auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
        task->asf_header_.object_size = kHeaderSize;
        task->asf_header_.file_properties.min_data_packet_size = kPacketSize;
        task->data_object_.total_data_packets = packets.size();
        return task;
    }

    static Bytes Read(CDownLoadTask& task, int* result) {
        CmdBuffer out;
        *result = task.ReadPacket(out);
        return Bytes(out.Data(), out.Data() + out.Size());
    }

    FixedUtcClock clock_;
    testing_support::TempDir dir_;
    single_dbcache cache_;
    CDownloadTaskMgr manager_{cache_};
    boost::asio::io_context io_;
    Bytes file_;
};

TEST_F(DownloadTaskTest, WorkedExampleBecomesA101ByteRtpPacket) {
    auto task = ReadyTask(40000, {ExamplePacket(0x01020304, 40)});
    int result = 0;
    const Bytes rtp = Read(*task, &result);
    EXPECT_EQ(result, 40);
    ASSERT_EQ(rtp.size(), 101u);
    Bytes expected = {0x80, 0xE0, 0x9C, 0x19,  // sequence 39961
                      0x01, 0x02, 0x03, 0x04,  // send time
                      0xAB, 0xBB, 0x8F, 0x22,  // SSRC
                      0xC0, 0x00, 0x00, 89,    // key frame, L = 100 - 1 - 16 + 6
                      0x82, 0x00, 0x00,        // error correction, unchanged
                      0x40, 0x5D,              // WORD packet length, no padding field
                      85, 0x00};               // the rewritten packet's 85 bytes
    const Bytes source = ExamplePacket(0x01020304, 40);
    expected.insert(expected.end(), source.begin() + 6, source.end() - 16);
    EXPECT_EQ(rtp, expected);
    EXPECT_EQ(task->packet_no_, 1u);
    EXPECT_EQ(task->rtp_seq_, 39962u);
}

TEST_F(DownloadTaskTest, PacketAcrossTwoChunksNeedsBoth) {
    // Packet 317 starts at 32750 and ends in chunk 1.
    std::vector<Bytes> packets(320, ExamplePacket(7, 0, 0x01));
    auto task = ReadyTask(3 * CHUNK_SIZE, packets);
    task->packet_no_ = 317;
    SetChunkState(task->chunks_, 1, CHUNK_REQUESTED);
    int result = 0;
    EXPECT_TRUE(Read(*task, &result).empty());
    EXPECT_EQ(result, -2);
    EXPECT_EQ(task->packet_no_, 317u) << "nothing moves on -2";
    EXPECT_EQ(task->rtp_seq_, RTP_SEQ_START);
    EXPECT_EQ(task->chunks_.window_base, 0u);

    SetChunkState(task->chunks_, 1, CHUNK_HAVE);
    const Bytes rtp = Read(*task, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(rtp.size(), 101u);
    EXPECT_EQ(rtp[12], 0x40) << "no key frame";
    EXPECT_TRUE(std::equal(rtp.begin() + 23, rtp.end(), file_.begin() + 32750 + 6)) << "bytes of both chunks";
    EXPECT_EQ(task->chunks_.window_base, 0u) << "the window follows the packet's first chunk";
}

TEST_F(DownloadTaskTest, LastPacketThenEndOfFileAndSequenceWrap) {
    auto task = ReadyTask(40000, {ExamplePacket(1, 10), ExamplePacket(2, 20)});
    task->rtp_seq_ = 65535;
    int first = 0;
    int second = 0;
    int third = 0;
    const Bytes a = Read(*task, &first);
    const Bytes b = Read(*task, &second);
    const Bytes c = Read(*task, &third);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 20) << "the last packet gives its duration";
    EXPECT_EQ(third, -1);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ((Bytes{a[2], a[3]}), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ((Bytes{b[2], b[3]}), (Bytes{0x00, 0x00})) << "the sequence number wraps";
    EXPECT_EQ(task->rtp_seq_, 65537u) << "the counter goes on";
}

TEST_F(DownloadTaskTest, ChunkTheCacheCannotGiveIsFetchedAgain) {
    LogCapture log;
    auto task = ReadyTask(40000, {ExamplePacket(1, 10)});
    task->file_id_ = "/other.asf";  // the cache holds nothing under this id
    int result = 0;
    EXPECT_TRUE(Read(*task, &result).empty());
    EXPECT_EQ(result, -1);
    std::uint32_t state = CHUNK_HAVE;
    ASSERT_TRUE(GetChunkState(task->chunks_, 0, state));
    EXPECT_EQ(state, CHUNK_MISSING);
    EXPECT_EQ(task->chunks_.records[0].changed, clock_.Now());
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "! ! ! single_dbcache::instance().GetChunk failed!0"),
              messages.end());
}

// A source packet with a packet-length field and a sequence field: both are
// left out, so that flags, L and the WORD length describe the bytes written.
TEST_F(DownloadTaskTest, PacketLengthAndSequenceFieldsAreDropped) {
    Bytes p = {0x82, 0x00, 0x00, 0x4A, 0x5D, 90, 0, 9, 4};  // WORD length 90, byte sequence, byte padding
    p.insert(p.end(), {5, 0, 0, 0, 30, 0, 0x81});  // send time 5, duration 30, a key-frame payload
    while (p.size() < 86) {
        p.push_back(static_cast<std::uint8_t>(p.size()));
    }
    p.resize(kPacketSize, 0);  // 4 declared and 10 implied bytes of padding
    auto task = ReadyTask(40000, {p});
    int result = 0;
    const Bytes rtp = Read(*task, &result);
    ASSERT_EQ(result, 30);
    // Rewritten: 3 + flags + properties + WORD + 72 bytes from the send time.
    const std::size_t rewritten = 3 + 1 + 1 + 2 + (86 - 9);
    ASSERT_EQ(rtp.size(), 16 + rewritten);
    const std::uint32_t l = (std::uint32_t{rtp[13]} << 16) | (std::uint32_t{rtp[14]} << 8) | rtp[15];
    EXPECT_EQ(l, rewritten + 4);
    EXPECT_EQ(rtp[19], 0x40) << "no sequence or padding type left, WORD packet length";
    EXPECT_EQ(rtp[21] | (rtp[22] << 8), static_cast<int>(rewritten));
    EXPECT_TRUE(std::equal(rtp.begin() + 23, rtp.end(), p.begin() + 9));
}

// An object header that starts in the last bytes of a chunk runs into the
// next one: the search fetches that chunk rather than wait for it for ever.
TEST_F(DownloadTaskTest, IndexSearchFetchesTheChunkAnObjectHeaderRunsInto) {
    LogCapture log;
    auto task = ReadyTask(3 * CHUNK_SIZE, {});
    const std::uint64_t off = CHUNK_SIZE - 10;
    testing_support::Bytes object;
    testing_support::PutGuid(object, GUID_SIMPLE_INDEX);
    testing_support::PutLE64(object, 2 * CHUNK_SIZE - off);
    std::copy(object.begin(), object.end(), file_.begin() + static_cast<long>(off));
    for (std::uint32_t c : {0u, 1u}) {
        ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, c}, file_.data() + std::size_t{c} * CHUNK_SIZE, CHUNK_SIZE));
    }
    SetChunkState(task->chunks_, 1, CHUNK_MISSING);
    task->state_ = 3;
    task->index_offset_ = off;

    task->Tick();
    std::uint32_t state = 0;
    ASSERT_TRUE(GetChunkState(task->chunks_, 1, state));
    EXPECT_EQ(state, CHUNK_REQUESTED);
    EXPECT_EQ(task->state_, 3u);

    SetChunkState(task->chunks_, 1, CHUNK_HAVE);  // as the answer would
    task->Tick();
    EXPECT_EQ(task->state_, 4u);
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "@2 this is simple index object: offset = 32758"),
              messages.end());
}

TEST_F(DownloadTaskTest, IndexSearchDoesNotWrapOnAnObjectSizeFromTheFile) {
    // An object whose size would carry the search offset past 2^64 must end
    // the search (past the end of the file), not send it back to an earlier
    // offset where anything may pass for the index.
    auto task = ReadyTask(3 * CHUNK_SIZE, {});
    const std::uint64_t earlier = 100;
    const std::uint64_t off = 1000;
    testing_support::Bytes index;
    testing_support::PutGuid(index, GUID_SIMPLE_INDEX);
    testing_support::PutLE64(index, 56);
    testing_support::Bytes huge;
    testing_support::PutGuid(huge, GUID_PADDING);
    testing_support::PutLE64(huge, ~std::uint64_t{0} - (off - earlier) + 1);
    std::copy(index.begin(), index.end(), file_.begin() + static_cast<long>(earlier));
    std::copy(huge.begin(), huge.end(), file_.begin() + static_cast<long>(off));
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 0}, file_.data(), CHUNK_SIZE));
    task->state_ = 3;
    task->index_offset_ = off;

    task->Tick();
    EXPECT_GE(task->index_offset_, task->chunks_.file_size);
    task->Tick();
    EXPECT_EQ(task->state_, 3u);

    // The same for the Data Object's size, where the search begins.
    testing_support::Bytes head =
        testing_support::AsfHeaderObject({testing_support::AsfZeroObject(GUID_PADDING, 24)}, 1);
    const std::uint64_t h = head.size();
    testing_support::PutBytes(head, testing_support::AsfObject(GUID_DATA, testing_support::Bytes(26, 0),
                                                               ~std::uint64_t{0} - h + 1 + 10));
    std::copy(head.begin(), head.end(), file_.begin());
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 0}, file_.data(), CHUNK_SIZE));
    task->state_ = 1;
    task->Tick();
    EXPECT_EQ(task->state_, 3u);
    EXPECT_GE(task->index_offset_, task->chunks_.file_size);
}

TEST_F(DownloadTaskTest, SeekByTheSimpleIndex) {
    std::vector<Bytes> packets(400, ExamplePacket(1, 10));
    auto task = ReadyTask(3 * CHUNK_SIZE, packets);
    task->simple_index_.entries[5] = TAsfIndexEntry{330, 1};
    task->simple_index_.entries[9] = TAsfIndexEntry{5000, 1};
    struct Case {
        std::uint32_t second;
        int result;
        std::uint64_t packet;
        std::uint32_t window;
    };
    const Case cases[] = {
        {5, 0, 330, 1},      // 1050 + 33000 lies in chunk 1
        {7, 0, 0, 0},        // no such entry: the start of the file
        {9, -1, 5000, 0},    // beyond the end: the position is set, the window stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(task->SeekToTime(c.second), c.result) << c.second;
        EXPECT_EQ(task->packet_no_, c.packet) << c.second;
        EXPECT_EQ(task->chunks_.window_base, c.window) << c.second;
    }
}

// A size of 0 is no size: it fails the source, as a HEAD without a usable
// length does, and nothing is recorded that a later task would take.
TEST_F(DownloadTaskTest, FileSizeIsTakenFromTheFirstUsefulAnswer) {
    auto task = manager_.CreateTask(io_, 10001, kFile, "media.kestrovia.test");
    ASSERT_EQ(task->state_, 0u);
    task->OnFileSize(0);
    EXPECT_TRUE(task->source_failed_);
    EXPECT_EQ(task->state_, 0u);
    EXPECT_EQ(task->chunks_.chunk_count, 0u);
    FileInfo info;
    EXPECT_FALSE(cache_.GetFileInfo(kFile, info)) << "a file of 0 bytes was recorded";
    task->OnFileSize(5000);
    EXPECT_EQ(task->chunks_.chunk_count, 1u) << "a size of 0 built nothing, so the next answer counts";
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 0}, file_.data(), 0));
    task->OnFileSize(7000);
    ASSERT_TRUE(cache_.GetFileInfo(kFile, info));
    EXPECT_EQ(info.file_size, 5000u);
    EXPECT_EQ(info.chunks, (std::set<std::uint32_t>{0})) << "a later answer leaves the record alone";
}

// A record of 0 bytes (left by an older build) is no record: the task asks
// the host for the size instead of waiting on an empty table for good.
TEST_F(DownloadTaskTest, RecordOfSizeZeroCountsAsNoRecord) {
    FileInfo info;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    LogCapture log;
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    EXPECT_EQ(task->state_, 0u);
    task->Tick();
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kHeadLine), 1);
}

// A HEAD that brings no answer (refused, cut short, never answered) is
// pending as a chunk request is: asked again once 6 s have passed, not on
// every step.
TEST_F(DownloadTaskTest, HeadIsAskedAtMostOncePerSixSeconds) {
    LogCapture log;
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    for (const long advance : {0L, 0L, 0L, 6L, 1L, 0L}) {
        clock_.Advance(advance);
        task->Tick();
    }
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kHeadLine), 2)
        << "one at 12:00:00 and one at 12:00:07";
}

// A Header Object's size comes from the file: a claim larger than any real
// header is refused from chunk 0 alone, with one log line, instead of having
// the task fetch, and then read and parse on every step, most of the file.
TEST_F(DownloadTaskTest, HeaderReadIsCappedAtOneMebibyte) {
    constexpr std::uint64_t kCap = 1024 * 1024;
    struct Case {
        std::uint64_t claimed;
        bool fetches_chunk_1;
    };
    const Case cases[] = {
        {kCap, true},                 // a header this large is still read
        {kCap + 1, false},            // one byte more is refused
        {64 * kCap - 100, false},     // most of the file
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::string file = "/header-" + std::to_string(c.claimed) + ".asf";
        FileInfo info;
        info.file_size = 64 * kCap;
        ASSERT_TRUE(cache_.PutFileInfo(file, info));
        Bytes chunk0 = testing_support::AsfHeaderObject({}, 0, c.claimed - 30);
        chunk0.resize(CHUNK_SIZE, 0);
        ASSERT_TRUE(cache_.PutChunk(ChunkKey{file, 0}, chunk0.data(), CHUNK_SIZE));
        auto task = manager_.CreateTask(io_, 10001, file, "127.0.0.1");
        ASSERT_EQ(task->state_, 1u);
        for (int step = 0; step < 3; ++step) {
            task->Tick();
        }
        std::uint32_t state = 99;
        ASSERT_TRUE(GetChunkState(task->chunks_, 1, state));
        EXPECT_EQ(state, c.fetches_chunk_1 ? CHUNK_REQUESTED : CHUNK_MISSING) << c.claimed;
        EXPECT_EQ(task->state_, 1u) << c.claimed;
        EXPECT_FALSE(task->source_failed_) << "the task waits as for a header that does not parse";
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        const std::string refusal = "!!! ASF Header Object of " + std::to_string(c.claimed) +
                                    " bytes is larger than the 1048576 bytes a header may take, the file is not "
                                    "read: " + file;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), refusal), c.fetches_chunk_1 ? 0 : 1) << c.claimed;
    }
}

// A file that no chunk table can hold fails as a missing file does, whether
// its size comes from the source or from a record of an earlier run.
TEST_F(DownloadTaskTest, FileOfFourGibibytesOrMoreFailsTheSource) {
    LogCapture log;
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    task->OnFileSize(0x100000000ull);
    EXPECT_TRUE(task->source_failed_);
    EXPECT_EQ(task->state_, 0u);
    EXPECT_EQ(task->chunks_.chunk_count, 0u);
    FileInfo info;
    EXPECT_FALSE(cache_.GetFileInfo(kFile, info)) << "nothing recorded for a later task to wait on";
    task->OnFileSize(5000000000ull);  // a second HEAD in flight
    task.reset();

    info.file_size = 5000000000ull;
    ASSERT_TRUE(cache_.PutFileInfo("/old-record.asf", info));
    auto cached = manager_.CreateTask(io_, 10001, "/old-record.asf", "127.0.0.1");
    EXPECT_TRUE(cached->source_failed_);
    EXPECT_EQ(cached->state_, 0u);

    auto largest = manager_.CreateTask(io_, 10001, "/largest.asf", "127.0.0.1");
    largest->OnFileSize(0xFFFFFFFFull);
    EXPECT_FALSE(largest->source_failed_);
    EXPECT_EQ(largest->state_, 1u);
    EXPECT_EQ(largest->chunks_.chunk_count, 131072u);

    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    const std::string line = "!!! File of 4294967296 bytes is 4 GiB or larger, which chunk numbers cannot cover; "
                             "the file is not read: /clip.asf";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << "one line per task";
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("!!! File of 5000000000 bytes", 0) == 0; }),
              1);
}

TEST_F(DownloadTaskTest, ChunkStatesFollowTheAnswers) {
    LogCapture log;
    auto task = manager_.CreateTask(io_, 10001, kFile, "media.kestrovia.test");
    task->OnFileSize(3 * CHUNK_SIZE);
    const Bytes chunk(CHUNK_SIZE, 7);
    auto state = [&](std::uint32_t c) {
        std::uint32_t s = 99;
        GetChunkState(task->chunks_, c, s);
        return s;
    };

    SetChunkState(task->chunks_, 0, CHUNK_REQUESTED);
    task->OnChunkDone(0, CHUNK_SIZE - 1);
    EXPECT_EQ(state(0), CHUNK_REQUESTED) << "a failed request is asked again once stale";
    task->OnChunkDone(CHUNK_SIZE, 2 * CHUNK_SIZE - 1);
    EXPECT_EQ(state(1), CHUNK_MISSING) << "only a requested chunk changes";

    task->OnSourceData(CHUNK_SIZE, 2 * CHUNK_SIZE - 1, chunk.data(), CHUNK_SIZE, 3 * CHUNK_SIZE);
    EXPECT_EQ(state(1), CHUNK_HAVE) << "stored whatever the state before";

    task->chunks_.records[2].state = CHUNK_REQUESTED;
    task->chunks_.records[2].owner = "peer-a";
    EXPECT_EQ(task->OnPartnerData("peer-b", 2, chunk.data(), CHUNK_SIZE), -1) << "asked of another peer";
    EXPECT_EQ(state(2), CHUNK_REQUESTED);
    EXPECT_EQ(task->OnPartnerData("peer-a", 2, chunk.data(), CHUNK_SIZE), 0);
    EXPECT_EQ(state(2), CHUNK_HAVE);
    EXPECT_EQ(task->OnPartnerData("peer-a", 2, chunk.data(), CHUNK_SIZE), -1) << "already cached";

    // An id the chunk key's length field cannot carry: the cache refuses the chunk.
    task->file_id_ = std::string(65536, 'u');
    task->OnSourceData(0, CHUNK_SIZE - 1, chunk.data(), CHUNK_SIZE, 3 * CHUNK_SIZE);
    EXPECT_EQ(state(0), CHUNK_MISSING);
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "! ! ! single_dbcache::instance().PutChunk failed!0"),
              messages.end());
}

// A store that fails (here for an id the chunk key cannot carry, as it would
// for a disk without room) is asked again, but three in a row fail the
// source as a missing file does; a stored chunk starts the count anew.
TEST_F(DownloadTaskTest, StoresFailingInARowFailTheSource) {
    LogCapture log;
    auto task = manager_.CreateTask(io_, 10001, kFile, "media.kestrovia.test");
    task->OnFileSize(4 * CHUNK_SIZE);
    const Bytes chunk(CHUNK_SIZE, 7);
    const std::string refused(65536, 'r');
    auto from_source = [&](const std::string& id, std::uint32_t c) {
        task->file_id_ = id;
        task->OnSourceData(c * std::uint64_t{CHUNK_SIZE}, (c + 1) * std::uint64_t{CHUNK_SIZE} - 1, chunk.data(),
                           CHUNK_SIZE, 4 * CHUNK_SIZE);
    };
    from_source(refused, 0);
    from_source(refused, 1);
    from_source(kFile, 2);
    from_source(refused, 0);
    from_source(refused, 1);
    EXPECT_FALSE(task->source_failed_) << "two in a row";
    task->file_id_ = refused;
    task->chunks_.records[3].state = CHUNK_REQUESTED;
    task->chunks_.records[3].owner = "peer-a";
    EXPECT_EQ(task->OnPartnerData("peer-a", 3, chunk.data(), CHUNK_SIZE), -1);
    EXPECT_TRUE(task->source_failed_) << "a partner's chunk counts as well";
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "!!! 3 chunks in a row could not be stored, the source is failed: " + refused),
              1);
}

// A partner's chunk is taken only at its length in the file: 32768 bytes, or
// what remains for the last one. Any other answer is dropped as one from the
// wrong partner is, with a line: the chunk stays requested of that partner,
// so it is asked again once the request is stale.
TEST_F(DownloadTaskTest, PartnerChunkIsTakenOnlyAtItsLengthInTheFile) {
    constexpr std::uint32_t kLast = CHUNK_SIZE - 100;
    struct Case {
        std::uint32_t chunk;
        std::uint32_t length;
        bool taken;
    };
    const Case cases[] = {
        {1, CHUNK_SIZE, true},       {1, CHUNK_SIZE - 1, false}, {1, 0, false},
        {1, CHUNK_SIZE + 1, false},  {2, CHUNK_SIZE, false},     {2, kLast - 1, false},
        {2, kLast, true},
    };
    const Bytes bytes(CHUNK_SIZE + 1, 0x42);
    for (const Case& c : cases) {
        SCOPED_TRACE("chunk " + std::to_string(c.chunk) + " of " + std::to_string(c.length) + " bytes");
        LogCapture log;
        const std::string file = "/partner-" + std::to_string(c.chunk) + "-" + std::to_string(c.length) + ".asf";
        FileInfo info;
        info.file_size = 2 * CHUNK_SIZE + kLast;
        ASSERT_TRUE(cache_.PutFileInfo(file, info));
        auto task = manager_.CreateTask(io_, 10001, file, "127.0.0.1");
        SetChunkState(task->chunks_, c.chunk, CHUNK_REQUESTED);
        task->chunks_.records[c.chunk].owner = "peer-a";

        EXPECT_EQ(task->OnPartnerData("peer-a", c.chunk, bytes.data(), c.length), c.taken ? 0 : -1);
        EXPECT_EQ(task->chunks_.records[c.chunk].state, c.taken ? CHUNK_HAVE : CHUNK_REQUESTED);
        EXPECT_EQ(task->chunks_.records[c.chunk].owner, "peer-a");
        CmdBuffer stored;
        std::uint32_t length = 0;
        EXPECT_EQ(cache_.GetChunk(ChunkKey{file, c.chunk}, stored, length), c.taken);
        const std::string line = "! ! ! Partner chunk of wrong length dropped: peer-a file: " + file + " chunk: " +
                                 std::to_string(c.chunk) + " length: " + std::to_string(c.length) +
                                 " expected: " + std::to_string(c.chunk == 2 ? kLast : CHUNK_SIZE);
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), c.taken ? 0 : 1);
    }
}

// A chunk the cache holds at a length not its own (an older build took
// partners' chunks at any length; a disk fault may cut one) counts as
// missing wherever the task reads it, so the download fetches it again and
// the fetch overwrites it, instead of the player or the task stopping at it
// for good.
TEST_F(DownloadTaskTest, CachedChunkOfWrongLengthIsFetchedAgainWhereverItIsRead) {
    constexpr std::uint64_t kSize = 3 * CHUNK_SIZE - 100;  // the last chunk holds 32668 bytes
    struct Case {
        const char* where;
        std::uint32_t state;
        std::uint32_t chunk;
        std::uint32_t stored;
    };
    const Case cases[] = {
        {"packet read", 6, 0, CHUNK_SIZE / 2}, {"packet read", 6, 0, 0},
        {"packet read", 6, 0, CHUNK_SIZE + 1}, {"header read", 1, 0, 1000},
        {"index search", 3, 1, CHUNK_SIZE - 1}, {"index read", 5, 2, CHUNK_SIZE},
        {"index read", 5, 1, 100},
    };
    // Packet 200 starts at 21050, past the short chunk's end.
    std::vector<Bytes> packets(300, ExamplePacket(1, 10));
    packets[200] = ExamplePacket(200, 33);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + ": chunk " + std::to_string(c.chunk) + " stored with " +
                     std::to_string(c.stored) + " bytes");
        LogCapture log;
        manager_.tasks_.clear();
        auto task = ReadyTask(kSize, packets);
        const std::string file = "/wrong-length-" + std::to_string(n++) + ".asf";
        task->file_id_ = file;
        FileInfo info;
        info.file_size = kSize;
        ASSERT_TRUE(cache_.PutFileInfo(file, info));
        for (std::uint32_t chunk = 0; chunk < 3; ++chunk) {
            const std::uint32_t length = ChunkLengthAt(kSize, chunk);
            const Bytes wrong(c.stored, 0xEE);
            ASSERT_TRUE(chunk == c.chunk ? cache_.PutChunk(ChunkKey{file, chunk}, wrong.data(), c.stored)
                                         : cache_.PutChunk(ChunkKey{file, chunk}, file_.data() + chunk * CHUNK_SIZE,
                                                           length));
        }
        task->state_ = c.state;
        task->index_offset_ = CHUNK_SIZE + 100;  // the search and the index read start in chunk 1
        task->packet_no_ = 200;

        int result = 0;
        if (c.state == 6) {
            EXPECT_TRUE(Read(*task, &result).empty());
            EXPECT_EQ(result, -1);
        } else {
            task->Tick();
        }
        EXPECT_EQ(task->chunks_.records[c.chunk].state, CHUNK_MISSING);
        EXPECT_EQ(task->chunks_.records[c.chunk].changed, clock_.Now());
        const std::string line = "! ! ! Cached chunk of wrong length, fetched again: " + file + " chunk: " +
                                 std::to_string(c.chunk) + " length: " + std::to_string(c.stored) +
                                 " expected: " + std::to_string(ChunkLengthAt(kSize, c.chunk));
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1);

        if (c.state == 6) {
            EXPECT_TRUE(Read(*task, &result).empty());
            EXPECT_EQ(result, -2) << "not cached by the table's account until it comes again";
        } else {
            task->Tick();
            EXPECT_EQ(task->chunks_.records[c.chunk].state, CHUNK_REQUESTED) << "the next step fetches it";
            EXPECT_EQ(task->state_, c.state);
        }
        // The fetch overwrites it.
        const std::uint64_t from = std::uint64_t{c.chunk} * CHUNK_SIZE;
        task->OnSourceData(from, from + CHUNK_SIZE - 1, file_.data() + from, ChunkLengthAt(kSize, c.chunk), kSize);
        CmdBuffer stored;
        std::uint32_t length = 0;
        ASSERT_TRUE(cache_.GetChunk(ChunkKey{file, c.chunk}, stored, length));
        EXPECT_EQ(length, ChunkLengthAt(kSize, c.chunk));
        if (c.state == 6) {
            const Bytes rtp = Read(*task, &result);
            EXPECT_EQ(result, 33) << "packet 200 at last";
            EXPECT_EQ(task->packet_no_, 201u);
        }
    }
}

// A range request that ends without data (refused connection, answer cut
// short) leaves its chunk requested; in every state the 6 s stale rule is
// what asks again, so a host that cuts its answers short is asked for a
// chunk at most once per 6 s, and one that never answers is asked again.
TEST_F(DownloadTaskTest, RequestThatEndsWithoutDataIsAskedAgainOnlyWhenStale) {
    constexpr std::uint64_t kSize = 3 * CHUNK_SIZE - 100;
    struct Case {
        std::uint32_t state;
        std::uint32_t chunk;  // the one the step asks for
        bool whole;           // asked as all 32768 bytes
    };
    const Case cases[] = {{1, 0, true}, {3, 1, false}, {4, 2, false}, {5, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        manager_.tasks_.clear();
        auto task = ReadyTask(kSize, {});
        task->state_ = c.state;
        task->index_offset_ = c.state == 4 ? 2 * CHUNK_SIZE + 10 : CHUNK_SIZE + 100;
        SetChunkState(task->chunks_, c.chunk, CHUNK_MISSING);
        const std::string line = RangeLine(c.chunk, c.whole ? 3 * CHUNK_SIZE : kSize);
        LogCapture log;
        task->Tick();
        task->OnChunkDone(std::uint64_t{c.chunk} * CHUNK_SIZE, 0);
        EXPECT_EQ(task->chunks_.records[c.chunk].state, CHUNK_REQUESTED);
        // Steps at 12:00:00, :06, :07, :07 and, the second request never
        // reporting, :14.
        for (const long advance : {0L, 6L, 1L, 0L, 7L}) {
            clock_.Advance(advance);
            task->Tick();
        }
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        EXPECT_EQ(Count(messages, line), 3u) << "at 12:00:00, :07 and :14 only";
        EXPECT_EQ(task->state_, c.state);
        clock_.Set("2026-01-01 12:00:00");
    }
}

// A chunk that the table has as held but the cache cannot give counts as
// missing wherever the task reads it: marked, logged, and fetched again.
TEST_F(DownloadTaskTest, ChunkTheCacheCannotGiveIsMissingInEveryState) {
    struct Case {
        std::uint32_t state;
        std::uint32_t chunk;  // the first the step reads
    };
    const Case cases[] = {{1, 0}, {3, 1}, {5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        manager_.tasks_.clear();
        auto task = ReadyTask(3 * CHUNK_SIZE, {});
        task->state_ = c.state;
        task->index_offset_ = CHUNK_SIZE + 100;
        // A record lost to a disk fault: the table still has every chunk.
        task->file_id_ = "/lost-" + std::to_string(c.state) + ".asf";
        FileInfo info;
        info.file_size = 3 * CHUNK_SIZE;
        ASSERT_TRUE(cache_.PutFileInfo(task->file_id_, info));
        LogCapture log;
        task->Tick();
        EXPECT_EQ(task->chunks_.records[c.chunk].state, CHUNK_MISSING);
        task->Tick();
        EXPECT_EQ(task->chunks_.records[c.chunk].state, CHUNK_REQUESTED) << "the next step fetches it";
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        EXPECT_EQ(Count(messages, "! ! ! single_dbcache::instance().GetChunk failed!" + std::to_string(c.chunk)), 1u);
        EXPECT_FALSE(task->source_failed_);
    }
}

// The source's chunk is stored only at its length in the file, as a
// partner's is; a shorter one is not the range asked and fails the source.
TEST_F(DownloadTaskTest, SourceChunkIsStoredOnlyAtItsLengthInTheFile) {
    constexpr std::uint64_t kSize = 2 * CHUNK_SIZE + 1000;
    struct Case {
        std::uint32_t chunk;
        std::uint32_t length;
        bool stored;
    };
    const Case cases[] = {{0, CHUNK_SIZE, true}, {0, 1000, false}, {2, 1000, true}, {2, 999, false}};
    const Bytes bytes(CHUNK_SIZE, 0x42);
    for (const Case& c : cases) {
        SCOPED_TRACE("chunk " + std::to_string(c.chunk) + " of " + std::to_string(c.length) + " bytes");
        const std::string file = "/source-" + std::to_string(c.chunk) + "-" + std::to_string(c.length) + ".asf";
        auto task = manager_.CreateTask(io_, 10001, file, "127.0.0.1");
        task->OnFileSize(kSize);
        SetChunkState(task->chunks_, c.chunk, CHUNK_REQUESTED);
        const std::uint64_t from = std::uint64_t{c.chunk} * CHUNK_SIZE;
        task->OnSourceData(from, from + CHUNK_SIZE - 1, bytes.data(), c.length, kSize);
        EXPECT_EQ(task->chunks_.records[c.chunk].state, c.stored ? CHUNK_HAVE : CHUNK_REQUESTED);
        EXPECT_EQ(task->source_failed_, !c.stored);
        CmdBuffer stored;
        std::uint32_t length = 0;
        EXPECT_EQ(cache_.GetChunk(ChunkKey{file, c.chunk}, stored, length), c.stored);
    }
}

// An answer whose total is not the recorded size: the host's file is not
// the one recorded. Its record and chunks leave the cache and the task
// starts again from its HEAD, once; the second time the source fails.
TEST_F(DownloadTaskTest, FileOtherThanRecordedStartsTheTaskAgainOnce) {
    constexpr std::uint64_t kRecorded = 3 * CHUNK_SIZE + 5000;
    constexpr std::uint64_t kHost = 3 * CHUNK_SIZE;
    auto task = ReadyTask(kRecorded, {ExamplePacket(1, 10)});
    // An earlier file under the same id, and one that only shares a prefix.
    FileInfo other;
    other.file_size = 100;
    ASSERT_TRUE(cache_.PutFileInfo(std::string(kFile) + "x", other));
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{std::string(kFile) + "x", 0}, file_.data(), 100));
    task->state_ = 6;
    task->chunks_.window_base = 2;
    task->rtp_seq_ = 40000;
    SetChunkState(task->chunks_, 3, CHUNK_REQUESTED);
    const Bytes bytes(CHUNK_SIZE, 0x42);
    LogCapture log;
    task->OnSourceData(3 * CHUNK_SIZE, 4 * CHUNK_SIZE - 1, bytes.data(), 5000, kHost + 5000 - 1);
    EXPECT_FALSE(task->source_failed_);
    EXPECT_EQ(task->state_, 0u) << "started again from its HEAD";
    EXPECT_EQ(task->chunks_.chunk_count, 0u);
    EXPECT_EQ(task->chunks_.window_base, 2u) << "the play position stays";
    EXPECT_EQ(task->rtp_seq_, 40000u);
    FileInfo info;
    EXPECT_FALSE(cache_.GetFileInfo(kFile, info));
    for (std::uint32_t c = 0; c < 4; ++c) {
        CmdBuffer stored;
        std::uint32_t length = 0;
        EXPECT_FALSE(cache_.GetChunk(ChunkKey{kFile, c}, stored, length)) << "chunk " << c << " stayed";
    }
    ASSERT_TRUE(cache_.GetFileInfo(std::string(kFile) + "x", info)) << "another file's record went too";
    CmdBuffer kept;
    std::uint32_t kept_length = 0;
    EXPECT_TRUE(cache_.GetChunk(ChunkKey{std::string(kFile) + "x", 0}, kept, kept_length));

    // A late answer for the table that was dropped is not taken.
    task->OnSourceData(0, CHUNK_SIZE - 1, bytes.data(), CHUNK_SIZE, kRecorded);
    EXPECT_FALSE(task->source_failed_);
    EXPECT_EQ(task->state_, 0u);

    task->Tick();  // the HEAD again
    task->OnFileSize(kHost - 1000);  // a HEAD that says less than the ranges
    EXPECT_EQ(task->state_, 1u);
    task->OnSourceData(0, CHUNK_SIZE - 1, bytes.data(), CHUNK_SIZE, kHost);
    EXPECT_TRUE(task->source_failed_) << "the second time";
    EXPECT_FALSE(cache_.GetFileInfo(kFile, info)) << "no record that disagrees with the host is left";
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    EXPECT_EQ(Count(messages, "!!! The media host's file is 103303 bytes, not the 103304 bytes recorded; its record "
                              "and chunks are dropped: /clip.asf"),
              1u);
    EXPECT_EQ(Count(messages, "!!! The media host's file differs from its own size again; the file is not read: "
                              "/clip.asf"),
              1u);
    EXPECT_EQ(Count(messages, kHeadLine), 1u);
}

// A chunk fetched again for a fault found after it was stored (a length not
// its own, a packet that does not parse) is fetched once more in the task;
// the same fault again means the host's file is not what the task reads,
// and the source fails instead of the chunk being fetched for ever.
TEST_F(DownloadTaskTest, ChunkFoundFaultyAfterStoringIsFetchedAtMostOnceMore) {
    Bytes garbage(kPacketSize, 0xFF);  // error-correction flags that no packet has
    auto task = ReadyTask(40000, {garbage, ExamplePacket(1, 10)});
    int result = 0;
    EXPECT_TRUE(Read(*task, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(task->chunks_.records[0].state, CHUNK_MISSING);
    EXPECT_FALSE(task->source_failed_) << "fetched once more first";

    SetChunkState(task->chunks_, 0, CHUNK_HAVE);  // the host gave the same bytes again
    EXPECT_TRUE(Read(*task, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(task->source_failed_);

    // The same for a cached chunk of the wrong length.
    manager_.tasks_.clear();
    auto other = ReadyTask(40000, {ExamplePacket(1, 10)});
    const Bytes cut(1000, 0xEE);
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 0}, cut.data(), 1000));
    EXPECT_TRUE(Read(*other, &result).empty());
    EXPECT_FALSE(other->source_failed_);
    SetChunkState(other->chunks_, 0, CHUNK_HAVE);
    EXPECT_TRUE(Read(*other, &result).empty());
    EXPECT_TRUE(other->source_failed_);
}

// A first chunk that is no ASF Header Object (a portal's page, a host that
// serves something else) leaves nothing in the cache and fails the session,
// so that a later play asks the host afresh.
TEST_F(DownloadTaskTest, FirstChunkThatIsNoAsfHeaderLeavesNoRecord) {
    const std::string page = "<html><body>Please log in to continue.</body></html>";
    FileInfo info;
    info.file_size = page.size();
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 0}, page.data(), static_cast<std::uint32_t>(page.size())));
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    ASSERT_EQ(task->state_, 1u);
    task->Tick();
    EXPECT_TRUE(task->source_failed_);
    FileInfo after;
    EXPECT_FALSE(cache_.GetFileInfo(kFile, after));
    CmdBuffer stored;
    std::uint32_t length = 0;
    EXPECT_FALSE(cache_.GetChunk(ChunkKey{kFile, 0}, stored, length));
}

TEST_F(DownloadTaskTest, TrackerPeersSkipThisInstallationAndKnownCandidates) {
    manager_.peer_id_ = "me";
    manager_.public_ip_ = 0x01010101;
    manager_.local_ip_ = 0x0A000001;
    auto task = manager_.CreateTask(io_, 10001, kFile, "media.kestrovia.test");
    const std::vector<PeerEntry> first{{"me", 9, 9, 1}, {"twin", 0x01010101, 0x0A000001, 1}, {"a", 2, 3, 4}};
    EXPECT_FALSE(task->OnQueryPeers("/other.asf", first));
    EXPECT_TRUE(task->candidates_.empty());
    EXPECT_TRUE(task->OnQueryPeers(kFile, first));
    EXPECT_TRUE(task->OnQueryPeers(kFile, {{"a", 5, 6, 7}, {"b", 2, 3, 4}}));
    ASSERT_EQ(task->candidates_.size(), 2u);
    EXPECT_EQ(task->candidates_["a"].peer.public_ip, 2u) << "a known candidate is kept as it was";
    EXPECT_FALSE(task->candidates_["b"].bitmap_asked);
}

// A peer list longer than the bound adds the first peers that fit and passes
// over the rest, saying how many; entries that would be skipped anyway (this
// installation, known candidates) are not counted as passed over, and a full
// task takes no new peer from a later list.
TEST_F(DownloadTaskTest, TrackerPeersBeyondTheBoundArePassedOver) {
    manager_.peer_id_ = "me";
    manager_.public_ip_ = 0x01010101;
    manager_.local_ip_ = 0x0A000001;
    auto task = manager_.CreateTask(io_, 10001, kFile, "media.kestrovia.test");
    auto peer = [](std::size_t n) {
        return PeerEntry{"p" + std::to_string(n), 0x0B000000u + static_cast<std::uint32_t>(n), 0x0C000001, 18181};
    };
    std::vector<PeerEntry> list{{"me", 9, 9, 1}, {"twin", 0x01010101, 0x0A000001, 1}};
    for (std::size_t n = 0; n < 1000; ++n) {
        list.push_back(peer(n));
    }
    std::vector<std::string> lines;
    {
        LogCapture log;
        ASSERT_TRUE(task->OnQueryPeers(kFile, list));
        lines = LogCapture::Messages(log.Finish());
    }
    ASSERT_EQ(task->candidates_.size(), MAX_TASK_CANDIDATES);
    for (std::size_t n = 0; n < MAX_TASK_CANDIDATES; ++n) {
        EXPECT_EQ(task->candidates_.count("p" + std::to_string(n)), 1u) << n;
    }
    const auto first = std::find(lines.begin(), lines.end(), ":: : :: Query peers:1002\r");
    ASSERT_NE(first, lines.end());
    ASSERT_GE(lines.end() - first, static_cast<long>(MAX_TASK_CANDIDATES) + 2);
    EXPECT_EQ(first[1], " add a candidates: p0 ( 11.0.0.0, 12.0.0.1 )\r");
    EXPECT_EQ(first[MAX_TASK_CANDIDATES], " add a candidates: p63 ( 11.0.0.63, 12.0.0.1 )\r");
    EXPECT_EQ(first[MAX_TASK_CANDIDATES + 1], " passed over 936 peers: at most 64 candidates");

    // Known and new peers alike: nothing is added, only the new are passed over.
    {
        LogCapture log;
        ASSERT_TRUE(task->OnQueryPeers(kFile, {peer(0), peer(5), peer(2000), peer(2001)}));
        lines = LogCapture::Messages(log.Finish());
    }
    EXPECT_EQ(task->candidates_.size(), MAX_TASK_CANDIDATES);
    EXPECT_EQ(task->candidates_.count("p2000"), 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), " passed over 2 peers: at most 64 candidates"), lines.end());
}

}  // namespace
