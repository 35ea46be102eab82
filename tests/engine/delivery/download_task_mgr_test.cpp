// The manager on a cache of its own, in a private network where the built-in
// tracker name resolves to an address the test listens on.
#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_head.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/cache/single_dbcache.h"
#include "engine/delivery/udp_server.h"
#include "support/log_capture.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::Datagram;
using testing_support::LogCapture;
using testing_support::UdpListener;
using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void AppendString(Bytes& out, const std::string& s) {
    out.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
// A datagram: the 12-byte head (two reserved fields, the id, the body's
// length), then the body.
Bytes Command(std::uint16_t id, const Bytes& body) {
    Bytes d(12 + body.size(), 0);
    d[6] = static_cast<std::uint8_t>(id >> 8);
    d[7] = static_cast<std::uint8_t>(id);
    for (int i = 0; i < 4; ++i) {
        d[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(body.size() >> (24 - 8 * i));
    }
    std::copy(body.begin(), body.end(), d.begin() + 12);
    return d;
}

class DownloadTaskMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto network = testing_support::EnterPrivateNetwork();
        if (!network.ok) {
            GTEST_SKIP() << "no private network: " << network.why;
        }
        log_.emplace();  // its thread only after the namespaces are entered
        tracker_.emplace(testing_support::kTestHostAddress, 8000);
        ASSERT_TRUE(cache_.Open(dir_.Path()));
    }

    void TearDown() override {
        if (manager_) {
            manager_->udp_server_.reset();
        }
    }

    CDownloadTaskMgr& Manager() {
        if (!manager_) {
            manager_.emplace(cache_);
            EXPECT_TRUE(manager_->Init(0, io_));
        }
        return *manager_;
    }

    // Runs the I/O service until `done` holds or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            io_.restart();
            io_.run_for(5ms);
        }
        return true;
    }

    std::optional<Datagram> ToTracker(std::chrono::milliseconds timeout = 2s) {
        io_.restart();
        io_.poll();
        return tracker_->Receive(timeout);
    }

    std::vector<std::string> Messages() { return LogCapture::Messages(log_->Finish()); }

    testing_support::TempDir dir_;
    single_dbcache cache_;
    boost::asio::io_context io_;
    std::optional<LogCapture> log_;
    std::optional<UdpListener> tracker_;
    std::optional<CDownloadTaskMgr> manager_;
};

TEST_F(DownloadTaskMgrTest, PeerIdIsMadeOnceAndKeptInTheCache) {
    Manager();
    const std::string id = manager_->peer_id_;
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(manager_->local_ip_, 0x0AC80001u) << "the machine's name resolves to 10.200.0.1";
    manager_->udp_server_.reset();
    manager_.reset();

    CDownloadTaskMgr again(cache_);
    ASSERT_TRUE(again.Init(0, io_));
    EXPECT_EQ(again.peer_id_, id);
    again.udp_server_.reset();

    const std::vector<std::string> expected{"Create a peer id : " + id,
                                            "My peer id is: " + id,
                                            "Error: Get file lists from dbcache failed!",
                                            "CDownloadTaskMgr::Init success!",
                                            "My peer id is: " + id,
                                            "Error: Get file lists from dbcache failed!",
                                            "CDownloadTaskMgr::Init success!"};
    EXPECT_EQ(Messages(), expected);
}

TEST_F(DownloadTaskMgrTest, PingListsThisInstallationAndEveryCachedFile) {
    ASSERT_TRUE(cache_.PutFileList({"/b.wmv", "/a.wmv"}));
    CDownloadTaskMgr& manager = Manager();
    manager.ping_tracker();
    const auto ping = ToTracker();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->port, manager.udp_server_->LocalPort());

    Bytes body;
    AppendString(body, manager.peer_id_);
    Append(body, {10, 200, 0, 1, 0, 0, 2});
    AppendString(body, "/a.wmv");
    AppendString(body, "/b.wmv");
    EXPECT_EQ(ping->bytes, Command(200, body));
    const std::vector<std::string> messages = Messages();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[2], "Get file lists from dbcache: ");
    EXPECT_EQ(messages[3], " /a.wmv") << "one id per line";
    EXPECT_EQ(messages[4], "/b.wmv");
}

TEST_F(DownloadTaskMgrTest, CreatingATaskQueriesPeersForEveryTask) {
    CDownloadTaskMgr& manager = Manager();
    auto query = [&](const std::string& file_id) {
        Bytes body;
        AppendString(body, manager.peer_id_);
        Append(body, {0, 0, 0, 0, 0});
        AppendString(body, file_id);
        return Command(202, body);
    };
    auto a = manager.CreateTask(io_, 10001, "/a.wmv", "media.kestrovia.test");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state_, 0u);
    EXPECT_EQ(a->packet_no_, 0u);
    EXPECT_EQ(a->rtp_seq_, 39961u);
    EXPECT_EQ(ToTracker()->bytes, query("/a.wmv"));

    EXPECT_EQ(manager.CreateTask(io_, 10001, "/a.wmv", "media.kestrovia.test"), nullptr);
    EXPECT_FALSE(ToTracker(200ms)) << "a second task for a file id sends nothing";
    EXPECT_EQ(manager.GetTask("/a.wmv"), a);

    ASSERT_TRUE(manager.CreateTask(io_, 10001, "/b.wmv", "media.kestrovia.test"));
    EXPECT_EQ(ToTracker()->bytes, query("/a.wmv"));
    EXPECT_EQ(ToTracker()->bytes, query("/b.wmv"));

    std::set<std::string> stored;
    ASSERT_TRUE(cache_.GetFileList(stored));
    EXPECT_EQ(stored, (std::set<std::string>{"/a.wmv", "/b.wmv"}));
    const std::vector<std::string> messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "--------- query_peers -------- fileid: /b.wmv)"),
              messages.end());
}

TEST_F(DownloadTaskMgrTest, FileListIsWrittenOnlyForANewFileId) {
    ASSERT_TRUE(cache_.PutFileList({"/known.wmv"}));
    CDownloadTaskMgr& manager = Manager();
    ASSERT_TRUE(cache_.PutFileList({}));  // so that a write would show
    ASSERT_TRUE(manager.CreateTask(io_, 10001, "/known.wmv", "media.kestrovia.test"));
    std::set<std::string> stored;
    ASSERT_TRUE(cache_.GetFileList(stored));
    EXPECT_TRUE(stored.empty());
    ASSERT_TRUE(manager.CreateTask(io_, 10001, "/new.wmv", "media.kestrovia.test"));
    ASSERT_TRUE(cache_.GetFileList(stored));
    EXPECT_EQ(stored, (std::set<std::string>{"/known.wmv", "/new.wmv"}));
}

// The tracker's peer list sets the public address and feeds the file's task;
// the same datagram from anyone else is dropped.
TEST_F(DownloadTaskMgrTest, PeerListIsTakenOnlyFromTheTracker) {
    CDownloadTaskMgr& manager = Manager();
    auto task = manager.CreateTask(io_, 10001, "/a.wmv", "media.kestrovia.test");
    ToTracker();
    const std::uint16_t port = manager.udp_server_->LocalPort();

    Bytes body;
    AppendString(body, "/a.wmv");
    Append(body, {1, 2, 3, 4, 0, 1});  // public address, one peer
    AppendString(body, "peer-b");
    Append(body, {5, 6, 7, 8, 192, 168, 1, 9, 0, 0x47, 0x05, 0, 0});
    const Bytes answer = Command(203, body);

    UdpListener stranger(testing_support::kTestHostAddress, 0);
    ASSERT_TRUE(stranger.SendTo(answer, testing_support::kTestHostAddress, port));
    ASSERT_TRUE(tracker_->SendTo(Bytes{0, 0, 0, 0, 0}, testing_support::kTestHostAddress, port));
    ASSERT_TRUE(tracker_->SendTo(Command(200, {}), testing_support::kTestHostAddress, port));
    ASSERT_TRUE(tracker_->SendTo(answer, testing_support::kTestHostAddress, port));
    ASSERT_TRUE(RunUntil([&] { return manager.public_ip_ != 0; }));
    EXPECT_EQ(manager.public_ip_, 0x01020304u);
    ASSERT_EQ(task->candidates_.count("peer-b"), 1u);
    EXPECT_EQ(task->candidates_["peer-b"].peer.lan_ip, 0xC0A80109u);
    EXPECT_EQ(task->candidates_["peer-b"].peer.public_port, 0x4705);

    std::vector<std::string> messages = Messages();
    const auto first = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("+----+ : Receive a udp cmd from ", 0) == 0;
    });
    ASSERT_NE(first, messages.end());
    const std::string from_stranger =
        "+----+ : Receive a udp cmd from 10.200.0.1:" + std::to_string(stranger.Port());
    const std::string from_tracker = "+----+ : Receive a udp cmd from 10.200.0.1:8000";
    const std::vector<std::string> expected{from_stranger,
                                            from_tracker,
                                            from_tracker,
                                            "!!! Receive a invalid cmd: 200",
                                            from_tracker,
                                            "The public IP is: 1.2.3.4",
                                            ":: : :: Query peers:1\r",
                                            " add a candidates: peer-b ( 5.6.7.8, 192.168.1.9 )"};
    EXPECT_EQ(std::vector<std::string>(first, messages.end()), expected);
}

}  // namespace
