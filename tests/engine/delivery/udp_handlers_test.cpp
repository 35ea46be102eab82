// Each peer and tracker command as it arrives on the engine's UDP socket:
// what it changes, the answer on the wire and the log line; and what a
// datagram from the wrong source may not do.
#include "peer_wire_fixture.h"

#include "engine/delivery/download_task.h"
#include "engine/protocol/command_head.h"

namespace {

using namespace peer_wire;

class UdpHandlersTest : public PeerWireTest {
protected:
    std::shared_ptr<CPartnerLink> LinkWithState(std::uint32_t state, const PeerEntry& entry) {
        auto link = std::make_shared<CPartnerLink>(entry, manager_);
        link->state_ = state;
        links_[entry.peer_id] = link;
        return link;
    }

    // A task for kFile whose table knows a file of `chunks` chunks.
    std::shared_ptr<CDownLoadTask> Task(std::uint32_t chunks) {
        FileInfo info;
        info.file_size = static_cast<std::uint64_t>(chunks) * CHUNK_SIZE;
        EXPECT_TRUE(cache_.PutFileInfo(kFile, info));
        auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
        Next(tracker_);  // its peer query
        return task;
    }

    static Bytes Chunk(std::uint8_t fill, std::size_t size = CHUNK_SIZE) { return Bytes(size, fill); }

    udp::endpoint EndpointOf(const UdpListener& l, const std::string& address = "127.0.0.1") const {
        return udp::endpoint(boost::asio::ip::make_address_v4(address), l.Port());
    }
};

TEST_F(UdpHandlersTest, HandshakeWithoutALinkIsAnsweredAndMakesNoLink) {
    Deliver(partner_, EncodeDatagram(CMDID_JOINPARTNER_REQ, TSendHandShakeCmdBody{kPartner}));
    const auto answer = Next(partner_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kSelf}));
    EXPECT_TRUE(links_.empty());
    const std::vector<std::string> expected{
        ReceiveLine(partner_), "+++ 1: Receive a CMDID_JOINPARTNER_REQ cmd from " + std::string(kPartner) +
                                   " 127.0.0.1:" + std::to_string(partner_.Port())};
    EXPECT_EQ(Messages(), expected);
}

// A handshake or its answer connects the link at the datagram's source, from
// the partner's public address whatever the port, and from its LAN address
// only when its public address is ours (behind another router a host of our
// own LAN may hold the same private address); from any other address the
// claim of the peer id changes nothing.
TEST_F(UdpHandlersTest, HandshakeConnectsOnlyFromThePartnersListedAddresses) {
    UdpListener other_port("127.0.0.1", 0);
    UdpListener lan("127.0.0.3", 0);
    UdpListener stranger("127.0.0.2", 0);
    const PeerEntry entry{kPartner, Ip("127.0.0.1"), Ip("127.0.0.3"), partner_.Port()};
    const std::uint32_t same_nat = entry.public_ip;
    const std::uint32_t other_nat = Ip("198.51.100.7");
    struct Case {
        std::uint16_t id;
        std::uint32_t state;
        std::uint32_t our_public_ip;
        UdpListener* from;
        bool connects;
    };
    const std::vector<Case> cases{
        {CMDID_JOINPARTNER_REQ, LINK_HANDSHAKING, other_nat, &other_port, true},
        {CMDID_JOINPARTNER_RES, LINK_HANDSHAKING, other_nat, &other_port, true},
        {CMDID_JOINPARTNER_RES, LINK_NEW, other_nat, &partner_, true},
        {CMDID_JOINPARTNER_REQ, LINK_HANDSHAKING, same_nat, &partner_, true},
        {CMDID_JOINPARTNER_REQ, LINK_FAILED, same_nat, &lan, true},
        {CMDID_JOINPARTNER_RES, LINK_FAILED, same_nat, &lan, true},
        {CMDID_JOINPARTNER_REQ, LINK_HANDSHAKING, other_nat, &lan, false},
        {CMDID_JOINPARTNER_RES, LINK_FAILED, other_nat, &lan, false},
        {CMDID_JOINPARTNER_REQ, LINK_HANDSHAKING, other_nat, &stranger, false},
        {CMDID_JOINPARTNER_RES, LINK_FAILED, same_nat, &stranger, false},
    };
    for (const Case& c : cases) {
        const std::string address = c.from == &lan ? "127.0.0.3" : c.from == &stranger ? "127.0.0.2" : "127.0.0.1";
        SCOPED_TRACE(std::to_string(c.id) + " in state " + std::to_string(c.state) + " from " + address + ":" +
                     std::to_string(c.from->Port()) + (c.our_public_ip == same_nat ? ", same" : ", other") +
                     " public address");
        manager_.public_ip_ = c.our_public_ip;
        const auto link = LinkWithState(c.state, entry);
        const udp::endpoint before = link->endpoint_;
        Deliver(*c.from, EncodeDatagram(c.id, TSendHandShakeCmdBody{kPartner}));
        EXPECT_EQ(link->state_, c.connects ? LINK_CONNECTED : c.state);
        EXPECT_EQ(link->endpoint_, c.connects ? EndpointOf(*c.from, address) : before);
        const auto answer = c.from->Receive(c.id == CMDID_JOINPARTNER_REQ ? 2000ms : 0ms);
        if (c.id == CMDID_JOINPARTNER_REQ) {
            ASSERT_TRUE(answer) << "a handshake is answered from anyone";
            EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kSelf}));
        } else {
            EXPECT_FALSE(answer) << "a handshake answer is not answered";
        }
    }
    const std::vector<std::string> messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "+++ 2: Receive a CMDID_JOINPARTNER_RES cmd from " + std::string(kPartner) +
                            " 127.0.0.3:" + std::to_string(lan.Port())),
              messages.end());
}

TEST_F(UdpHandlersTest, BitmapQueryIsAnsweredFromTheCache) {
    FileInfo info;
    info.file_size = 20 * CHUNK_SIZE;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    for (const std::uint32_t c : {0u, 3u, 9u}) {
        ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, c}, Chunk(1).data(), CHUNK_SIZE));
    }
    Deliver(partner_, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kPartner, kFile}));
    auto answer = Next(partner_);
    ASSERT_TRUE(answer);
    TSendResponseBitmapCmdBody expected{kSelf, kFile, {0, 3, 9}};
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_QUERYBITMAP_RES, expected));

    Deliver(partner_, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kPartner, "/unknown.asf"}));
    answer = Next(partner_);
    ASSERT_TRUE(answer);
    TSendResponseBitmapCmdBody empty{kSelf, "/unknown.asf", {}};
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_QUERYBITMAP_RES, empty)) << "count 0";

    const std::vector<std::string> messages = From(Messages(), ReceiveLine(partner_));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1],
              "##### 1: Receive a CMDID_QUERYBITMAP_REQ cmd from " + std::string(kPartner) + " file: " + kFile);
}

TEST_F(UdpHandlersTest, BitmapAnswerCountsOnlyFromTheLinkEndpoint) {
    auto task = Task(100);
    task->candidates_[kPartner].peer = PartnerEntry();
    task->candidates_[kPartner].bitmap = {1};
    const auto link = LinkWithState(LINK_CONNECTED, PartnerEntry());
    link->endpoint_ = EndpointOf(partner_);
    UdpListener other_port("127.0.0.1", 0);

    Deliver(other_port, EncodeDatagram(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kPartner, kFile, {66}}));
    EXPECT_EQ(task->candidates_[kPartner].bitmap, (std::set<std::uint32_t>{1})) << "not the link's endpoint";

    Deliver(partner_, EncodeDatagram(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kPartner, kFile, {50, 60}}));
    EXPECT_EQ(task->candidates_[kPartner].bitmap, (std::set<std::uint32_t>{50, 60})) << "replaced whole";

    // A connected partner at the same endpoint, but not a candidate of the
    // task: its bitmap goes nowhere.
    const PeerEntry stranger{"not-a-candidate", Ip("127.0.0.1"), Ip("10.9.9.8"), partner_.Port()};
    LinkWithState(LINK_CONNECTED, stranger)->endpoint_ = EndpointOf(partner_);
    Deliver(partner_, EncodeDatagram(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{"not-a-candidate", kFile, {7}}));
    EXPECT_EQ(task->candidates_.size(), 1u);
    EXPECT_EQ(task->candidates_[kPartner].bitmap, (std::set<std::uint32_t>{50, 60}));

    EXPECT_FALSE(partner_.Receive(0ms)) << "no answer";
    const std::vector<std::string> messages = From(Messages(), ReceiveLine(partner_));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1],
              "##### 2: Receive a CMDID_QUERYBITMAP_RES cmd from " + std::string(kPartner) + " file: " + kFile);
}

TEST_F(UdpHandlersTest, DataRequestIsAnsweredWithTheCachedChunkOrLogged) {
    FileInfo info;
    info.file_size = 3 * CHUNK_SIZE - 100;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    const Bytes last = Chunk(0x5A, CHUNK_SIZE - 100);
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 2}, last.data(), static_cast<std::uint32_t>(last.size())));

    Deliver(partner_, EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kPartner, kFile, 2}));
    const auto answer = Next(partner_);
    ASSERT_TRUE(answer);
    TSendResponseDataCmdBody expected;
    expected.peer_id = kSelf;
    expected.file_id = kFile;
    expected.chunk_index = 2;
    expected.chunk_data.Append(static_cast<std::uint32_t>(last.size()), last.data());
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_QUERYDATA_RES, expected)) << "the chunk as stored";

    Deliver(partner_, EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kPartner, kFile, 1}));
    EXPECT_FALSE(partner_.Receive(0ms)) << "no answer for a chunk not cached";

    const std::vector<std::string> messages = From(Messages(), ReceiveLine(partner_));
    const std::string request = "$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + std::string(kPartner) +
                                " file: " + kFile + " chunk: ";
    const std::vector<std::string> expected_log{ReceiveLine(partner_), request + "2", ReceiveLine(partner_),
                                                request + "1", "! ! ! single_dbcache::instance().GetChunk failed!1"};
    EXPECT_EQ(messages, expected_log);
}

TEST_F(UdpHandlersTest, ChunkIsTakenOnlyFromTheLinkEndpointAndReleasesTheLink) {
    auto task = Task(100);
    SetChunkState(task->chunks_, 60, CHUNK_REQUESTED);
    task->chunks_.records[60].owner = kPartner;
    const auto link = LinkWithState(LINK_CONNECTED, PartnerEntry());
    link->endpoint_ = EndpointOf(partner_);
    link->may_request_ = false;
    UdpListener other_port("127.0.0.1", 0);

    TSendResponseDataCmdBody chunk;
    chunk.peer_id = kPartner;
    chunk.file_id = kFile;
    chunk.chunk_index = 60;
    const Bytes bytes = Chunk(0x3C);
    chunk.chunk_data.Append(CHUNK_SIZE, bytes.data());
    const Bytes datagram = EncodeDatagram(CMDID_QUERYDATA_RES, chunk);

    Deliver(other_port, datagram);
    EXPECT_EQ(task->chunks_.records[60].state, CHUNK_REQUESTED) << "a claim from another endpoint";
    EXPECT_FALSE(link->may_request_);

    Deliver(partner_, datagram);
    EXPECT_EQ(task->chunks_.records[60].state, CHUNK_HAVE);
    EXPECT_TRUE(link->may_request_);
    CmdBuffer stored;
    std::uint32_t length = 0;
    ASSERT_TRUE(cache_.GetChunk(ChunkKey{kFile, 60}, stored, length));
    EXPECT_EQ(Bytes(stored.Data(), stored.Data() + stored.Size()), bytes);

    // Without a task the bytes are dropped, but the partner answered.
    link->may_request_ = false;
    chunk.file_id = "/no-task.asf";
    Deliver(partner_, EncodeDatagram(CMDID_QUERYDATA_RES, chunk));
    EXPECT_TRUE(link->may_request_);
    EXPECT_FALSE(partner_.Receive(0ms)) << "no answer";

    const std::vector<std::string> messages = From(Messages(), ReceiveLine(partner_));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1], "$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from " + std::string(kPartner) +
                               " file: " + kFile + " chunk: 60");
}

// What the partner at the link's endpoint sends for a chunk is taken only
// when it was asked for and has the chunk's length in the file; every answer
// still frees the link for its next request.
TEST_F(UdpHandlersTest, ChunkIsTakenOnlyWhenAskedForAndOfItsLengthInTheFile) {
    constexpr std::uint32_t kLast = CHUNK_SIZE - 100;  // the file's last chunk, 99
    FileInfo info;
    info.file_size = 99ull * CHUNK_SIZE + kLast;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    Next(tracker_);  // its peer query
    for (const std::uint32_t c : {60u, 61u, 62u, 99u}) {
        SetChunkState(task->chunks_, c, CHUNK_REQUESTED);
        task->chunks_.records[c].owner = kPartner;
    }
    const auto link = LinkWithState(LINK_CONNECTED, PartnerEntry());
    link->endpoint_ = EndpointOf(partner_);

    struct Case {
        const char* what;
        std::uint32_t chunk;
        std::uint32_t length;
        std::uint32_t state_after;
        bool logged_drop;
    };
    // In order: the last chunk is answered over-long first, then right.
    const Case cases[] = {
        {"short", 60, CHUNK_SIZE - 1, CHUNK_REQUESTED, true},
        {"empty", 61, 0, CHUNK_REQUESTED, true},
        {"over-long", 62, CHUNK_SIZE + 1, CHUNK_REQUESTED, true},
        {"a whole chunk for the short last one", 99, CHUNK_SIZE, CHUNK_REQUESTED, true},
        {"outside the file", 100, CHUNK_SIZE, CHUNK_MISSING, false},
        {"not requested", 63, CHUNK_SIZE, CHUNK_MISSING, false},
        {"the last chunk at its length", 99, kLast, CHUNK_HAVE, false},
    };
    const Bytes bytes = Chunk(0x77, CHUNK_SIZE + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSendResponseDataCmdBody body;
        body.peer_id = kPartner;
        body.file_id = kFile;
        body.chunk_index = c.chunk;
        body.chunk_data.Append(c.length, bytes.data());
        link->may_request_ = false;
        Deliver(partner_, EncodeDatagram(CMDID_QUERYDATA_RES, body));
        EXPECT_TRUE(link->may_request_) << "the partner answered";
        std::uint32_t state = 99;
        EXPECT_EQ(GetChunkState(task->chunks_, c.chunk, state), c.chunk < 100);
        if (c.chunk < 100) {
            EXPECT_EQ(state, c.state_after);
        }
        CmdBuffer stored;
        std::uint32_t length = 0;
        EXPECT_EQ(cache_.GetChunk(ChunkKey{kFile, c.chunk}, stored, length), c.state_after == CHUNK_HAVE);
    }
    CmdBuffer stored;
    std::uint32_t length = 0;
    ASSERT_TRUE(cache_.GetChunk(ChunkKey{kFile, 99}, stored, length));
    EXPECT_EQ(length, kLast);

    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(ReceiveLine(partner_));
        const std::string chunk = std::to_string(c.chunk);
        if (c.logged_drop) {
            expected.push_back("! ! ! Partner chunk of wrong length dropped: " + std::string(kPartner) +
                               " file: " + kFile + " chunk: " + chunk + " length: " + std::to_string(c.length) +
                               " expected: " + std::to_string(c.chunk == 99 ? kLast : CHUNK_SIZE));
        }
        expected.push_back("$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from " + std::string(kPartner) +
                           " file: " + kFile + " chunk: " + chunk);
    }
    EXPECT_EQ(From(Messages(), ReceiveLine(partner_)), expected);
}

// A datagram longer than any command is cut by the receive; what is left of
// it must not pass for a whole command. With a peer id long enough, a 216
// cut at 49152 bytes holds exactly a chunk's 32768 bytes of data.
TEST_F(UdpHandlersTest, DatagramCutAtTheReceiveBufferIsDropped) {
    const std::string long_id(UDP_DATAGRAM_MAX - COMMAND_HEAD_SIZE - 2 - 2 - (sizeof kFile - 1) - 4 - CHUNK_SIZE,
                              'p');
    auto task = Task(100);
    for (const std::uint32_t c : {60u, 61u}) {
        SetChunkState(task->chunks_, c, CHUNK_REQUESTED);
        task->chunks_.records[c].owner = long_id;
    }
    const auto link = LinkWithState(LINK_CONNECTED, PeerEntry{long_id, Ip("127.0.0.1"), Ip("10.9.9.9"), partner_.Port()});
    link->endpoint_ = EndpointOf(partner_);
    link->may_request_ = false;

    TSendResponseDataCmdBody body;
    body.peer_id = long_id;
    body.file_id = kFile;
    body.chunk_index = 60;
    const Bytes bytes = Chunk(0x11, CHUNK_SIZE + 100);
    body.chunk_data.Append(CHUNK_SIZE + 100, bytes.data());
    const Bytes over = EncodeDatagram(CMDID_QUERYDATA_RES, body);
    ASSERT_EQ(over.size(), UDP_DATAGRAM_MAX + 100);
    Deliver(partner_, over);
    EXPECT_EQ(task->chunks_.records[60].state, CHUNK_REQUESTED);
    EXPECT_FALSE(link->may_request_) << "nothing of it was handled";

    // One of exactly the largest size is whole and taken.
    TSendResponseDataCmdBody whole;
    whole.peer_id = long_id;
    whole.file_id = kFile;
    whole.chunk_index = 61;
    whole.chunk_data.Append(CHUNK_SIZE, bytes.data());
    const Bytes largest = EncodeDatagram(CMDID_QUERYDATA_RES, whole);
    ASSERT_EQ(largest.size(), UDP_DATAGRAM_MAX);
    Deliver(partner_, largest);
    EXPECT_EQ(task->chunks_.records[61].state, CHUNK_HAVE);
    EXPECT_TRUE(link->may_request_);

    const std::vector<std::string> messages = From(Messages(), ReceiveLine(partner_));
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1], "!!! Receive a udp cmd longer than 49152 bytes, dropped");
    EXPECT_EQ(messages[2], ReceiveLine(partner_));
}

// A handshake from an address the partner was not listed at does not move a
// connected link: its chunk and bitmap answers keep counting only from where
// it connected. The handshake is still answered, as any handshake is.
TEST_F(UdpHandlersTest, HandshakeFromAStrangerLeavesAConnectedLinkAtItsEndpoint) {
    UdpListener stranger("127.0.0.2", 0);
    const auto link = LinkWithState(LINK_CONNECTED, PartnerEntry());
    link->endpoint_ = EndpointOf(partner_);
    for (const std::uint16_t id : {CMDID_JOINPARTNER_REQ, CMDID_JOINPARTNER_RES}) {
        SCOPED_TRACE(id);
        Deliver(stranger, EncodeDatagram(id, TSendHandShakeCmdBody{kPartner}));
        EXPECT_EQ(link->state_, LINK_CONNECTED);
        EXPECT_EQ(link->endpoint_, EndpointOf(partner_));
    }
    const auto answer = stranger.Receive(2000ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kSelf}));
    EXPECT_FALSE(stranger.Receive(0ms)) << "a handshake answer is not answered";
}

// The tracker's relay of a partner's punch request: a handshake answer to
// the address it names, carrying the relay's partner id. Only the tracker may
// ask this, or anyone could aim our datagrams anywhere.
TEST_F(UdpHandlersTest, PunchRelayIsAnsweredOnlyFromTheTracker) {
    TRecvNatPunchCmdBody relay{kPartner, kSelf, Ip("127.0.0.1"), partner_.Port()};
    UdpListener stranger("127.0.0.1", 0);
    Deliver(stranger, EncodeDatagram(CMDID_NATPUNCH_RES, relay));
    EXPECT_FALSE(partner_.Receive(0ms));

    Deliver(tracker_, EncodeDatagram(CMDID_NATPUNCH_RES, relay));
    const auto answer = Next(partner_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kSelf}));
    EXPECT_EQ(answer->port, Port());
    EXPECT_TRUE(links_.empty());

    const std::vector<std::string> expected{
        ReceiveLine(stranger), ReceiveLine(tracker_),
        "+++ 3: Receive a CMDID_NATPUNCH_RES cmd from " + std::string(kSelf) + " 127.0.0.1: " +
            std::to_string(partner_.Port())};
    EXPECT_EQ(Messages(), expected);
}

TEST_F(UdpHandlersTest, OtherIdsAndShortDatagramsAreDropped) {
    for (const std::uint16_t id : std::vector<std::uint16_t>{200, 202, 204, 300}) {
        Deliver(partner_, EncodeDatagram(id, TSendHandShakeCmdBody{kPartner}));
    }
    Deliver(partner_, Bytes{0, 0, 0, 0, 0});
    Deliver(partner_, Bytes{});
    Bytes head_alone(COMMAND_HEAD_SIZE, 0);  // a 211 whose body does not decode
    head_alone[7] = CMDID_JOINPARTNER_REQ;
    Deliver(partner_, head_alone);
    const std::string from = ReceiveLine(partner_);
    const std::vector<std::string> expected{from, "!!! Receive a invalid cmd: 200", from,
                                            "!!! Receive a invalid cmd: 202", from,
                                            "!!! Receive a invalid cmd: 204", from,
                                            "!!! Receive a invalid cmd: 300", from, from, from};
    EXPECT_EQ(Messages(), expected);
}

}  // namespace

namespace {

using namespace peer_wire;

// A flood of chunk requests from one address draws answers only within its
// byte budget; the drops are counted in the log, and other addresses are
// served meanwhile.
TEST_F(PeerWireTest, ChunkAnswersAreRateLimitedPerAddress) {
    auto now = ResponseRateLimiter::Clock::time_point{} + std::chrono::hours(1);
    server_->SetResponseClock([&now] { return now; });
    FileInfo info;
    info.file_size = 2 * CHUNK_SIZE;
    ASSERT_TRUE(cache_.PutFileInfo(kFile, info));
    const Bytes chunk(CHUNK_SIZE, 7);
    ASSERT_TRUE(cache_.PutChunk(ChunkKey{kFile, 1}, chunk.data(), CHUNK_SIZE));
    const Bytes request = EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kPartner, kFile, 1});
    UdpListener other("127.0.0.2", 0);

    auto answers = [&](UdpListener& at) {
        int n = 0;
        while (at.Receive(n == 0 ? 50ms : 5ms)) {
            ++n;
        }
        return n;
    };
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(partner_.SendTo(request, "127.0.0.1", Port()));
    }
    Settle();
    EXPECT_EQ(answers(partner_), 4) << "a burst of four chunk answers";
    Deliver(other, request);
    EXPECT_EQ(answers(other), 1) << "another address has its own budget";

    // The refused answers were charged too and emptied the bucket: 125 ms
    // refill 128 KiB, three answers, not the four that the remainder of the
    // burst would have made up.
    now += std::chrono::milliseconds(125);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(partner_.SendTo(request, "127.0.0.1", Port()));
    }
    Settle();
    EXPECT_EQ(answers(partner_), 3) << "the refill of 125 ms";

    now += std::chrono::seconds(2);
    Deliver(partner_, request);
    EXPECT_EQ(answers(partner_), 1);

    const std::vector<std::string> messages = Messages();
    std::vector<std::string> reports;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(reports),
                 [](const std::string& m) { return m.rfind("! ! ! Response rate limit: ", 0) == 0; });
    const std::size_t answer_size = COMMAND_HEAD_SIZE + 2 + 36 + 2 + 9 + 4 + CHUNK_SIZE;
    const std::vector<std::string> expected{
        "! ! ! Response rate limit: dropped 1 answers (" + std::to_string(answer_size) + " bytes) over budget",
        "! ! ! Response rate limit: dropped 8 answers (" + std::to_string(8 * answer_size) + " bytes) over budget"};
    EXPECT_EQ(reports, expected) << "the first drop at once, the rest in the next line a second later";
}

}  // namespace
