// The multi-PC network on its own: PCs behind two masquerading routers, the
// test tracker on the internet seeing their public addresses, and the NAT
// behaviour that the partner links must work with: a LAN neighbour is
// reached directly, an unasked datagram from outside is dropped, and a
// mapping punched from inside lets the other side's datagrams in.
#include "support/child_process.h"
#include "support/nat_network.h"
#include "support/scoped_network_namespace.h"
#include "support/test_tracker.h"
#include "support/tracker_wire.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Datagram;
using testing_support::NatNetwork;
using testing_support::ScopedNetworkNamespace;
using testing_support::TestTracker;
using testing_support::UdpListener;
using testing_support::WaitUntil;
namespace wire = testing_support::tracker_wire;

const std::string kId1 = "11111111-1111-4111-8111-111111111111";
const std::string kId2 = "22222222-2222-4222-8222-222222222222";
const std::string kId3 = "33333333-3333-4333-8333-333333333333";

class NatNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = NatNetwork::Unavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        net_ = std::make_unique<NatNetwork>(std::vector<std::pair<std::string, std::string>>{
            {NatNetwork::kInternetAddress, "tracker.kestrovia.test"}});
        net_->AddRouter("ra", "10.200.0.11", "10.201.1");
        net_->AddRouter("rb", "10.200.0.12", "10.201.2");
        lan1_ = net_->AddHost("pc1", "ra");
        lan2_ = net_->AddHost("pc2", "ra");
        lan3_ = net_->AddHost("pc3", "rb");
        ScopedNetworkNamespace in(net_->Namespace("net"));
        tracker_ = std::make_unique<TestTracker>(NatNetwork::kInternetAddress, 8000);
    }

    // A socket on port 18181 of a PC, as the program has.
    std::unique_ptr<UdpListener> Socket(const std::string& pc) {
        ScopedNetworkNamespace in(net_->Namespace(pc));
        return std::make_unique<UdpListener>("0.0.0.0", 18181);
    }

    std::unique_ptr<NatNetwork> net_;
    std::unique_ptr<TestTracker> tracker_;
    std::string lan1_, lan2_, lan3_;
};

TEST_F(NatNetworkTest, PcsBehindRoutersReachTheTrackerNeighboursAndEachOtherThroughPunchedMappings) {
    EXPECT_EQ(lan1_, "10.201.1.2");
    EXPECT_EQ(lan2_, "10.201.1.3");
    EXPECT_EQ(lan3_, "10.201.2.2");
    auto pc1 = Socket("pc1");
    auto pc2 = Socket("pc2");
    auto pc3 = Socket("pc3");

    // The tracker sees each PC at its router's address; the first PC behind
    // a router keeps its port there.
    ASSERT_TRUE(pc1->SendTo(wire::Encode(wire::Ping{kId1, wire::ParseDotted(lan1_), {"/a.asf"}}), "10.200.0.1", 8000));
    ASSERT_TRUE(pc3->SendTo(wire::Encode(wire::Ping{kId3, wire::ParseDotted(lan3_), {}}), "10.200.0.1", 8000));
    ASSERT_TRUE(WaitUntil([&] { return tracker_->Peers().size() == 2; }, 5s));
    const auto peer1 = tracker_->FindPeer(kId1);
    ASSERT_TRUE(peer1);
    EXPECT_EQ(peer1->public_address, "10.200.0.11");
    EXPECT_EQ(peer1->public_port, 18181);
    EXPECT_EQ(peer1->lan_ip, wire::ParseDotted(lan1_));
    EXPECT_EQ(tracker_->FindPeer(kId3)->public_address, "10.200.0.12");

    // A neighbour on the same LAN is reached at its LAN address.
    ASSERT_TRUE(pc2->SendTo({1}, lan1_, 18181));
    std::optional<Datagram> got = pc1->Receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->address, lan2_);

    // From outside, an unasked datagram to router A's mapping of pc1 is dropped.
    ASSERT_TRUE(pc3->SendTo({2}, "10.200.0.11", 18181));
    EXPECT_FALSE(pc1->Receive(500ms)) << "router A let an unasked datagram in";

    // pc3's datagram opened router B for answers from pc1's public endpoint:
    // the tracker relays pc3's punch request to pc1 at the source of its pings,
    // pc1 answers pc3's public endpoint, and from then on both ways work.
    ASSERT_TRUE(pc3->SendTo(wire::Encode(wire::NatPunch{kId3, kId1}), "10.200.0.1", 8000));
    got = pc1->Receive(5s);
    ASSERT_TRUE(got);
    const wire::Received relay = wire::Parse(got->bytes.data(), got->bytes.size());
    ASSERT_TRUE(relay.relay) << relay.error;
    EXPECT_EQ(wire::Dotted(relay.relay->ip), "10.200.0.12");
    EXPECT_EQ(relay.relay->port, 18181);
    ASSERT_TRUE(pc1->SendTo({3}, wire::Dotted(relay.relay->ip), relay.relay->port));
    got = pc3->Receive(5s);
    ASSERT_TRUE(got) << "router B dropped pc1's answer";
    EXPECT_EQ(got->address, "10.200.0.11");
    EXPECT_EQ(got->port, 18181);
    ASSERT_TRUE(pc3->SendTo({4}, "10.200.0.11", 18181));
    got = pc1->Receive(5s);
    ASSERT_TRUE(got) << "router A dropped pc3's datagram on the punched mapping";
    EXPECT_EQ(got->bytes, std::vector<std::uint8_t>{4});
    EXPECT_EQ(got->address, "10.200.0.12");

    // The second PC behind router A has a public port of its own, the same
    // for every destination, and is punched through the same way.
    ASSERT_TRUE(pc2->SendTo(wire::Encode(wire::Ping{kId2, wire::ParseDotted(lan2_), {}}), "10.200.0.1", 8000));
    ASSERT_TRUE(WaitUntil([&] { return tracker_->FindPeer(kId2).has_value(); }, 5s));
    EXPECT_EQ(tracker_->FindPeer(kId2)->public_address, "10.200.0.11");
    EXPECT_EQ(tracker_->FindPeer(kId2)->public_port, 18182);
    ASSERT_TRUE(pc3->SendTo({5}, "10.200.0.11", 18182));
    EXPECT_FALSE(pc2->Receive(500ms)) << "router A let an unasked datagram in";
    ASSERT_TRUE(pc2->SendTo({6}, "10.200.0.12", 18181));
    got = pc3->Receive(5s);
    ASSERT_TRUE(got) << "router B dropped pc2's answer";
    EXPECT_EQ(got->address, "10.200.0.11");
    EXPECT_EQ(got->port, 18182);
    ASSERT_TRUE(pc3->SendTo({7}, "10.200.0.11", 18182));
    got = pc2->Receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, std::vector<std::uint8_t>{7});
}

TEST_F(NatNetworkTest, ProgramsStartedInAPcResolveTheBuiltInNamesAndTheNamespacesGoWithTheNetwork) {
    const std::string output = "/tmp/kvn-getent-" + std::to_string(getpid());
    {
        ChildProcess getent(net_->Exec("pc3", {"getent", "ahostsv4", "tracker.kestrovia.test"}), {}, output);
        ASSERT_EQ(getent.WaitExit(10s), 0) << testing_support::ReadFile(output);
    }
    EXPECT_EQ(testing_support::ReadFile(output).rfind("10.200.0.1 ", 0), 0u) << testing_support::ReadFile(output);
    unlink(output.c_str());

    const std::string ns = net_->Namespace("pc3");
    struct stat st{};
    ASSERT_EQ(stat(("/run/netns/" + ns).c_str(), &st), 0);
    ChildProcess sleeper(net_->Exec("pc3", {"sleep", "600"}));
    tracker_.reset();
    net_.reset();
    EXPECT_NE(stat(("/run/netns/" + ns).c_str(), &st), 0) << ns << " is left";
    EXPECT_NE(stat(("/etc/netns/" + ns).c_str(), &st), 0);
    EXPECT_TRUE(sleeper.WaitExit(5s).has_value()) << "a program left in the namespace still runs";
}

}  // namespace
