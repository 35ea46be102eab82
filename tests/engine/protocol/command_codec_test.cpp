#include "engine/protocol/command_codec.h"

#include "engine/protocol/peer_ping_cmd.h"
#include "engine/protocol/send_hand_shake_cmd.h"
#include "engine/protocol/send_request_data_cmd.h"
#include "command_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const std::string kPeer = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(CommandCodecTest, ByteExamples) {
    ASSERT_EQ(kPeer.size(), 36u);
    const Bytes P = Text(kPeer);

    CSendHandShakeCmd handshake(kPeer);
    ASSERT_EQ(handshake.Process(), 0);
    const Bytes b211 = Hex("00 00 00 00 00 00 00 D3 00 00 00 26 00 24") + P;
    EXPECT_EQ(Unread(handshake.buffer_), b211);
    EXPECT_EQ(b211.size(), 50u);

    TPeerPingCmdBody ping_body;
    ping_body.peer_id = kPeer;
    ping_body.lan_ip = 0x0A010203;  // 10.1.2.3
    CPeerPingCmd ping(ping_body);
    ASSERT_EQ(ping.Process(), 0);
    const Bytes b200 = Hex("00 00 00 00 00 00 00 C8 00 00 00 2D 00 24") + P + Hex("0A 01 02 03 00 00 00");
    EXPECT_EQ(Unread(ping.buffer_), b200);
    EXPECT_EQ(b200.size(), 57u);

    CSendRequestDataCmd request(kPeer, "/a.wmv", 3);
    ASSERT_EQ(request.Process(), 0);
    const Bytes b215 = Hex("00 00 00 00 00 00 00 D7 00 00 00 32") + Hex("00 24") + P +
                       Hex("00 06 2F 61 2E 77 6D 76 00 00 00 03");
    EXPECT_EQ(Unread(request.buffer_), b215);
}

TEST(CommandCodecTest, BodySizesFollowTheFieldLengths) {
    // Lp = 3, Lf = 4, Lq = 5 throughout.
    TPeerPingCmdBody ping;
    ping.peer_id = "abc";
    ping.file_ids = {"/a", "/bb"};
    TPeerQueryCmdBody query{"abc", 0, 0, "/f.x"};
    TPeerQueryResCmdBody res;
    res.file_id = "/f.x";
    res.peers = {PeerEntry{"abc", 1, 2, 3}, PeerEntry{"", 4, 5, 6}};
    TSendHandShakeCmdBody handshake{"abc"};
    TSendQueryBitmapCmdBody bitmap_query{"abc", "/f.x"};
    TSendResponseBitmapCmdBody bitmap;
    bitmap.peer_id = "abc";
    bitmap.file_id = "/f.x";
    bitmap.chunks = {1, 2, 3};
    TSendRequestDataCmdBody request{"abc", "/f.x", 9};
    TSendResponseDataCmdBody data;
    data.peer_id = "abc";
    data.file_id = "/f.x";
    data.chunk_data.Append(5, "12345");
    TNatPunchCmdBody punch{"abc", "fghij"};
    TRecvNatPunchCmdBody relay{"abc", "fghij", 7, 8};

    EXPECT_EQ(BodySize(ping), 3u + 9 + (2 + 2) + (2 + 3));
    EXPECT_EQ(BodySize(query), 3u + 4 + 9);
    EXPECT_EQ(BodySize(res), 4u + 8 + (3 + 15) + (0 + 15));
    EXPECT_EQ(BodySize(handshake), 3u + 2);
    EXPECT_EQ(BodySize(bitmap_query), 3u + 4 + 4);
    EXPECT_EQ(BodySize(bitmap), 3u + 4 + 8 + 4 * 3);
    EXPECT_EQ(BodySize(request), 3u + 4 + 8);
    EXPECT_EQ(BodySize(data), 3u + 4 + 8 + 5);
    EXPECT_EQ(BodySize(punch), 3u + 5 + 4);
    EXPECT_EQ(BodySize(relay), 3u + 5 + 10);

    // Whatever the body, the encoder writes exactly BodySize bytes.
    const auto encoded = [](const auto& body) {
        CmdBuffer b;
        EXPECT_EQ(EncodeBody(b, body), 0);
        return b.Size();
    };
    EXPECT_EQ(encoded(ping), BodySize(ping));
    EXPECT_EQ(encoded(query), BodySize(query));
    EXPECT_EQ(encoded(res), BodySize(res));
    EXPECT_EQ(encoded(handshake), BodySize(handshake));
    EXPECT_EQ(encoded(bitmap_query), BodySize(bitmap_query));
    EXPECT_EQ(encoded(bitmap), BodySize(bitmap));
    EXPECT_EQ(encoded(request), BodySize(request));
    EXPECT_EQ(encoded(data), BodySize(data));
    EXPECT_EQ(encoded(punch), BodySize(punch));
    EXPECT_EQ(encoded(relay), BodySize(relay));
}

TEST(CommandCodecTest, PingListsFileIdsInByteOrder) {
    TPeerPingCmdBody ping;
    ping.peer_id = "p";
    // Byte order: upper case before lower case, a prefix before its
    // extensions, and bytes above 0x7F last (compared unsigned).
    ping.file_ids = {"/\xC3\xA9", "/a.wmv?x", "/a.wmv", "/B"};
    CmdBuffer b;
    ASSERT_EQ(EncodeBody(b, ping), 0);
    const Bytes expected = Hex("00 01") + Text("p") + Hex("00 00 00 00  00  00 04") + Hex("00 02") + Text("/B") +
                           Hex("00 06") + Text("/a.wmv") + Hex("00 08") + Text("/a.wmv?x") + Hex("00 03") +
                           Text("/\xC3\xA9");
    EXPECT_EQ(Unread(b), expected);
}

TEST(CommandCodecTest, PeekCommandIdNeedsTheWholeIdField) {
    const Bytes datagram = Hex("00 00 00 00 00 00 00 D3");
    std::uint16_t id = 0;
    EXPECT_FALSE(PeekCommandId(datagram.data(), 7, id));
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(PeekCommandId(nullptr, 8, id));
    ASSERT_TRUE(PeekCommandId(datagram.data(), 8, id));
    EXPECT_EQ(id, CMDID_JOINPARTNER_REQ);
    const Bytes high = Hex("FF FF FF FF FF FF 01 2D 00");
    ASSERT_TRUE(PeekCommandId(high.data(), high.size(), id));
    EXPECT_EQ(id, CMDID_NATPUNCH_RES);
}

TEST(CommandCodecTest, HeadDecodingStopsAtTheFirstShortField) {
    const Bytes whole = Hex("12 34 56 78 9A BC 00 D7 00 00 01 00");
    for (std::uint32_t n = 0; n < whole.size(); ++n) {
        CmdBuffer b(whole.data(), n);
        CommandHead head;
        EXPECT_EQ(DecodeHead(b, head), -1) << n;
    }
    CmdBuffer b(whole.data(), static_cast<std::uint32_t>(whole.size()));
    CommandHead head;
    ASSERT_EQ(DecodeHead(b, head), 0);
    EXPECT_EQ(head.reserved0, 0x1234);
    EXPECT_EQ(head.reserved1, 0x56789ABCu);
    EXPECT_EQ(head.cmd_id, 215);
    EXPECT_EQ(head.body_len, 256u);
    EXPECT_EQ(b.Size(), 0u);
}

TEST(CommandCodecTest, CountsBeyondTheDatagramAreRefusedBeforeReading) {
    // A 214 claiming 2^32 - 1 indices and a 203 claiming 65535 peers, each
    // followed by one element: both fail at once, without growing anything.
    CmdBuffer bitmap_bytes;
    bitmap_bytes.WriteString("p");
    bitmap_bytes.WriteString("f");
    bitmap_bytes.WriteU32(0xFFFFFFFFu);
    bitmap_bytes.WriteU32(7);
    TRecvResponseBitmapCmdBody bitmap;
    EXPECT_EQ(DecodeBody(bitmap_bytes, bitmap), -1);
    EXPECT_TRUE(bitmap.chunks.empty());

    TPeerQueryResCmdBody one;
    one.file_id = "f";
    one.peers = {PeerEntry{"p", 1, 2, 3}};
    CmdBuffer res_bytes;
    ASSERT_EQ(EncodeBody(res_bytes, one), 0);
    Bytes raw = Unread(res_bytes);
    raw[7] = 0xFF;  // the u16 count after the file id and public_ip
    raw[8] = 0xFF;
    CmdBuffer res(raw.data(), static_cast<std::uint32_t>(raw.size()));
    TPeerQueryResCmdBody decoded;
    EXPECT_EQ(DecodeBody(res, decoded), -1);
    EXPECT_TRUE(decoded.peers.empty());
}

TEST(CommandCodecTest, FieldsThatDoNotFitTheirWireFormAreRefused) {
    const std::string longest(65535, 'x');
    const std::string too_long(65536, 'x');

    TSendQueryBitmapCmdBody fits{"p", longest};
    TSendQueryBitmapCmdBody does_not{"p", too_long};
    EXPECT_TRUE(BodyFits(fits));
    EXPECT_FALSE(BodyFits(does_not));
    CmdBuffer b;
    EXPECT_EQ(EncodeBody(b, does_not), -1);
    EXPECT_EQ(b.Size(), 0u) << "nothing written";
    EXPECT_EQ(EncodeBody(b, fits), 0);
    EXPECT_EQ(b.Size(), 3u + 2 + 65535);

    TPeerPingCmdBody ping;
    ping.peer_id = "p";
    for (std::uint32_t i = 0; i < 65535; ++i) {
        ping.file_ids.insert(std::to_string(i));
    }
    EXPECT_TRUE(BodyFits(ping));
    ping.file_ids.insert("one more");
    EXPECT_FALSE(BodyFits(ping)) << "the count is a u16";

    TPeerQueryResCmdBody res;
    res.peers.resize(65536);
    EXPECT_FALSE(BodyFits(res));
    TRecvNatPunchCmdBody relay{"p", too_long, 0, 0};
    EXPECT_FALSE(BodyFits(relay));
    TNatPunchCmdBody punch{too_long, "q"};
    EXPECT_FALSE(BodyFits(punch));
}

}  // namespace
