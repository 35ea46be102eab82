// The real kestrovia in a private network with nginx as the media host and
// the test player on the local RTSP address: what a viewer's PC does.
#include "support/child_process.h"
#include "support/count_frames.h"
#include "support/log_reader.h"
#include "support/rtsp_player.h"
#include "support/udp_listener.h"

#include "e2e/installed_program_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::RtspListens;
using testing_support::RtspPlayer;
using testing_support::WaitUntil;

class PlayTest : public InstalledProgramTest {
protected:
    bool LogHas(const std::string& message) const { return LogReader::OfFile(LogPath()).Has(message); }

    // A whole play of `file_id`; the frames ffprobe counts in what arrived.
    std::map<std::string, std::uint64_t> PlayWhole(const std::string& file_id, const std::string& output) {
        const std::string url = "rtsp://127.0.0.1:554" + file_id;
        RtspPlayer player;
        player.Describe(url);
        player.Setup(url + "/video");
        player.Setup(url + "/audio");
        player.Play();
        EXPECT_EQ(player.PlayToEnd(120s), player.TotalPackets());
        player.Teardown();
        player.Close();
        player.WriteAsf(output);
        return testing_support::CountFrames(output);
    }
};

TEST_F(PlayTest, WholeFilePlaysAndASecondRunComesFromTheCache) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 8;
    const std::string file_id = Publish(options);
    const auto source = testing_support::CountFrames(SourcePath(file_id));
    ASSERT_GT(source.at("video"), 0u);
    ASSERT_GT(source.at("audio"), 0u);

    StartProgram();
    EXPECT_EQ(PlayWhole(file_id, dir_.File("first.asf")), source);
    EXPECT_TRUE(WaitUntil([this] { return LogHas("=====  Release a CDownLoadTask  ====="); }, 10s))
        << "the session's end removes the task";

    StopProgram();
    ASSERT_TRUE(WaitUntil([&] { return !nginx_->AccessLog().empty(); }, 5s));
    const std::size_t requests = nginx_->AccessLog().size();
    StartProgram();
    EXPECT_EQ(PlayWhole(file_id, dir_.File("second.asf")), source);
    std::this_thread::sleep_for(500ms);  // a late request would show in the log by now
    const std::vector<std::string> log = nginx_->AccessLog();
    EXPECT_EQ(log.size(), requests) << "asked the media host again: " << log.back();
}

// Every answer and frame of a session that pauses, resumes and seeks is
// checked by the player against what the server must send.
TEST_F(PlayTest, PauseResumeAndSeekOnTheRealServer) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 10;
    const std::string file_id = Publish(options);
    StartProgram();
    const std::string url = "rtsp://127.0.0.1:554" + file_id;
    RtspPlayer player;
    player.Describe(url);
    player.Setup(url + "/video");
    player.Setup(url + "/audio");
    player.Play();
    player.ReadPackets(30, 30s);
    player.Pause();
    EXPECT_EQ(player.ReadFor(500ms), 0u) << "nothing is pushed while paused";
    player.Play("");
    player.ReadPackets(10, 30s);
    player.Play("npt=3.000-");
    player.ReadPackets(10, 30s);
    player.Teardown();
    EXPECT_FALSE(player.ConnectionEnded());
}

TEST_F(PlayTest, MissingFileClosesThePlayersConnectionAndRemovesTheTask) {
    StartProgram();
    RtspPlayer player;
    try {
        player.Describe("rtsp://127.0.0.1:554/no-such-file.asf");
        ADD_FAILURE() << "DESCRIBE of a missing file was answered";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("clos"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(player.ConnectionEnded());
    EXPECT_TRUE(WaitUntil([this] { return LogHas("=====  Release a CDownLoadTask  ====="); }, 10s));
    EXPECT_TRUE(kestrovia_->Running());
}

// A player that keeps its connection but stops taking bytes holds the main
// thread, and with it every other duty, only for the bounded frame write;
// then its session is stopped. The UDP handler, which logs each datagram,
// shows how long the main thread was held.
TEST_F(PlayTest, PlayerThatStopsReadingHoldsOtherDutiesOnlyForTheBound) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 20;
    const std::string file_id = Publish(options);
    // Small socket buffers on both sides, so that the program's writes block
    // after a few frames (the private network has its own TCP settings).
    { std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 16384 65536"; }
    StartProgram();

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 2048;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(554);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string url = "rtsp://127.0.0.1:554" + file_id;
    const std::string requests = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" +
                                 "SETUP " + url + "/video RTSP/1.0\r\nCSeq: 2\r\n\r\n" +
                                 "SETUP " + url + "/audio RTSP/1.0\r\nCSeq: 3\r\nSession: 1\r\n\r\n" +
                                 "PLAY " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\nRange: npt=0.000-\r\n\r\n";
    ASSERT_EQ(send(fd, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));

    testing_support::UdpListener sender("127.0.0.1", 0);
    const std::string received_line = "+----+ : Receive a udp cmd from 127.0.0.1:" + std::to_string(sender.Port());
    // The dispatcher logs the write's failure on the line after its own.
    const auto timed_out = [this] {
        return ReadFile(LogPath()).find("[20140925]: CDispatch::OnTime \nwrite: Connection timed out\n") !=
               std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!timed_out() && std::chrono::steady_clock::now() < deadline) {
        sender.SendTo({0, 0, 0, 0, 0}, "127.0.0.1", 18181);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(timed_out()) << "the writes never blocked:\n" << ReadFile(LogPath());
    for (int i = 0; i < 20; ++i) {  // the main thread is free again
        sender.SendTo({0, 0, 0, 0, 0}, "127.0.0.1", 18181);
        std::this_thread::sleep_for(100ms);
    }

    // The seconds in which the program took a datagram: no gap may be much
    // longer than the bound of the write.
    std::vector<int> seconds;
    for (const LogReader::Message& m : LogReader::OfFile(LogPath()).Entries()) {
        if (m.text == received_line) {
            seconds.push_back(m.second_of_day);
        }
    }
    ASSERT_GE(seconds.size(), 2u);
    int longest = 0;
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        longest = std::max(longest, seconds[i] - seconds[i - 1]);
    }
    EXPECT_GE(longest, 4) << "the main thread was held while the write waited";
    EXPECT_LE(longest, 7) << "held longer than the 5 s bound";

    // The stopped session closed the connection: after what was sent, the end.
    char sink[65536];
    ssize_t got = 0;
    const auto drain_until = std::chrono::steady_clock::now() + 20s;
    while ((got = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) != 0 && std::chrono::steady_clock::now() < drain_until) {
        if (got < 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(got, 0) << "the connection was not closed";
    close(fd);
    EXPECT_TRUE(kestrovia_->Running());
}

}  // namespace
