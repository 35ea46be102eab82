// The bitmap, chunk and handshake answers on the engine's UDP socket against
// their budget: the answer's size is asked of it before the cache is read,
// what is refused is charged all the same, one budget caps all destinations
// together, a handshake shorter than its answer is not answered, and a chunk
// stored at a length not its own is not served.
#include "peer_wire_fixture.h"

#include "engine/delivery/chunk_table.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/engine_command_context.h"
#include "engine/protocol/command_head.h"

#include <map>
#include <set>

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
    // 12 + (2 + 36): a 212 carrying our peer id
    const std::uint64_t handshake_answer_ = COMMAND_HEAD_SIZE + 2 + 36;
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

// A handshake draws its answer (212, our peer id) only when its datagram is
// at least as long: a real peer's id is as long as ours, and a shorter one
// would make us send more than we were sent.
TEST_F(AnswerBudgetTest, AHandshakeShorterThanItsAnswerIsNotAnswered) {
    for (const std::size_t id_length : {0u, 35u, 36u, 37u}) {
        SCOPED_TRACE("a peer id of " + std::to_string(id_length) + " bytes");
        const Bytes handshake =
            EncodeDatagram(CMDID_JOINPARTNER_REQ, TSendHandShakeCmdBody{std::string(id_length, 'x')});
        const bool answered = handshake.size() >= handshake_answer_;
        Deliver(partner_, handshake);
        const auto answer = partner_.Receive(answered ? 2000ms : 50ms);
        ASSERT_EQ(answer.has_value(), answered);
        if (answer) {
            EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kSelf}));
        }
    }
    EXPECT_TRUE(Reports().empty()) << "refused for its size, not for the budget";
}

// Handshake answers count in the budgets of the bitmap and chunk answers:
// once an address's budget is spent, neither its handshakes nor the
// tracker's relay of a punch request naming it draw a 212, and those dropped
// are counted in the same line as the chunk answers dropped.
TEST_F(AnswerBudgetTest, HandshakeAnswersCountInTheSameBudget) {
    StoreChunk();
    EXPECT_EQ(Flood(partner_, chunk_request_, 10), 4) << "the refused six empty the bucket";
    const Bytes handshake = EncodeDatagram(CMDID_JOINPARTNER_REQ, TSendHandShakeCmdBody{kPartner});
    const Bytes relay =
        EncodeDatagram(CMDID_NATPUNCH_RES, TRecvNatPunchCmdBody{kPartner, kSelf, Ip("127.0.0.1"), partner_.Port()});
    EXPECT_EQ(Flood(partner_, handshake, 3), 0);
    Deliver(tracker_, relay);
    EXPECT_EQ(Answers(partner_), 0) << "the relay's answer goes to the spent address";

    now_ += 2s;
    EXPECT_EQ(Flood(partner_, handshake, 1), 1);
    Deliver(tracker_, relay);
    EXPECT_EQ(Answers(partner_), 1);
    const std::vector<std::string> expected{Report(1, chunk_answer_),
                                            Report(5 + 4, 5 * chunk_answer_ + 4 * handshake_answer_)};
    EXPECT_EQ(Reports(), expected);
}

// A chunk is served only at its length in the file; a chunk outside the file
// or of a file without a record has nothing to serve. None of these is
// answered. A chunk refused for its length leaves the cache, record and bytes,
// at once: the next bitmap does not list it, a second request finds nothing,
// and this installation's own task for the file fetches it again.
TEST_F(AnswerBudgetTest, OnlyChunksOfTheirOwnLengthAreServed) {
    FileInfo info;
    info.file_size = 3 * CHUNK_SIZE - 100;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    const std::map<std::uint32_t, std::uint32_t> stored{{0, 1000}, {1, CHUNK_SIZE}, {2, CHUNK_SIZE}};
    for (const auto& [chunk, length] : stored) {
        const Bytes bytes(length, static_cast<std::uint8_t>(chunk + 1));
        ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, chunk}, bytes.data(), length));
    }
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    for (std::uint32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(task->chunks_.records[c].state, CHUNK_HAVE) << c;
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
        {kFile, 0, false, failed + "0"},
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
    FileInfo record;
    ASSERT_TRUE(cache_.GetFileInfo(kFile, record));
    EXPECT_EQ(record.chunks, std::set<std::uint32_t>{1});
    for (const std::uint32_t c : {0u, 2u}) {
        CmdBuffer bytes;
        std::uint32_t length = 0;
        EXPECT_FALSE(cache_.GetChunk(ChunkKey{kFile, c}, bytes, length)) << c;
    }
    EXPECT_EQ(task->chunks_.records[0].state, CHUNK_MISSING);
    EXPECT_EQ(task->chunks_.records[1].state, CHUNK_HAVE);
    EXPECT_EQ(task->chunks_.records[2].state, CHUNK_MISSING);
    now_ += 10s;
    Deliver(partner_, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kPartner, kFile}));
    const auto bitmap = partner_.Receive(2000ms);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->bytes, EncodeDatagram(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kSelf, kFile, {1}}));
    expected_log.push_back(ReceiveLine(partner_));
    expected_log.push_back("##### 1: Receive a CMDID_QUERYBITMAP_REQ cmd from " + std::string(kPartner) +
                           " file: " + kFile);
    EXPECT_EQ(From(Messages(), ReceiveLine(partner_)), expected_log);
}

}  // namespace
