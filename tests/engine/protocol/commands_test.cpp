#include "engine/protocol/nat_punch_cmd.h"
#include "engine/protocol/peer_ping_cmd.h"
#include "engine/protocol/peer_query_cmd.h"
#include "engine/protocol/peer_query_res_cmd.h"
#include "engine/protocol/recv_hand_shake_cmd.h"
#include "engine/protocol/recv_hand_shake_res_cmd.h"
#include "engine/protocol/recv_nat_punch_cmd.h"
#include "engine/protocol/recv_query_bitmap_cmd.h"
#include "engine/protocol/recv_request_data_cmd.h"
#include "engine/protocol/recv_response_bitmap_cmd.h"
#include "engine/protocol/response_data_recv_cmd.h"
#include "engine/protocol/send_hand_shake_cmd.h"
#include "engine/protocol/send_hand_shake_res_cmd.h"
#include "engine/protocol/send_query_bitmap_cmd.h"
#include "engine/protocol/send_request_data_cmd.h"
#include "engine/protocol/send_response_bitmap_cmd.h"
#include "engine/protocol/send_response_data_cmd.h"

#include "command_test_support.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using boost::asio::ip::udp;

const std::string kPeer = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kOther = "9c1b7d2e-5f40-4a8b-9e3c-7d6a5b4c3e2f";
const udp::endpoint kSender(boost::asio::ip::make_address_v4("192.168.7.9"), 40123);

std::uint32_t Size32(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

// Every received command built over one datagram, as the UDP dispatcher
// builds it for the datagram's id.
std::unique_ptr<ICommand> MakeReceiver(std::uint16_t id, const Bytes& d, FakeCommandContext& ctx) {
    switch (id) {
        case CMDID_PEERQUERY_RES:
            return std::make_unique<CPeerQueryResCmd>(d.data(), Size32(d), ctx);
        case CMDID_JOINPARTNER_REQ:
            return std::make_unique<CRecvHandShakeCmd>(d.data(), Size32(d), kSender, ctx);
        case CMDID_JOINPARTNER_RES:
            return std::make_unique<CRecvHandShakeResCmd>(d.data(), Size32(d), kSender, ctx);
        case CMDID_QUERYBITMAP_REQ:
            return std::make_unique<CRecvQueryBitmapCmd>(d.data(), Size32(d));
        case CMDID_QUERYBITMAP_RES:
            return std::make_unique<CRecvResponseBitmapCmd>(d.data(), Size32(d), kSender, ctx);
        case CMDID_QUERYDATA_REQ:
            return std::make_unique<CRecvRequestDataCmd>(d.data(), Size32(d));
        case CMDID_QUERYDATA_RES:
            return std::make_unique<CResponseDataRecvCmd>(d.data(), Size32(d), kSender, ctx);
        case CMDID_NATPUNCH_RES:
            return std::make_unique<CRecvNatPunchCmd>(d.data(), Size32(d));
        default:
            return nullptr;
    }
}

struct Sample {
    std::uint16_t id;
    Bytes datagram;
    int result;            // of Process() on the whole datagram
    std::size_t fixed;     // bytes up to the end of the last fixed field
};

// One valid datagram of every command this program receives.
std::vector<Sample> Samples() {
    TPeerQueryResCmdBody res;
    res.file_id = "/a.wmv";
    res.public_ip = 0xC0A80001;
    res.peers = {PeerEntry{kPeer, 0x01020304, 0x0A000001, 18181}, PeerEntry{kOther, 5, 6, 7}};
    TRecvHandShakeCmdBody hs{kPeer};
    TRecvQueryBitmapCmdBody bq{kPeer, "/a.wmv"};
    TRecvResponseBitmapCmdBody bm;
    bm.peer_id = kPeer;
    bm.file_id = "/a.wmv";
    bm.chunks = {0, 7, 0xFFFFFFFEu};
    TRecvRequestDataCmdBody rq{kPeer, "/a.wmv", 3};
    TReponseDataRecvCmdBody data;
    data.peer_id = kPeer;
    data.file_id = "/a.wmv";
    data.chunk_index = 3;
    data.chunk_data.Append(5, "chunk");
    TRecvNatPunchCmdBody relay{kOther, kPeer, 0x0A000002, 18181};

    std::vector<Sample> samples = {
        {CMDID_PEERQUERY_RES, EncodeDatagram(CMDID_PEERQUERY_RES, res), 0, 0},
        {CMDID_JOINPARTNER_REQ, EncodeDatagram(CMDID_JOINPARTNER_REQ, hs), 0, 0},
        {CMDID_JOINPARTNER_RES, EncodeDatagram(CMDID_JOINPARTNER_RES, hs), 0, 0},
        {CMDID_QUERYBITMAP_REQ, EncodeDatagram(CMDID_QUERYBITMAP_REQ, bq), 0, 0},
        {CMDID_QUERYBITMAP_RES, EncodeDatagram(CMDID_QUERYBITMAP_RES, bm), 0, 0},
        {CMDID_QUERYDATA_REQ, EncodeDatagram(CMDID_QUERYDATA_REQ, rq), 1, 0},
        {CMDID_QUERYDATA_RES, EncodeDatagram(CMDID_QUERYDATA_RES, data), 0, 0},
        {CMDID_NATPUNCH_RES, EncodeDatagram(CMDID_NATPUNCH_RES, relay), 0, 0},
    };
    for (Sample& s : samples) {
        s.fixed = s.datagram.size() - (s.id == CMDID_QUERYDATA_RES ? 5 : 0);
    }
    return samples;
}

TEST(CommandsTest, EverySendClassWritesHeadAndExactBody) {
    FakeCommandContext ctx;
    ctx.cached_chunks["/a.wmv"] = {4, 1, 9};
    ctx.cached_data[{"/a.wmv", 2}] = Bytes(32768, 0x5A);

    TPeerPingCmdBody ping_body{kPeer, 0x0A010203, 0, {"/a.wmv", "/b.wmv"}};
    TPeerQueryCmdBody query_body{kPeer, 0, 0, "/a.wmv"};
    TNatPunchCmdBody punch_body{kPeer, kOther};

    struct Case {
        std::uint16_t id;
        std::function<std::unique_ptr<ICommand>()> make;
    };
    const Case cases[] = {
        {200, [&] { return std::make_unique<CPeerPingCmd>(ping_body); }},
        {202, [&] { return std::make_unique<CPeerQueryCmd>(query_body); }},
        {211, [&] { return std::make_unique<CSendHandShakeCmd>(kPeer); }},
        {212, [&] { return std::make_unique<CSendHandShakeResCmd>(kPeer); }},
        {213, [&] { return std::make_unique<CSendQueryBitmapCmd>(kPeer, "/a.wmv"); }},
        {214, [&] { return std::make_unique<CSendResponseBitmapCmd>(kPeer, "/a.wmv", ctx); }},
        {215, [&] { return std::make_unique<CSendRequestDataCmd>(kPeer, "/a.wmv", 2); }},
        {216, [&] { return std::make_unique<CSendResponseDataCmd>(kPeer, "/a.wmv", 2, ctx); }},
        {300, [&] { return std::make_unique<CNatPunchCmd>(punch_body); }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ICommand> cmd = c.make();
        EXPECT_EQ(cmd->Reserved(), 0) << c.id;
        EXPECT_EQ(cmd->Decode(), 0) << c.id;
        ASSERT_EQ(cmd->Process(), 0) << c.id;
        // Every send class is a CEncodeCmd over CommandHead; reach its buffer
        // through the head it wrote.
        CmdBuffer* buffer = nullptr;
        CommandHead* head = nullptr;
        if (auto* p = dynamic_cast<CEncodeCmd<CommandHead, TPeerPingCmdBody>*>(cmd.get())) {
            buffer = &p->buffer_, head = &p->head_;
        } else if (auto* q = dynamic_cast<CEncodeCmd<CommandHead, TPeerQueryCmdBody>*>(cmd.get())) {
            buffer = &q->buffer_, head = &q->head_;
        } else if (auto* h = dynamic_cast<CEncodeCmd<CommandHead, TSendHandShakeCmdBody>*>(cmd.get())) {
            buffer = &h->buffer_, head = &h->head_;
        } else if (auto* bq = dynamic_cast<CEncodeCmd<CommandHead, TSendQueryBitmapCmdBody>*>(cmd.get())) {
            buffer = &bq->buffer_, head = &bq->head_;
        } else if (auto* bm = dynamic_cast<CEncodeCmd<CommandHead, TSendResponseBitmapCmdBody>*>(cmd.get())) {
            buffer = &bm->buffer_, head = &bm->head_;
        } else if (auto* rq = dynamic_cast<CEncodeCmd<CommandHead, TSendRequestDataCmdBody>*>(cmd.get())) {
            buffer = &rq->buffer_, head = &rq->head_;
        } else if (auto* rd = dynamic_cast<CEncodeCmd<CommandHead, TSendResponseDataCmdBody>*>(cmd.get())) {
            buffer = &rd->buffer_, head = &rd->head_;
        } else if (auto* np = dynamic_cast<CEncodeCmd<CommandHead, TNatPunchCmdBody>*>(cmd.get())) {
            buffer = &np->buffer_, head = &np->head_;
        }
        ASSERT_NE(buffer, nullptr) << c.id;
        const Bytes sent = Unread(*buffer);
        ASSERT_GE(sent.size(), 12u) << c.id;
        EXPECT_EQ(head->cmd_id, c.id);
        EXPECT_EQ(sent.size(), 12u + head->body_len) << c.id;
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), Bytes(6, 0)) << c.id;
        EXPECT_EQ(sent[6] << 8 | sent[7], c.id);
        std::uint16_t peeked = 0;
        ASSERT_TRUE(PeekCommandId(sent.data(), sent.size(), peeked));
        EXPECT_EQ(peeked, c.id);
    }
}

TEST(CommandsTest, AnswersFillTheirBodyFromTheCacheBeforeEncoding) {
    FakeCommandContext ctx;
    ctx.cached_chunks["/a.wmv"] = {9, 1, 4};
    ctx.cached_data[{"/a.wmv", 2}] = Text("tail of the file");

    CSendResponseBitmapCmd bitmap(kPeer, "/a.wmv", ctx);
    ASSERT_EQ(bitmap.Process(), 0);
    EXPECT_EQ(Unread(bitmap.buffer_), Hex("00 00 00 00 00 00 00 D6 00 00 00 3E 00 24") + Text(kPeer) +
                                          Hex("00 06") + Text("/a.wmv") +
                                          Hex("00 00 00 03 00 00 00 01 00 00 00 04 00 00 00 09"));

    CSendResponseBitmapCmd unknown(kPeer, "/unknown.wmv", ctx);
    ASSERT_EQ(unknown.Process(), 0);
    EXPECT_EQ(unknown.head_.body_len, 38u + 14 + 4);
    EXPECT_EQ(Bytes(unknown.buffer_.Data() + unknown.buffer_.Size() - 4,
                    unknown.buffer_.Data() + unknown.buffer_.Size()),
              Hex("00 00 00 00"))
        << "count 0";

    CSendResponseDataCmd data(kPeer, "/a.wmv", 2, ctx);
    ASSERT_EQ(data.Process(), 0);
    EXPECT_EQ(Unread(data.buffer_), Hex("00 00 00 00 00 00 00 D8 00 00 00 42 00 24") + Text(kPeer) +
                                        Hex("00 06") + Text("/a.wmv") + Hex("00 00 00 02") +
                                        Text("tail of the file"));

    CSendResponseDataCmd missing(kPeer, "/a.wmv", 3, ctx);
    EXPECT_EQ(missing.Process(), -1);
    EXPECT_EQ(missing.buffer_.Size(), 0u);
    EXPECT_EQ(missing.head_.body_len, 0u);
}

TEST(CommandsTest, SendersRefuseFieldsTooLongForTheWire) {
    FakeCommandContext ctx;
    const std::string too_long(65536, 'f');
    ctx.cached_data[{too_long, 0}] = Bytes(10, 1);

    CSendQueryBitmapCmd query(kPeer, too_long);
    EXPECT_EQ(query.Process(), -1);
    EXPECT_EQ(query.buffer_.Size(), 0u);

    CSendResponseDataCmd data(kPeer, too_long, 0, ctx);
    EXPECT_EQ(data.Process(), -1);
    EXPECT_EQ(data.buffer_.Size(), 0u);
}

TEST(CommandsTest, ReceiversDecodeWhatTheSendersWrite) {
    FakeCommandContext ctx;
    for (const Sample& s : Samples()) {
        std::unique_ptr<ICommand> cmd = MakeReceiver(s.id, s.datagram, ctx);
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->Encode(), 0) << s.id;
        EXPECT_EQ(cmd->Reserved(), 0) << s.id;
        EXPECT_EQ(cmd->Process(), s.result) << s.id;
    }

    ASSERT_EQ(ctx.public_ips, std::vector<std::uint32_t>{0xC0A80001});
    ASSERT_EQ(ctx.peer_lists.size(), 1u);
    EXPECT_EQ(ctx.peer_lists[0].first, "/a.wmv");
    const std::vector<PeerEntry> peers = {PeerEntry{kPeer, 0x01020304, 0x0A000001, 18181},
                                          PeerEntry{kOther, 5, 6, 7}};
    EXPECT_EQ(ctx.peer_lists[0].second, peers);

    ASSERT_EQ(ctx.handshakes.size(), 2u) << "211 and 212";
    for (const auto& h : ctx.handshakes) {
        EXPECT_EQ(h.first, kPeer);
        EXPECT_EQ(h.second, kSender);
    }

    ASSERT_EQ(ctx.bitmaps.size(), 1u);
    EXPECT_EQ(ctx.bitmaps[0].file_id, "/a.wmv");
    EXPECT_EQ(ctx.bitmaps[0].peer_id, kPeer);
    EXPECT_EQ(ctx.bitmaps[0].chunks, (std::set<std::uint32_t>{0, 7, 0xFFFFFFFEu}));
    EXPECT_EQ(ctx.bitmaps[0].sender, kSender) << "the source goes with the claim";

    ASSERT_EQ(ctx.partner_data.size(), 1u);
    EXPECT_EQ(ctx.partner_data[0].file_id, "/a.wmv");
    EXPECT_EQ(ctx.partner_data[0].peer_id, kPeer);
    EXPECT_EQ(ctx.partner_data[0].chunk, 3u);
    EXPECT_EQ(ctx.partner_data[0].data, Text("chunk"));
    EXPECT_EQ(ctx.partner_data[0].sender, kSender);
}

TEST(CommandsTest, FieldsOfTheAnswerlessReceiversAreDecoded) {
    const Bytes relay = EncodeDatagram(CMDID_NATPUNCH_RES, TRecvNatPunchCmdBody{kOther, kPeer, 0x0A000002, 18181});
    CRecvNatPunchCmd punch(relay.data(), Size32(relay));
    ASSERT_EQ(punch.Process(), 0);
    EXPECT_EQ(punch.head_.cmd_id, CMDID_NATPUNCH_RES);
    EXPECT_EQ(punch.body_.peer_id, kOther);
    EXPECT_EQ(punch.body_.partner_id, kPeer);
    EXPECT_EQ(punch.body_.ip, 0x0A000002u);
    EXPECT_EQ(punch.body_.port, 18181);

    const Bytes ask = EncodeDatagram(CMDID_QUERYDATA_REQ, TRecvRequestDataCmdBody{kPeer, "/a.wmv", 77});
    CRecvRequestDataCmd request(ask.data(), Size32(ask));
    EXPECT_EQ(request.Process(), 1);
    EXPECT_EQ(request.body_.file_id, "/a.wmv");
    EXPECT_EQ(request.body_.chunk_index, 77u);
}

// A datagram cut anywhere inside its fields never decodes and never reaches
// the engine; a 216 cut inside its chunk decodes with the bytes that came.
TEST(CommandsTest, EveryTruncationFailsWithoutReadingPastTheEnd) {
    for (const Sample& s : Samples()) {
        for (std::size_t n = 0; n < s.datagram.size(); ++n) {
            FakeCommandContext ctx;
            // The prefix is copied so that the sanitizer sees any read past it.
            const Bytes prefix(s.datagram.begin(), s.datagram.begin() + static_cast<std::ptrdiff_t>(n));
            std::unique_ptr<ICommand> cmd = MakeReceiver(s.id, prefix, ctx);
            const int expected = n < s.fixed ? -1 : s.result;
            EXPECT_EQ(cmd->Process(), expected) << s.id << " cut at " << n;
            if (expected == -1) {
                EXPECT_EQ(ctx.Calls(), 0u) << s.id << " cut at " << n;
            }
        }
    }
}

TEST(CommandsTest, DecodingEdgeCases) {
    const Bytes P = Text(kPeer);
    const Bytes head203 = Hex("00 00 00 00 00 00 00 CB 00 00 00 00");
    const Bytes peer_record = Hex("00 24") + P + Hex("01 02 03 04 0A 00 00 01 EE 47 05 BB BB");
    const Bytes res_prefix = head203 + Hex("00 01") + Text("f") + Hex("C0 A8 00 01");

    struct Case {
        const char* what;
        std::uint16_t id;
        Bytes datagram;
        int result;
        std::function<void(const FakeCommandContext&)> check;
    };
    const Case cases[] = {
        {"203 with no peers still stores the public address", CMDID_PEERQUERY_RES, res_prefix + Hex("00 00"), 0,
         [](const FakeCommandContext& c) {
             EXPECT_EQ(c.public_ips, std::vector<std::uint32_t>{0xC0A80001});
             ASSERT_EQ(c.peer_lists.size(), 1u);
             EXPECT_TRUE(c.peer_lists[0].second.empty());
         }},
        {"203 skips the two uninterpreted fields of a peer", CMDID_PEERQUERY_RES,
         res_prefix + Hex("00 01") + peer_record, 0,
         [](const FakeCommandContext& c) {
             ASSERT_EQ(c.peer_lists.size(), 1u);
             EXPECT_EQ(c.peer_lists[0].second,
                       (std::vector<PeerEntry>{PeerEntry{kPeer, 0x01020304, 0x0A000001, 0x4705}}));
         }},
        {"203 with count 3 and two records", CMDID_PEERQUERY_RES,
         res_prefix + Hex("00 03") + peer_record + peer_record, -1, nullptr},
        {"203 whose last record lacks its final u16", CMDID_PEERQUERY_RES,
         res_prefix + Hex("00 02") + peer_record + Bytes(peer_record.begin(), peer_record.end() - 2), -1, nullptr},
        {"214 with count 0", CMDID_QUERYBITMAP_RES,
         Hex("00 00 00 00 00 00 00 D6 00 00 00 00 00 01 70 00 01 66 00 00 00 00"), 0,
         [](const FakeCommandContext& c) {
             ASSERT_EQ(c.bitmaps.size(), 1u);
             EXPECT_TRUE(c.bitmaps[0].chunks.empty());
         }},
        {"214 whose count exceeds the indices", CMDID_QUERYBITMAP_RES,
         Hex("00 00 00 00 00 00 00 D6 00 00 00 00 00 01 70 00 01 66 00 00 00 03 00 00 00 01 00 00 00 02"), -1,
         nullptr},
        {"214 listing an index twice", CMDID_QUERYBITMAP_RES,
         Hex("00 00 00 00 00 00 00 D6 00 00 00 00 00 01 70 00 01 66 00 00 00 03 00 00 00 05 00 00 00 02 00 00 00 "
             "05"),
         0,
         [](const FakeCommandContext& c) {
             ASSERT_EQ(c.bitmaps.size(), 1u);
             EXPECT_EQ(c.bitmaps[0].chunks, (std::set<std::uint32_t>{2, 5}));
         }},
        {"216 ending right after the chunk index", CMDID_QUERYDATA_RES,
         Hex("00 00 00 00 00 00 00 D8 00 00 00 00 00 01 70 00 01 66 00 00 00 09"), 0,
         [](const FakeCommandContext& c) {
             ASSERT_EQ(c.partner_data.size(), 1u);
             EXPECT_EQ(c.partner_data[0].chunk, 9u);
             EXPECT_TRUE(c.partner_data[0].data.empty());
         }},
        {"213 followed by 10 extra bytes", CMDID_QUERYBITMAP_REQ,
         Hex("00 00 00 00 00 00 00 D5 00 00 00 06 00 01 70 00 01 66") + Bytes(10, 0xAB), 0, nullptr},
        {"exactly 12 bytes with id 211", CMDID_JOINPARTNER_REQ, Hex("00 00 00 00 00 00 00 D3 00 00 00 26"), -1,
         nullptr},
        {"a string length beyond the datagram", CMDID_JOINPARTNER_RES,
         Hex("00 00 00 00 00 00 00 D4 00 00 00 26 00 24") + Bytes(35, 'p'), -1, nullptr},
        {"a string length of 65535 with 3 bytes behind it", CMDID_QUERYBITMAP_REQ,
         Hex("00 00 00 00 00 00 00 D5 00 00 00 06 FF FF 61 62 63"), -1, nullptr},
        {"body_len 0 does not matter", CMDID_JOINPARTNER_REQ,
         Hex("00 00 00 00 00 00 00 D3 00 00 00 00 00 02 61 62"), 0,
         [](const FakeCommandContext& c) {
             ASSERT_EQ(c.handshakes.size(), 1u);
             EXPECT_EQ(c.handshakes[0].first, "ab");
         }},
        {"nor does a body_len far beyond the datagram", CMDID_JOINPARTNER_REQ,
         Hex("FF FF FF FF FF FF 00 D3 FF FF FF FF 00 02 61 62"), 0,
         [](const FakeCommandContext& c) {
             ASSERT_EQ(c.handshakes.size(), 1u);
             EXPECT_EQ(c.handshakes[0].first, "ab");
         }},
        {"the head's id is not the class's business", CMDID_JOINPARTNER_REQ,
         Hex("00 00 00 00 00 00 00 D8 00 00 00 04 00 02 61 62"), 0, nullptr},
        {"empty datagram", CMDID_QUERYDATA_RES, Bytes(), -1, nullptr},
    };
    for (const Case& c : cases) {
        FakeCommandContext ctx;
        ctx.partner_data_result = 0;
        std::unique_ptr<ICommand> cmd = MakeReceiver(c.id, c.datagram, ctx);
        EXPECT_EQ(cmd->Process(), c.result) << c.what;
        if (c.result == -1) {
            EXPECT_EQ(ctx.Calls(), 0u) << c.what;
        }
        if (c.check) {
            SCOPED_TRACE(c.what);
            c.check(ctx);
        }
    }
}

TEST(CommandsTest, ExecuteResultsComeThroughProcess) {
    TReponseDataRecvCmdBody body;
    body.peer_id = kPeer;
    body.file_id = "/gone.wmv";
    const Bytes d = EncodeDatagram(CMDID_QUERYDATA_RES, body);
    FakeCommandContext no_task;
    no_task.partner_data_result = -1;
    CResponseDataRecvCmd dropped(d.data(), Size32(d), kSender, no_task);
    EXPECT_EQ(dropped.Process(), -1);
    EXPECT_EQ(no_task.partner_data.size(), 1u);
}

}  // namespace
