// The real kestrovia and the test player against a media host of the test's
// own: an HTTP server on port 10001 of the test's private network that
// answers the program's real HEAD and range requests, each case with one
// fault of a misconfigured, portal-fronted or replaced host. For each case:
// the requests per chunk (never one loop, never two for a chunk within 6 s),
// what the player got (every packet the source's, or its connection closed
// within the HTTP deadline and a step), the cache read back with its own
// reader (only the file's bytes at their places), and a later play against
// a correct host from that cache, to its end.
#include "engine/base/cmd_buffer.h"
#include "engine/cache/single_dbcache.h"
#include "support/child_process.h"
#include "support/fake_http_server.h"
#include "support/log_reader.h"
#include "support/rtsp_player.h"

#include "e2e/installed_program_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using testing_support::ChildProcess;
using testing_support::FakeHttpServer;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::RtspListens;
using testing_support::RtspPlayer;
using testing_support::WaitUntil;
using Script = FakeHttpServer::Script;

constexpr std::uint32_t kChunk = 32768;
constexpr int kHead = -1;  // the chunk number a HEAD is counted under
constexpr int kLast = -2;  // in a case's counts: the file's last chunk, where its index lies
// The HTTP client's deadline and one task step, with room for the sanitizers.
constexpr auto kRefusalBound = 15s + 200ms;

std::uint32_t LengthAt(std::size_t file_size, std::uint32_t chunk) {
    const std::size_t start = std::size_t{chunk} * kChunk;
    return start >= file_size ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, file_size - start));
}

// What the host does wrong; kNone answers as a stock static host.
enum class Fault {
    kNone,
    kLowerCaseNames,      // every field name in lower case
    kHeadWithoutLength,   // HEAD: no Content-Length
    kHeadNegativeLength,  // HEAD: Content-Length: -N
    kHeadChunked,         // HEAD: Transfer-Encoding: chunked, no length
    kOtherRange,          // chunk 5's range answered with chunk 2, its Content-Range honest
    kShort206,            // chunk 5 answered with its first 1000 bytes, honestly
    kWhole200,            // no range support: 200 with the whole file
    kPortal,              // a portal's page of 500 bytes for HEAD and GET
    kNoLength206,         // chunk 5: a 206 without a length, ended by close
    kBodyCut,             // the last chunk's first answer closes after half its body
    kHeadCut,             // chunk 0's first answer closes inside its head
    kRecordOver,          // correct; the cache's record says 5000 bytes more
    kHeadUnder,           // HEAD says 1000 bytes less than the 206s
};

struct Request {
    int chunk;  // kHead for a HEAD
    Clock::time_point at;
};

// The media host of a test: it serves `file` under `file_id` and has
// `fault` until it is made correct.
class ScriptedMediaHost {
public:
    ScriptedMediaHost(std::string file_id, Bytes file, Fault fault)
        : file_id_(std::move(file_id)),
          file_(std::move(file)),
          fault_(fault),
          server_("0.0.0.0", 10001, [this](const std::string& request) { return Answer(request); }) {}

    void MakeCorrect() { fault_ = Fault::kNone; }

    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::map<int, std::size_t> CountsByChunk() const {
        std::map<int, std::size_t> counts;
        for (const Request& r : Requests()) {
            ++counts[r.chunk];
        }
        return counts;
    }
    std::size_t Count() const { return Requests().size(); }

private:
    static std::string Header(Fault fault, std::string name, const std::string& value) {
        if (fault == Fault::kLowerCaseNames) {
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        return name + ": " + value + "\r\n";
    }

    Script Answer(const std::string& request) {
        static const std::regex line(R"(^(HEAD|GET) (\S+) HTTP/1\.1\r\n)");
        static const std::regex range(R"(\r\nRange: bytes=(\d+)-(\d+)\r\n)");
        std::smatch m;
        if (!std::regex_search(request, m, line) || m[2] != file_id_) {
            return Script::Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
        const bool head = m[1] == "HEAD";
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        if (!head) {
            std::smatch r;
            if (!std::regex_search(request, r, range)) {
                return Script::Answer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            }
            from = std::stoull(r[1]);
            to = std::stoull(r[2]);
        }
        const int chunk = head ? kHead : static_cast<int>(from / kChunk);
        std::size_t earlier = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            earlier = static_cast<std::size_t>(
                std::count_if(requests_.begin(), requests_.end(), [&](const Request& x) { return x.chunk == chunk; }));
            requests_.push_back(Request{chunk, Clock::now()});
        }
        const Fault fault = fault_;
        const std::uint64_t n = file_.size();
        const std::string total = std::to_string(n);
        const std::uint32_t last_chunk = static_cast<std::uint32_t>((n - 1) / kChunk);

        if (fault == Fault::kPortal) {
            const std::string page = "<html><head><title>Sign in</title></head><body>" + std::string(441, '.') +
                                     "</body></html>";
            const std::string head_block = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                           std::to_string(page.size()) + "\r\n\r\n";
            return Script::Answer(head ? head_block : head_block + page);
        }
        if (head) {
            std::string answer = "HTTP/1.1 200 OK\r\n" + Header(fault, "Content-Type", "video/x-ms-asf") +
                                 Header(fault, "Accept-Ranges", "bytes");
            switch (fault) {
                case Fault::kHeadWithoutLength:
                    break;
                case Fault::kHeadNegativeLength:
                    answer += Header(fault, "Content-Length", "-" + total);
                    break;
                case Fault::kHeadChunked:
                    answer += Header(fault, "Transfer-Encoding", "chunked");
                    break;
                case Fault::kHeadUnder:
                    answer += Header(fault, "Content-Length", std::to_string(n - 1000));
                    break;
                default:
                    answer += Header(fault, "Content-Length", total);
                    break;
            }
            return Script::Answer(answer + "\r\n");
        }
        if (from >= n) {
            return Script::Answer("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + total +
                                  "\r\nContent-Length: 0\r\n\r\n");
        }
        if (fault == Fault::kWhole200) {
            return Script::Answer("HTTP/1.1 200 OK\r\nContent-Length: " + total + "\r\n\r\n" +
                                  std::string(file_.begin(), file_.end()));
        }
        std::uint64_t first = from;
        std::uint64_t last = std::min<std::uint64_t>(to, n - 1);
        if (fault == Fault::kOtherRange && chunk == 5) {
            first = 2 * kChunk;
            last = first + kChunk - 1;
        } else if (fault == Fault::kShort206 && chunk == 5) {
            last = first + 999;
        }
        const std::string body(file_.begin() + static_cast<long>(first), file_.begin() + static_cast<long>(last + 1));
        std::string answer = "HTTP/1.1 206 Partial Content\r\n" + Header(fault, "Content-Type", "video/x-ms-asf") +
                             Header(fault, "Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                std::to_string(last) + "/" + total);
        if (fault == Fault::kNoLength206 && chunk == 5) {
            return Script::Answer(answer + "\r\n" + body, Script::End::Close);
        }
        answer += Header(fault, "Content-Length", std::to_string(body.size())) + "\r\n";
        if (fault == Fault::kHeadCut && chunk == 0 && earlier == 0) {
            return Script::Answer(answer.substr(0, 40), Script::End::Close);
        }
        if (fault == Fault::kBodyCut && chunk == static_cast<int>(last_chunk) && earlier == 0) {
            return Script::Answer(answer + body.substr(0, body.size() / 2), Script::End::Close);
        }
        return Script::Answer(answer + body);
    }

    const std::string file_id_;
    const Bytes file_;
    std::atomic<Fault> fault_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    FakeHttpServer server_;  // last: its threads answer with the members above
};

struct PlayResult {
    bool whole = false;           // every packet of the file came, each the source's
    bool closed = false;          // the server closed the player's connection
    Clock::time_point closed_at;  // when the player saw it
    std::size_t packets = 0;
    std::uint64_t total_packets = 0;
    std::string what;  // what went wrong, for the failure message
};

struct Case {
    const char* name;
    Fault fault;
    bool plays;  // the first play runs to its end; otherwise the connection is closed
    // Requests of the first play: exact counts for the chunks named (kHead
    // for HEADs), at most `others` for every other chunk.
    std::map<int, std::size_t> requests;
    std::size_t others;
    bool record_left;  // the first play leaves a record of the file
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MediaHostAnswersTest : public InstalledProgramTest, public ::testing::WithParamInterface<Case> {
protected:
    bool ServedByNginx() const override { return false; }

    PlayResult Play(const std::string& file_id, const Bytes& source) {
        PlayResult result;
        const std::string url = "rtsp://127.0.0.1:554" + file_id;
        RtspPlayer player;
        player.SetAnswerTimeout(30s);
        try {
            player.Describe(url);
            result.total_packets = player.TotalPackets();
            player.Setup(url + "/video");
            player.Setup(url + "/audio");
            player.Play();
            player.PlayToEnd(30s);
        } catch (const std::runtime_error& e) {
            result.what = e.what();
        }
        result.closed = player.ConnectionEnded();
        result.closed_at = Clock::now();
        result.packets = player.Packets().size();
        if (result.total_packets != 0) {
            std::string wrong;
            const std::int64_t first_wrong = player.FirstPacketNotInSource(source, &wrong);
            result.whole = result.packets == result.total_packets && first_wrong < 0;
            if (first_wrong >= 0) {
                result.what += wrong;
            }
        }
        if (result.whole && !result.closed) {
            player.Teardown();
        }
        player.Close();
        return result;
    }

    // With the program stopped: what the cache holds of the file is the
    // source's bytes at their places and lengths, and its record, if any,
    // gives the source's size. Chunk keys are looked for beyond the record's
    // list and the file's end.
    static bool ExpectCacheHoldsOnlyTheSource(const std::string& dir, const std::string& file_id, const Bytes& source) {
        single_dbcache cache;
        EXPECT_TRUE(cache.Open(dir));
        FileInfo info;
        const bool record = cache.GetFileInfo(file_id, info);
        if (record) {
            EXPECT_EQ(info.file_size, source.size()) << "a record that is not the host's file";
        }
        const auto count = static_cast<std::uint32_t>((source.size() + kChunk - 1) / kChunk);
        for (std::uint32_t c = 0; c < count + 2; ++c) {
            CmdBuffer stored;
            std::uint32_t length = 0;
            if (!cache.GetChunk(ChunkKey{file_id, c}, stored, length)) {
                EXPECT_EQ(info.chunks.count(c), 0u) << "chunk " << c << " listed but not held";
                continue;
            }
            EXPECT_TRUE(record) << "chunk " << c << " held without a record";
            EXPECT_EQ(length, LengthAt(source.size(), c)) << "chunk " << c;
            if (length == LengthAt(source.size(), c) && length != 0) {
                EXPECT_TRUE(std::equal(stored.Data(), stored.Data() + length,
                                       source.begin() + static_cast<long>(std::size_t{c} * kChunk)))
                    << "chunk " << c << " holds other bytes than the file's";
            }
        }
        cache.Close();
        return record;
    }
};

TEST_P(MediaHostAnswersTest, AnswerIsCheckedAndNothingLoops) {
    const Case& c = GetParam();
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 3.5;  // 8 chunks, the last of 1937 bytes
    const std::string file_id = Publish(options);
    const Bytes source = testing_support::TestMedia::ReadBytes(SourcePath(file_id));
    const auto count = static_cast<std::uint32_t>((source.size() + kChunk - 1) / kChunk);
    ASSERT_GE(count, 8u) << "chunk 5 must lie in the data, before the index";
    // A record 5000 bytes over the file that keeps its number of chunks.
    ASSERT_LT(source.size() % kChunk + 5000, kChunk);

    if (c.fault == Fault::kRecordOver) {
        // An earlier run of a file 5000 bytes longer under the same id: its
        // record, and every chunk as the host now has it.
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir_.Path()));
        FileInfo info;
        info.file_size = source.size() + 5000;
        ASSERT_TRUE(cache.PutFileInfo(file_id, info));
        for (std::uint32_t chunk = 0; chunk < count; ++chunk) {
            ASSERT_TRUE(cache.PutChunk(ChunkKey{file_id, chunk}, source.data() + std::size_t{chunk} * kChunk,
                                       LengthAt(source.size(), chunk)));
        }
        cache.Close();
    }

    ScriptedMediaHost host(file_id, source, c.fault);
    StartProgram();
    const PlayResult first = Play(file_id, source);
    // A request that would still come shows by now (a stale one after 7 s).
    const std::size_t requests_after_play = host.Count();
    std::this_thread::sleep_for(c.plays ? 0s : 1s);
    const std::vector<Request> requests = host.Requests();
    StopProgram();

    std::string counted;
    for (const auto& [chunk, n] : host.CountsByChunk()) {
        counted += (chunk == kHead ? std::string("HEAD") : "chunk " + std::to_string(chunk)) + ": " +
                   std::to_string(n) + "  ";
    }
    std::printf("%s: %zu requests (%s); first play: %zu of %llu packets, %s\n", c.name, requests.size(),
                counted.c_str(), first.packets, static_cast<unsigned long long>(first.total_packets),
                first.whole ? "whole" : first.closed ? "connection closed" : "neither");
    const std::string log_lines = [&] {
        std::string out;
        for (const std::string& m : LogReader::OfFile(LogPath()).Messages()) {
            if (m.rfind("!!!", 0) == 0 || m.rfind("!_!", 0) == 0 || m.rfind("Request http", 0) == 0 ||
                m.rfind("  ~~~~~~", 0) == 0) {
                out += m + "\n";
            }
        }
        return out;
    }();

    if (c.plays) {
        EXPECT_TRUE(first.whole) << first.what << "\n" << log_lines;
    } else {
        EXPECT_TRUE(first.closed) << first.what << "\n" << log_lines;
        EXPECT_FALSE(first.whole);
        ASSERT_FALSE(requests.empty());
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(first.closed_at - requests.back().at);
        std::printf("%s: the player's connection was closed %lld ms after the last request\n", c.name,
                    static_cast<long long>(after.count()));
        EXPECT_LT(after, kRefusalBound) << "the connection was closed too long after the last answer";
        EXPECT_EQ(requests.size(), requests_after_play) << "the host was asked again after the session ended";
    }
    // Per chunk: the counts the case gives, and never two requests within 6 s.
    std::map<int, std::size_t> expected_counts;
    for (const auto& [chunk, n] : c.requests) {
        expected_counts[chunk == kLast ? static_cast<int>(count - 1) : chunk] = n;
    }
    std::map<int, std::vector<Clock::time_point>> times;
    for (const Request& r : requests) {
        times[r.chunk].push_back(r.at);
    }
    for (const auto& [chunk, at] : times) {
        const auto expected = expected_counts.find(chunk);
        if (expected != expected_counts.end()) {
            EXPECT_EQ(at.size(), expected->second) << "requests for " << (chunk == kHead ? "HEAD" : "chunk ")
                                                   << chunk << "\n" << log_lines;
        } else {
            EXPECT_LE(at.size(), c.others) << "requests for chunk " << chunk << "\n" << log_lines;
        }
        // A task that starts again asks its HEAD and chunks afresh, at once.
        const bool starts_again = c.fault == Fault::kRecordOver || c.fault == Fault::kHeadUnder;
        if (at.size() > 1 && !starts_again) {
            Clock::duration shortest = Clock::duration::max();
            for (std::size_t i = 1; i < at.size(); ++i) {
                shortest = std::min(shortest, at[i] - at[i - 1]);
            }
            EXPECT_GE(shortest, 6s - 100ms)
                << (chunk == kHead ? std::string("HEAD") : "chunk " + std::to_string(chunk)) << " asked again after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(shortest).count() << " ms";
        }
    }
    for (const auto& [chunk, n] : expected_counts) {
        EXPECT_EQ(times.count(chunk) != 0 ? times[chunk].size() : 0u, n) << "requests for chunk " << chunk;
    }

    EXPECT_EQ(ExpectCacheHoldsOnlyTheSource(dir_.Path(), file_id, source), c.record_left);

    // The host is put right; the next play starts from what the cache holds.
    host.MakeCorrect();
    const std::size_t mark = host.Count();
    StartProgram();
    const PlayResult later = Play(file_id, source);
    StopProgram();
    EXPECT_TRUE(later.whole) << later.what;
    std::printf("%s: later play against a correct host: %zu of %llu packets, %zu requests\n", c.name, later.packets,
                static_cast<unsigned long long>(later.total_packets), host.Count() - mark);
    EXPECT_TRUE(ExpectCacheHoldsOnlyTheSource(dir_.Path(), file_id, source));
}

// Chunk 5 lies among the data packets and is asked for once the task is
// ready; the last chunk holds the simple index, asked for before.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaHostAnswersTest,
    ::testing::Values(
        Case{"LowerCaseFieldNames", Fault::kLowerCaseNames, true, {{kHead, 1}}, 1, true},
        Case{"HeadWithoutLength", Fault::kHeadWithoutLength, false, {{kHead, 1}}, 0, false},
        Case{"HeadWithNegativeLength", Fault::kHeadNegativeLength, false, {{kHead, 1}}, 0, false},
        Case{"HeadChunked", Fault::kHeadChunked, false, {{kHead, 1}}, 0, false},
        Case{"AnotherRangeForOneChunk", Fault::kOtherRange, false, {{kHead, 1}, {5, 1}}, 1, true},
        Case{"Short206", Fault::kShort206, false, {{kHead, 1}, {5, 1}}, 1, true},
        Case{"Whole200", Fault::kWhole200, false, {{kHead, 1}, {0, 1}}, 0, true},
        Case{"PortalPageThenTheRealHost", Fault::kPortal, false, {{kHead, 1}, {0, 1}}, 0, false},
        Case{"Partial206WithoutLength", Fault::kNoLength206, false, {{kHead, 1}, {5, 1}}, 1, true},
        Case{"BodyCutShort", Fault::kBodyCut, true, {{kHead, 1}, {kLast, 2}}, 1, true},
        Case{"HeadCutShort", Fault::kHeadCut, true, {{kHead, 1}, {0, 2}}, 1, true},
        Case{"RecordOverTheFileSize", Fault::kRecordOver, true, {{kHead, 1}, {kLast, 2}}, 1, true},
        Case{"HeadUnderTheFileSize", Fault::kHeadUnder, false, {{kHead, 2}, {0, 2}}, 0, false}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
