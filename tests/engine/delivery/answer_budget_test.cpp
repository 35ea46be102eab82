// The bitmap and chunk answers on the engine's UDP socket against their
// budget: the answer's size is asked of it before the cache is read, what is
// refused is charged all the same, one budget caps all destinations together,
// and a chunk stored at a length not its own is not served.
#include "peer_wire_fixture.h"

#include "engine/delivery/chunk_table.h"
#include "engine/delivery/engine_command_context.h"
#include "engine/protocol/command_head.h"

#include <map>

namespace {

using namespace peer_wire;

// The engine's own context, counting what the handlers read of the cache.
class CountingContext : public ICommandContext {
public:
    explicit CountingContext(ICommandContext& engine) : engine_(engine) {}

    void SetPublicIP(std::uint32_t address) override { engine_.SetPublicIP(address); }
    void OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) override {
        engine_.OnQueryPeers(file_id, peers);
    }
    void OnHandShake(const std::string& peer_id, const udp::endpoint& sender) override {
        engine_.OnHandShake(peer_id, sender);
    }
    bool GetCachedFileExtent(const std::string& file_id, std::uint64_t& file_size,
                             std::uint32_t& listed_chunks) override {
        ++extents;
        return engine_.GetCachedFileExtent(file_id, file_size, listed_chunks);
    }
    void GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) override {
        ++chunk_sets;
        engine_.GetCachedChunks(file_id, chunks);
    }
    void OnBitmap(const std::string& file_id, const std::string& peer_id, const std::set<std::uint32_t>& chunks,
                  const udp::endpoint& sender) override {
        engine_.OnBitmap(file_id, peer_id, chunks, sender);
    }
    bool GetCachedChunk(const std::string& file_id, std::uint32_t chunk, CmdBuffer& out) override {
        ++chunk_reads;
        return engine_.GetCachedChunk(file_id, chunk, out);
    }
    int OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                      const std::uint8_t* data, std::uint32_t length, const udp::endpoint& sender) override {
        return engine_.OnPartnerData(file_id, peer_id, chunk, data, length, sender);
    }

    int extents = 0;
    int chunk_sets = 0;
    int chunk_reads = 0;

private:
    ICommandContext& engine_;
};

constexpr char kBig[] = "/big.asf";

class AnswerBudgetTest : public PeerWireTest {
protected:
    AnswerBudgetTest() {
        server_->SetResponseClock([this] { return now_; });
        server_->SetCommandContext(counting_);
    }

    // A file record listing `listed` chunks, none of them stored.
    void ListChunks(const std::string& file_id, std::uint32_t listed) {
        FileInfo info;
        info.file_size = static_cast<std::uint64_t>(listed) * CHUNK_SIZE;
        for (std::uint32_t c = 0; c < listed; ++c) {
            info.chunks.insert(c);
        }
        ASSERT_TRUE(cache_.PutFileInfo(file_id, info));
    }

    // kFile of two chunks, chunk 1 stored.
    void StoreChunk() {
        FileInfo info;
        info.file_size = 2 * CHUNK_SIZE;
        ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
        const Bytes chunk(CHUNK_SIZE, 7);
        ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 1}, chunk.data(), CHUNK_SIZE));
    }

    // Sends `count` requests from `from`, lets the engine handle them, and
    // counts the answers that came.
    int Flood(UdpListener& from, const Bytes& request, int count) {
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(from.SendTo(request, "127.0.0.1", Port()));
        }
        Settle();
        return Answers(from);
    }

    static int Answers(UdpListener& at) {
        int n = 0;
        while (at.Receive(n == 0 ? 50ms : 5ms)) {
            ++n;
        }
        return n;
    }

    std::vector<std::string> Reports() {
        const std::vector<std::string> messages = Messages();
        std::vector<std::string> reports;
        std::copy_if(messages.begin(), messages.end(), std::back_inserter(reports),
                     [](const std::string& m) { return m.rfind("! ! ! Response rate limit: ", 0) == 0; });
        return reports;
    }

    static std::string Report(int answers, std::uint64_t bytes) {
        return "! ! ! Response rate limit: dropped " + std::to_string(answers) + " answers (" + std::to_string(bytes) +
               " bytes) over budget";
    }

    ResponseRateLimiter::Clock::time_point now_ = ResponseRateLimiter::Clock::time_point{} + std::chrono::hours(1);
    EngineCommandContext engine_{manager_};
    CountingContext counting_{engine_};
    const Bytes chunk_request_ = EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kPartner, kFile, 1});
    // 12 + (2 + 36) + (2 + 9) + 4 + 32768
    const std::uint64_t chunk_answer_ = COMMAND_HEAD_SIZE + 2 + 36 + 2 + 9 + 4 + CHUNK_SIZE;
};

// Over budget, a request costs a lookup of the file's record head: neither a
// chunk nor a chunk set is read for an answer that will not go.
TEST_F(AnswerBudgetTest, TheCacheIsNotReadForAnswersOverBudget) {
    StoreChunk();
    ListChunks(kBig, 1000);  // a bitmap answer of about 4 KB
    EXPECT_EQ(Flood(partner_, chunk_request_, 10), 4) << "the burst holds four chunk answers";
    EXPECT_EQ(counting_.chunk_reads, 4) << "a chunk is read only for an answer that goes";
    EXPECT_EQ(Flood(partner_, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kPartner, kBig}), 5), 0)
        << "the refused chunk answers emptied the bucket";
    EXPECT_EQ(counting_.chunk_sets, 0) << "no chunk set is read for a bitmap that cannot go";
    EXPECT_EQ(counting_.extents, 15);

    // A bitmap within budget is read and sent whole.
    now_ += 1s;
    UdpListener other("127.0.0.2", 0);
    EXPECT_EQ(Flood(other, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kPartner, kBig}), 1), 1);
    EXPECT_EQ(counting_.chunk_sets, 1);
}

// A bitmap that could not fit a datagram is never built; it is counted and
// charged to its destination as an answer over budget is.
TEST_F(AnswerBudgetTest, AnOversizedBitmapIsNotBuiltAndIsCharged) {
    StoreChunk();
    ListChunks(kBig, 12300);  // 49264 bytes of answer
    const std::uint64_t bitmap = COMMAND_HEAD_SIZE + 2 + 36 + 2 + 8 + 4 + 4 * 12300;
    ASSERT_GT(bitmap, UDP_DATAGRAM_MAX);
    EXPECT_EQ(Flood(partner_, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kPartner, kBig}), 1), 0);
    EXPECT_EQ(counting_.chunk_sets, 0);
    EXPECT_EQ(Flood(partner_, chunk_request_, 10), 3)
        << "the oversized answer took its size from the burst, which now holds three chunk answers";
    now_ += 2s;
    EXPECT_EQ(Flood(partner_, chunk_request_, 1), 1);
    const std::vector<std::string> expected{Report(1, bitmap), Report(7, 7 * chunk_answer_)};
    EXPECT_EQ(Reports(), expected);
}

// One budget for all answers together: forty addresses, each well within its
// own budget, share 1 MiB of burst, 31 chunk answers. Drops of both budgets
// are counted in the same line.
TEST_F(AnswerBudgetTest, TheTotalBudgetCapsManyDestinations) {
    StoreChunk();
    // Six from one address: four within its own burst, two over it.
    EXPECT_EQ(Flood(partner_, chunk_request_, 6), 4);
    std::vector<std::unique_ptr<UdpListener>> askers;
    for (int i = 2; i < 42; ++i) {
        askers.push_back(std::make_unique<UdpListener>("127.0.0." + std::to_string(i), 0));
        ASSERT_TRUE(askers.back()->SendTo(chunk_request_, "127.0.0.1", Port()));
    }
    Settle();
    int answered = 0;
    for (const auto& asker : askers) {
        answered += Answers(*asker);
    }
    const int total = static_cast<int>(RESPONSE_TOTAL_BURST_BYTES / static_cast<double>(chunk_answer_));
    EXPECT_EQ(answered, total - 4) << "the total burst, less the first address's four";
    now_ += 2s;
    EXPECT_EQ(Flood(partner_, chunk_request_, 1), 1);
    const int dropped = 2 + 40 - (total - 4);
    const std::vector<std::string> expected{
        Report(1, chunk_answer_), Report(dropped - 1, static_cast<std::uint64_t>(dropped - 1) * chunk_answer_)};
    EXPECT_EQ(Reports(), expected);
}

// A chunk is served only at its length in the file; a chunk outside the file
// or of a file without a record has nothing to serve. None of these is
// answered.
TEST_F(AnswerBudgetTest, OnlyChunksOfTheirOwnLengthAreServed) {
    FileInfo info;
    info.file_size = 3 * CHUNK_SIZE - 100;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    const std::map<std::uint32_t, std::uint32_t> stored{{0, 1000}, {1, CHUNK_SIZE}, {2, CHUNK_SIZE}};
    for (const auto& [chunk, length] : stored) {
        const Bytes bytes(length, static_cast<std::uint8_t>(chunk + 1));
        ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, chunk}, bytes.data(), length));
    }
    struct Case {
        const char* file;
        std::uint32_t chunk;
        bool answered;
        std::string line;  // the request's line after its "$$$$$ 1" line, if any
    };
    const std::string failed = "! ! ! single_dbcache::instance().GetChunk failed!";
    const std::string wrong = "! ! ! Cached chunk of wrong length, not served: " + std::string(kFile) + " chunk: ";
    const std::vector<Case> cases{
        {kFile, 0, false, wrong + "0 length: 1000 expected: 32768"},
        {kFile, 1, true, ""},
        {kFile, 2, false, wrong + "2 length: 32768 expected: 32668"},
        {kFile, 3, false, failed + "3"},
        {"/no-record.asf", 0, false, failed + "0"},
    };
    std::vector<std::string> expected_log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " chunk " + std::to_string(c.chunk));
        now_ += 10s;  // a full budget each time
        Deliver(partner_, EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kPartner, c.file, c.chunk}));
        const auto answer = partner_.Receive(c.answered ? 2000ms : 50ms);
        EXPECT_EQ(answer.has_value(), c.answered);
        if (answer) {
            TSendResponseDataCmdBody body;
            ASSERT_TRUE(Parse(*answer, CMDID_QUERYDATA_RES, body));
            EXPECT_EQ(body.chunk_data.Size(), CHUNK_SIZE);
        }
        expected_log.push_back(ReceiveLine(partner_));
        expected_log.push_back("$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + std::string(kPartner) +
                               " file: " + c.file + " chunk: " + std::to_string(c.chunk));
        if (!c.line.empty()) {
            expected_log.push_back(c.line);
        }
    }
    EXPECT_EQ(From(Messages(), ReceiveLine(partner_)), expected_log);
}

}  // namespace
