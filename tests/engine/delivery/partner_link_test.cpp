// Partner links on the wire: the NAT punch requests and handshakes a link
// sends, on the test's whole-second clock, and what the sends carry.
#include "peer_wire_fixture.h"

#include "engine/delivery/download_task.h"
#include "engine/protocol/command_head.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using namespace peer_wire;

class PartnerLinkTest : public PeerWireTest {
protected:
    // Every datagram that reaches `at` now, by command id.
    std::vector<std::uint16_t> Drain(UdpListener& at) {
        std::vector<std::uint16_t> ids;
        io_.restart();
        io_.poll();
        // Loopback delivers within the send call, so a short wait is enough.
        while (auto d = at.Receive(ids.empty() ? 2ms : 0ms)) {
            ids.push_back(IdOf(*d));
        }
        return ids;
    }
};

TEST_F(PartnerLinkTest, NewLinkPunchesAndShakesHandsAtOnce) {
    const auto link = AddPartnerLink(links_, PartnerEntry(), manager_);
    ASSERT_TRUE(link);
    EXPECT_EQ(links_.at(kPartner), link);
    EXPECT_EQ(link->state_, LINK_HANDSHAKING);
    EXPECT_EQ(link->attempts_, 0u);
    EXPECT_TRUE(link->may_request_);
    EXPECT_EQ(link->endpoint_, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), partner_.Port()));
    EXPECT_EQ(AddPartnerLink(links_, PartnerEntry(), manager_), nullptr) << "one link per peer id";
    EXPECT_EQ(FindPartnerLink(links_, kPartner), link);
    EXPECT_EQ(FindPartnerLink(links_, "nobody"), nullptr);

    const auto punch = Next(tracker_);
    ASSERT_TRUE(punch);
    TNatPunchCmdBody punch_body;
    ASSERT_TRUE(Parse(*punch, CMDID_NATPUNCH_REQ, punch_body));
    EXPECT_EQ(punch_body.peer_id, kSelf);
    EXPECT_EQ(punch_body.partner_id, kPartner);
    EXPECT_EQ(punch->port, Port()) << "from the program's one socket";

    const auto handshake = Next(partner_);
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->bytes, EncodeDatagram(CMDID_JOINPARTNER_REQ, TSendHandShakeCmdBody{kSelf}));
    EXPECT_FALSE(tracker_.Receive(20ms)) << "one punch request";

    const std::vector<std::string> expected{
        std::string("+++ Create a partner link +++") + kPartner,
        "Send CNatPunchCmd notify handshake to tracker.",
        "=+=+=  [ 0 times ]: Send handshake to partner " + std::string(kPartner) + " [ 127.0.0.1: " +
            std::to_string(partner_.Port()) + " ]",
        std::string("! Add a partner link: ") + kPartner};
    EXPECT_EQ(Messages(), expected) << "the second add logs nothing";
}

// Twelve attempts within 77 s, then LINK_FAILED; 300 s later eleven more,
// for a partner that a task lists (the task is not stepped here, so it does
// not erase the failed link). Ticked three times a second, as the 50 ms duty
// would within one second of the whole-second clock.
TEST_F(PartnerLinkTest, HandshakeScheduleBacksOffThenFailsAndStartsAgain) {
    auto task = manager_.CreateTask(io_, 10001, kFile, "127.0.0.1");
    task->candidates_[kPartner].peer = PartnerEntry();
    const auto link = AddPartnerLink(links_, PartnerEntry(), manager_);
    std::vector<long> handshakes{0};
    std::vector<long> punches{0};
    Drain(partner_);
    Drain(tracker_);
    long failed_at = -1;
    long restarted_at = -1;
    for (long second = 0; second <= 470; ++second) {
        for (int tick = 0; tick < 3; ++tick) {
            TickPartnerLinks(links_);
            if (link->state_ == LINK_FAILED && failed_at < 0) {
                failed_at = second;
            }
            if (failed_at >= 0 && restarted_at < 0 && link->state_ == LINK_HANDSHAKING) {
                restarted_at = second;
            }
        }
        for (const std::uint16_t id : Drain(partner_)) {
            EXPECT_EQ(id, CMDID_JOINPARTNER_REQ);
            handshakes.push_back(second);
        }
        for (const std::uint16_t id : Drain(tracker_)) {
            EXPECT_EQ(id, CMDID_NATPUNCH_REQ);
            punches.push_back(second);
        }
        clock_.Advance(1);
    }
    const std::vector<long> expected{0,   2,   5,   9,   14,  20,  27,  35,  44,  54,  65,  77,
                                     377, 380, 384, 389, 395, 402, 410, 419, 429, 440, 452};
    EXPECT_EQ(handshakes, expected);
    EXPECT_EQ(punches, expected) << "a punch request with every handshake";
    EXPECT_EQ(failed_at, 77) << "failed on the tick after the twelfth attempt";
    EXPECT_EQ(restarted_at, 377);
    EXPECT_EQ(link->state_, LINK_FAILED) << "again after the eleven attempts of the second cycle";
    EXPECT_EQ(link->attempts_, 11u);

    const std::vector<std::string> messages = Messages();
    const auto shown = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("=+=+=  [ 0 times ]", 0) == 0;
    });
    EXPECT_EQ(shown, 3) << "the first two attempts of a cycle show 0, and the restart's first too";
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "=+=+=  [ 10 times ]: Send handshake to partner " + std::string(kPartner) +
                            " [ 127.0.0.1: " + std::to_string(partner_.Port()) + " ]"),
              messages.end());
}

TEST_F(PartnerLinkTest, ConnectedLinkIsNeverTickedIntoAnotherState) {
    const auto link = AddPartnerLink(links_, PartnerEntry(), manager_);
    link->state_ = LINK_CONNECTED;
    Drain(partner_);
    for (int second = 0; second < 400; second += 7) {
        TickPartnerLinks(links_);
        clock_.Advance(7);
    }
    EXPECT_EQ(link->state_, LINK_CONNECTED);
    EXPECT_TRUE(Drain(partner_).empty());
}

TEST_F(PartnerLinkTest, EmptyEntryIsErasedByTheNextTick) {
    AddPartnerLink(links_, PartnerEntry(), manager_);
    links_["gone"] = nullptr;
    TickPartnerLinks(links_);
    EXPECT_EQ(links_.count("gone"), 0u);
    EXPECT_EQ(links_.count(kPartner), 1u);
}

// Behind the same public address the partner is reached on its LAN address
// at the default port, until its own datagram shows where it really is.
TEST_F(PartnerLinkTest, PartnerBehindTheSameNatIsShakenAtItsLanAddress) {
    UdpListener lan("127.0.0.9", 0);
    manager_.public_ip_ = Ip("203.0.113.7");
    const PeerEntry entry{kPartner, Ip("203.0.113.7"), Ip("127.0.0.9"), 40000};
    const auto link = AddPartnerLink(links_, entry, manager_);
    EXPECT_EQ(link->endpoint_, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.9"), UDP_PORT_DEFAULT));

    ASSERT_TRUE(
        lan.SendTo(EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeCmdBody{kPartner}), "127.0.0.1", Port()));
    ASSERT_TRUE(RunUntil([&] { return link->state_ == LINK_CONNECTED; }));
    EXPECT_EQ(link->endpoint_, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.9"), lan.Port()));
    const std::vector<std::string> messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "=+=+=  [ 0 times ]: Send handshake to partner " + std::string(kPartner) +
                            " [ 127.0.0.9: 18181 ]"),
              messages.end());
}

TEST_F(PartnerLinkTest, QueriesAndRequestsGoToTheLinkEndpoint) {
    const auto link = AddPartnerLink(links_, PartnerEntry(), manager_);
    Drain(partner_);
    clock_.Advance(5);
    link->SendQueryBitmap(kFile);
    EXPECT_EQ(link->last_query_time_, clock_.Now());
    const auto query = Next(partner_);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->bytes, EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kSelf, kFile}));

    clock_.Advance(3);
    link->SendRequestData(ChunkKey{kFile, 77});
    EXPECT_FALSE(link->may_request_);
    EXPECT_EQ(link->last_send_time_, clock_.Now());
    const auto request = Next(partner_);
    ASSERT_TRUE(request);
    TSendRequestDataCmdBody body{kSelf, kFile, 77};
    EXPECT_EQ(request->bytes, EncodeDatagram(CMDID_QUERYDATA_REQ, body));

    const std::vector<std::string> messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2],
              "##### 1:  Send CSendQueryBitmapCmd to partner " + std::string(kPartner) + " " + kFile);
    EXPECT_EQ(messages.back(),
              "$$$$$$ 1:  Send CSendRequestDataCmd to partner " + std::string(kPartner) + " " + kFile + " 77");
}

}  // namespace
