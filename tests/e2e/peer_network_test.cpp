// Three viewers' PCs running the real kestrovia: viewers 1 and 2 behind
// router A (one public address), viewer 3 behind router B, the test tracker
// and nginx as the media host on the internet between them. Viewer 1 plays a
// file from the media host; then viewer 2 plays it and reaches viewer 1 at
// its LAN address; then viewer 3 plays it and reaches both through the
// tracker's NAT punch relay. What each took from whom is read from the logs
// and from nginx's access log; every packet played is checked against the
// source file.
#include "e2e/peer_network_fixture.h"

#include "support/tracker_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;
using Viewer = PeerNetwork::Viewer;

std::string Handshake(const Viewer& to, const std::string& address, int port) {
    return "=+=+=  [ 0 times ]: Send handshake to partner " + to.peer_id + " [ " + address + ": " +
           std::to_string(port) + " ]";
}

std::string From(const std::string& what, const Viewer& from, const std::string& file_id) {
    return what + " cmd from " + from.peer_id + " file: " + file_id;
}

class PeerNetworkTest : public PeerNetworkFixture {
protected:
    // The chunks `to` took from `from`, each answered by `from`.
    std::set<std::uint32_t> PartnerChunks(const Viewer& to, const Viewer& from, const std::string& file_id) {
        const std::set<std::uint32_t> got = PeerNetwork::ChunksOf(
            to, From("$$$$$ 2: Receive a CMDID_QUERYDATA_RES", from, file_id) + " chunk: ");
        const std::set<std::uint32_t> asked = PeerNetwork::ChunksOf(
            from, From("$$$$$ 1: Receive a CMDID_QUERYDATA_REQ", to, file_id) + " chunk: ");
        for (const std::uint32_t c : got) {
            EXPECT_EQ(asked.count(c), 1u) << to.name << " got chunk " << c << " from " << from.name << " unasked";
        }
        return got;
    }

    // The partner's chunks that the media host did not send too: those the
    // viewer stored from the partner and played. A partner answer that comes
    // after its request went stale is logged but not taken (the media host
    // then sends the chunk), so only these count.
    static std::set<std::uint32_t> PartnerOnly(const std::set<std::uint32_t>& chunks,
                                                 const PeerNetwork::SourceUse& use) {
        std::set<std::uint32_t> only = chunks;
        for (const std::uint32_t c : use.chunks) {
            only.erase(c);
        }
        return only;
    }

    void ExpectWholeAndEqual(const PeerNetwork::Play& play, const std::string& who) {
        EXPECT_EQ(play.packets, play.total_packets) << who;
        EXPECT_EQ(play.first_wrong_packet, -1) << who << ": " << play.wrong;
    }

    // A restart makes the first ping list the file at once (the cache keeps
    // the file list) instead of the next one 30 s later.
    void RestartAndWaitHolds(Viewer& v, const std::string& file_id) {
        net_->Stop(v);
        net_->Start(v);
        ASSERT_TRUE(WaitUntil([&] { return net_->Tracker().Holds(v.peer_id, file_id); }, 30s));
    }

};

TEST_F(PeerNetworkTest, ViewersFetchFromEachOtherOnTheLanAndThroughTheTrackersNatPunchRelay) {
    Viewer& v1 = net_->AddViewer("v1", "ra");
    Viewer& v2 = net_->AddViewer("v2", "ra");
    Viewer& v3 = net_->AddViewer("v3", "rb");
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 60;
    options.video_bitrate = 600000;
    const std::string file_id = net_->Publish(options);
    const std::size_t file_size = testing_support::TestMedia::ReadBytes(net_->SourcePath(file_id)).size();
    ASSERT_GT(file_size, 80u * 32768) << "too short a file for partners to matter";

    net_->Start(v1);
    net_->Start(v2);
    net_->Start(v3);
    const auto p1 = net_->Tracker().FindPeer(v1.peer_id);
    const auto p2 = net_->Tracker().FindPeer(v2.peer_id);
    const auto p3 = net_->Tracker().FindPeer(v3.peer_id);
    EXPECT_EQ(p1->public_address + ":" + std::to_string(p1->public_port), "10.200.0.11:18181");
    EXPECT_EQ(p2->public_address + ":" + std::to_string(p2->public_port), "10.200.0.11:18182");
    EXPECT_EQ(p3->public_address + ":" + std::to_string(p3->public_port), "10.200.0.12:18181");
    namespace wire = testing_support::tracker_wire;
    EXPECT_EQ(wire::Dotted(p1->lan_ip), v1.lan_address);
    EXPECT_EQ(wire::Dotted(p3->lan_ip), v3.lan_address);

    // Viewer 1: nobody else holds the file, everything comes from the media host.
    std::size_t mark = net_->AccessLog().size();
    ExpectWholeAndEqual(net_->PlayWhole(v1, file_id, 0), "viewer 1");
    const PeerNetwork::SourceUse use1 = net_->SourceUseSince(mark);
    EXPECT_GE(use1.bytes, file_size);
    RestartAndWaitHolds(v1, file_id);

    // Viewer 2, behind the same router: viewer 1 at its LAN address.
    mark = net_->AccessLog().size();
    ExpectWholeAndEqual(net_->PlayWhole(v2, file_id, 3.0), "viewer 2");
    const PeerNetwork::SourceUse use2 = net_->SourceUseSince(mark);
    EXPECT_TRUE(v2.LogHas(Handshake(v1, v1.lan_address, 18181))) << v2.Grep("handshake");
    EXPECT_TRUE(v1.LogHas("+++ 1: Receive a CMDID_JOINPARTNER_REQ cmd from " + v2.peer_id + " " + v2.lan_address +
                          ":18181"));
    EXPECT_TRUE(v2.LogHas("+++ 2: Receive a CMDID_JOINPARTNER_RES cmd from " + v1.peer_id + " " + v1.lan_address +
                          ":18181"));
    EXPECT_GE(v1.Count(From("##### 1: Receive a CMDID_QUERYBITMAP_REQ", v2, file_id)), 1u);
    EXPECT_GE(v2.Count(From("##### 2: Receive a CMDID_QUERYBITMAP_RES", v1, file_id)), 1u);
    const std::set<std::uint32_t> from1 = PartnerChunks(v2, v1, file_id);
    EXPECT_FALSE(PartnerOnly(from1, use2).empty())
        << "viewer 2 took no chunk from viewer 1 alone (" << from1.size() << " answers)";
    EXPECT_LT(use2.bytes, use1.bytes);
    RestartAndWaitHolds(v2, file_id);

    // Viewer 3, behind router B: both through the tracker's relay.
    mark = net_->AccessLog().size();
    ExpectWholeAndEqual(net_->PlayWhole(v3, file_id, 3.0), "viewer 3");
    const PeerNetwork::SourceUse use3 = net_->SourceUseSince(mark);
    for (const Viewer* partner : {&v1, &v2}) {
        const auto relays = net_->Tracker().Relays();
        const auto relay = std::find_if(relays.begin(), relays.end(), [&](const auto& r) {
            return r.asker_id == v3.peer_id && r.partner_id == partner->peer_id && r.relayed;
        });
        ASSERT_NE(relay, relays.end()) << "no NAT punch request of viewer 3 for " << partner->name;
        EXPECT_EQ(relay->asker_address + ":" + std::to_string(relay->asker_port), "10.200.0.12:18181");
        const auto seen = net_->Tracker().FindPeer(partner->peer_id);
        EXPECT_EQ(relay->partner_address, seen->public_address);
        EXPECT_EQ(relay->partner_port, seen->public_port);
        // The relay's 301 names the partner itself as the sender; its 212
        // goes to viewer 3's public address through router B's mapping.
        EXPECT_TRUE(partner->LogHas("+++ 3: Receive a CMDID_NATPUNCH_RES cmd from " + partner->peer_id +
                                    " 10.200.0.12: 18181"))
            << partner->Grep("NATPUNCH");
        const std::string endpoint = seen->public_address + ":" + std::to_string(seen->public_port);
        EXPECT_TRUE(v3.LogHas(Handshake(*partner, seen->public_address, seen->public_port))) << v3.Grep("handshake");
        EXPECT_TRUE(v3.LogHas("+++ 2: Receive a CMDID_JOINPARTNER_RES cmd from " + partner->peer_id + " " + endpoint))
            << partner->name << " " << partner->peer_id << " at " << endpoint << "\n" << v3.Grep("JOINPARTNER");
        EXPECT_GE(partner->Count(From("##### 1: Receive a CMDID_QUERYBITMAP_REQ", v3, file_id)), 1u) << partner->name;
        const std::set<std::uint32_t> chunks = PartnerChunks(v3, *partner, file_id);
        EXPECT_FALSE(PartnerOnly(chunks, use3).empty())
            << "viewer 3 took no chunk from " << partner->name << " alone (" << chunks.size() << " answers)";
    }
    EXPECT_LT(use3.bytes, use1.bytes);
    EXPECT_TRUE(net_->Tracker().Refused().empty()) << ::testing::PrintToString(net_->Tracker().Refused());
}

}  // namespace
