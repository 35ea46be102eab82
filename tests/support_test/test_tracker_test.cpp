// The test tracker on its own: its reading of the tracker datagrams against
// bytes written out by hand, its answers to fake peers on 127.0.0.1, and the
// program's own codec against it in both directions (the program's 200 and
// 202 as the tracker reads them, the tracker's 203 and 301 as the program
// reads them).
#include "support/child_process.h"
#include "support/test_tracker.h"
#include "support/tracker_wire.h"
#include "support/udp_listener.h"

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/peer_ping_cmd.h"
#include "engine/protocol/peer_query_cmd.h"
#include "engine/protocol/recv_nat_punch_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::Datagram;
using testing_support::TestTracker;
using testing_support::UdpListener;
using testing_support::WaitUntil;
namespace wire = testing_support::tracker_wire;

using Bytes = std::vector<std::uint8_t>;

const std::string kIdA = "11111111-1111-4111-8111-111111111111";
const std::string kIdB = "22222222-2222-4222-8222-222222222222";
const std::string kIdC = "33333333-3333-4333-8333-333333333333";

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Text(const std::string& s) {
    Bytes out(2 + s.size());
    out[0] = static_cast<std::uint8_t>(s.size() >> 8);
    out[1] = static_cast<std::uint8_t>(s.size());
    std::copy(s.begin(), s.end(), out.begin() + 2);
    return out;
}

Bytes Head(std::uint16_t id, std::uint32_t body) {
    return {0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(body >> 24), static_cast<std::uint8_t>(body >> 16),
            static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)};
}

// A datagram of `body` with a head that states its exact length.
Bytes Framed(std::uint16_t id, const Bytes& body) {
    return Concat({Head(id, static_cast<std::uint32_t>(body.size())), body});
}

TEST(TrackerWire, ReadsTheCommandsAPeerSends) {
    // The ping of a peer with LAN address 10.1.2.3 and no file ids, 57 bytes.
    const Bytes empty_ping = Concat({Head(200, 0x2D), Text(kIdA), {0x0A, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00}});
    ASSERT_EQ(empty_ping.size(), 57u);
    wire::Received r = wire::Parse(empty_ping.data(), empty_ping.size());
    ASSERT_TRUE(r.ping) << r.error;
    EXPECT_EQ(r.ping->peer_id, kIdA);
    EXPECT_EQ(r.ping->lan_ip, 0x0A010203u);
    EXPECT_TRUE(r.ping->file_ids.empty());

    const Bytes ping = Framed(200, Concat({Text(kIdA), {192, 168, 0, 7, 0, 0, 2}, Text("/a.asf"), Text("/b.asf?x")}));
    r = wire::Parse(ping.data(), ping.size());
    ASSERT_TRUE(r.ping) << r.error;
    EXPECT_EQ(r.ping->lan_ip, 0xC0A80007u);
    EXPECT_EQ(r.ping->file_ids, (std::vector<std::string>{"/a.asf", "/b.asf?x"}));

    const Bytes query = Framed(202, Concat({Text(kIdB), {0, 0, 0, 0, 0}, Text("/a.asf")}));
    r = wire::Parse(query.data(), query.size());
    ASSERT_TRUE(r.query) << r.error;
    EXPECT_EQ(r.query->peer_id, kIdB);
    EXPECT_EQ(r.query->file_id, "/a.asf");

    const Bytes punch = Framed(300, Concat({Text(kIdB), Text(kIdA)}));
    r = wire::Parse(punch.data(), punch.size());
    ASSERT_TRUE(r.nat_punch) << r.error;
    EXPECT_EQ(r.nat_punch->peer_id, kIdB);
    EXPECT_EQ(r.nat_punch->partner_id, kIdA);
}

TEST(TrackerWire, WritesTheAnswersByteForByte) {
    wire::PeerList list{"/a.asf", 0x0AC80001, {{kIdA, 0x0AC8000B, 0x0A010002, 18181}, {kIdC, 0x0AC8000C, 0x0A020002, 40000}}};
    const Bytes expected_list =
        Framed(203, Concat({Text("/a.asf"), {0x0A, 0xC8, 0x00, 0x01, 0x00, 0x02},  // asker's address, count 2
                              Text(kIdA), {0x0A, 0xC8, 0x00, 0x0B, 0x0A, 0x01, 0x00, 0x02, 0x00, 0x47, 0x05, 0x00, 0x00},
                              Text(kIdC), {0x0A, 0xC8, 0x00, 0x0C, 0x0A, 0x02, 0x00, 0x02, 0x00, 0x9C, 0x40, 0x00, 0x00}}));
    EXPECT_EQ(wire::Encode(list), expected_list);

    const Bytes expected_relay =
        Framed(301, Concat({Text(kIdB), Text(kIdA), {0x0A, 0xC8, 0x00, 0x0C, 0x47, 0x05}}));
    EXPECT_EQ(wire::Encode(wire::NatPunchRelay{kIdB, kIdA, 0x0AC8000C, 18181}), expected_relay);

    // And back: what it writes it reads the same.
    const wire::Received r = wire::Parse(expected_list.data(), expected_list.size());
    ASSERT_TRUE(r.peer_list) << r.error;
    ASSERT_EQ(r.peer_list->peers.size(), 2u);
    EXPECT_EQ(r.peer_list->peers[1].public_port, 40000);
    EXPECT_EQ(wire::Dotted(r.peer_list->public_ip), "10.200.0.1");
}

// A codec fault on the program's side must show as a refusal here.
TEST(TrackerWire, RefusesDatagramsThatBreakTheLayout) {
    const Bytes ping_body = Concat({Text(kIdA), {10, 0, 0, 2, 0, 0, 1}, Text("/a.asf")});
    struct Case {
        const char* what;
        Bytes datagram;
        const char* error_part;
    };
    Bytes count_too_big = ping_body;
    count_too_big[2 + kIdA.size() + 6] = 2;  // two file ids announced, one there
    const Bytes empty_head = Head(200, 0);
    Bytes string_too_long = Framed(202, Concat({Text(kIdB), {0, 0, 0, 0, 0}, {0x00, 0x09, '/', 'a'}}));
    const Case cases[] = {
        {"seven bytes", {0, 0, 0, 0, 0, 0, 0xC8}, "command id runs past"},
        {"a head alone, no peer id", Head(200, 0), "peer id runs past"},
        {"reserved head field set", Concat({{0, 1}, Bytes(empty_head.begin() + 2, empty_head.end())}),
         "reserved fields are not zero"},
        {"body length one short", Concat({Head(200, static_cast<std::uint32_t>(ping_body.size() - 1)), ping_body}),
         "body length"},
        {"one byte after the last field", Framed(200, Concat({ping_body, {0}})), "1 bytes after the last field"},
        {"file id count past the end", Framed(200, count_too_big), "file id runs past"},
        {"string length past the end", string_too_long, "file id runs past"},
        {"202 reserved u32 set", Framed(202, Concat({Text(kIdB), {0, 0, 0, 1, 0}, Text("/a.asf")})),
         "reserved fields are not zero"},
        {"300 without the partner id", Framed(300, Text(kIdB)), "partner id runs past"},
        {"a peer's command", Framed(211, Text(kIdB)), "not one for the tracker"},
    };
    for (const Case& c : cases) {
        const wire::Received r = wire::Parse(c.datagram.data(), c.datagram.size());
        EXPECT_FALSE(r.ping || r.query || r.nat_punch) << c.what;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
    }
}

class TestTrackerTest : public ::testing::Test {
protected:
    TestTracker tracker_{"127.0.0.1", 0};

    static Bytes Ping(const std::string& id, std::uint32_t lan, const std::vector<std::string>& files) {
        return wire::Encode(wire::Ping{id, lan, files});
    }

    void Send(UdpListener& from, const Bytes& datagram) {
        ASSERT_TRUE(from.SendTo(datagram, "127.0.0.1", tracker_.Port()));
    }

    // Pings and waits until the tracker has it (UDP on loopback is in order,
    // but the tracker's thread takes its time).
    void PingAndWait(UdpListener& from, const std::string& id, std::uint32_t lan, const std::vector<std::string>& files) {
        const unsigned before = tracker_.FindPeer(id) ? tracker_.FindPeer(id)->pings : 0;
        Send(from, Ping(id, lan, files));
        ASSERT_TRUE(WaitUntil([&] { return tracker_.FindPeer(id) && tracker_.FindPeer(id)->pings > before; }, 5s));
    }
};

TEST_F(TestTrackerTest, RecordsEachPingsSenderAndListsTheOtherHoldersOfAFile) {
    UdpListener a("127.0.0.1", 0), b("127.0.0.1", 0), c("127.0.0.1", 0);
    PingAndWait(a, kIdA, 0x0A010002, {"/a.asf", "/b.asf"});
    PingAndWait(b, kIdB, 0x0A010003, {"/b.asf"});
    PingAndWait(c, kIdC, 0x0A020002, {"/a.asf"});

    const auto peer = tracker_.FindPeer(kIdA);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->lan_ip, 0x0A010002u);
    EXPECT_EQ(peer->public_address, "127.0.0.1");
    EXPECT_EQ(peer->public_port, a.Port());
    EXPECT_EQ(peer->file_ids, (std::vector<std::string>{"/a.asf", "/b.asf"}));
    EXPECT_TRUE(tracker_.Holds(kIdB, "/b.asf"));
    EXPECT_FALSE(tracker_.Holds(kIdB, "/a.asf"));

    // C asks for /a.asf: A holds it, B does not, C itself is left out.
    Send(c, wire::Encode(wire::Query{kIdC, "/a.asf"}));
    std::optional<Datagram> answer = c.Receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, tracker_.Port());
    wire::Received r = wire::Parse(answer->bytes.data(), answer->bytes.size());
    ASSERT_TRUE(r.peer_list) << r.error;
    EXPECT_EQ(r.peer_list->file_id, "/a.asf");
    EXPECT_EQ(wire::Dotted(r.peer_list->public_ip), "127.0.0.1");
    ASSERT_EQ(r.peer_list->peers.size(), 1u);
    EXPECT_EQ(r.peer_list->peers[0].peer_id, kIdA);
    EXPECT_EQ(wire::Dotted(r.peer_list->peers[0].public_ip), "127.0.0.1");
    EXPECT_EQ(r.peer_list->peers[0].lan_ip, 0x0A010002u);
    EXPECT_EQ(r.peer_list->peers[0].public_port, a.Port());

    // A later ping replaces what the peer holds; a file nobody holds: count 0.
    PingAndWait(a, kIdA, 0x0A010002, {"/b.asf"});
    Send(c, wire::Encode(wire::Query{kIdC, "/a.asf"}));
    answer = c.Receive(5s);
    ASSERT_TRUE(answer);
    r = wire::Parse(answer->bytes.data(), answer->bytes.size());
    ASSERT_TRUE(r.peer_list) << r.error;
    EXPECT_TRUE(r.peer_list->peers.empty());

    const auto answers = tracker_.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].asker_id, kIdC);
    EXPECT_EQ(answers[0].listed, std::vector<std::string>{kIdA});
    EXPECT_TRUE(tracker_.Refused().empty());
}

TEST_F(TestTrackerTest, RelaysANatPunchToThePartnerAtTheSourceOfItsPings) {
    UdpListener a("127.0.0.1", 0), c("127.0.0.1", 0), c_other("127.0.0.1", 0);
    PingAndWait(a, kIdA, 0x0A010002, {"/a.asf"});
    PingAndWait(c, kIdC, 0x0A020002, {});
    // The 300 may leave from another port than the pings: the 301 names the
    // port the 300 came from, where the asker's handshakes leave.
    Send(c_other, wire::Encode(wire::NatPunch{kIdC, kIdA}));
    const std::optional<Datagram> relay = a.Receive(5s);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->port, tracker_.Port());
    EXPECT_EQ(relay->bytes, wire::Encode(wire::NatPunchRelay{kIdC, kIdA, 0x7F000001, c_other.Port()}));

    // No partner of that id ever pinged: nothing is relayed.
    Send(c, wire::Encode(wire::NatPunch{kIdC, kIdB}));
    ASSERT_TRUE(WaitUntil([&] { return tracker_.Relays().size() == 2; }, 5s));
    EXPECT_FALSE(a.Receive(200ms));
    const auto relays = tracker_.Relays();
    EXPECT_TRUE(relays[0].relayed);
    EXPECT_EQ(relays[0].partner_port, a.Port());
    EXPECT_EQ(relays[0].asker_port, c_other.Port());
    EXPECT_FALSE(relays[1].relayed);
}

TEST_F(TestTrackerTest, RecordsWhatItRefusesAndAnswersNothing) {
    UdpListener a("127.0.0.1", 0);
    Send(a, Framed(200, Concat({Text(kIdA), {10, 0, 0, 2, 0, 0, 0}, {0xFF}})));
    Send(a, Framed(211, Text(kIdA)));
    ASSERT_TRUE(WaitUntil([&] { return tracker_.Refused().size() == 2; }, 5s));
    const auto refused = tracker_.Refused();
    EXPECT_EQ(refused[0], "127.0.0.1:" + std::to_string(a.Port()) + ": 200: 1 bytes after the last field");
    EXPECT_NE(refused[1].find("211"), std::string::npos) << refused[1];
    EXPECT_TRUE(tracker_.Peers().empty());
    EXPECT_FALSE(a.Receive(200ms));
}

// The program's codec and the tracker's agree: its 200 and 202 as sent,
// the tracker's 203 and 301 as the program decodes them.
TEST_F(TestTrackerTest, AgreesWithTheProgramsCodecBothWays) {
    UdpListener peer("127.0.0.1", 0), other("127.0.0.1", 0);
    PingAndWait(other, kIdA, 0x0A010002, {"/a.asf", "/a.asf?x"});

    TPeerPingCmdBody ping_body;
    ping_body.peer_id = kIdC;
    ping_body.lan_ip = 0x0A020002;
    ping_body.file_ids = {"/z.asf", "/a.asf"};
    CPeerPingCmd ping(ping_body);
    ASSERT_EQ(ping.Process(), 0);
    Send(peer, Bytes(ping.buffer_.Data(), ping.buffer_.Data() + ping.buffer_.Size()));
    ASSERT_TRUE(WaitUntil([&] { return tracker_.FindPeer(kIdC).has_value(); }, 5s)) << ::testing::PrintToString(tracker_.Refused());
    EXPECT_EQ(tracker_.FindPeer(kIdC)->file_ids, (std::vector<std::string>{"/a.asf", "/z.asf"}));
    EXPECT_EQ(tracker_.FindPeer(kIdC)->lan_ip, 0x0A020002u);

    TPeerQueryCmdBody query_body;
    query_body.peer_id = kIdC;
    query_body.file_id = "/a.asf";
    CPeerQueryCmd query(query_body);
    ASSERT_EQ(query.Process(), 0);
    Send(peer, Bytes(query.buffer_.Data(), query.buffer_.Data() + query.buffer_.Size()));
    const std::optional<Datagram> answer = peer.Receive(5s);
    ASSERT_TRUE(answer);
    CmdBuffer buffer(answer->bytes.data(), static_cast<std::uint32_t>(answer->bytes.size()));
    CommandHead head;
    TPeerQueryResCmdBody list;
    ASSERT_EQ(DecodeHead(buffer, head), 0);
    EXPECT_EQ(head.cmd_id, 203);
    ASSERT_EQ(DecodeBody(buffer, list), 0);
    EXPECT_EQ(list.file_id, "/a.asf");
    EXPECT_EQ(list.public_ip, 0x7F000001u);
    ASSERT_EQ(list.peers.size(), 1u);
    EXPECT_EQ(list.peers[0], (PeerEntry{kIdA, 0x7F000001, 0x0A010002, other.Port()}));

    Send(peer, wire::Encode(wire::NatPunch{kIdC, kIdA}));
    const std::optional<Datagram> relay = other.Receive(5s);
    ASSERT_TRUE(relay);
    CRecvNatPunchCmd decoded(relay->bytes.data(), static_cast<std::uint32_t>(relay->bytes.size()));
    ASSERT_EQ(decoded.Decode(), 0);
    EXPECT_EQ(decoded.body_.peer_id, kIdC);
    EXPECT_EQ(decoded.body_.partner_id, kIdA);
    EXPECT_EQ(decoded.body_.ip, 0x7F000001u);
    EXPECT_EQ(decoded.body_.port, peer.Port());
    EXPECT_TRUE(tracker_.Refused().empty()) << ::testing::PrintToString(tracker_.Refused());
}

}  // namespace
