// Starts the real kestrovia binary with a registry and a data directory of
// the test's own and watches what it does from outside: exit code, files,
// log lines, and the state it leaves the media-sharing service in.
#include "platform/service_control.h"
#include "support/child_process.h"
#include "support/log_reader.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::LogReader;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WaitUntil;

// Start-up resolves the built-in tracker name, so every run is in a private
// network where it names an address of the test's own.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto network = testing_support::EnterPrivateNetwork();
        if (!network.ok) {
            GTEST_SKIP() << "no private network: " << network.why;
        }
    }

    std::string Registry() const { return dir_.File("registry"); }
    std::string Data() const { return dir_.File("data"); }
    std::string LogPath() const { return Data() + "/kestrovia.log"; }
    std::string CachePath() const { return Data() + "/tavrin_cache"; }

    void UseDataDirectory(const std::string& directory) {
        testing_support::WriteInstallDirectory(Registry(), directory);
    }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{KESTROVIA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", Registry()}},
                                              dir_.File("output"));
    }

    // The log's messages without their stamps; start-up logs no message of
    // several lines, so every line must be stamped.
    std::vector<std::string> LogMessages(const std::string& path) const {
        const LogReader log = LogReader::OfFile(path);
        for (const std::string& line : log.Unstamped()) {
            ADD_FAILURE() << "unstamped line: " << line;
        }
        return log.Messages();
    }

    // The first `n` messages of the log, once it has that many.
    std::vector<std::string> FirstMessages(std::size_t n) const {
        std::vector<std::string> messages;
        WaitUntil(
            [&] {
                messages = LogMessages(LogPath());
                return messages.size() >= n;
            },
            10s);
        messages.resize(std::min(n, messages.size()));
        return messages;
    }

    bool LogHas(const std::string& message) const {
        for (const std::string& m : LogMessages(LogPath())) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    // The peer id that the run logged, once it has.
    std::string PeerId(const std::string& log_path) const {
        std::string id;
        WaitUntil(
            [&] {
                for (const std::string& m : LogMessages(log_path)) {
                    if (m.rfind("My peer id is: ", 0) == 0) {
                        id = m.substr(15);
                        return true;
                    }
                }
                return false;
            },
            10s);
        return id;
    }

    // Start-up has passed the cache when the cache file exists.
    bool WaitPastCache(std::chrono::milliseconds timeout) {
        return WaitUntil([this] { return PathExists(CachePath()); }, timeout);
    }

    TempDir dir_;
};

TEST_F(StartupTest, RunningMediaSharingServiceEndsDisabledAndStopped) {
    UseDataDirectory(Data());
    testing_support::InstallRunningService(Registry(), testing_support::kMediaSharingService);
    auto kestrovia = Start();
    ASSERT_TRUE(WaitPastCache(20s)) << ReadFile(dir_.File("output"));
    EXPECT_TRUE(kestrovia->Running()) << "the run loop holds the program";
    EXPECT_EQ(testing_support::ServiceStartType(Registry(), "WMPNetworkSvc"), platform::SERVICE_DISABLED);
    EXPECT_EQ(testing_support::ServiceState(Registry(), "WMPNetworkSvc"), platform::SERVICE_STOPPED);
    const std::vector<std::string> expected{"@_@ ChangeServiceConfig success", "@_@ Stop service success!",
                                            "@_@ Stop service finish!"};
    EXPECT_EQ(FirstMessages(3), expected) << "stamped, in order";
}

TEST_F(StartupTest, StoppedServiceIsOnlyDisabled) {
    UseDataDirectory(Data());
    platform::ServiceSetup stopped;
    stopped.start_type = platform::SERVICE_AUTO_START;
    stopped.current_state = platform::SERVICE_STOPPED;
    testing_support::InstallService(Registry(), "WMPNetworkSvc", stopped);
    auto kestrovia = Start();
    ASSERT_TRUE(WaitPastCache(10s));
    EXPECT_EQ(testing_support::ServiceStartType(Registry(), "WMPNetworkSvc"), platform::SERVICE_DISABLED);
    EXPECT_EQ(FirstMessages(2), (std::vector<std::string>{"@_@ ChangeServiceConfig success", "Create a peer id : " + PeerId(LogPath())}));
}

TEST_F(StartupTest, MissingServiceIsLoggedAndStartUpGoesOn) {
    UseDataDirectory(Data());
    auto kestrovia = Start();
    ASSERT_TRUE(WaitPastCache(10s));
    EXPECT_TRUE(kestrovia->Running());
    EXPECT_EQ(FirstMessages(2), (std::vector<std::string>{"@_@ OpenService failed: 1060", "Create a peer id : " + PeerId(LogPath())}));
}

TEST_F(StartupTest, ServiceThatIgnoresTheStopHoldsStartUpForThirtyPolls) {
    UseDataDirectory(Data());
    testing_support::InstallRunningService(Registry(), "WMPNetworkSvc", /*ignores_stop=*/true);
    const auto start = std::chrono::steady_clock::now();
    auto kestrovia = Start();
    ASSERT_TRUE(WaitUntil([this] { return LogHas("@_@ Stop service success!"); }, 10s));
    ASSERT_TRUE(WaitPastCache(60s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
    EXPECT_TRUE(kestrovia->Running());
    EXPECT_EQ(testing_support::ServiceState(Registry(), "WMPNetworkSvc"), platform::SERVICE_RUNNING);
    const std::vector<std::string> expected{"@_@ ChangeServiceConfig success", "@_@ Stop service success!",
                                            "Create a peer id : " + PeerId(LogPath())};
    EXPECT_EQ(FirstMessages(3), expected) << "no line after the last poll";
}

// A registry key whose value cannot serve ends the program before it writes
// anything: no data directory, no log, no cache.
TEST_F(StartupTest, UnusableRegistryValueEndsAtOnceWritingNothing) {
    // The data folder's parent exists, so only the registry value can stop
    // the program from making it.
    const std::string long_dir = Data() + "/" + std::string(129 - Data().size() - 1, 'd');
    ASSERT_EQ(long_dir.size(), 129u);
    struct Case {
        const char* what;
        void (*prepare)(const std::string& registry, const std::string& long_dir);
    };
    const Case cases[] = {
        {"key without a default value",
         [](const std::string& r, const std::string&) {
             testing_support::CreateRegistryKey(r, platform::Hive::kCurrentUser, "Software\\kestrovia");
         }},
        {"value that cannot be read",
         [](const std::string& r, const std::string&) {
             testing_support::WriteUnreadableValue(r, platform::Hive::kCurrentUser, "Software\\kestrovia", "");
         }},
        {"value of 129 code units",
         [](const std::string& r, const std::string& d) { testing_support::WriteInstallDirectory(r, d); }},
    };
    ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir registry;
        c.prepare(registry.Path(), long_dir);
        ChildProcess kestrovia({KESTROVIA_BINARY}, {{"KESTROVIA_REGISTRY", registry.Path()}});
        EXPECT_EQ(kestrovia.WaitExit(10s), std::optional<int>(0));
        EXPECT_EQ(rmdir(Data().c_str()), 0) << "nothing written in the data folder's parent";
        ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    }
}

TEST_F(StartupTest, ValueOfExactly128CodeUnitsIsTheWholeDirectory) {
    ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    const std::string dir = Data() + "/" + std::string(128 - Data().size() - 1, 'e');
    ASSERT_EQ(dir.size(), 128u);
    UseDataDirectory(dir);
    auto kestrovia = Start();
    EXPECT_TRUE(WaitUntil([&] { return PathExists(dir + "/tavrin_cache") && PathExists(dir + "/kestrovia.log"); }, 10s));
}

TEST_F(StartupTest, TrailingSeparatorIsUsedUnchanged) {
    UseDataDirectory(Data() + "/");
    auto kestrovia = Start();
    ASSERT_TRUE(WaitPastCache(10s));
    EXPECT_TRUE(WaitUntil([this] { return PathExists(LogPath()); }, 10s));
}

TEST_F(StartupTest, LogFileAboveThirtyTwoMebibytesIsDeleted) {
    // Start-up keeps a file of exactly the bound; its first line would carry
    // it past the bound, so the logger starts it anew and says so, which a
    // file deleted by start-up does not.
    enum class Kept { kAppended, kStartedAnew, kDeleted };
    struct Case {
        off_t size;
        Kept kept;
    };
    const std::string note = "[20140925]: !!! The log file reached its limit of 33554432 bytes and was started anew\n";
    for (const Case c : {Case{0x2000000 - 4096, Kept::kAppended}, Case{0x2000000, Kept::kStartedAnew},
                         Case{0x2000001, Kept::kDeleted}}) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string data = dir.File("data");
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        const std::string log = data + "/kestrovia.log";
        { std::ofstream(log) << "old line\n"; }
        ASSERT_EQ(truncate(log.c_str(), c.size), 0);
        testing_support::WriteInstallDirectory(dir.File("registry"), data);
        ChildProcess kestrovia({KESTROVIA_BINARY}, {{"KESTROVIA_REGISTRY", dir.File("registry")}});
        ASSERT_TRUE(WaitUntil([&] { return PathExists(data + "/tavrin_cache"); }, 10s));
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("OpenService failed") != std::string::npos; }, 10s));
        const std::string text = ReadFile(log);
        EXPECT_LE(text.size(), 0x2000000u);
        switch (c.kept) {
            case Kept::kAppended:
                EXPECT_GT(text.size(), static_cast<std::size_t>(c.size)) << "appended to";
                EXPECT_EQ(text.substr(0, 9), "old line\n");
                break;
            case Kept::kStartedAnew:
                EXPECT_LT(text.size(), 1000u) << "a new log";
                EXPECT_EQ(text.find("old line"), std::string::npos);
                EXPECT_EQ(text.find(note), 22u) << "the first line says why";
                break;
            case Kept::kDeleted:
                EXPECT_LT(text.size(), 1000u) << "a new log";
                EXPECT_EQ(text.find("old line"), std::string::npos);
                EXPECT_EQ(text.find("started anew"), std::string::npos) << "deleted before the logger opened it";
                break;
        }
    }
}

TEST_F(StartupTest, FolderInPlaceOfTheLogEndsTheProgram) {
    UseDataDirectory(Data());
    ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(LogPath().c_str(), 0755), 0);
    auto kestrovia = Start();
    EXPECT_EQ(kestrovia->WaitExit(10s), std::optional<int>(0));
    EXPECT_FALSE(PathExists(CachePath()));
}

// Without the data directory's lock the cache is never opened: the program
// ends with its line and the status of a directory it could not lock.
TEST_F(StartupTest, LockThatCannotBeTakenEndsTheProgramBeforeTheCache) {
    UseDataDirectory(Data());
    ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    const std::string lock = Data() + "/kestrovia.lock";
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    auto kestrovia = Start();
    ASSERT_EQ(kestrovia->WaitExit(10s), std::optional<int>(1)) << ReadFile(dir_.File("output"));
    EXPECT_TRUE(LogHas("Error: cannot lock the data directory: " + lock + " error 5"));
    EXPECT_FALSE(PathExists(CachePath()));
}

TEST_F(StartupTest, DataPathThatIsAFileEndsTheProgram) {
    { std::ofstream(Data()) << "not a folder"; }
    UseDataDirectory(Data());
    auto kestrovia = Start();
    EXPECT_EQ(kestrovia->WaitExit(10s), std::optional<int>(0));
}

// The orderly ending: the cache's error line, queued on the logger thread, is
// in the file by the time the process has exited, with 1: no cache can be
// made where a folder takes the file's place.
TEST_F(StartupTest, CacheThatCannotOpenEndsTheProgramAfterItsLogLine) {
    UseDataDirectory(Data());
    ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(CachePath().c_str(), 0755), 0);
    auto kestrovia = Start();
    ASSERT_EQ(kestrovia->WaitExit(10s), std::optional<int>(1)) << ReadFile(dir_.File("output"));
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find("[20140925]: Error opening database: " + CachePath() + "\n"), std::string::npos) << log;
}

// Without the registry key the built-in directory is used. The test gives the
// program a private /var/lib (a mount namespace with a folder of the test's
// bound over it), so the machine's own stays untouched.
TEST_F(StartupTest, MissingKeyUsesTheBuiltInDirectory) {
    const std::string varlib = dir_.File("varlib");
    ASSERT_EQ(mkdir(varlib.c_str(), 0755), 0);
    ChildProcess kestrovia({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$0\" /var/lib && exec \"$1\"", varlib, KESTROVIA_BINARY},
                           {{"KESTROVIA_REGISTRY", Registry()}}, dir_.File("output"));
    const bool started = WaitUntil([&] { return PathExists(varlib + "/kestrovia/tavrin_cache"); }, 10s);
    if (!started && !kestrovia.Running()) {
        GTEST_SKIP() << "no private mount namespace here: " << ReadFile(dir_.File("output"));
    }
    ASSERT_TRUE(started);
    EXPECT_TRUE(WaitUntil([&] { return PathExists(varlib + "/kestrovia/kestrovia.log"); }, 10s));
}

TEST_F(StartupTest, SecondInstanceOnTheSamePortEndsAfterLoggingWhy) {
    UseDataDirectory(Data());
    auto first = Start();
    ASSERT_TRUE(WaitUntil([this] { return LogHas("CDownloadTaskMgr::Init success!"); }, 10s));

    TempDir other;
    testing_support::WriteInstallDirectory(other.File("registry"), other.Path());
    ChildProcess second({KESTROVIA_BINARY}, {{"KESTROVIA_REGISTRY", other.File("registry")}});
    EXPECT_EQ(second.WaitExit(10s), std::optional<int>(0));
    const std::vector<std::string> messages = LogMessages(other.File("kestrovia.log"));
    EXPECT_NE(std::find(messages.begin(), messages.end(), "bind: Address already in use"), messages.end());
    EXPECT_TRUE(first->Running());
}

// The first tick pings the tracker from the program's UDP port, which the
// command line sets.
TEST_F(StartupTest, PingReachesTheTrackerFromThePortOfTheCommandLine) {
    testing_support::UdpListener tracker(testing_support::kTestHostAddress, 8000);
    struct Case {
        std::vector<std::string> args;
        int port;  // 0: one the system chose
    };
    const Case cases[] = {
        {{}, 18181}, {{"20000"}, 20000}, {{"not-a-number"}, 0}, {{"65537"}, 1}, {{"20000", "20001"}, 18181},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() == 0 ? std::string("no argument") : c.args[0]);
        TempDir run;
        testing_support::WriteInstallDirectory(run.File("registry"), run.Path());
        std::vector<std::string> argv{KESTROVIA_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess kestrovia(argv, {{"KESTROVIA_REGISTRY", run.File("registry")}});
        const auto ping = tracker.Receive(10s);
        ASSERT_TRUE(ping);
        if (c.port == 0) {
            EXPECT_NE(ping->port, 0);
            EXPECT_NE(ping->port, 18181);
        } else {
            EXPECT_EQ(ping->port, c.port);
        }
        const std::string id = PeerId(run.File("kestrovia.log"));
        ASSERT_EQ(id.size(), 36u);
        std::vector<std::uint8_t> expected{0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 45, 0, 36};
        expected.insert(expected.end(), id.begin(), id.end());
        expected.insert(expected.end(), {10, 200, 0, 1, 0, 0, 0});
        EXPECT_EQ(ping->bytes, expected) << "57 bytes: head, peer id, LAN address, no file ids";
    }
}

}  // namespace
