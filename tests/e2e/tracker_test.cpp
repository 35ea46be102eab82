// The real kestrovia against the test tracker in a private network: its
// pings and peer queries as the tracker reads them (with a reading of the
// wire of its own), and the tracker's peer list as the program takes it.
#include "support/child_process.h"
#include "support/log_reader.h"
#include "support/rtsp_player.h"
#include "support/test_tracker.h"
#include "support/tracker_wire.h"
#include "support/udp_listener.h"

#include "e2e/installed_program_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::TestTracker;
using testing_support::WaitUntil;
namespace wire = testing_support::tracker_wire;

const std::string kHolderId = "99999999-9999-4999-8999-999999999999";

class TrackerTest : public InstalledProgramTest {
protected:
    void SetUp() override {
        InstalledProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        tracker_ = std::make_unique<TestTracker>(testing_support::kTestHostAddress, 8000);
    }

    std::string Log() const { return ReadFile(LogPath()); }

    // Starts the program; its peer id from the log.
    std::string StartProgram() {
        kestrovia_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{KESTROVIA_BINARY},
            std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", dir_.File("registry")}}, dir_.File("output"));
        std::optional<std::string> id;
        EXPECT_TRUE(WaitUntil([&] {
            const LogReader log = LogReader::OfFile(dir_.File("kestrovia.log"));
            id = log.After("My peer id is: ");
            return id && log.Has("CDownloadTaskMgr::Init success!");
        }, 20s)) << ReadFile(dir_.File("output"));
        return id.value_or("");
    }

    std::unique_ptr<TestTracker> tracker_;
};

TEST_F(TrackerTest, TheProgramsPingsAndQueriesReadRightAndItTakesThePeerList) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 2;
    const std::string file_id = Publish(options);

    // Another installation holds the file, seen from its own port.
    testing_support::UdpListener holder(testing_support::kTestHostAddress, 0);
    ASSERT_TRUE(holder.SendTo(wire::Encode(wire::Ping{kHolderId, wire::ParseDotted("192.168.7.9"), {file_id}}),
                              testing_support::kTestHostAddress, 8000));

    const std::string peer_id = StartProgram();
    ASSERT_EQ(peer_id.size(), 36u);
    // The first ping goes out on the dispatcher's first tick.
    ASSERT_TRUE(WaitUntil([&] { return tracker_->FindPeer(peer_id).has_value(); }, 10s))
        << ::testing::PrintToString(tracker_->Refused());
    auto me = tracker_->FindPeer(peer_id);
    EXPECT_EQ(me->lan_ip, wire::ParseDotted(testing_support::kTestHostAddress));
    EXPECT_EQ(me->public_address, testing_support::kTestHostAddress);
    EXPECT_EQ(me->public_port, 18181);
    EXPECT_TRUE(me->file_ids.empty());

    // A play makes the task, whose creation queries the tracker.
    {
        const std::string url = "rtsp://127.0.0.1:554" + file_id;
        testing_support::RtspPlayer player;
        player.Describe(url);
        player.Setup(url + "/video");
        player.Setup(url + "/audio");
        player.Play();
        EXPECT_EQ(player.PlayToEnd(60s), player.TotalPackets());
        player.Teardown();
    }
    ASSERT_TRUE(WaitUntil([&] { return !tracker_->Answers().empty(); }, 10s));
    const TestTracker::Answer answer = tracker_->Answers().front();
    EXPECT_EQ(answer.asker_id, peer_id);
    EXPECT_EQ(answer.file_id, file_id);
    EXPECT_EQ(answer.listed, std::vector<std::string>{kHolderId});
    EXPECT_TRUE(WaitUntil([&] { return Log().find("The public IP is: 10.200.0.1\n") != std::string::npos; }, 5s));
    EXPECT_NE(Log().find("\r\n add a candidates: " + kHolderId + " ( 10.200.0.1, 192.168.7.9 )"), std::string::npos)
        << Log();

    // The next start lists the file in its first ping: the cache keeps the list.
    StopProgram();
    EXPECT_EQ(StartProgram(), peer_id);
    ASSERT_TRUE(WaitUntil([&] { return tracker_->FindPeer(peer_id)->pings >= 2; }, 10s));
    EXPECT_EQ(tracker_->FindPeer(peer_id)->file_ids, std::vector<std::string>{file_id});
    EXPECT_TRUE(tracker_->Refused().empty()) << ::testing::PrintToString(tracker_->Refused());
}

}  // namespace
