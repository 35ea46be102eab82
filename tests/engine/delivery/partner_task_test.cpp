// A ready task's partner side on the wire: candidates become links, the
// connected partner is asked for its bitmap and for one chunk at a time, and
// a failed link goes with its candidate.
#include "peer_wire_fixture.h"

#include "engine/delivery/download_task.h"
#include "engine/protocol/command_head.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace {

using namespace peer_wire;

class PartnerTaskTest : public PeerWireTest {
protected:
    // A task in state 6 for a file of 100 chunks whose source window (chunks
    // 0 to 39) is cached, so that its steps ask nothing of the media host.
    std::shared_ptr<CDownLoadTask> ReadyTask(const std::string& file_id = kFile) {
        FileInfo info;
        info.file_size = 100ull * CHUNK_SIZE;
        for (std::uint32_t c = 0; c < SOURCE_WINDOW; ++c) {
            info.chunks.insert(c);
        }
        EXPECT_TRUE(cache_.PutFileInfo(file_id, info));
        auto task = manager_.CreateTask(io_, 10001, file_id, "127.0.0.1");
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

// Two tasks play two files from one partner over its one link: each asks
// for its own bitmap again 30 s after its own last query, whatever the other
// task asked meanwhile.
TEST_F(PartnerTaskTest, EachTaskOnALinkAsksForItsBitmapEvery30Seconds) {
    const std::string other = "/other.asf";
    auto a = ReadyTask();
    auto b = ReadyTask(other);
    ASSERT_TRUE(a->OnQueryPeers(kFile, {PartnerEntry()}));
    a->Tick();
    Deliver(partner_, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kPartner}));
    ASSERT_EQ(links_.at(kPartner)->state_, LINK_CONNECTED);
    Arrivals(tracker_);
    Arrivals(partner_);

    std::vector<std::pair<long, std::string>> queries;
    for (long second = 0; second <= 70; ++second) {
        if (second == 10) {
            ASSERT_TRUE(b->OnQueryPeers(other, {PartnerEntry()}));
        }
        a->Tick();
        b->Tick();
        std::vector<Datagram> sent;
        for (const std::uint16_t id : Arrivals(partner_, &sent)) {
            ASSERT_EQ(id, CMDID_QUERYBITMAP_REQ) << "at " << second << " s";
        }
        for (const Datagram& d : sent) {
            TSendQueryBitmapCmdBody body;
            ASSERT_TRUE(Parse(d, CMDID_QUERYBITMAP_REQ, body));
            queries.emplace_back(second, body.file_id);
        }
        clock_.Advance(1);
    }
    const std::vector<std::pair<long, std::string>> expected{{0, kFile}, {10, other}, {30, kFile},
                                                             {40, other}, {60, kFile}, {70, other}};
    EXPECT_EQ(queries, expected);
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

// A link no task lists any more leaves the map when its attempts run out,
// or, when it had failed already while listed, at the end of its back-off;
// a listed link keeps failing and starting again, and a connected one stays.
TEST_F(PartnerTaskTest, LinksThatNoTaskListsLeaveTheMapWhenTheyFailOrTimeOut) {
    auto entry = [](const std::string& id) { return PeerEntry{id, Ip("127.0.0.1"), Ip("10.9.9.9"), 9}; };
    auto listing = ReadyTask();
    auto ending = ReadyTask("/other.asf");
    listing->candidates_["listed"].peer = entry("listed");
    ending->candidates_["failed-before"].peer = entry("failed-before");
    AddPartnerLink(links_, entry("unlisted"), manager_);
    AddPartnerLink(links_, entry("listed"), manager_);
    auto failed = std::make_shared<CPartnerLink>(entry("failed-before"), manager_);
    failed->state_ = LINK_FAILED;
    links_["failed-before"] = failed;
    auto connected = std::make_shared<CPartnerLink>(entry("connected"), manager_);
    connected->state_ = LINK_CONNECTED;
    links_["connected"] = connected;
    manager_.tasks_.erase("/other.asf");  // its session ended

    std::map<std::string, long> left_at;
    bool restarted = false;
    for (long second = 0; second <= 400; ++second) {
        for (int tick = 0; tick < 2; ++tick) {
            TickPartnerLinks(links_);
        }
        for (const char* id : {"unlisted", "listed", "failed-before", "connected"}) {
            if (links_.count(id) == 0) {
                left_at.emplace(id, second);
            }
        }
        if (second > 300 && links_.count("listed") != 0 && links_.at("listed")->state_ == LINK_HANDSHAKING) {
            restarted = true;
        }
        io_.restart();
        io_.poll();
        clock_.Advance(1);
    }
    const std::map<std::string, long> expected{{"unlisted", 77}, {"failed-before", 300}};
    EXPECT_EQ(left_at, expected);
    EXPECT_TRUE(restarted) << "the listed link starts again 300 s after it failed";
    const std::vector<std::string> messages = Messages();
    for (const char* id : {"unlisted", "failed-before"}) {
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "-+------+- Delete a partner link that no task lists: " + std::string(id)),
                  1)
            << id;
    }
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
// lists it as a candidate and takes the chunks past its source window from it
// through the link, the bitmap and one request at a time, within the
// holder's answer budget. The engine's clock moves a second every five task
// steps, as it would in a run.
class TwoInstallationsTest : public PartnerTaskTest {
protected:
    static constexpr std::uint32_t kChunks = 70;

    TwoInstallationsTest() : holder_(holder_cache_, holder_links_) {
        EXPECT_TRUE(holder_cache_.Open(holder_dir_.Path()));
        holder_.peer_id_ = kPartner;
        holder_.udp_server_ = std::make_shared<CUdpServer>(io_, 0, holder_);
        holder_.udp_server_->StartReceive();
        // The holder's answers are budgeted in real time; its clock here
        // moves by the 200 ms of a task step.
        holder_.udp_server_->SetResponseClock([this] { return answer_clock_; });
    }

    ~TwoInstallationsTest() override { holder_.udp_server_.reset(); }

    // The holder's cache holds the whole file, the chunks of `short_chunks`
    // at 1000 bytes; the asker's holds its source window.
    void StoreFile(const std::set<std::uint32_t>& short_chunks) {
        FileInfo info;
        info.file_size = kChunks * CHUNK_SIZE - 1000;
        ASSERT_TRUE(holder_cache_.PutFileInfo(kFile, info));
        for (std::uint32_t c = 0; c < kChunks; ++c) {
            file_.emplace_back(c + 1 == kChunks ? CHUNK_SIZE - 1000 : CHUNK_SIZE, static_cast<std::uint8_t>(c * 7 + 1));
            const auto length = short_chunks.count(c) != 0 ? 1000u : static_cast<std::uint32_t>(file_.back().size());
            ASSERT_TRUE(holder_cache_.PutChunk(ChunkKey{kFile, c}, file_.back().data(), length));
        }
        for (std::uint32_t c = 0; c < SOURCE_WINDOW; ++c) {
            info.chunks.insert(c);
        }
        ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    }

    // Steps the asker's task, as the dispatcher would, until it holds every
    // chunk of `wanted` or `steps` steps have passed; each step once the
    // last answer is in or nothing more comes.
    std::shared_ptr<CDownLoadTask> Take(const std::set<std::uint32_t>& wanted, int steps) {
        auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
        task->state_ = 6;
        const std::uint16_t holder_port = holder_.udp_server_->LocalPort();
        EXPECT_TRUE(task->OnQueryPeers(kFile, {PeerEntry{kPartner, Ip("127.0.0.1"), Ip("10.1.1.1"), holder_port}}));
        auto taken = [&] {
            return static_cast<std::size_t>(std::count_if(wanted.begin(), wanted.end(), [&](std::uint32_t c) {
                return task->chunks_.records[c].state == CHUNK_HAVE;
            }));
        };
        for (int step = 0; step < steps && taken() < wanted.size(); ++step) {
            if (step % 5 == 4) {
                clock_.Advance(1);
            }
            answer_clock_ += std::chrono::milliseconds(TASK_TICK_MS);
            task->Tick();
            TickPartnerLinks(links_);
            const auto link = FindPartnerLink(links_, kPartner);
            for (int idle = 0; idle < 5;) {
                if (link && link->state_ == LINK_CONNECTED && link->may_request_ &&
                    !task->candidates_[kPartner].bitmap.empty()) {
                    break;
                }
                io_.restart();
                if (io_.poll() == 0) {
                    ++idle;
                    std::this_thread::sleep_for(1ms);
                } else {
                    idle = 0;
                }
            }
        }
        EXPECT_EQ(taken(), wanted.size()) << "chunks taken of those wanted, in " << steps << " steps";
        return task;
    }

    // The chunks the asker holds equal the holder's.
    void ExpectTaken(const std::set<std::uint32_t>& chunks) {
        for (const std::uint32_t c : chunks) {
            CmdBuffer stored;
            std::uint32_t length = 0;
            ASSERT_TRUE(cache_.GetChunk(ChunkKey{kFile, c}, stored, length)) << c;
            EXPECT_EQ(Bytes(stored.Data(), stored.Data() + stored.Size()), file_[c]) << c;
        }
    }

    // How many messages start with `start`.
    static long Count(const std::vector<std::string>& messages, const std::string& start) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.rfind(start, 0) == 0; });
    }

    static std::set<std::uint32_t> Range(std::uint32_t from, std::uint32_t to) {
        std::set<std::uint32_t> out;
        for (std::uint32_t c = from; c < to; ++c) {
            out.insert(c);
        }
        return out;
    }

    testing_support::TempDir holder_dir_;
    single_dbcache holder_cache_;
    PartnerLinkMap holder_links_;
    CDownloadTaskMgr holder_;
    ResponseRateLimiter::Clock::time_point answer_clock_{};
    std::vector<Bytes> file_;
};

TEST_F(TwoInstallationsTest, ChunksTravelFromOneInstallationToAnother) {
    StoreFile({});
    const std::set<std::uint32_t> partner_range = Range(SOURCE_WINDOW + PARTNER_OFFSET, kChunks);
    auto task = Take(partner_range, 200);
    EXPECT_EQ(links_.at(kPartner)->endpoint_,
              udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), holder_.udp_server_->LocalPort()));
    ExpectTaken(partner_range);
    for (std::uint32_t c = SOURCE_WINDOW; c < SOURCE_WINDOW + PARTNER_OFFSET; ++c) {
        EXPECT_EQ(task->chunks_.records[c].state, CHUNK_MISSING) << "the gap after the source window";
    }
    EXPECT_TRUE(holder_links_.empty()) << "serving makes no link";

    const std::vector<std::string> messages = Messages();
    const long served = Count(messages, "$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + std::string(kSelf));
    const long taken = Count(messages, "$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from " + std::string(kPartner));
    EXPECT_EQ(served, static_cast<long>(partner_range.size())) << "each chunk asked once";
    EXPECT_EQ(taken, served);
}

// The holder's cache has the first chunk the asker wants at the wrong length.
// The holder does not serve it and drops it from its record at once, so its
// next bitmap no longer lists it, and the asker goes on to the chunks after
// it instead of asking for that one chunk again and again.
TEST_F(TwoInstallationsTest, AShortChunkOfTheHolderDoesNotStallTheChunksAfterIt) {
    constexpr std::uint32_t kShort = SOURCE_WINDOW + PARTNER_OFFSET;
    StoreFile({kShort});
    const std::set<std::uint32_t> after = Range(kShort + 1, kChunks);
    // 120 s of steps: 30 times what the chunks need once the bitmap is
    // asked again.
    auto task = Take(after, 600);
    ExpectTaken(after);
    EXPECT_NE(task->chunks_.records[kShort].state, CHUNK_HAVE);
    FileInfo record;
    ASSERT_TRUE(holder_cache_.GetFileInfo(kFile, record));
    std::set<std::uint32_t> listed = Range(0, kChunks);
    listed.erase(kShort);
    EXPECT_EQ(record.chunks, listed) << "the holder's record lists every chunk but the short one";

    const std::vector<std::string> messages = Messages();
    const std::string chunk = std::string(kFile) + " chunk: " + std::to_string(kShort);
    EXPECT_EQ(Count(messages, "! ! ! Cached chunk of wrong length, not served: " + chunk + " length: 1000"), 1);
    const long asked =
        Count(messages, "$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + std::string(kSelf) + " file: " + chunk);
    EXPECT_LE(asked, 4) << "asked until the next bitmap, 30 s after the first";
}

}  // namespace
