#include "updater/http_client.h"

#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeHttpServer;
using Script = FakeHttpServer::Script;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using updater::CHttpClient;
using updater::UPDATER_BODY_MAX;

const std::string kPath = "/p2pupdate/ostu/paldrimex.xml";

std::string Body(std::size_t length, unsigned seed = 0) {
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        body[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    }
    return body;
}

std::string ContentLengthAnswer(const std::string& status, const std::string& body) {
    return status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Delivery {
    std::string path;
    std::string body;
};

class UpdaterHttpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<CHttpClient> MakeClient(const std::string& service, Clock::duration deadline = 10s,
                                            const std::string& host = "127.0.0.1") {
        return std::make_shared<CHttpClient>(
            host, kPath, io_,
            [this](const std::string& path, char* data, int length) {
                deliveries_.push_back({path, std::string(data, static_cast<std::size_t>(length))});
            },
            service, deadline);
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

    // Runs one request against one script and returns the console lines.
    Lines Fetch(FakeHttpServer& server, Script script, Clock::duration deadline = 10s) {
        server.Push(std::move(script));
        const std::size_t index = server.Accepted();
        testing::internal::CaptureStdout();
        MakeClient(server.Service(), deadline)->Request();
        const bool finished = RunUntil([&] { return server.Accepted() > index && server.Get(index).finished; });
        // What the client does right after the last byte (deliver, close).
        RunUntil([] { return false; }, 50ms);
        const Lines lines = SplitLines(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(finished);
        return lines;
    }

    boost::asio::io_context io_;
    std::vector<Delivery> deliveries_;
};

TEST_F(UpdaterHttpClientTest, SendsOnePlainGet) {
    FakeHttpServer server;
    Fetch(server, Script::Answer(ContentLengthAnswer("HTTP/1.1 200 OK", "x")));
    EXPECT_EQ(server.Get(0).request,
              "GET " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(deliveries_[0].path, kPath);
}

// Each answer is delivered whole and once, wherever its bytes are cut: every
// byte in a read of its own, and the whole answer in one read.
TEST_F(UpdaterHttpClientTest, DeliversTheBodyHoweverTheAnswerIsSplit) {
    const std::string manifest = "<AutoUpdater><Files/></AutoUpdater>";
    struct Row {
        const char* name;
        std::string answer;
        std::string body;
    };
    const Row rows[] = {
        {"200 with Content-Length", ContentLengthAnswer("HTTP/1.1 200 OK", manifest), manifest},
        {"206 taken like 200", ContentLengthAnswer("HTTP/1.1 206 Partial Content", manifest), manifest},
        {"field names in lower case", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", "hello"},
        {"transfer coding named in upper case", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n2\r\nok\r\n0\r\n",
         "ok"},
        {"Content-Length without the blank is read from its 17th character",
         "HTTP/1.1 200 OK\r\nContent-Length:123\r\n\r\n" + Body(23), Body(23)},
        {"chunk size 5", kChunkedHead + "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"chunk size 0005", kChunkedHead + "0005\r\nhello\r\n0\r\n\r\n", "hello"},
        {"several chunks, extensions, upper-case digits",
         kChunkedHead + "3;x=y\r\nabc\r\n1A\r\n" + Body(26) + "\r\n0\r\nTrailer: z\r\n\r\n", "abc" + Body(26)},
        {"chunked written inside another word", "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunkedx\r\n\r\n2\r\nok\r\n0\r\n",
         "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer server;
        for (const bool every_byte : {false, true}) {
            deliveries_.clear();
            const auto splits = every_byte ? FakeHttpServer::EveryByte(row.answer.size()) : std::vector<std::size_t>{};
            const Lines lines = Fetch(server, Script::Answer(row.answer, Script::End::Stall, splits));
            ASSERT_EQ(deliveries_.size(), 1u) << "every byte apart: " << every_byte;
            EXPECT_EQ(deliveries_[0].body, row.body);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines, Lines{"http response: " + row.answer.substr(0, row.answer.find('\n'))});
        }
    }
}

TEST_F(UpdaterHttpClientTest, AnswersThatAreNotDelivered) {
    struct Row {
        const char* name;
        std::string answer;
        Lines lines;  // after the status line
        bool any_split = true;  // false: only when the answer comes in one read
    };
    const Row rows[] = {
        {"no Content-Length", "HTTP/1.1 200 OK\r\n\r\nhello", {}},
        {"more body bytes with the header block than the Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", {}, false},
        {"first chunk of size 0", kChunkedHead + "0\r\n\r\n", {}},
        {"chunk size line without a digit", kChunkedHead + "x5\r\nhello\r\n0\r\n\r\n", {}},
        {"chunked body cut off", kChunkedHead + "5\r\nhel", {}},
        {"Content-Length body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer server;
        for (const bool every_byte : {false, true}) {
            if (every_byte && !row.any_split) {
                continue;
            }
            const auto splits = every_byte ? FakeHttpServer::EveryByte(row.answer.size()) : std::vector<std::size_t>{};
            Lines lines = Fetch(server, Script::Answer(row.answer, Script::End::Close, splits));
            EXPECT_TRUE(deliveries_.empty());
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "http response: HTTP/1.1 200 OK\r");
            EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), row.lines) << "nothing printed after the status line";
        }
    }
}

// A refused status and a bad status line print their two lines and leave the
// connection to the deadline.
TEST_F(UpdaterHttpClientTest, RefusedStatusPrintsTwoLinesAndWaitsForTheDeadline) {
    struct Row {
        std::string answer;
        Lines lines;
    };
    const Row rows[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnopes",
         {"http response: HTTP/1.1 404 Not Found\r", "Response returned with status code 404"}},
        {"ICY 200 OK\r\n\r\n", {"http response: ICY 200 OK\r", "Invalid http response"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        FakeHttpServer server;
        server.Push(Script::Answer(row.answer, Script::End::Stall));
        testing::internal::CaptureStdout();
        const Clock::time_point start = Clock::now();
        MakeClient(server.Service(), 700ms)->Request();
        ASSERT_TRUE(RunUntil([&] { return server.Accepted() == 1 && server.Get(0).finished; }));
        const Lines lines = SplitLines(testing::internal::GetCapturedStdout());
        EXPECT_EQ(lines, row.lines);
        EXPECT_TRUE(deliveries_.empty());
        const auto closed_after = server.Get(0).client_closed_after;
        ASSERT_TRUE(closed_after.has_value());
        EXPECT_GE(*closed_after, 600ms) << "closed by the deadline, not at once";
        EXPECT_GE(Clock::now() - start, 650ms);
    }
}

TEST_F(UpdaterHttpClientTest, BodyBoundHoldsByContentLengthAndChunked) {
    const std::string at_bound = Body(UPDATER_BODY_MAX, 3);
    const std::string over_bound = Body(UPDATER_BODY_MAX + 1, 3);
    auto chunked = [](const std::string& body) {
        std::string answer = kChunkedHead;
        const std::size_t half = body.size() / 2;
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", half);
        answer += line + body.substr(0, half) + "\r\n";
        std::snprintf(line, sizeof line, "%zX\r\n", body.size() - half);
        answer += line + body.substr(half) + "\r\n0\r\n\r\n";
        return answer;
    };
    struct Row {
        const char* name;
        std::string answer;
        bool delivered;
    };
    const Row rows[] = {
        {"Content-Length at the bound", ContentLengthAnswer("HTTP/1.1 200 OK", at_bound), true},
        {"Content-Length one over", ContentLengthAnswer("HTTP/1.1 200 OK", over_bound), false},
        {"chunked at the bound", chunked(at_bound), true},
        {"chunked one over", chunked(over_bound), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        deliveries_.clear();
        FakeHttpServer server;
        // Cut in the header block, in the first chunk line and in the data.
        Fetch(server, Script::Answer(row.answer, Script::End::Close, {10, 50, 64, 1000, 4000000}));
        ASSERT_EQ(deliveries_.size(), row.delivered ? 1u : 0u);
        if (row.delivered) {
            EXPECT_TRUE(deliveries_[0].body == at_bound);
        }
    }
}

TEST_F(UpdaterHttpClientTest, DeadlineAbortsATransferStillRunning) {
    FakeHttpServer server;
    server.Push(Script::Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part", Script::End::Stall));
    testing::internal::CaptureStdout();
    const Clock::time_point start = Clock::now();
    MakeClient(server.Service(), 500ms)->Request();
    ASSERT_TRUE(RunUntil([&] { return server.Accepted() == 1 && server.Get(0).finished; }));
    RunUntil([] { return false; }, 50ms);
    const Lines lines = SplitLines(testing::internal::GetCapturedStdout());
    EXPECT_GE(Clock::now() - start, 450ms);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "http client error: Operation canceled");
    EXPECT_TRUE(deliveries_.empty());
}

TEST_F(UpdaterHttpClientTest, UnresolvableHostIsSilentAndRefusedConnectPrintsOneLine) {
    testing::internal::CaptureStdout();
    MakeClient("80", 1s, "no-such-host.invalid")->Request();
    RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::string closed_port;
    {
        FakeHttpServer server;
        closed_port = server.Service();
    }
    testing::internal::CaptureStdout();
    MakeClient(closed_port)->Request();
    RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(SplitLines(testing::internal::GetCapturedStdout()), Lines{"http client error: Connection refused"});
    EXPECT_TRUE(deliveries_.empty());
}

TEST_F(UpdaterHttpClientTest, TwoClientsForOnePathAreIndependent) {
    FakeHttpServer server;
    server.Push(Script::Answer(ContentLengthAnswer("HTTP/1.1 200 OK", "first"), Script::End::Stall));
    server.Push(Script::Answer(ContentLengthAnswer("HTTP/1.1 200 OK", "second"), Script::End::Stall));
    testing::internal::CaptureStdout();
    MakeClient(server.Service())->Request();
    MakeClient(server.Service())->Request();
    ASSERT_TRUE(RunUntil([&] { return deliveries_.size() == 2; }));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(deliveries_[0].body, deliveries_[1].body);
    EXPECT_EQ(deliveries_[0].path, deliveries_[1].path);
}

}  // namespace
