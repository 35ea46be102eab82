// The real kestrovia, in a private network with nginx as the media host,
// against input that would otherwise cost its one thread without limit or
// leave a player waiting for ever: a doctored Header Object size, a file of
// 4 GiB or more, hostile RTSP request lines, a standard output whose reader
// has gone, and a datagram flood from another host.
#include "support/child_process.h"
#include "support/log_reader.h"
#include "support/namespace_host.h"
#include "support/rtsp_player.h"

#include "e2e/installed_program_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::ConnectRtsp;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::RtspPlayer;
using testing_support::WaitUntil;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `text` has come or the connection ends; false on the end or
// after `timeout`.
bool ReceiveUntil(int fd, const std::string& text, std::chrono::milliseconds timeout, std::string* received) {
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    while (received->find(text) == std::string::npos) {
        if (Clock::now() >= deadline) {
            return false;
        }
        timeval wait{0, 20000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            return false;
        }
        if (n > 0) {
            received->append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// The largest resident size of a process so far, in KiB.
long PeakResidentKib(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::uintmax_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

class HostileInputTest : public InstalledProgramTest {
protected:
    std::size_t CountMessagesStartingWith(const std::string& start) const {
        return LogReader::OfFile(LogPath()).CountStartingWith(start);
    }

    bool LogHas(const std::string& message) const { return LogReader::OfFile(LogPath()).Has(message); }

    // How many requests for `file_id` nginx has finished.
    std::size_t RequestsFor(const std::string& file_id) const {
        const std::vector<std::string> log = nginx_->AccessLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& entry) {
            return entry.find(" " + file_id + " ") != std::string::npos;
        }));
    }

    // A file on the media host of `size` bytes, holes beyond what is written.
    std::string PublishSparse(const std::string& name, std::uint64_t size) {
        const std::string path = media_->Folder() + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
        return "/" + name;
    }
};

// A Header Object whose size claims most of the file: the program reads
// chunk 0 alone, says why once, and its memory stays flat.
TEST_F(HostileInputTest, DoctoredHeaderObjectSizeCostsOneRangeRequest) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 2;
    const std::string real = SourcePath(Publish(options));
    constexpr std::uint64_t kSize = 64ull << 20;
    const std::string file_id = PublishSparse("doctored.asf", kSize);
    {
        const std::string bytes = ReadFile(real);
        std::fstream out(SourcePath(file_id), std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::uint64_t claimed = kSize - 100;
        char size_field[8];
        for (int i = 0; i < 8; ++i) {
            size_field[i] = static_cast<char>(claimed >> (8 * i));
        }
        out.seekp(16);  // the Header Object's size, behind its GUID
        out.write(size_field, 8);
    }
    StartProgram();
    const long start_kib = PeakResidentKib(kestrovia_->Pid());

    const int fd = ConnectRtsp();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "DESCRIBE rtsp://127.0.0.1:554" + file_id + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    const std::string refusal = "!!! ASF Header Object of " + std::to_string(kSize - 100) +
                                " bytes is larger than the 1048576 bytes a header may take, the file is not read: " +
                                file_id;
    ASSERT_TRUE(WaitUntil([&] { return LogHas(refusal); }, 10s)) << ReadFile(LogPath());
    // 50 steps of the task at least, each of which fetched the next chunk
    // of the claimed header before.
    std::this_thread::sleep_for(10s);
    const std::size_t requests = RequestsFor(file_id);
    const long end_kib = PeakResidentKib(kestrovia_->Pid());
    std::printf("doctored header: %zu requests to the media host in 10 s; peak resident %ld KiB at start, %ld KiB "
                "after\n",
                requests, start_kib, end_kib);
    EXPECT_LE(requests, 2u) << "the HEAD and chunk 0 only:\n" << testing::PrintToString(nginx_->AccessLog());
    EXPECT_LT(end_kib - start_kib, 32 * 1024) << "memory grew";
    EXPECT_EQ(CountMessagesStartingWith("!!! ASF Header Object of "), 1u);
    close(fd);
    EXPECT_TRUE(kestrovia_->Running());
}

// A file of 4 GiB or more fails as a missing file does: the player's
// DESCRIBE ends with its connection closed, and the log says why.
TEST_F(HostileInputTest, FileOfFiveGigabytesClosesThePlayersConnection) {
    const std::string file_id = PublishSparse("huge.asf", 5000000000ull);
    StartProgram();
    RtspPlayer player;
    player.SetAnswerTimeout(20s);
    const auto asked = Clock::now();
    try {
        player.Describe("rtsp://127.0.0.1:554" + file_id);
        ADD_FAILURE() << "DESCRIBE of a 5 GB file was answered";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(player.ConnectionEnded()) << e.what();
    }
    const double ms = Ms(Clock::now() - asked);
    std::printf("5 GB file: connection closed %.0f ms after DESCRIBE\n", ms);
    EXPECT_LT(ms, 5000.0);
    EXPECT_TRUE(LogHas("!!! File of 5000000000 bytes is 4 GiB or larger, which chunk numbers cannot cover; the file "
                       "is not read: " +
                       file_id))
        << ReadFile(LogPath());
    EXPECT_TRUE(WaitUntil([this] { return LogHas("=====  Release a CDownLoadTask  ====="); }, 10s));
    EXPECT_TRUE(kestrovia_->Running());
}

// How long the main thread keeps a handler waiting: a request on a
// connection of its own, one every 5 ms, each answer's round trip. Every
// handler and the 5 ms tick run on that one thread, so a tick is late by as
// much as an answer waits.
struct Lateness {
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    std::size_t probes = 0;
};

Lateness ProbeAnswers(std::chrono::milliseconds duration) {
    Lateness figures;
    const int fd = ConnectRtsp();
    if (fd < 0) {
        return figures;
    }
    std::vector<double> times;
    const auto end = Clock::now() + duration;
    for (int i = 1; Clock::now() < end; ++i) {
        std::string received;
        const auto asked = Clock::now();
        SendAll(fd, "OPTIONS rtsp://127.0.0.1:554/probe RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n");
        const bool answered = ReceiveUntil(fd, "\r\n\r\n", 5s, &received);
        times.push_back(answered ? Ms(Clock::now() - asked) : 1e9);
        if (!answered) {
            break;
        }
        std::this_thread::sleep_until(asked + 5ms);
    }
    close(fd);
    figures.p50_ms = Percentile(times, 0.5);
    figures.p99_ms = Percentile(times, 0.99);
    figures.max_ms = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
    figures.probes = times.size();
    return figures;
}

// A client that sends the request lines that cost a backtracking search the
// most, back to back, each just under the bound, now and then one over it
// (which ends its connection), reconnecting each time.
class HostileClient {
public:
    HostileClient() : thread_([this] { Run(); }) {}
    ~HostileClient() {
        stop_ = true;
        thread_.join();
    }
    std::size_t Lines() const { return lines_; }
    std::size_t Connections() const { return connections_; }

private:
    static std::string Fill(const std::string& head, const std::string& unit, const std::string& tail,
                            std::size_t size) {
        std::string s = head;
        while (s.size() + unit.size() + tail.size() <= size) {
            s += unit;
        }
        return s + tail;
    }

    void Run() {
        const std::size_t kBound = 2048;
        const std::vector<std::string> worst = {
            Fill("A /", "?", "\r", kBound),
            Fill("A /", "?R", "\r", kBound),
            Fill("DESCRIBE rtsp://", "1", "\r", kBound),
            Fill("A ", " ", "x\r", kBound),
            Fill("A /", "R", "\r", kBound),
        };
        const std::string over = Fill("A /", "?", "\r", kBound + 1) + "\n\r\n";
        while (!stop_) {
            const int fd = ConnectRtsp();
            if (fd < 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            ++connections_;
            for (const std::string& line : worst) {
                if (SendAll(fd, line + "\n\r\n")) {
                    ++lines_;
                }
            }
            SendAll(fd, over);
            close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> lines_{0};
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

TEST_F(HostileInputTest, HostileRequestLinesLeaveTheMainThreadPrompt) {
    StartProgram();
    const Lateness baseline = ProbeAnswers(3s);
    Lateness hostile;
    std::size_t lines = 0;
    std::size_t connections = 0;
    {
        HostileClient client;
        ASSERT_TRUE(WaitUntil([&] { return client.Lines() >= 200; }, 10s));
        hostile = ProbeAnswers(3s);
        lines = client.Lines();
        connections = client.Connections();
    }
    std::printf("answer round trip on another connection: baseline p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu "
                "probes); with the hostile client p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu probes; %zu lines of "
                "2 KiB sent on %zu connections)\n",
                baseline.p50_ms, baseline.p99_ms, baseline.max_ms, baseline.probes, hostile.p50_ms, hostile.p99_ms,
                hostile.max_ms, hostile.probes, lines, connections);
    // A backtracking search held the thread 60 to 100 ms for each of these
    // lines (more under the sanitizers); what is left is the cost of the
    // connections themselves, which the sanitizers multiply.
    EXPECT_GT(hostile.probes, 100u);
    EXPECT_LT(hostile.p99_ms, 60.0) << "the main thread is held by hostile request lines";
    EXPECT_TRUE(kestrovia_->Running());
}

// Standard output on a pipe whose reader goes away while the program runs:
// its writes fail quietly and it keeps answering.
TEST_F(HostileInputTest, ClosedPipeOnStandardOutputLeavesTheProgramRunning) {
    const std::string fifo = dir_.File("stdout.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StartProgram(fifo);
    close(reader);

    const int fd = ConnectRtsp();
    ASSERT_GE(fd, 0);
    // Each request and its answer are echoed: far more than a pipe buffer.
    std::string received;
    for (int i = 1; i <= 200; ++i) {
        const std::string cseq = "CSeq: " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(SendAll(fd, "OPTIONS rtsp://127.0.0.1:554/" + std::string(200, 'x') + " RTSP/1.0\r\n" + cseq +
                                    "\r\n"))
            << "request " << i;
        ASSERT_TRUE(ReceiveUntil(fd, "CSeq:  " + std::to_string(i) + "\r\n", 5s, &received))
            << "request " << i << " was not answered; the program "
            << (kestrovia_->Running() ? "runs" : "has ended");
    }
    close(fd);
    EXPECT_TRUE(kestrovia_->Running());
}

// A host of its own on the private network, with 10.200.0.2, that floods
// once it is told where to.
class OtherHost {
public:
    static constexpr const char* kAddress = "10.200.0.2";

    OtherHost() : host_(kAddress, {}, [this](const std::atomic<bool>& stop) { Flood(stop); }) {}

    bool Ok() const { return host_.Ok(); }
    std::size_t Sent() const { return sent_; }
    void StartFlood(const std::string& to, std::uint16_t port) {
        to_ = to;
        port_ = port;
        flood_ = true;
    }

private:
    // On the host's thread, so the socket is the host's.
    void Flood(const std::atomic<bool>& stop) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        while (!stop) {
            if (!flood_) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(port_);
            inet_pton(AF_INET, to_.c_str(), &target.sin_addr);
            const std::uint8_t datagram[12] = {0, 0, 0, 99, 0, 0, 0, 1, 0, 0, 0, 0};
            if (sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&target),
                       sizeof target) == static_cast<ssize_t>(sizeof datagram)) {
                ++sent_;
            } else {
                std::this_thread::sleep_for(100us);  // the socket's buffer is full
            }
        }
        close(fd);
    }

    std::atomic<bool> flood_{false};
    std::string to_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> sent_{0};
    testing_support::NamespaceHost host_;  // last: its thread floods with the members above
};

// Every datagram costs a log line: a flood from another host keeps the log
// within its bound (the file is started anew, and says so) and the program
// keeps answering its player.
TEST_F(HostileInputTest, DatagramFloodKeepsTheLogWithinItsBound) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 4;
    const std::string file_id = Publish(options);
    StartProgram();
    OtherHost host;
    ASSERT_TRUE(host.Ok()) << "the other host's network";
    host.StartFlood(testing_support::kTestHostAddress, 18181);

    constexpr std::uintmax_t kBound = 0x2000000;
    std::uintmax_t largest = 0;
    const std::string note = "!!! The log file reached its limit of 33554432 bytes and was started anew";
    const auto flood_start = Clock::now();
    bool anew = false;
    while (Clock::now() - flood_start < 25s) {
        largest = std::max(largest, FileSize(LogPath()));
        if (!anew) {
            std::ifstream log(LogPath());
            std::string first;
            std::getline(log, first);
            anew = LogReader::MessageOf(first) == note;
        } else if (FileSize(LogPath()) > 1024 * 1024) {
            break;  // the new file fills again
        }
        std::this_thread::sleep_for(5ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    std::printf("datagram flood: %zu datagrams in %.1f s; largest log size seen %ju bytes (bound %ju)\n",
                host.Sent(), seconds, largest, kBound);
    EXPECT_TRUE(anew) << "the log was not started anew within 25 s; it holds " << FileSize(LogPath()) << " bytes";
    EXPECT_LE(largest, kBound);

    // The player is answered and served while the flood goes on.
    const std::string url = "rtsp://127.0.0.1:554" + file_id;
    RtspPlayer player;
    player.Describe(url);
    player.Setup(url + "/video");
    player.Setup(url + "/audio");
    player.Play();
    player.ReadPackets(20, 30s);
    player.Teardown();
    EXPECT_LE(FileSize(LogPath()), kBound);
    EXPECT_TRUE(kestrovia_->Running());
}

}  // namespace
