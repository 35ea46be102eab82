// The RTSP server, its session set and the sessions, driven by a player made
// of a plain socket: requests are written byte for byte and every answer and
// frame is checked byte for byte. The download tasks belong to a manager of
// the test's own on a cache in a temporary folder; a file is put into that
// cache the way a finished download leaves it (its FileInfo and every chunk),
// so its task reaches the ready state by its own steps (TickTasks) without any
// HTTP. Nothing here runs the dispatcher: the test calls the set's Tick.
#include "engine/base/cmd_buffer.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/cache/single_dbcache.h"
#include "media/rtsp_server.h"
#include "media/rtsp_session.h"
#include "media/rtsp_session_mgr.h"
#include "media/sdp.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::AsfMediaOptions;
using testing_support::LogCapture;
using testing_support::TestMedia;
using Clock = std::chrono::steady_clock;

constexpr char kFile[] = "/media/clip.asf";
constexpr char kPrefix[] = "rtsp://127.0.0.1:554";
constexpr char kServer[] = "WMServer/9.1.1.3841";

// The player's side: a blocking-free POSIX socket on 127.0.0.1. While it
// waits for bytes it runs `pump`, which is the server's I/O service, since
// both sides share the test's thread.
class Player {
public:
    Player(std::uint16_t port, std::function<void()> pump, int receive_buffer = 0) : pump_(std::move(pump)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd_ < 0) {
            throw std::runtime_error("socket failed");
        }
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            throw std::runtime_error("connect failed");
        }
    }
    ~Player() { Close(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void Send(const std::string& bytes) {
        std::size_t sent = 0;
        const auto deadline = Clock::now() + 5s;
        while (sent < bytes.size() && Clock::now() < deadline) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                pump_();  // still connecting, or the server has to read first
            }
        }
        ASSERT_EQ(sent, bytes.size()) << "the server did not take the request";
    }

    // The next answer: head and Content-Length body; empty when none came.
    std::string Answer(std::chrono::milliseconds timeout = 3s) {
        static const std::regex length("\r\nContent-Length: (\\d+)\r\n");
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const std::size_t end = received_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::smatch match;
                const std::string head = received_.substr(0, end + 2);
                const std::size_t body = std::regex_search(head, match, length) ? std::stoul(match[1]) : 0;
                if (received_.size() >= end + 4 + body) {
                    std::string answer = received_.substr(0, end + 4 + body);
                    received_.erase(0, answer.size());
                    return answer;
                }
            }
            if (Clock::now() >= deadline || !Fill()) {
                return std::string();
            }
        }
    }

    // Exactly `count` bytes, or what came before the time ran out.
    std::string Take(std::size_t count, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = Clock::now() + timeout;
        while (received_.size() < count && Clock::now() < deadline && Fill()) {
        }
        std::string bytes = received_.substr(0, std::min(count, received_.size()));
        received_.erase(0, bytes.size());
        return bytes;
    }

    // Nothing arrives while the server runs for a while (the absence of an
    // answer has no event to wait for).
    bool Silent() {
        const auto until = Clock::now() + 100ms;
        while (Clock::now() < until) {
            if (!Fill()) {
                return false;
            }
        }
        return received_.empty();
    }

    // The server closed the connection (what came before the end stays in
    // Pending()).
    bool ClosedByServer(std::chrono::milliseconds timeout = 3s) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (!Fill()) {
                return true;
            }
        }
        return false;
    }

    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::size_t Pending() const { return received_.size(); }

private:
    // Runs the server once and takes what has arrived; false at the end of
    // the stream.
    bool Fill() {
        pump_();
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                received_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return false;
            }
            return true;
        }
    }

    int fd_ = -1;
    std::function<void()> pump_;
    std::string received_;
};

// The answer with its Date value replaced by "<date>", once the value is
// checked: the C-locale form of a UTC time within a few seconds of now.
std::string WithoutDate(const std::string& answer) {
    static const std::regex date("\r\nDate: ([^\r]*)\r\n");
    std::smatch match;
    if (!std::regex_search(answer, match, date)) {
        ADD_FAILURE() << "no Date header in " << answer;
        return answer;
    }
    const std::string value = match[1];
    EXPECT_TRUE(std::regex_match(value, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), "
                                                   "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                   "\\d\\d \\d{4} \\d\\d:\\d\\d:\\d\\d GMT")))
        << value;
    std::tm parsed{};
    if (::strptime(value.c_str(), "%a, %b %d %Y %H:%M:%S GMT", &parsed) != nullptr) {
        const std::time_t when = ::timegm(&parsed);
        EXPECT_LE(std::abs(std::difftime(std::time(nullptr), when)), 10.0) << value;
    } else {
        ADD_FAILURE() << "unreadable date " << value;
    }
    return match.prefix().str() + "\r\nDate: <date>\r\n" + match.suffix().str();
}

std::string Frame(const CmdBuffer& rtp) {
    std::string frame = {'$', '\x02', static_cast<char>(rtp.Size() >> 8), static_cast<char>(rtp.Size() & 0xFF)};
    frame.append(reinterpret_cast<const char*>(rtp.Data()), rtp.Size());
    return frame;
}

AsfMediaOptions Seconds(double duration) {
    AsfMediaOptions options;
    options.duration_seconds = duration;
    return options;
}

class RtspSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cache_.Open(dir_.Path()));
        server_.emplace("0", io_, sessions_, tasks_);
    }

    void TearDown() override {
        // The accept handler holds a plain pointer: the I/O service does not
        // run again after this.
        server_.reset();
        sessions_.StopAll();
    }

    void Pump() {
        io_.restart();
        io_.run_for(1ms);
    }

    std::unique_ptr<Player> Connect(int receive_buffer = 0) {
        auto player = std::make_unique<Player>(server_->LocalPort(), [this] { Pump(); }, receive_buffer);
        return player;
    }

    // True once `connections` players are connected and the server has taken
    // every byte they sent out of its sockets (the kernel's receive queues,
    // as /proc/net/tcp shows them), so a request sent is a request read.
    bool ServerReadEverything(std::size_t connections) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // column heads
        std::size_t found = 0;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = local.find(':');
            if (state != "01" || colon == std::string::npos ||
                std::stoul(local.substr(colon + 1), nullptr, 16) != server_->LocalPort()) {
                continue;
            }
            ++found;
            if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) {
                return false;
            }
        }
        return found == connections;
    }

    // Runs the server until `done` holds.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            io_.restart();
            io_.run_for(1ms);
        }
        return true;
    }

    // An ffmpeg-made file, in the cache under `file_id` as a finished
    // download leaves it. Empty when ffmpeg is missing.
    std::vector<std::uint8_t> CacheMedia(const std::string& file_id, const AsfMediaOptions& options = {}) {
        if (!TestMedia::ToolsAvailable()) {
            return {};
        }
        if (media_bytes_.empty()) {
            media_.emplace();
            media_bytes_ = TestMedia::ReadBytes(media_->MakeAsf(options));
        }
        CacheBytes(file_id, media_bytes_, {});
        return media_bytes_;
    }

    // `bytes` as the file `file_id`, only the chunks `only` when it names any.
    void CacheBytes(const std::string& file_id, const std::vector<std::uint8_t>& bytes,
                    const std::set<std::uint32_t>& only) {
        FileInfo info;
        info.file_size = bytes.size();
        ASSERT_TRUE(cache_.PutFileInfo(file_id, info));
        for (std::uint64_t from = 0; from < bytes.size(); from += CHUNK_SIZE) {
            const auto chunk = static_cast<std::uint32_t>(from / CHUNK_SIZE);
            if (!only.empty() && only.count(chunk) == 0) {
                continue;
            }
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(CHUNK_SIZE, bytes.size() - from));
            ASSERT_TRUE(cache_.PutChunk(ChunkKey{file_id, chunk}, bytes.data() + from, length));
        }
    }

    // Steps every task until the file's task has read its header and index.
    std::shared_ptr<CDownLoadTask> StepUntilReady(const std::string& file_id) {
        for (int step = 0; step < 50; ++step) {
            auto task = tasks_.GetTask(file_id);
            if (task && task->state_ == 6) {
                return task;
            }
            tasks_.TickTasks();
        }
        ADD_FAILURE() << "the task of " << file_id << " did not become ready";
        return nullptr;
    }

    // A second task on the same bytes, for the packets the session must send.
    std::shared_ptr<CDownLoadTask> Reference() {
        CacheBytes("/reference.asf", media_bytes_, {});
        tasks_.CreateTask(io_, 10001, "/reference.asf", "unused");
        return StepUntilReady("/reference.asf");
    }

    // The frames one tick must send: every packet up to the first with a
    // duration, stopping early at one that cannot be read.
    static std::string OneTick(CDownLoadTask& reference) {
        std::string frames;
        int r = 0;
        do {
            CmdBuffer rtp;
            r = reference.ReadPacket(rtp);
            if (r >= 0) {
                frames += Frame(rtp);
            }
        } while (r == 0);
        return frames;
    }

    // DESCRIBE answered with the file's description.
    std::shared_ptr<CDownLoadTask> Describe(Player& player, const std::string& file_id = kFile) {
        player.Send("DESCRIBE " + std::string(kPrefix) + file_id + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        EXPECT_TRUE(PumpUntil([&] { return tasks_.GetTask(file_id) != nullptr; }));
        auto task = StepUntilReady(file_id);
        sessions_.Tick();
        const std::string answer = player.Answer();
        EXPECT_EQ(answer.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << answer;
        return task;
    }

    // The answer can reach the player before the server has run its write's
    // completion, and until then the session holds back its frames: run what is
    // ready so that a tick right after the exchange sees the answer written.
    std::string Exchange(Player& player, const std::string& request) {
        player.Send(request);
        std::string answer = WithoutDate(player.Answer());
        io_.restart();
        io_.poll();
        return answer;
    }

    std::vector<std::string> Messages() { return LogCapture::Messages(log_.Finish()); }

    LogCapture log_;
    testing_support::TempDir dir_;
    single_dbcache cache_;
    CDownloadTaskMgr tasks_{cache_};
    CRTSPSessionMgr sessions_;
    boost::asio::io_context io_;  // goes first: the handlers it still holds release their sessions
    std::optional<CRTSPServer> server_;
    std::optional<TestMedia> media_;
    std::vector<std::uint8_t> media_bytes_;
};

#define SKIP_WITHOUT_MEDIA(bytes)                                  \
    if ((bytes).empty()) {                                         \
        GTEST_SKIP() << "ffmpeg and ffprobe are needed for media"; \
    }

TEST_F(RtspSessionTest, DescribeWaitsForTheTaskThenAnswersAndTheEndRemovesTheTask) {
    const auto bytes = CacheMedia(kFile);
    SKIP_WITHOUT_MEDIA(bytes);
    EXPECT_EQ(sessions_.Tick(), 0) << "no session";

    auto player = Connect();
    player->Send("DESCRIBE rtsp://127.0.0.1:554/media/clip.asf RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 1\r\n"
                 "User-Agent: WMPlayer/12.0\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return tasks_.GetTask(kFile) != nullptr; }));
    EXPECT_EQ(sessions_.Size(), 1u);
    EXPECT_EQ(tasks_.GetTask(kFile)->state_, 1u) << "made from what the cache holds";
    EXPECT_EQ(sessions_.Tick(), -1);
    EXPECT_TRUE(player->Silent()) << "no answer before the task is ready";

    auto task = StepUntilReady(kFile);
    ASSERT_TRUE(task);
    EXPECT_TRUE(player->Silent()) << "the waiting DESCRIBE is answered by a tick only";
    sessions_.Tick();
    const std::string sdp = BuildSdp(task->asf_header_);
    EXPECT_EQ(WithoutDate(player->Answer()), "RTSP/1.0 200 OK\r\n"
                                             "CSeq:  1\r\n"
                                             "Content-Length: " + std::to_string(sdp.size()) + "\r\n"
                                             "Content-Type:  application/sdp\r\n"
                                             "Date: <date>\r\n"
                                             "Etag: " + std::to_string(bytes.size()) + "\r\n"
                                             "Server: WMServer/9.1.1.3841\r\n"
                                             "Vary: Accept\r\n"
                                             "X-Broadcast-Id: 0\r\n"
                                             "X-Playlist-Gen-Id: 11\r\n"
                                             "\r\n" + sdp);
    EXPECT_TRUE(player->Silent()) << "answered once";

    // A DESCRIBE without Accept and CSeq, on a ready task: answered at once.
    player->Send("DESCRIBE /media/clip.asf RTSP/1.0\r\n\r\n");
    const std::string again = WithoutDate(player->Answer());
    EXPECT_NE(again.find("\r\nCSeq: \r\nContent-Length: "), std::string::npos) << again;
    EXPECT_NE(again.find("\r\nContent-Type: \r\nDate: "), std::string::npos) << again;
    EXPECT_EQ(again.substr(again.size() - sdp.size()), sdp);

    task.reset();
    player->Close();
    ASSERT_TRUE(PumpUntil([&] { return tasks_.tasks_.empty(); })) << "the session's end removes its task";
    EXPECT_EQ(sessions_.Size(), 0u);
    const std::vector<std::string> messages = Messages();
    const auto release = std::find(messages.begin(), messages.end(),
                                   "===================   Release rtsp session! =================");
    ASSERT_NE(release, messages.end());
    EXPECT_NE(std::find(release, messages.end(), "=====  Release a CDownLoadTask  ====="), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "===================   Create a rtsp session! ============"),
              messages.end());
}

TEST_F(RtspSessionTest, EveryMethodIsAnsweredWithItsHeadersInOrder) {
    const auto bytes = CacheMedia(kFile);
    SKIP_WITHOUT_MEDIA(bytes);
    auto player = Connect();
    const auto task = Describe(*player);
    ASSERT_TRUE(task);
    const std::string block = std::to_string(task->asf_header_.file_properties.min_data_packet_size + 20);
    const std::string setup_tail =
        "Cache-Control: x-wms-content-size=156710185, max-age=86395, must-revalidate,proxy-revalidate\r\n"
        "Date: <date>\r\n"
        "Session: 1;timeout=6000\r\n";

    struct Row {
        std::string request;
        std::string answer;
    };
    const std::vector<Row> rows = {
        {"SETUP rtsp://127.0.0.1:554/media/clip.asf/video RTSP/1.0\r\nCSeq: 2\r\n"
         "Transport: RTP/AVP/TCP;unicast;interleaved=7-8\r\n\r\n",
         "RTSP/1.0 200 OK\r\nBlocksize: " + block + "\r\nCSeq:  2\r\n" + setup_tail +
             "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=abbb8f22;mode=PLAY\r\n\r\n"},
        {"SETUP rtsp://127.0.0.1:554/media/clip.asf/audio RTSP/1.0\r\nCSeq: 3\r\n\r\n",
         "RTSP/1.0 200 OK\r\nBlocksize: " + block + "\r\nCSeq:  3\r\n" + setup_tail +
             "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=abbb8f22;mode=PLAY\r\n\r\n"},
        {"GET_PARAMETER rtsp://127.0.0.1:554/media/clip.asf RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 8\r\n\r\nping\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq:  4\r\nDate: <date>\r\nServer: WMServer/9.1.1.3841\r\n\r\n"},
        {"SET_PARAMETER /media/clip.asf RTSP/1.0\r\nCSeq: 5\r\nContent-Length: 12\r\n\r\nx-a: b\r\nc: d",
         "RTSP/1.0 200 OK\r\nCSeq:  5\r\nDate: <date>\r\nServer: WMServer/9.1.1.3841\r\nSession: 1\r\n\r\n"},
        {"OPTIONS rtsp://127.0.0.1:554/media/clip.asf RTSP/1.0\r\nCSeq: 6\r\n\r\n",
         "RTSP/1.0 405 Method Not Allowed\r\nCSeq:  6\r\nDate: <date>\r\n\r\n"},
        {"ANNOUNCE_X /media/clip.asf RTSP/1.0\r\nCSeq: 7\r\n\r\n",
         "RTSP/1.0 405 Method Not Allowed\r\nCSeq:  7\r\nDate: <date>\r\n\r\n"},
        {"PAUSE /media/clip.asf RTSP/1.0\r\nCSeq: 8\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq:  8\r\nDate: <date>\r\nServer: WMServer/9.1.1.3841\r\n\r\n"},
        {"TEARDOWN /media/clip.asf RTSP/1.0\r\nCSeq: 9\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq:  9\r\nDate: <date>\r\nServer: WMServer/9.1.1.3841\r\n\r\n"},
        {"GET_PARAMETER /media/clip.asf RTSP/1.0\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: \r\nDate: <date>\r\nServer: WMServer/9.1.1.3841\r\n\r\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Exchange(*player, row.request), row.answer) << row.request;
    }
    // Two requests in one write: answered one after the other.
    player->Send("GET_PARAMETER /a RTSP/1.0\r\nCSeq: 10\r\n\r\nGET_PARAMETER /a RTSP/1.0\r\nCSeq: 11\r\n\r\n");
    EXPECT_NE(player->Answer().find("CSeq:  10\r\n"), std::string::npos);
    EXPECT_NE(player->Answer().find("CSeq:  11\r\n"), std::string::npos);
    EXPECT_TRUE(player->Silent());
}

// The file id is the path of the request address, query included, behind an
// optional scheme, dotted address and ":554". Any other address gets no
// answer, and the connection reads on.
TEST_F(RtspSessionTest, FileIdIsThePathOfTheRequestAddress) {
    struct Row {
        std::string request_line;
        std::string file_id;  // empty: dropped without an answer
    };
    const std::vector<Row> rows = {
        {"DESCRIBE rtsp://127.0.0.1:554/media/clip.asf RTSP/1.0", "/media/clip.asf"},
        {"DESCRIBE RTSP://10.1.2.3:554/a/b.asf?user=7&key=x RTSP/1.0", "/a/b.asf?user=7&key=x"},
        {"DESCRIBE /plain.asf RTSP/1.0", "/plain.asf"},
        {"DESCRIBE rtsp://localhost/a.asf RTSP/1.0", ""},
        {"DESCRIBE rtsp://localhost:554/a.asf RTSP/1.0", ""},
        {"DESCRIBE rtsp://127.0.0.1/a.asf RTSP/1.0", ""},
        {"DESCRIBE rtsp://127.0.0.1:8554/a.asf RTSP/1.0", ""},
        {"describe /a.asf RTSP/1.0", ""},
        {"OPTIONS * RTSP/1.0", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request_line);
        auto player = Connect();
        player->Send(row.request_line + "\r\nCSeq: 1\r\n\r\n");
        if (!row.file_id.empty()) {
            // The task is made at once; its DESCRIBE waits.
            ASSERT_TRUE(PumpUntil([&] { return tasks_.GetTask(row.file_id) != nullptr; }));
            EXPECT_EQ(tasks_.tasks_.size(), 1u);
            EXPECT_TRUE(player->Silent());
        } else {
            player->Send("GET_PARAMETER /x RTSP/1.0\r\nCSeq: 2\r\n\r\n");
            EXPECT_NE(player->Answer().find("\r\nCSeq:  2\r\n"), std::string::npos) << "the first answer";
            EXPECT_TRUE(tasks_.tasks_.empty());
        }
        // A player that gives up while its DESCRIBE waits: the tick sees it.
        player->Close();
        ASSERT_TRUE(PumpUntil([&] {
            sessions_.Tick();
            return sessions_.Size() == 0 && tasks_.tasks_.empty();
        }));
    }
}

TEST_F(RtspSessionTest, PlayerThatSendsMoreAndClosesWhileDescribeWaitsIsNoticed) {
    auto player = Connect();
    player->Send("DESCRIBE /uncached.asf RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return tasks_.GetTask("/uncached.asf") != nullptr; }));
    // Bytes the session does not read while its DESCRIBE waits, then the end.
    player->Send("GET_PARAMETER /uncached.asf RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    player->Close();
    EXPECT_TRUE(PumpUntil([&] {
        sessions_.Tick();
        return sessions_.Size() == 0 && tasks_.tasks_.empty();
    })) << "the session and its task stay although the player is gone";
}

TEST_F(RtspSessionTest, PlaySeeksPushesFramesAndPauseStopsThem) {
    const auto bytes = CacheMedia(kFile, Seconds(10.0));
    SKIP_WITHOUT_MEDIA(bytes);
    auto player = Connect();
    const auto task = Describe(*player);
    ASSERT_TRUE(task);
    const auto reference = Reference();
    ASSERT_TRUE(reference);
    ASSERT_FALSE(Exchange(*player, "SETUP rtsp://127.0.0.1:554/media/clip.asf/video RTSP/1.0\r\nCSeq: 2\r\n\r\n").empty());

    EXPECT_EQ(Exchange(*player, "PLAY rtsp://127.0.0.1:554/media/clip.asf RTSP/1.0\r\nCSeq: 3\r\nRange: npt=5.7-\r\n\r\n"),
              "RTSP/1.0 200 OK\r\n"
              "CSeq:  3\r\n"
              "Date: <date>\r\n"
              "RTP-Info: url=rtsp://127.0.0.1:554/media/clip.asf/video;seq=39961;rtptime=5700,"
              "url=rtsp://127.0.0.1:554/media/clip.asf/audio;seq=24749;rtptime=5700\r\n"
              "Range:  npt=5.7-\r\n"
              "Scale: 1.000\r\n"
              "Session: 1;timeout=6000\r\n"
              "Speed: 5.000\r\n"
              "X-Accelerate-Streaming: AccelBandwidth=3500000;AccelDuration=18000\r\n"
              "\r\n");
    ASSERT_EQ(reference->SeekToTime(5), 0) << "whole seconds, truncated";
    EXPECT_NE(reference->packet_no_, 0u) << "second 5 is not the start";
    for (int tick = 0; tick < 3; ++tick) {
        const std::string expected = OneTick(*reference);
        sessions_.Tick();
        EXPECT_EQ(player->Take(expected.size()), expected) << "tick " << tick;
    }

    EXPECT_EQ(Exchange(*player, "PAUSE /media/clip.asf RTSP/1.0\r\nCSeq: 4\r\n\r\n").substr(0, 17), "RTSP/1.0 200 OK\r\n");
    EXPECT_EQ(sessions_.Tick(), -1);
    EXPECT_TRUE(player->Silent()) << "paused";

    // PLAY without Range: no seek and no RTP-Info; the push resumes.
    EXPECT_EQ(Exchange(*player, "PLAY rtsp://127.0.0.1:554/media/clip.asf RTSP/1.0\r\nCSeq: 5\r\n\r\n"),
              "RTSP/1.0 200 OK\r\n"
              "CSeq:  5\r\n"
              "Date: <date>\r\n"
              "Scale: 1.000\r\n"
              "Session: 1;timeout=6000\r\n"
              "Speed: 5.000\r\n"
              "X-Accelerate-Streaming: AccelBandwidth=3500000;AccelDuration=18000\r\n"
              "\r\n");
    std::string expected = OneTick(*reference);
    sessions_.Tick();
    EXPECT_EQ(player->Take(expected.size()), expected) << "where it stopped";

    // TEARDOWN is answered and the push goes on, to the end of the file.
    EXPECT_EQ(Exchange(*player, "TEARDOWN /media/clip.asf RTSP/1.0\r\nCSeq: 6\r\n\r\n").substr(0, 17), "RTSP/1.0 200 OK\r\n");
    int duration = 0;
    for (int tick = 0; tick < 100000; ++tick) {
        const auto before = reference->packet_no_;
        expected = OneTick(*reference);
        const int result = sessions_.Tick();
        ASSERT_EQ(player->Take(expected.size()), expected) << "tick " << tick;
        if (reference->packet_no_ == before) {
            EXPECT_EQ(result, -1) << "end of the file";
            break;
        }
        duration += std::max(result, 0);
    }
    EXPECT_EQ(task->packet_no_, task->data_object_.total_data_packets);
    EXPECT_EQ(sessions_.Tick(), -1);
    EXPECT_TRUE(player->Silent());

    // The burst line once per PLAY whose packets reach 7000 ms.
    ASSERT_GE(duration, 7000) << "the file is long enough for the burst line";
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "#++++++++# seek_duration_ is already enough 8 seconds. "),
              1);

    // A time before the start plays from second 0.
    const std::string rewind = Exchange(*player, "PLAY /media/clip.asf RTSP/1.0\r\nCSeq: 7\r\nRange: npt=-3.5-\r\n\r\n");
    EXPECT_NE(rewind.find("RTP-Info: url=/media/clip.asf/video;seq=" + std::to_string(task->rtp_seq_) +
                          ";rtptime=0,url=/media/clip.asf/audio;seq=24749;rtptime=0\r\n"),
              std::string::npos)
        << rewind;
    ASSERT_EQ(reference->SeekToTime(0), 0);
    expected = OneTick(*reference);
    sessions_.Tick();
    EXPECT_EQ(player->Take(expected.size()), expected);
}

TEST_F(RtspSessionTest, PlayWithoutTaskIs455AndPushesNothing) {
    auto player = Connect();
    EXPECT_EQ(Exchange(*player, "SETUP /media/clip.asf/video RTSP/1.0\r\nCSeq: 1\r\n\r\n"),
              "RTSP/1.0 200 OK\r\nBlocksize: 0\r\nCSeq:  1\r\n"
              "Cache-Control: x-wms-content-size=156710185, max-age=86395, must-revalidate,proxy-revalidate\r\n"
              "Date: <date>\r\nSession: 1;timeout=6000\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=abbb8f22;mode=PLAY\r\n\r\n");
    EXPECT_EQ(Exchange(*player, "PLAY /media/clip.asf RTSP/1.0\r\nCSeq: 2\r\nRange: npt=0.000-\r\n\r\n"),
              "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq:  2\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(sessions_.Tick(), -1);
    EXPECT_TRUE(player->Silent());
    EXPECT_TRUE(tasks_.tasks_.empty());
    EXPECT_NE(Exchange(*player, "GET_PARAMETER /x RTSP/1.0\r\nCSeq: 3\r\n\r\n").find("CSeq:  3"), std::string::npos);
}

// The media host refused the file while its DESCRIBE waits: the next tick
// stops the session without an answer, and the task goes with it.
TEST_F(RtspSessionTest, FailedSourceStopsTheSession) {
    auto player = Connect();
    player->Send("DESCRIBE /refused.asf RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return tasks_.GetTask("/refused.asf") != nullptr; }));
    sessions_.Tick();
    EXPECT_TRUE(player->Silent());
    tasks_.GetTask("/refused.asf")->source_failed_ = true;  // as the HTTP client reports a 404
    sessions_.Tick();
    EXPECT_EQ(sessions_.Size(), 0u);
    EXPECT_TRUE(player->ClosedByServer());
    EXPECT_EQ(player->Pending(), 0u);
    EXPECT_TRUE(tasks_.tasks_.empty());
}

// Two players: only the first of the set gets the tick. The end of one
// session takes the file's task with it, also from the other one.
TEST_F(RtspSessionTest, OnlyTheFirstSessionIsTicked) {
    const auto bytes = CacheMedia(kFile);
    SKIP_WITHOUT_MEDIA(bytes);
    auto a = Connect();
    auto b = Connect();
    const std::string describe = "DESCRIBE /media/clip.asf RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    a->Send(describe);
    b->Send(describe);
    // Both DESCRIBEs must be read before the task is ready: one read later
    // would be answered at once, without a tick.
    ASSERT_TRUE(PumpUntil(
        [&] { return sessions_.Size() == 2 && tasks_.GetTask(kFile) != nullptr && ServerReadEverything(2); }));
    io_.restart();
    io_.poll();
    ASSERT_TRUE(StepUntilReady(kFile));
    for (int tick = 0; tick < 3; ++tick) {
        sessions_.Tick();
    }
    const std::string first_a = a->Answer(300ms);
    const std::string first_b = b->Answer(300ms);
    ASSERT_NE(first_a.empty(), first_b.empty()) << "exactly one answered";
    Player& first = first_a.empty() ? *b : *a;
    Player& second = first_a.empty() ? *a : *b;
    // The other still answers what it reads, but its DESCRIBE waits.
    EXPECT_TRUE(second.Silent());

    first.Close();
    ASSERT_TRUE(PumpUntil([&] { return sessions_.Size() == 1; }));
    EXPECT_TRUE(tasks_.tasks_.empty()) << "removed with the first session";
    sessions_.Tick();  // now first: its DESCRIBE makes a new task and waits
    ASSERT_TRUE(tasks_.GetTask(kFile));
    ASSERT_TRUE(StepUntilReady(kFile));
    sessions_.Tick();
    EXPECT_EQ(second.Answer().rfind("RTSP/1.0 200 OK\r\nCSeq:  1\r\n", 0), 0u);

    // Stopping twice (a read and a write that both fail) is harmless.
    auto loose = std::make_shared<CRTSPSession>(io_, sessions_, tasks_);
    EXPECT_NO_THROW(sessions_.Stop(loose));
    EXPECT_NO_THROW(sessions_.Stop(loose));
    EXPECT_EQ(sessions_.Size(), 1u);
}

TEST_F(RtspSessionTest, HeadsAndBodiesAreBounded) {
    const std::string get = "GET_PARAMETER /x RTSP/1.0\r\nCSeq: 1\r\n";
    // A head of exactly RTSP_MAX_HEAD_SIZE bytes, end line included.
    const std::string filler_name = "X-Filler: ";
    const std::string largest =
        get + filler_name + std::string(RTSP_MAX_HEAD_SIZE - get.size() - filler_name.size() - 4, 'f') + "\r\n\r\n";
    ASSERT_EQ(largest.size(), RTSP_MAX_HEAD_SIZE);
    {
        auto player = Connect();
        player->Send(largest);
        EXPECT_EQ(player->Answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << "the largest head";
    }
    {
        auto player = Connect();
        player->Send(get + filler_name + std::string(RTSP_MAX_HEAD_SIZE, 'f'));
        EXPECT_TRUE(player->ClosedByServer()) << "a head that does not end in time";
        EXPECT_EQ(player->Pending(), 0u);
    }
    {
        // The largest body, in two pieces: processed only once complete.
        auto player = Connect();
        const std::string body(RTSP_MAX_BODY_SIZE, 'b');
        player->Send("SET_PARAMETER /x RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 4096\r\n\r\n" + body.substr(0, 1000));
        EXPECT_TRUE(player->Silent());
        player->Send(body.substr(1000));
        EXPECT_EQ(player->Answer().rfind("RTSP/1.0 200 OK\r\nCSeq:  2\r\n", 0), 0u);
    }
    {
        auto player = Connect();
        player->Send("SET_PARAMETER /x RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 4097\r\n\r\n" +
                     std::string(RTSP_MAX_BODY_SIZE + 1, 'b'));
        EXPECT_TRUE(player->ClosedByServer()) << "a body above the area";
    }
    {
        // More behind a head than the area takes. Reads grow with the room
        // the buffer has, so a large head first makes the next read large.
        auto player = Connect();
        player->Send(largest);
        EXPECT_FALSE(player->Answer().empty());
        const std::string head = "SET_PARAMETER /x RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 10\r\n\r\n";
        player->Send(head + std::string(RTSP_MAX_BODY_SIZE + 100, 'b'));
        EXPECT_TRUE(player->ClosedByServer()) << "more than 4096 bytes behind the head";
        EXPECT_EQ(player->Pending(), 0u) << "no answer";
    }
    {
        // Request lines: 2048 bytes before the line feed are a player's; one
        // more is not, and ends the connection without an answer.
        const std::string start = "GET_PARAMETER /";
        const std::string end = " RTSP/1.0\r";
        const std::string path(2048 - start.size() - end.size(), 'p');
        auto player = Connect();
        player->Send(start + path + end + "\nCSeq: 5\r\n\r\n");
        EXPECT_EQ(player->Answer().rfind("RTSP/1.0 200 OK\r\nCSeq:  5\r\n", 0), 0u) << "the longest request line";
        player->Send(start + path + "p" + end + "\nCSeq: 6\r\n\r\n");
        EXPECT_TRUE(player->ClosedByServer()) << "a request line over the bound";
        EXPECT_EQ(player->Pending(), 0u) << "no answer";
    }
    EXPECT_TRUE(PumpUntil([&] { return sessions_.Size() == 0; }));
}

// A player that keeps its connection but stops reading holds the main thread
// only for the frame write's time limit; then the session is stopped.
TEST_F(RtspSessionTest, FrameWriteIsBoundedForAPlayerThatStopsReading) {
    const auto bytes = CacheMedia(kFile, Seconds(10.0));
    SKIP_WITHOUT_MEDIA(bytes);
    // The test's own acceptor, so that the session's send buffer can be made
    // small before it starts.
    boost::asio::ip::tcp::acceptor acceptor(io_, {boost::asio::ip::address_v4::loopback(), 0});
    auto session = std::make_shared<CRTSPSession>(io_, sessions_, tasks_);
    session->SetFrameWriteTimeout(300ms);
    Player player(acceptor.local_endpoint().port(), [this] { Pump(); }, 4096);
    acceptor.accept(session->Socket());
    session->Socket().set_option(boost::asio::socket_base::send_buffer_size(4096));
    sessions_.Start(session);
    session.reset();

    const auto task = Describe(player);
    ASSERT_TRUE(task);
    ASSERT_FALSE(Exchange(player, "PLAY /media/clip.asf RTSP/1.0\r\nCSeq: 2\r\n\r\n").empty());
    // The player reads nothing more.
    std::optional<std::string> failure;
    Clock::duration longest{};
    while (!failure && task->packet_no_ < task->data_object_.total_data_packets) {
        const auto start = Clock::now();
        try {
            sessions_.Tick();
        } catch (const boost::system::system_error& e) {
            failure = e.what();
        }
        longest = std::max(longest, Clock::now() - start);
    }
    ASSERT_TRUE(failure) << "the write never gave up";
    EXPECT_EQ(failure->rfind("write: ", 0), 0u) << *failure;
    EXPECT_GE(longest, 300ms);
    EXPECT_LT(longest, 3s) << "held the thread far beyond the limit";
    EXPECT_EQ(sessions_.Size(), 0u) << "stopped";
    EXPECT_TRUE(player.ClosedByServer());
    EXPECT_TRUE(PumpUntil([&] { return tasks_.tasks_.empty(); })) << "and released with its task";
}

// A player that lags keeps the connection full, so an answer may have to
// wait in the network library; no frame may go out before it is complete.
// A long title makes the description larger than what the connection holds.
TEST_F(RtspSessionTest, FramesWaitForAnAnswerStillOnItsWay) {
    AsfMediaOptions options = Seconds(5.0);
    options.metadata = {{"title", std::string(12000, 'T')}};
    const auto bytes = CacheMedia(kFile, options);
    SKIP_WITHOUT_MEDIA(bytes);
    boost::asio::ip::tcp::acceptor acceptor(io_, {boost::asio::ip::address_v4::loopback(), 0});
    auto session = std::make_shared<CRTSPSession>(io_, sessions_, tasks_);
    session->SetFrameWriteTimeout(300ms);
    Player player(acceptor.local_endpoint().port(), [this] { Pump(); }, 4096);
    acceptor.accept(session->Socket());
    session->Socket().set_option(boost::asio::socket_base::send_buffer_size(4096));
    const int fd = session->Socket().native_handle();
    sessions_.Start(session);
    session.reset();
    const auto task = Describe(player);
    ASSERT_TRUE(task);
    const std::string sdp = BuildSdp(task->asf_header_);
    ASSERT_GT(sdp.size(), 30000u);
    ASSERT_FALSE(Exchange(player, "PLAY /media/clip.asf RTSP/1.0\r\nCSeq: 2\r\n\r\n").empty());

    player.Send("DESCRIBE /media/clip.asf RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    ASSERT_TRUE(PumpUntil([fd] {
        int unread = -1;
        return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
    })) << "the request was read";
    pollfd full{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&full, 1, 0), 0) << "the answer did not fill the connection";
    const auto start = Clock::now();
    EXPECT_EQ(sessions_.Tick(), -1) << "nothing pushed";
    EXPECT_LT(Clock::now() - start, 200ms) << "the tick waited for room";

    const std::string answer = player.Answer();
    EXPECT_EQ(answer.rfind("RTSP/1.0 200 OK\r\nCSeq:  3\r\n", 0), 0u);
    // Compared without printing: the description is long.
    EXPECT_TRUE(answer.size() > sdp.size() && answer.compare(answer.size() - sdp.size(), sdp.size(), sdp) == 0)
        << "the description arrived whole";
    EXPECT_TRUE(player.Silent()) << "no frame inside or behind it";
    EXPECT_NE(sessions_.Tick(), -1) << "the push goes on once it is out";
}

// An RTP packet that a frame's 16-bit length cannot carry is not sent. The
// task is set up as the engine leaves it for a file of 64 KiB packets that
// start on chunk boundaries (the header fills chunk 0 up to the first packet).
TEST_F(RtspSessionTest, PacketTooLongForAFrameStopsTheSession) {
    constexpr std::uint32_t kPacket = 65536;
    std::vector<std::uint8_t> file(CHUNK_SIZE + kPacket, 0);
    const std::vector<std::uint8_t> packet_head = {0x82, 0x00, 0x00, 0x08, 0x5D, 0x00, 0, 0, 0, 0, 40, 0, 0x81};
    std::copy(packet_head.begin(), packet_head.end(), file.begin() + CHUNK_SIZE);
    CacheBytes("/big.asf", file, {1, 2});

    auto player = Connect();
    player->Send("DESCRIBE /big.asf RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return tasks_.GetTask("/big.asf") != nullptr; }));
    const auto task = tasks_.GetTask("/big.asf");
    task->asf_header_.object_size = CHUNK_SIZE - 50;
    task->asf_header_.file_properties.min_data_packet_size = kPacket;
    task->asf_header_.header_base64 = "MCaydY5mzxGm2QCqAGLObA";
    task->data_object_.total_data_packets = 1;
    task->state_ = 6;
    sessions_.Tick();
    EXPECT_EQ(player->Answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(Exchange(*player, "SETUP /big.asf/video RTSP/1.0\r\nCSeq: 2\r\n\r\n").find("Blocksize: 65556\r\n"),
              17u);
    ASSERT_FALSE(Exchange(*player, "PLAY /big.asf RTSP/1.0\r\nCSeq: 3\r\n\r\n").empty());

    EXPECT_EQ(sessions_.Tick(), -1);
    EXPECT_EQ(task->packet_no_, 1u) << "the packet was read";
    EXPECT_EQ(sessions_.Size(), 0u);
    EXPECT_TRUE(player->ClosedByServer());
    EXPECT_EQ(player->Pending(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return tasks_.tasks_.empty(); }));
    const std::vector<std::string> messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "!!! RTP packet of 65553 bytes does not fit an interleaved frame, the session is stopped: "
                        "/big.asf"),
              messages.end());
}

}  // namespace

namespace {

// Start-up relies on the constructor throwing when it cannot listen.
TEST(RtspServerTest, PortInUseFailsTheConstructorNamingTheStep) {
    testing_support::TempDir dir;
    single_dbcache cache;
    CDownloadTaskMgr tasks(cache);
    CRTSPSessionMgr sessions;
    boost::asio::io_context io;
    CRTSPServer first("0", io, sessions, tasks);
    try {
        CRTSPServer second(std::to_string(first.LocalPort()), io, sessions, tasks);
        ADD_FAILURE() << "a second server listened on the same port";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u) << e.what();
    }
}

}  // namespace
