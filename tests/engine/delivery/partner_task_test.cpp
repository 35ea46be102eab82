// A ready task's partner side on the wire: candidates become links, the
// connected partner is asked for its bitmap and for one chunk at a time, and
// a failed link goes with its candidate.
#include "peer_wire_fixture.h"

#include "engine/delivery/download_task.h"
#include "engine/protocol/command_head.h"

namespace {

using namespace peer_wire;

class PartnerTaskTest : public PeerWireTest {
protected:
    // A task in state 6 for a file of 100 chunks whose source window (chunks
    // 0 to 39) is cached, so that its steps ask nothing of the media host.
    std::shared_ptr<CDownLoadTask> ReadyTask() {
        FileInfo info;
        info.file_size = 100ull * CHUNK_SIZE;
        for (std::uint32_t c = 0; c < SOURCE_WINDOW; ++c) {
            info.chunks.insert(c);
        }
        EXPECT_TRUE(cache_.PutFileInfo(kFile, info));
        auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
        task->state_ = 6;
        Next(tracker_);  // its peer query
        return task;
    }

    // The ids of what reaches `at` now.
    std::vector<std::uint16_t> Arrivals(UdpListener& at, std::vector<Datagram>* kept = nullptr) {
        std::vector<std::uint16_t> ids;
        io_.restart();
        io_.poll();
        while (auto d = at.Receive(ids.empty() ? 20ms : 0ms)) {
            ids.push_back(IdOf(*d));
            if (kept) {
                kept->push_back(*d);
            }
        }
        return ids;
    }

    void Answer(std::uint16_t id, const TSendResponseBitmapCmdBody& body) {
        Deliver(partner_, EncodeDatagram(id, body));
    }

    void Chunk(std::uint32_t chunk, std::uint32_t length = CHUNK_SIZE) {
        TSendResponseDataCmdBody body;
        body.peer_id = kPartner;
        body.file_id = kFile;
        body.chunk_index = chunk;
        const Bytes bytes(length, static_cast<std::uint8_t>(chunk));
        body.chunk_data.Append(length, bytes.data());
        Deliver(partner_, EncodeDatagram(CMDID_QUERYDATA_RES, body));
    }

    static std::uint32_t RequestedChunk(const Datagram& d) {
        TSendRequestDataCmdBody body;
        EXPECT_TRUE(Parse(d, CMDID_QUERYDATA_REQ, body));
        return body.chunk_index;
    }
};

TEST_F(PartnerTaskTest, ConnectedPartnerIsAskedForItsBitmapThenOneChunkAtATime) {
    auto task = ReadyTask();
    ASSERT_TRUE(task->OnQueryPeers(kFile, {PartnerEntry()}));

    task->Tick();
    ASSERT_EQ(links_.count(kPartner), 1u) << "the candidate became a link";
    EXPECT_EQ(Arrivals(tracker_), std::vector<std::uint16_t>{CMDID_NATPUNCH_REQ});
    EXPECT_EQ(Arrivals(partner_), std::vector<std::uint16_t>{CMDID_JOINPARTNER_REQ});
    task->Tick();
    EXPECT_TRUE(Arrivals(partner_).empty()) << "nothing for a link still shaking hands";

    Deliver(partner_, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kPartner}));
    const auto link = links_.at(kPartner);
    ASSERT_EQ(link->state_, LINK_CONNECTED);

    task->Tick();
    EXPECT_EQ(Arrivals(partner_), std::vector<std::uint16_t>{CMDID_QUERYBITMAP_REQ})
        << "a bitmap query at once, and no chunk while the bitmap is empty";

    // 45 lies in the 10 chunks after the source window that nobody asks for.
    Answer(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kPartner, kFile, {45, 55, 60, 70}});
    std::vector<Datagram> sent;
    task->Tick();
    ASSERT_EQ(Arrivals(partner_, &sent), std::vector<std::uint16_t>{CMDID_QUERYDATA_REQ});
    EXPECT_EQ(RequestedChunk(sent[0]), 55u);
    EXPECT_EQ(task->chunks_.records[55].state, CHUNK_REQUESTED);
    EXPECT_EQ(task->chunks_.records[55].owner, kPartner);
    EXPECT_FALSE(link->may_request_);
    task->Tick();
    EXPECT_TRUE(Arrivals(partner_).empty()) << "one request outstanding";

    Chunk(55);
    EXPECT_EQ(task->chunks_.records[55].state, CHUNK_HAVE);
    sent.clear();
    task->Tick();
    ASSERT_EQ(Arrivals(partner_, &sent), std::vector<std::uint16_t>{CMDID_QUERYDATA_REQ});
    EXPECT_EQ(RequestedChunk(sent[0]), 60u) << "the next chunk at once after the answer";

    // No answer: asked again 10 s after the request, when the chunk is also
    // stale for the picker (9 s). Chunk 70 could be picked all along: only
    // the hold keeps the partner from being asked before.
    clock_.Advance(9);
    task->Tick();
    EXPECT_TRUE(Arrivals(partner_).empty()) << "asked again before the 10 s hold";
    clock_.Advance(1);
    sent.clear();
    task->Tick();
    ASSERT_EQ(Arrivals(partner_, &sent), std::vector<std::uint16_t>{CMDID_QUERYDATA_REQ});
    EXPECT_EQ(RequestedChunk(sent[0]), 60u);

    clock_.Advance(20);
    task->Tick();
    EXPECT_EQ(Arrivals(partner_), (std::vector<std::uint16_t>{CMDID_QUERYBITMAP_REQ, CMDID_QUERYDATA_REQ}))
        << "the bitmap again 30 s after the last query, and the unanswered chunk once more";
}

// A chunk answered at a length not its own is not taken; the partner may be
// asked for its next chunk at once, and the chunk left requested is picked
// again once its request is stale (in the tenth second).
TEST_F(PartnerTaskTest, ChunkOfTheWrongLengthIsAskedAgainOnceStale) {
    auto task = ReadyTask();
    ASSERT_TRUE(task->OnQueryPeers(kFile, {PartnerEntry()}));
    task->Tick();
    Deliver(partner_, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kPartner}));
    task->Tick();
    Arrivals(tracker_);
    Arrivals(partner_);
    Answer(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kPartner, kFile, {55, 60}});
    std::vector<Datagram> sent;
    auto requested = [&] {
        sent.clear();
        task->Tick();
        const std::vector<std::uint16_t> ids = Arrivals(partner_, &sent);
        return ids == std::vector<std::uint16_t>{CMDID_QUERYDATA_REQ} ? static_cast<int>(RequestedChunk(sent[0]))
                                                                       : ids.empty() ? -1 : -2;
    };
    ASSERT_EQ(requested(), 55);
    Chunk(55, CHUNK_SIZE / 2);
    EXPECT_EQ(task->chunks_.records[55].state, CHUNK_REQUESTED);
    EXPECT_EQ(requested(), 60) << "the answer frees the partner for its next chunk";
    Chunk(60);
    EXPECT_EQ(task->chunks_.records[60].state, CHUNK_HAVE);
    EXPECT_EQ(requested(), -1);
    clock_.Advance(9);
    EXPECT_EQ(requested(), -1) << "still fresh";
    clock_.Advance(1);
    EXPECT_EQ(requested(), 55);
    Chunk(55);
    EXPECT_EQ(task->chunks_.records[55].state, CHUNK_HAVE);
    CmdBuffer stored;
    std::uint32_t length = 0;
    ASSERT_TRUE(cache_.GetChunk(ChunkKey{kFile, 55}, stored, length));
    EXPECT_EQ(length, CHUNK_SIZE);
}

TEST_F(PartnerTaskTest, FailedLinkIsErasedWithItsCandidate) {
    auto task = ReadyTask();
    ASSERT_TRUE(task->OnQueryPeers(kFile, {PartnerEntry()}));
    auto link = std::make_shared<CPartnerLink>(PartnerEntry(), manager_);
    link->state_ = LINK_FAILED;
    links_[kPartner] = link;
    task->Tick();
    EXPECT_TRUE(links_.empty());
    EXPECT_TRUE(task->candidates_.empty());
    EXPECT_TRUE(Arrivals(partner_).empty());
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages.back(), "-+------+- Delete a parnter link because nat punch failed!: " + std::string(kPartner));

    // The next tracker answer may bring it back.
    ASSERT_TRUE(task->OnQueryPeers(kFile, {PartnerEntry()}));
    EXPECT_EQ(task->candidates_.size(), 1u);
}

// A task at its bound of candidates takes new peers again only into the
// places that its failed links free, the next time the tracker lists some.
TEST_F(PartnerTaskTest, FailedLinksFreePlacesForALaterPeerList) {
    auto task = ReadyTask();
    auto entry = [](const std::string& id) { return PeerEntry{id, Ip("127.0.0.1"), Ip("10.9.9.9"), 9}; };
    std::vector<PeerEntry> full;
    for (std::size_t n = 0; n < MAX_TASK_CANDIDATES; ++n) {
        full.push_back(entry("p" + std::to_string(n)));
    }
    ASSERT_TRUE(task->OnQueryPeers(kFile, full));
    // Links made here are never ticked, so nothing goes out to them.
    for (std::size_t n = 0; n < MAX_TASK_CANDIDATES; ++n) {
        auto link = std::make_shared<CPartnerLink>(full[n], manager_);
        link->state_ = n < 3 ? LINK_FAILED : LINK_HANDSHAKING;
        links_[full[n].peer_id] = link;
    }
    const std::vector<PeerEntry> later{entry("q0"), entry("q1"), entry("q2"), entry("q3"), entry("q4")};
    ASSERT_TRUE(task->OnQueryPeers(kFile, later));
    EXPECT_EQ(task->candidates_.count("q0"), 0u) << "no place is free yet";

    task->Tick();
    EXPECT_EQ(task->candidates_.size(), MAX_TASK_CANDIDATES - 3);
    ASSERT_TRUE(task->OnQueryPeers(kFile, later));
    EXPECT_EQ(task->candidates_.size(), MAX_TASK_CANDIDATES);
    for (const char* id : {"q0", "q1", "q2"}) {
        EXPECT_EQ(task->candidates_.count(id), 1u) << id;
    }
    EXPECT_EQ(task->candidates_.count("q3"), 0u);
    EXPECT_EQ(task->candidates_.count("p0"), 0u) << "the failed ones are gone";
    EXPECT_EQ(task->candidates_.count("p3"), 1u);
}

// A task with ten connected partners is left out of the peer query; one with
// nine connected of twelve candidates is asked for.
TEST_F(PartnerTaskTest, PeerQueryCountsConnectedLinks) {
    auto add = [&](CDownLoadTask& task, const std::string& id, std::uint32_t state) {
        task.candidates_[id].peer = PeerEntry{id, 1, 2, 3};
        if (links_.count(id) == 0) {
            links_[id] = std::make_shared<CPartnerLink>(task.candidates_[id].peer, manager_);
        }
        links_[id]->state_ = state;
    };
    auto a = manager_.CreateTask(io_, 10001, "/a.asf", "127.0.0.1");
    auto b = manager_.CreateTask(io_, 10001, "/b.asf", "127.0.0.1");
    for (int i = 0; i < 10; ++i) {
        add(*a, "a" + std::to_string(i), LINK_CONNECTED);
    }
    for (int i = 0; i < 9; ++i) {
        add(*b, "b" + std::to_string(i), LINK_CONNECTED);
    }
    add(*b, "b-new", LINK_NEW);
    add(*b, "b-shaking", LINK_HANDSHAKING);
    add(*b, "b-failed", LINK_FAILED);
    while (tracker_.Receive(50ms)) {
    }

    manager_.query_peers();
    std::vector<Datagram> sent;
    const auto ids = [&] {
        std::vector<std::uint16_t> out;
        io_.restart();
        io_.poll();
        while (auto d = tracker_.Receive(out.empty() ? 20ms : 0ms)) {
            out.push_back(IdOf(*d));
            sent.push_back(*d);
        }
        return out;
    }();
    ASSERT_EQ(ids, std::vector<std::uint16_t>{CMDID_PEERQUERY_REQ});
    TPeerQueryCmdBody query;
    ASSERT_TRUE(Parse(sent[0], CMDID_PEERQUERY_REQ, query));
    EXPECT_EQ(query.file_id, "/b.asf");
}

}  // namespace

namespace {

using namespace peer_wire;

// Two installations on 127.0.0.1: one holds the file, the other's ready task
// lists it as a candidate and takes every chunk past its source window from
// it through the link, the bitmap and one request at a time, within the
// holder's answer budget.
TEST_F(PartnerTaskTest, ChunksTravelFromOneInstallationToAnother) {
    constexpr std::uint32_t kChunks = 70;
    testing_support::TempDir holder_dir;
    single_dbcache holder_cache;
    ASSERT_TRUE(holder_cache.Open(holder_dir.Path()));
    PartnerLinkMap holder_links;
    CDownloadTaskMgr holder(holder_cache, holder_links);
    holder.peer_id_ = kPartner;
    holder.udp_server_ = std::make_shared<CUdpServer>(io_, 0, holder);
    holder.udp_server_->StartReceive();

    FileInfo info;
    info.file_size = kChunks * CHUNK_SIZE - 1000;
    ASSERT_TRUE(holder_cache.PutFileInfo(kFile, info));
    std::vector<Bytes> file;
    for (std::uint32_t c = 0; c < kChunks; ++c) {
        file.emplace_back(c + 1 == kChunks ? CHUNK_SIZE - 1000 : CHUNK_SIZE, static_cast<std::uint8_t>(c * 7 + 1));
        ASSERT_TRUE(holder_cache.PutChunk(ChunkKey{kFile, c}, file.back().data(),
                                          static_cast<std::uint32_t>(file.back().size())));
    }

    info.file_size = kChunks * CHUNK_SIZE - 1000;
    for (std::uint32_t c = 0; c < SOURCE_WINDOW; ++c) {
        info.chunks.insert(c);
    }
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    task->state_ = 6;
    const std::uint16_t holder_port = holder.udp_server_->LocalPort();
    ASSERT_TRUE(task->OnQueryPeers(kFile, {PeerEntry{kPartner, Ip("127.0.0.1"), Ip("10.1.1.1"), holder_port}}));

    auto all_taken = [&] {
        for (std::uint32_t c = SOURCE_WINDOW + PARTNER_OFFSET; c < kChunks; ++c) {
            if (task->chunks_.records[c].state != CHUNK_HAVE) {
                return false;
            }
        }
        return true;
    };
    // Steps as the dispatcher would make them, each once the last answer is in.
    // The holder's answers are budgeted in real time; its clock here moves
    // by the 200 ms of a task step.
    auto answer_clock = ResponseRateLimiter::Clock::time_point{};
    holder.udp_server_->SetResponseClock([&answer_clock] { return answer_clock; });
    for (int step = 0; step < 200 && !all_taken(); ++step) {
        answer_clock += std::chrono::milliseconds(TASK_TICK_MS);
        task->Tick();
        TickPartnerLinks(links_);
        const auto link = FindPartnerLink(links_, kPartner);
        RunUntil(
            [&] {
                return link && link->state_ == LINK_CONNECTED && link->may_request_ &&
                       !task->candidates_[kPartner].bitmap.empty();
            },
            500ms);
    }
    ASSERT_TRUE(all_taken());
    EXPECT_EQ(links_.at(kPartner)->endpoint_,
              udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), holder_port));
    for (std::uint32_t c = SOURCE_WINDOW + PARTNER_OFFSET; c < kChunks; ++c) {
        CmdBuffer stored;
        std::uint32_t length = 0;
        ASSERT_TRUE(cache_.GetChunk(ChunkKey{kFile, c}, stored, length)) << c;
        EXPECT_EQ(Bytes(stored.Data(), stored.Data() + stored.Size()), file[c]) << c;
    }
    for (std::uint32_t c = SOURCE_WINDOW; c < SOURCE_WINDOW + PARTNER_OFFSET; ++c) {
        EXPECT_EQ(task->chunks_.records[c].state, CHUNK_MISSING) << "the gap after the source window";
    }
    EXPECT_TRUE(holder_links.empty()) << "serving makes no link";

    const std::vector<std::string> messages = Messages();
    const auto served = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + std::string(kSelf), 0) == 0;
    });
    const auto taken = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from " + std::string(kPartner), 0) == 0;
    });
    EXPECT_EQ(served, kChunks - SOURCE_WINDOW - PARTNER_OFFSET) << "each chunk asked once";
    EXPECT_EQ(taken, served);
    holder.udp_server_.reset();
}

}  // namespace
