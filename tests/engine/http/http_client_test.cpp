#include "engine/http/http_client.h"

#include "common/http_request.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using Script = FakeHttpServer::Script;
using Clock = std::chrono::steady_clock;

const std::string kFileId = "/courses/week1/lesson.wmv?id=7";
const std::string kHost = "127.0.0.1";

// What the client told its task, in call order.
class RecordingTask : public HttpSourceListener {
public:
    void OnFileSize(std::uint64_t size) override { events.push_back("size " + std::to_string(size)); }
    void OnSourceData(std::uint64_t from, std::uint64_t to, const std::uint8_t* bytes, std::uint32_t length,
                      std::uint64_t file_total) override {
        events.push_back("data " + Range(from, to) + " " + std::to_string(length));
        data.assign(reinterpret_cast<const char*>(bytes), length);
        total = file_total;
    }
    void OnChunkDone(std::uint64_t from, std::uint64_t to) override { events.push_back("done " + Range(from, to)); }
    void OnSourceFailed() override { events.push_back("failed"); }

    std::vector<std::string> events;
    std::string data;        // the last body delivered
    std::uint64_t total = 0;  // and the file size it came with

private:
    static std::string Range(std::uint64_t from, std::uint64_t to) {
        return std::to_string(from) + "-" + std::to_string(to);
    }
};

using Events = std::vector<std::string>;
using Lines = std::vector<std::string>;

std::string Body(std::size_t length, unsigned seed = 0) {
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        body[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    }
    return body;
}

// An answer with a note of which bytes frame the body (status line, header
// lines, chunk size lines and the CR LF after each chunk's data).
struct Answer {
    std::string bytes;
    std::vector<bool> framing;
    std::string body;

    Answer& Frame(const std::string& text) {
        bytes += text;
        framing.insert(framing.end(), text.size(), true);
        return *this;
    }
    Answer& Data(const std::string& text) {
        bytes += text;
        framing.insert(framing.end(), text.size(), false);
        body += text;
        return *this;
    }
    // Each chunk as its size line (as given), its data and CR LF, then the
    // last size line and whatever follows it.
    Answer& Chunks(const std::vector<std::pair<std::string, std::size_t>>& chunks, const std::string& last) {
        unsigned seed = 1;
        for (const auto& [line, size] : chunks) {
            Frame(line + "\r\n").Data(Body(size, seed++)).Frame("\r\n");
        }
        return Frame(last);
    }
};

constexpr std::uint64_t kTotal = 1000000;

std::string ContentRange(std::uint64_t from, std::size_t length) {
    return "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(from + length - 1) + "/" +
           std::to_string(kTotal) + "\r\n";
}

// A 206 names the range of its body; a 200 is the whole file.
Answer ContentLengthAnswer(const std::string& status, std::size_t length, std::uint64_t from = 0) {
    const std::string range = status.find(" 206 ") != std::string::npos ? ContentRange(from, length) : "";
    Answer a;
    a.Frame(status + "\r\nContent-Type: video/x-ms-asf\r\n" + range + "Content-Length: " + std::to_string(length) +
            "\r\n\r\n");
    return a.Data(Body(length));
}

Answer ChunkedHead(std::uint64_t from = 0, std::size_t length = 32768) {
    Answer a;
    return a.Frame("HTTP/1.1 206 Partial Content\r\n" + ContentRange(from, length) +
                   "Transfer-Encoding: chunked\r\n\r\n");
}

std::string Head206(const std::string& headers) { return "HTTP/1.1 206 Partial Content\r\n" + headers + "\r\n"; }

// Every split point for a short answer; for a long one, every split within
// a few bytes of a framing byte, every 1000th, and `extra`.
std::vector<std::size_t> SplitPoints(const Answer& answer, const std::vector<std::size_t>& extra = {}) {
    std::set<std::size_t> points(extra.begin(), extra.end());
    const std::size_t n = answer.bytes.size();
    for (std::size_t i = 1; i < n; ++i) {
        bool near = n <= 2048 || i % 1000 == 0;
        for (std::size_t j = (i >= 3 ? i - 3 : 0); !near && j < std::min(n, i + 3); ++j) {
            near = answer.framing[j];
        }
        if (near) {
            points.insert(i);
        }
    }
    return {points.begin(), points.end()};
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpSourceLookup Lookup() {
        return [this](const std::string& file_id) -> std::shared_ptr<HttpSourceListener> {
            return task_present_ && file_id == kFileId ? task_ : nullptr;
        };
    }

    std::shared_ptr<CHttpClient> MakeClient(const std::string& service, Clock::duration deadline = 5s,
                                            const std::string& host = kHost, const std::string& file_id = kFileId) {
        return std::make_shared<CHttpClient>(io_, host, file_id, Lookup(), service, deadline);
    }

    // Runs the I/O service until `done` holds; false after `timeout`.
    bool RunUntil(const std::function<bool()>& done, Clock::duration timeout = 10s) {
        const Clock::time_point give_up = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= give_up) {
                return false;
            }
            if (io_.stopped()) {
                io_.restart();
            }
            io_.run_one_for(10ms);
        }
        return true;
    }

    bool RunUntilEvents(std::size_t count) {
        return RunUntil([&] { return task_->events.size() >= count; });
    }

    boost::asio::io_context io_;
    std::shared_ptr<RecordingTask> task_ = std::make_shared<RecordingTask>();
    bool task_present_ = true;
};

Lines After(const Lines& lines, std::size_t skip) {
    return lines.size() > skip ? Lines(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end()) : Lines{};
}

TEST(HttpRequestTest, SerialisesLineByLineInHeaderOrder) {
    HttpRequest request;
    request.method = "GET";
    request.uri = "/a b?c=d";  // byte for byte, no escaping
    request.headers = {{"Range", "bytes=1-2"}, {"Host", "h"}};
    EXPECT_EQ(HttpRequestText(request), "GET /a b?c=d HTTP/1.1\r\nRange: bytes=1-2\r\nHost: h\r\n\r\n");

    request.headers.clear();
    const std::vector<std::string_view> pieces = SerializeHttpRequest(request);
    EXPECT_EQ(pieces.front().data(), request.method.data()) << "the pieces point into the request";
    EXPECT_EQ(HttpRequestText(request), "GET /a b?c=d HTTP/1.1\r\n\r\n");
}

TEST_F(HttpClientTest, SendsExactlyTheRequestOfEachKind) {
    FakeHttpServer server;
    server.Push({});
    server.Push({});
    LogCapture log;
    MakeClient(server.Service())->RequestData(0, 32767);
    ASSERT_TRUE(RunUntilEvents(1));
    MakeClient(server.Service())->RequestHead();
    ASSERT_TRUE(RunUntil([&] { return server.Get(1).finished; }));

    EXPECT_EQ(server.Get(0).request, "GET " + kFileId +
                                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-32767\r\n"
                                         "Connection: close\r\n\r\n");
    EXPECT_EQ(server.Get(1).request,
              "HEAD " + kFileId + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    const Lines messages = LogCapture::Messages(log.Finish());
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[0], "# create a http client, request to 127.0.0.1");
    EXPECT_EQ(messages[1], "Request http data(0,32767)");
    EXPECT_EQ(messages[3], "# create a http client, request to 127.0.0.1");
    EXPECT_EQ(messages[4], "  ~~~~~~ CHttpClient->RequestHead");
}

// A HEAD answer gives the file's size only with a valid positive
// Content-Length; without one the source fails, as on a 4xx, instead of the
// task recording a file of 0 bytes.
TEST_F(HttpClientTest, HeadAnswerGivesTheContentLength) {
    struct Row {
        const char* name;
        std::string answer;
        Events events;
    };
    const Row rows[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", {"size 1048576"}},
        {"lower-case name", "HTTP/1.1 200 OK\r\ncontent-length: 1048576\r\n\r\n", {"size 1048576"}},
        {"no blank after the colon loses a digit", "HTTP/1.1 200 OK\r\nContent-Length:1048576\r\n\r\n",
         {"size 48576"}},
        {"later line wins", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 20\r\n\r\n", {"size 20"}},
        {"bare line feeds end lines too", "HTTP/1.0 200 OK\nContent-Length: 77\n\r\n\r\n", {"size 77"}},
        {"206 and a body are ignored", "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nhello", {"size 5"}},
        {"no length line", "HTTP/1.1 200 OK\r\nServer: test\r\n\r\n", {"failed"}},
        {"zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {"failed"}},
        {"negative", "HTTP/1.1 200 OK\r\nContent-Length: -5000\r\n\r\n", {"failed"}},
        {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", {"failed"}},
        {"nothing after the colon", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", {"failed"}},
        {"chunked, no length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", {"failed"}},
        {"chunked beside a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello", {"failed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer server;
        server.Push(Script::Answer(row.answer, Script::End::Stall));
        task_->events.clear();
        LogCapture log;
        MakeClient(server.Service())->RequestHead();
        ASSERT_TRUE(RunUntilEvents(1));
        EXPECT_EQ(task_->events, row.events);
        ASSERT_TRUE(RunUntil([&] { return server.Get(0).finished; }, 2s)) << "closed at once, not at the deadline";
        EXPECT_EQ(task_->events.size(), 1u);
        const Lines messages = LogCapture::Messages(log.Finish());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), row.events[0] == "failed" ? "!_! http head answer without a usable Content-Length"
                                                             : "------- response end , have get a head");
    }
}

// A range answer is delivered only as what was asked: a 206 whose
// Content-Range names the range asked (cut at the file's end, which only the
// task knows, so the total goes with the data), a 200 only to a range from 0
// that the whole file fills. Any other form fails the source as a 4xx does;
// asked again it would only come back the same.
TEST_F(HttpClientTest, RangeAnswerIsCheckedAgainstWhatWasAsked) {
    const std::string chunk = Body(32768);
    const std::string page = Body(500);
    struct Row {
        const char* name;
        std::uint64_t from;
        std::uint64_t to;
        std::string answer;
        Events events;
    };
    const Row rows[] = {
        {"206 of the range", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/100000\r\nContent-Length: 32768\r\n") + chunk,
         {"data 32768-65535 32768"}},
        {"206, lower-case names", 32768, 65535,
         "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 32768-65535/100000\r\ncontent-length: 32768\r\n\r\n" +
             chunk,
         {"data 32768-65535 32768"}},
        {"206 cut at the file's end", 98304, 131071,
         Head206("Content-Range: bytes 98304-99999/100000\r\nContent-Length: 1696\r\n") + chunk.substr(0, 1696),
         {"data 98304-131071 1696"}},
        {"206 chunked", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/100000\r\nTransfer-Encoding: chunked\r\n") + "8000\r\n" + chunk +
             "\r\n0\r\n\r\n",
         {"data 32768-65535 32768"}},
        {"200 of a whole file that fills the range", 0, 32767,
         "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + page, {"data 0-32767 500"}},
        {"206 of another range", 655360, 688127,
         Head206("Content-Range: bytes 163840-196607/1000000\r\nContent-Length: 32768\r\n") + chunk, {"failed"}},
        {"206 running past the range", 32768, 40000,
         Head206("Content-Range: bytes 32768-65535/100000\r\nContent-Length: 32768\r\n") + chunk, {"failed"}},
        {"206 whose length is not its range's", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/100000\r\nContent-Length: 1000\r\n") + chunk.substr(0, 1000),
         {"failed"}},
        {"206 without Content-Range", 32768, 65535, Head206("Content-Length: 32768\r\n") + chunk, {"failed"}},
        {"206 of an unknown total", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/*\r\nContent-Length: 32768\r\n") + chunk, {"failed"}},
        {"206 with a range that does not parse", 32768, 65535,
         Head206("Content-Range: 32768-65535\r\nContent-Length: 32768\r\n") + chunk, {"failed"}},
        {"206 without a length, ended by close", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/100000\r\n") + chunk, {"failed"}},
        {"206 chunked beyond a chunk", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/100000\r\nTransfer-Encoding: chunked\r\n") + "8001\r\n" + chunk,
         {"failed"}},
        {"206 chunked shorter than its range", 32768, 65535,
         Head206("Content-Range: bytes 32768-65535/100000\r\nTransfer-Encoding: chunked\r\n") + "10\r\n" +
             chunk.substr(0, 16) + "\r\n0\r\n\r\n",
         {"failed"}},
        {"200 to a range not from 0", 32768, 65535, "HTTP/1.1 200 OK\r\nContent-Length: 32768\r\n\r\n" + chunk,
         {"failed"}},
        {"200 of a whole file longer than a chunk", 0, 32767,
         "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + chunk, {"failed"}},
        {"200 of a whole file as long as the range", 0, 9999, "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + chunk.substr(0, 10000),
         {"data 0-9999 10000"}},
        {"200 longer than a range cut at the end", 0, 4999,
         "HTTP/1.1 200 OK\r\nContent-Length: 5001\r\n\r\n" + chunk.substr(0, 5001), {"failed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer server;
        server.Push(Script::Answer(row.answer, Script::End::Close));
        task_->events.clear();
        MakeClient(server.Service())->RequestData(row.from, row.to);
        ASSERT_TRUE(RunUntilEvents(1));
        ASSERT_TRUE(RunUntil([&] { return server.Get(0).finished; }, 3s));
        EXPECT_EQ(task_->events, row.events);
        if (row.events[0].rfind("data", 0) == 0) {
            const bool whole_file = row.answer.rfind("HTTP/1.1 200", 0) == 0;
            EXPECT_EQ(task_->total, whole_file ? task_->data.size() : 100000u) << "the file size the answer gives";
        }
    }
}

TEST_F(HttpClientTest, HeadLogsEveryLineOfTheHeaderBlockUnchanged) {
    FakeHttpServer server;
    server.Push(Script::Answer("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nServer: x y\r\n\r\n"));
    LogCapture log;
    MakeClient(server.Service())->RequestHead();
    ASSERT_TRUE(RunUntilEvents(1));
    EXPECT_EQ(After(LogCapture::Messages(log.Finish()), 2),
              (Lines{"HTTP/1.1 200 OK\r", "Content-Length: 1048576\r", "Server: x y\r",
                     "------- response end , have get a head"}));
}

// Each answer is delivered whole and once, wherever its bytes are cut: once
// for every split point (so the header block's read carries every possible
// share of the body), and once with every byte in a read of its own.
TEST_F(HttpClientTest, DeliversTheBodyHoweverTheAnswerIsSplit) {
    struct Row {
        const char* name;
        Answer answer;
        std::uint64_t from;
        std::uint64_t to;
        std::vector<std::size_t> extra_splits;
    };
    Answer full = ContentLengthAnswer("HTTP/1.1 206 Partial Content", 32768);
    const std::size_t full_head = full.bytes.size() - 32768;
    std::vector<Row> rows = {
        {"Content-Length 32768", full, 0, 32767, {full_head + 300}},
        {"Content-Length, status 200", ContentLengthAnswer("HTTP/1.1 200 OK", 32768), 0, 32767, {}},
        {"short last chunk", ContentLengthAnswer("HTTP/1.1 206 Partial Content", 1000, 65536), 65536, 66535, {}},
        {"one chunk 8000", ChunkedHead().Chunks({{"8000", 32768}}, "0\r\n\r\n"), 0, 32767, {}},
        {"two chunks 4000", ChunkedHead().Chunks({{"4000", 16384}, {"4000", 16384}}, "0\r\n\r\n"), 0, 32767, {}},
        {"lower case, fewer digits, extensions, a trailer",
         ChunkedHead().Chunks({{"7fff;name=value", 32767}, {"1", 1}}, "000;end\r\nX-Trailer: t\r\n\r\n"), 0, 32767,
         {}},
        {"small chunks",
         ChunkedHead(98304, 293).Chunks({{"1a", 26}, {"100", 256}, {"A", 10}, {"1", 1}}, "0\r\n\r\n"), 98304, 98596,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<std::size_t>> cuts;
        for (std::size_t point : SplitPoints(row.answer, row.extra_splits)) {
            cuts.push_back({point});
        }
        cuts.push_back(FakeHttpServer::EveryByte(row.answer.bytes.size()));

        FakeHttpServer server;
        for (const auto& splits : cuts) {
            server.Push(Script::Answer(row.answer.bytes, Script::End::Close, splits));
        }
        const std::string expected = "data " + std::to_string(row.from) + "-" + std::to_string(row.to) + " " +
                                     std::to_string(row.answer.body.size());
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            task_->events.clear();
            task_->data.clear();
            // A byte at a time takes a while under the sanitizers.
            MakeClient(server.Service(), cuts[i].size() > 1 ? Clock::duration(120s) : Clock::duration(5s))
                ->RequestData(row.from, row.to);
            ASSERT_TRUE(RunUntil([&] { return !task_->events.empty(); }, 120s)) << "cut " << i;
            ASSERT_EQ(task_->events, Events{expected}) << "split at " << cuts[i].front() << " of " << cuts[i].size();
            ASSERT_TRUE(task_->data == row.answer.body) << "split at " << cuts[i].front();
        }
    }
}

TEST_F(HttpClientTest, ChunkedDeliveryIsLoggedWithItsRange) {
    FakeHttpServer server;
    const Answer answer = ChunkedHead(32768, 16).Chunks({{"10", 16}}, "0\r\n\r\n");
    server.Push(Script::Answer(answer.bytes, Script::End::Close, {ChunkedHead(32768, 16).bytes.size()}));
    LogCapture log;
    MakeClient(server.Service())->RequestData(32768, 65535);
    ASSERT_TRUE(RunUntilEvents(1));
    EXPECT_EQ(task_->events, Events{"data 32768-65535 16"});
    EXPECT_EQ(task_->total, kTotal);
    EXPECT_EQ(After(LogCapture::Messages(log.Finish()), 2),
              (Lines{"HTTP/1.1 206 Partial Content\r", "Content-Range: bytes 32768-32783/1000000\r",
                     "Transfer-Encoding: chunked\r", "## http only receive http head",
                     "------- response end , have get a chunk 32768  65535"}));
}

// What becomes of the connection after the branch.
enum class Fate {
    Closed,        // the client closes it at once
    AtDeadline,    // it stays open until the deadline closes it
    ServerClosed,  // the server ended it; the client's side is not seen
};

struct FailureRow {
    const char* name;
    bool head;
    std::string answer;
    Script::End end;
    Events events;
    Lines log;  // after the client's first two lines
    Fate fate;
};

constexpr auto kShortDeadline = 400ms;

// One row per branch of the failure table. A range request that delivers
// nothing hands its range back when the answer did not come or came cut
// short, and fails the source when the answer came in a form not asked.
TEST_F(HttpClientTest, EveryFailureBranchLogsAndReportsAsSpecified) {
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string half = Body(16384);
    const std::string done = "done 0-32767";
    const std::string range = "Content-Range: bytes 0-32767/100000\r\n";
    const std::string range_line = "Content-Range: bytes 0-32767/100000\r";
    const std::vector<FailureRow> rows = {
        {"404", false, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Script::End::Stall, {"failed"},
         {"HTTP/1.1 404 Not Found\r", "Response returned with status code 404"}, Fate::AtDeadline},
        {"404 to a HEAD", true, "HTTP/1.1 404 Not Found\r\n\r\n", Script::End::Stall, {"failed"},
         {"HTTP/1.1 404 Not Found\r", "Response returned with status code 404"}, Fate::AtDeadline},
        {"status not a number", false, "HTTP/1.1 OK\r\n\r\n", Script::End::Stall, {"failed"},
         {"HTTP/1.1 OK\r", "Response returned with status code 0"}, Fate::AtDeadline},
        {"not HTTP/", false, "ICY 200 OK\r\n\r\n", Script::End::Stall, {done},
         {"ICY 200 OK\r", "Invalid http response"}, Fate::Closed},
        {"not HTTP/ to a HEAD", true, "http/1.1 200 OK\r\n\r\n", Script::End::Stall, {},
         {"http/1.1 200 OK\r", "Invalid http response"}, Fate::Closed},
        {"header block too long", false, Head206("X-Filler: " + std::string(17000, 'a') + "\r\n"), Script::End::Stall,
         {done}, {"Invalid http response"}, Fate::Closed},
        {"closed before the header block", false, "HTTP/1.1 206 Partial Content\r\n", Script::End::Close, {done},
         {"!_! handle_read_headers error: End of file"}, Fate::ServerClosed},
        {"closed before the header block of a HEAD", true, "", Script::End::Close, {},
         {"!_! handle_read_headers error: End of file"}, Fate::ServerClosed},
        {"deadline before the header block", false, "HTTP/1.1 206 Partial Content\r\n", Script::End::Stall, {done},
         {"!_! handle_read_headers error: Operation canceled"}, Fate::AtDeadline},
        // A head of the range asked, then a body that is not the range's:
        // refused for its form, which failing the source is.
        {"Content-Length 0", false, Head206(range + "Content-Length: 0\r\n"), Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Content-Length: 0\r", "!_! http response without a body"},
         Fate::Closed},
        {"neither length nor chunked", false, Head206(range) + "data", Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "!_! http response without a body"}, Fate::Closed},
        {"Content-Length 32769", false, Head206(range + "Content-Length: 32769\r\n"), Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Content-Length: 32769\r",
          "!_! http content length 32769 is larger than 32768 bytes"},
         Fate::Closed},
        {"more body than announced", false,
         Head206("Content-Range: bytes 0-9/100000\r\nContent-Length: 10\r\n") + Body(20), Script::End::Stall,
         {"failed"},
         {"HTTP/1.1 206 Partial Content\r", "Content-Range: bytes 0-9/100000\r", "Content-Length: 10\r",
          "!_! http response has 20 body bytes for a content length of 10"},
         Fate::Closed},
        {"206 without Content-Range", false, Head206("Content-Length: 32768\r\n"), Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", "Content-Length: 32768\r",
          "!_! http 206 answer without a Content-Range of the range 0-32767"},
         Fate::Closed},
        {"body not the range's", false, Head206(range + "Content-Length: 100\r\n"), Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Content-Length: 100\r",
          "!_! http body of 100 bytes is not the 32768 bytes of its Content-Range"},
         Fate::Closed},
        // Cut short: the range may be asked again.
        {"content: end of stream", false, Head206(range + "Content-Length: 32768\r\n") + half, Script::End::Close,
         {done}, {"HTTP/1.1 206 Partial Content\r", range_line, "Content-Length: 32768\r", "!_! http read content eof"},
         Fate::ServerClosed},
        {"content: deadline", false, Head206(range + "Content-Length: 32768\r\n") + half, Script::End::Stall, {done},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Content-Length: 32768\r",
          "!_! http read content error: Operation canceled, read length: 32768"},
         Fate::AtDeadline},
        {"chunked: first chunk empty", false, Head206(range + chunked) + "0\r\n\r\n", Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r",
          "!_! http chunked body is empty"},
         Fate::Closed},
        {"chunked: past 32768 bytes", false, Head206(range + chunked) + "4000\r\n" + half + "\r\n4001\r\n",
         Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r",
          "!_! http chunked body is larger than 32768 bytes"},
         Fate::Closed},
        {"chunked: no hexadecimal digit", false, Head206(range + chunked) + " 10\r\n", Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r",
          "!_! http chunk size line does not begin with a hexadecimal digit"},
         Fate::Closed},
        {"chunked: size line too long", false, Head206(range + chunked) + "10;" + std::string(33000, 'x'),
         Script::End::Stall, {"failed"},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r",
          "!_! http chunk size line is too long"},
         Fate::Closed},
        {"size line: end of stream", false, Head206(range + chunked) + "4000\r\n" + half + "\r\n",
         Script::End::Close, {done}, {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r"},
         Fate::ServerClosed},
        {"size line: deadline", false, Head206(range + chunked) + "4000\r\n" + half + "\r\n", Script::End::Stall,
         {done},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r", "Error: Operation canceled",
          ""},
         Fate::AtDeadline},
        {"chunk data: end of stream", false, Head206(range + chunked) + "8000\r\n" + half, Script::End::Close,
         {done}, {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r"}, Fate::ServerClosed},
        {"chunk data: deadline", false, Head206(range + chunked) + "8000\r\n" + half, Script::End::Stall, {done},
         {"HTTP/1.1 206 Partial Content\r", range_line, "Transfer-Encoding: chunked\r", "Error: Operation canceled"},
         Fate::AtDeadline},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer server;
        server.Push(Script::Answer(row.answer, row.end));
        task_->events.clear();
        const Clock::duration deadline = row.fate == Fate::Closed ? Clock::duration(10s) : kShortDeadline;
        LogCapture log;
        auto client = MakeClient(server.Service(), deadline);
        std::weak_ptr<CHttpClient> alive = client;
        row.head ? client->RequestHead() : client->RequestData(0, 32767);
        client.reset();

        if (!row.events.empty()) {
            ASSERT_TRUE(RunUntilEvents(row.events.size()));
        }
        switch (row.fate) {
            case Fate::Closed: {
                ASSERT_TRUE(RunUntil([&] { return server.Get(0).finished; }, 3s)) << "not closed at once";
                break;
            }
            case Fate::AtDeadline: {
                ASSERT_TRUE(RunUntil([&] { return server.Get(0).finished; }));
                const auto closed_after = server.Get(0).client_closed_after;
                ASSERT_TRUE(closed_after.has_value());
                EXPECT_GE(*closed_after, kShortDeadline - 100ms) << "closed before the deadline";
                break;
            }
            case Fate::ServerClosed:
                ASSERT_TRUE(RunUntil([&] { return server.Get(0).finished; }));
                break;
        }
        // Whatever is still pending (the deadline at most) changes nothing.
        if (row.fate != Fate::Closed) {
            ASSERT_TRUE(RunUntil([&] { return alive.expired(); }, deadline + 5s));
        }
        EXPECT_EQ(task_->events, row.events);
        EXPECT_EQ(After(LogCapture::Messages(log.Finish()), 2), row.log);
    }
}

TEST_F(HttpClientTest, ResetDuringTheBodyIsAnErrorOfTheRead) {
    FakeHttpServer server;
    server.Push(Script::Answer(Head206(ContentRange(0, 32768) + "Content-Length: 32768\r\n") + Body(100),
                               Script::End::Reset));
    LogCapture log;
    MakeClient(server.Service())->RequestData(0, 32767);
    ASSERT_TRUE(RunUntilEvents(1));
    EXPECT_EQ(task_->events, Events{"done 0-32767"});
    const Lines messages = LogCapture::Messages(log.Finish());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "!_! http read content error: Connection reset by peer, read length: 32768");
}

// A port that is bound but not listening refuses every connection.
class RefusingPort {
public:
    explicit RefusingPort(boost::asio::io_context& io)
        : socket_(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
    std::string Service() const { return std::to_string(socket_.local_endpoint().port()); }

private:
    boost::asio::ip::tcp::socket socket_;
};

TEST_F(HttpClientTest, RefusedConnectionHandsTheRangeBackAndEndsAtOnce) {
    RefusingPort port(io_);
    for (const bool head : {false, true}) {
        SCOPED_TRACE(head ? "HEAD" : "GET");
        task_->events.clear();
        LogCapture log;
        auto client = MakeClient(port.Service(), 10s);
        std::weak_ptr<CHttpClient> alive = client;
        head ? client->RequestHead() : client->RequestData(65536, 98303);
        client.reset();
        const Clock::time_point start = Clock::now();
        io_.restart();
        io_.run();  // returns when nothing is pending: no deadline was armed
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_TRUE(alive.expired());
        // A HEAD has no range to hand back; its task sends another HEAD.
        EXPECT_EQ(task_->events, head ? Events{} : Events{"done 65536-98303"});
        const Lines messages = LogCapture::Messages(log.Finish());
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[2], "Error: Connection refused");
    }
}

TEST_F(HttpClientTest, FailedWriteHandsTheRangeBack) {
    FakeHttpServer server;
    server.Push(Script::ResetOnRequestBytes());
    // A request far larger than the socket buffers is still being written
    // when the server resets the connection.
    const std::string huge_id = "/" + std::string(32 << 20, 'f');
    LogCapture log;
    auto client = std::make_shared<CHttpClient>(
        io_, kHost, huge_id,
        [this](const std::string&) -> std::shared_ptr<HttpSourceListener> { return task_; }, server.Service(), 10s);
    client->RequestData(0, 32767);
    client.reset();
    ASSERT_TRUE(RunUntilEvents(1));
    EXPECT_EQ(task_->events, Events{"done 0-32767"});
    const Lines messages = LogCapture::Messages(log.Finish());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(messages[2] == "Error: Connection reset by peer" || messages[2] == "Error: Broken pipe") << messages[2];
}

TEST_F(HttpClientTest, ConnectedClientLivesUntilItsDeadline) {
    FakeHttpServer server;
    const Answer answer = ContentLengthAnswer("HTTP/1.1 206 Partial Content", 10);
    server.Push(Script::Answer(answer.bytes));
    auto client = MakeClient(server.Service(), 600ms);
    std::weak_ptr<CHttpClient> alive = client;
    const Clock::time_point start = Clock::now();
    client->RequestData(0, 9);
    client.reset();
    ASSERT_TRUE(RunUntilEvents(1));
    EXPECT_EQ(task_->events, Events{"data 0-9 10"});
    EXPECT_FALSE(alive.expired()) << "the deadline's wait still holds it";
    io_.restart();
    io_.run();
    EXPECT_TRUE(alive.expired());
    EXPECT_GE(Clock::now() - start, 600ms);
    EXPECT_EQ(task_->events.size(), 1u);
}

TEST_F(HttpClientTest, ReportsToNobodyWhenTheTaskIsGone) {
    FakeHttpServer server;
    const Answer answer = ChunkedHead().Chunks({{"8000", 32768}}, "0\r\n\r\n");
    server.Push(Script::Answer(answer.bytes));
    server.Push(Script::Answer("HTTP/1.1 404 Not Found\r\n\r\n"));
    task_present_ = false;
    LogCapture log;
    auto client = MakeClient(server.Service(), 300ms);
    std::weak_ptr<CHttpClient> alive = client;
    client->RequestData(0, 32767);
    client.reset();
    ASSERT_TRUE(RunUntil([&] { return alive.expired(); }));
    auto second = MakeClient(server.Service(), 300ms);
    alive = second;
    second->RequestHead();
    second.reset();
    ASSERT_TRUE(RunUntil([&] { return alive.expired(); }));
    EXPECT_TRUE(task_->events.empty());
    const Lines messages = LogCapture::Messages(log.Finish());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "------- response end , have get a chunk 0  32767"),
              messages.end())
        << "it logs as usual";
    EXPECT_EQ(messages.back(), "Response returned with status code 404");
}

TEST_F(HttpClientTest, UnresolvableHostThrowsFromTheConstructorWithoutALogLine) {
    LogCapture log;
    EXPECT_THROW(MakeClient("no-such-service-kestrovia"), boost::system::system_error);
    EXPECT_TRUE(log.Finish().empty());
}

TEST_F(HttpClientTest, IPv6HostIsLoggedInItsOwnTextForm) {
    std::unique_ptr<FakeHttpServer> server;
    try {
        server = std::make_unique<FakeHttpServer>("::1");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    server->Push(Script::Answer("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"));
    LogCapture log;
    MakeClient(server->Service(), 5s, "::1")->RequestHead();
    ASSERT_TRUE(RunUntilEvents(1));
    EXPECT_EQ(task_->events, Events{"size 5000"});
    EXPECT_EQ(server->Get(0).request.substr(0, server->Get(0).request.find("Accept")),
              "HEAD " + kFileId + " HTTP/1.1\r\nHost: ::1\r\n");
    const Lines messages = LogCapture::Messages(log.Finish());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "# create a http client, request to ::1");
}

}  // namespace
