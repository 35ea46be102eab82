// Two PCs that start kestrovia with one registry and one data directory (an
// installation folder they share), each PC a network namespace of its own,
// so that the UDP port keeps neither program out. Only one may use the
// folder's cache: the other ends before it opens it, and says which lock
// holds it out.
#include "support/child_process.h"
#include "support/log_reader.h"
#include "support/nat_network.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::LogReader;
using testing_support::NatNetwork;
using testing_support::ReadFile;
using testing_support::WaitUntil;

constexpr char kStarted[] = "CDownloadTaskMgr::Init success!";

class SharedDataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = NatNetwork::Unavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        net_ = std::make_unique<NatNetwork>(testing_support::DefaultTestHosts());
        net_->AddRouter("ra", "10.200.0.11", "10.201.1");
        net_->AddHost("pc1", "ra");
        net_->AddHost("pc2", "ra");
        testing_support::WriteInstallDirectory(dir_.File("registry"), Data());
    }

    std::string Data() const { return dir_.File("data"); }
    std::string LogPath() const { return Data() + "/kestrovia.log"; }

    // kestrovia on `pc` with the shared registry; its output to `output`.
    std::unique_ptr<ChildProcess> Start(const std::string& pc, const std::string& output) {
        return std::make_unique<ChildProcess>(net_->Exec(pc, {KESTROVIA_BINARY}),
                                              std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", dir_.File("registry")}},
                                              dir_.File(output));
    }

    std::size_t Count(const std::string& message_start) const {
        return LogReader::OfFile(LogPath()).CountStartingWith(message_start);
    }

    std::string Why() const { return ReadFile(LogPath()) + ReadFile(dir_.File("first.out")) + ReadFile(dir_.File("second.out")); }

    testing_support::TempDir dir_;
    std::unique_ptr<NatNetwork> net_;
};

TEST_F(SharedDataDirectoryTest, SecondProgramEndsNamingTheLockOfTheFirst) {
    auto first = Start("pc1", "first.out");
    ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) == 1; }, 30s)) << Why();

    auto second = Start("pc2", "second.out");
    EXPECT_EQ(second->WaitExit(30s), std::optional<int>(1)) << "the second program must end\n" << Why();
    // Both write the one log of the folder. `ip netns exec` runs the program
    // in its own process, so the holder is the first child itself.
    const std::string lock = Data() + "/kestrovia.lock";
    EXPECT_TRUE(LogReader::OfFile(LogPath()).Has("Error: the data directory is in use: " + lock +
                                                 " is locked by process " + std::to_string(first->Pid())))
        << Why();
    EXPECT_EQ(Count("My peer id is: "), 1u) << "the second read nothing of the cache";
    EXPECT_EQ(Count(kStarted), 1u);
    EXPECT_TRUE(first->Running());

    // The lock goes with its holder however it ends: after a kill -9 the
    // next program on the folder starts, with the cache the first left.
    const std::string peer_id = LogReader::OfFile(LogPath()).After("My peer id is: ").value_or("");
    first->Kill(SIGKILL);
    ASSERT_TRUE(first->WaitExit(10s));
    auto next = Start("pc2", "next.out");
    ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) == 2; }, 30s)) << Why() << ReadFile(dir_.File("next.out"));
    EXPECT_TRUE(next->Running());
    EXPECT_EQ(Count("My peer id is: " + peer_id), 2u) << "the same cache, so the same peer id";
    EXPECT_EQ(Count("Create a peer id : "), 1u);
}

}  // namespace
