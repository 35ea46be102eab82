#include "media/rtsp_packet.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

struct ParseOutcome {
    int result;
    std::string rest;   // what Parse left in the stream
    std::string echoed; // what Parse printed
};

ParseOutcome ParseText(CRTSPPacket& packet, const std::string& input) {
    std::istringstream in(input);
    testing::internal::CaptureStdout();
    const int result = packet.Parse(in);
    std::cout.flush();
    ParseOutcome outcome{result, std::string(), testing::internal::GetCapturedStdout()};
    in.clear();
    outcome.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
}

TEST(RtspPacketTest, NewPacketIsAnEmptyRequest) {
    const CRTSPPacket p;
    EXPECT_EQ(p.kind, RTSP_PACKET_REQUEST);
    EXPECT_TRUE(p.method.empty());
    EXPECT_TRUE(p.uri.empty());
    EXPECT_TRUE(p.status_code.empty());
    EXPECT_TRUE(p.headers.empty());
    EXPECT_TRUE(p.body.empty());
    EXPECT_TRUE(p.text.empty());
    EXPECT_TRUE(p.url_prefix.empty());
    EXPECT_EQ(p.major, 0);
    EXPECT_EQ(p.minor, 0);
}

TEST(RtspPacketTest, RequestLines) {
    struct Case {
        const char* line;
        int result;
        const char* method;
        const char* prefix;
        const char* uri;
        int major;
        int minor;
    };
    const Case cases[] = {
        {"DESCRIBE rtsp://127.0.0.1:554/abc RTSP/1.0\r", 0, "DESCRIBE", "rtsp://127.0.0.1:554", "/abc", 1, 0},
        {"PLAY /abc?x=1 RTSP/1.0\r", 0, "PLAY", "", "/abc?x=1", 1, 0},
        {"SETUP RTSP://10.200.0.1:554/f.wmv/video RTSP/1.0\r", 0, "SETUP", "RTSP://10.200.0.1:554", "/f.wmv/video", 1, 0},
        {"GET_PARAMETER rtsp://127.0.0.1:554/a/b.asf?id=7&k=x RTSP/1.0\r", 0, "GET_PARAMETER",
         "rtsp://127.0.0.1:554", "/a/b.asf?id=7&k=x", 1, 0},
        {"TEARDOWN rtsp://127.0.0.1:554 RTSP/1.0\r", 0, "TEARDOWN", "rtsp://127.0.0.1:554", "", 1, 0},
        // Any method of capital letters parses; the session answers it 405.
        {"OPTIONS rtsp://127.0.0.1:554/abc RTSP/1.0\r", 0, "OPTIONS", "rtsp://127.0.0.1:554", "/abc", 1, 0},
        {"PLAY\t/abc   RTSP/2.5", 0, "PLAY", "", "/abc", 2, 5},
        // A host name, no port, another port, a lower-case method, the
        // address "*", a scheme of other letters, no version: no match.
        {"DESCRIBE rtsp://localhost/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"DESCRIBE rtsp://localhost:554/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"DESCRIBE rtsp://127.0.0.1/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"DESCRIBE rtsp://127.0.0.1:8554/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"DESCRIBE rtsp://127.0.0.1:5540/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"describe rtsp://127.0.0.1:554/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"OPTIONS * RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"DESCRIBE http://127.0.0.1:554/abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"DESCRIBE rtsp://127.0.0.1:554/abc\r", -1, "", "", "", 0, 0},
        {" DESCRIBE /abc RTSP/1.0\r", -1, "", "", "", 0, 0},
        {"", -1, "", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        CRTSPPacket p;
        testing::internal::CaptureStdout();
        const int result = p.ParseRequestLine(c.line);
        const std::string echoed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.line;
        EXPECT_EQ(p.method, c.method) << c.line;
        EXPECT_EQ(p.GetUrlPrefix(), c.prefix) << c.line;
        EXPECT_EQ(p.GetUri(), c.uri) << c.line;
        EXPECT_EQ(p.major, c.major) << c.line;
        EXPECT_EQ(p.minor, c.minor) << c.line;
        EXPECT_EQ(echoed, std::string(c.line) + "\n" + (c.result == 0 ? "" : " Error Input \n")) << c.line;
    }
}

TEST(RtspPacketTest, BadRequestLineLeavesTheEarlierRequestFields) {
    CRTSPPacket p;
    testing::internal::CaptureStdout();
    ASSERT_EQ(p.ParseRequestLine("PLAY rtsp://127.0.0.1:554/abc RTSP/1.0\r"), 0);
    EXPECT_EQ(p.ParseRequestLine("play /other RTSP/1.0\r"), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.GetMethod(), "PLAY");
    EXPECT_EQ(p.GetUri(), "/abc");
    EXPECT_EQ(p.GetUrlPrefix(), "rtsp://127.0.0.1:554");
}

TEST(RtspPacketTest, HeaderLines) {
    struct Case {
        const char* line;
        const char* name; // nullptr: the line is ignored
        const char* value;
    };
    const Case cases[] = {
        {"CSeq: 2\r", "CSeq", " 2"},
        {"Content-length: 12\r", "Content-length", " 12"},
        {"X_Under-Score9: v\r", "X_Under-Score9", " v"},
        {"Range:npt=0.000-\r", "Range", "npt=0.000-"},
        {"Empty:\r", "Empty", ""},
        {"Colons: a:b: c\r", "Colons", " a:b: c"},
        {": nameless\r", "", " nameless"},
        // Up to the last carriage return; an earlier one stays in the value.
        {"Two: x\r\r", "Two", " x\r"},
        {"Session : 1\r", nullptr, nullptr},
        {"Bad.Name: 1\r", nullptr, nullptr},
        {"NoCarriageReturn: 1", nullptr, nullptr},
        {"no colon at all\r", nullptr, nullptr},
        {"\r", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        CRTSPPacket p;
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.ParseHeaderLine(c.line), 0) << c.line;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
        if (c.name == nullptr) {
            EXPECT_TRUE(p.headers.empty()) << c.line;
        } else {
            const std::map<std::string, std::string> expected{{c.name, c.value}};
            EXPECT_EQ(p.headers, expected) << c.line;
        }
    }
}

TEST(RtspPacketTest, ParseResults) {
    const std::string line = "DESCRIBE rtsp://127.0.0.1:554/abc RTSP/1.0\r\n";
    struct Case {
        std::string head_lines; // between the request line and the end line
        int result;
    };
    const Case cases[] = {
        {"", 0},
        {"CSeq: 1\r\n", 0},
        {"Content-Length: 12\r\n", 12},
        {"Content-length: 12\r\n", 0}, // another header name
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 4096\r\n", 4096},
        {"Content-Length: 4097\r\n", RTSP_PARSE_BODY_TOO_LARGE},
        {"Content-Length: 99999999999999999999999\r\n", RTSP_PARSE_BODY_TOO_LARGE},
        {"Content-Length: -5\r\n", RTSP_PARSE_BAD_REQUEST},
        {"Content-Length: -99999999999999999999999\r\n", RTSP_PARSE_BAD_REQUEST},
        {"Content-Length: -0\r\n", 0},
        {"Content-Length: abc\r\n", 0},
        {"Content-Length:\r\n", 0},
        {"Content-Length: \t 7xyz\r\n", 7},
        {"Content-Length: +8\r\n", 8},
        {"Content-Length: - 8\r\n", 0},
        {"Content-Length: 3\r\nContent-Length: 5\r\n", 5},
        {"Content-Length : 5\r\n", 0}, // ignored line
    };
    for (const Case& c : cases) {
        CRTSPPacket p;
        const ParseOutcome out = ParseText(p, line + c.head_lines + "\r\nBODY");
        EXPECT_EQ(out.result, c.result) << c.head_lines;
        EXPECT_EQ(out.rest, "BODY") << c.head_lines;
        EXPECT_EQ(p.GetMethod(), "DESCRIBE");
    }
}

TEST(RtspPacketTest, ParseConsumesOneHeadAndEchoesItsLines) {
    CRTSPPacket p;
    const ParseOutcome out = ParseText(p,
                                       "SETUP rtsp://127.0.0.1:554/abc/video RTSP/1.0\r\n"
                                       "CSeq: 1\r\n"
                                       "Transport: RTP/AVP/TCP;unicast\r\n"
                                       "\r\n"
                                       "PLAY /abc RTSP/1.0\r\n\r\n");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.rest, "PLAY /abc RTSP/1.0\r\n\r\n");
    EXPECT_EQ(out.echoed,
              "SETUP rtsp://127.0.0.1:554/abc/video RTSP/1.0\r\n"
              "CSeq: 1\r\n"
              "Transport: RTP/AVP/TCP;unicast\r\n");
    EXPECT_EQ(p.GetHeader("Transport"), " RTP/AVP/TCP;unicast");
}

TEST(RtspPacketTest, PipelinedHeadsParseOneAfterTheOther) {
    std::istringstream in("SETUP /a/video RTSP/1.0\r\nCSeq: 3\r\n\r\n"
                          "PLAY /a RTSP/1.0\r\nRange: npt=0.000-\r\n\r\n");
    CRTSPPacket p;
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.Parse(in), 0);
    EXPECT_EQ(p.GetMethod(), "SETUP");
    EXPECT_EQ(p.headers, (std::map<std::string, std::string>{{"CSeq", " 3"}}));
    EXPECT_EQ(p.Parse(in), 0);
    EXPECT_EQ(p.GetMethod(), "PLAY");
    // The headers of the first request are gone.
    EXPECT_EQ(p.headers, (std::map<std::string, std::string>{{"Range", " npt=0.000-"}}));
    EXPECT_EQ(p.Parse(in), RTSP_PARSE_HEAD_INCOMPLETE);
    testing::internal::GetCapturedStdout();
}

TEST(RtspPacketTest, BadRequestLineStillConsumesTheWholeHead) {
    CRTSPPacket p;
    const ParseOutcome out = ParseText(p, "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 4\r\n\r\nnext");
    EXPECT_EQ(out.result, RTSP_PARSE_BAD_REQUEST);
    EXPECT_EQ(out.rest, "next");
    EXPECT_EQ(out.echoed, "OPTIONS * RTSP/1.0\r\n Error Input \nCSeq: 9\r\nContent-Length: 4\r\n");
    EXPECT_TRUE(p.GetMethod().empty());
}

TEST(RtspPacketTest, HeadWithoutRequestLineIsBad) {
    // A stray empty line between requests must not replay the earlier request.
    CRTSPPacket p;
    ParseText(p, "PLAY /abc RTSP/1.0\r\n\r\n");
    const ParseOutcome out = ParseText(p, "\r\nTEARDOWN /abc RTSP/1.0\r\n\r\n");
    EXPECT_EQ(out.result, RTSP_PARSE_BAD_REQUEST);
    EXPECT_EQ(out.rest, "TEARDOWN /abc RTSP/1.0\r\n\r\n");
    EXPECT_EQ(out.echoed, "");
}

TEST(RtspPacketTest, IncompleteHeads) {
    const std::string cases[] = {
        "",
        "PLAY /abc RTSP/1.0",
        "PLAY /abc RTSP/1.0\r\n",
        "PLAY /abc RTSP/1.0\r\nCSeq: 1\r\n",
        "PLAY /abc RTSP/1.0\r\nCSeq: 1\r\n\r",
        // Line feeds alone never end a head.
        "PLAY /abc RTSP/1.0\n\n",
    };
    for (const std::string& input : cases) {
        CRTSPPacket p;
        const ParseOutcome out = ParseText(p, input);
        EXPECT_EQ(out.result, RTSP_PARSE_HEAD_INCOMPLETE) << input;
        EXPECT_EQ(out.rest, "") << input;
    }
}

TEST(RtspPacketTest, HeadIsBoundedAndNothingPastTheBoundIsRead) {
    const std::string line = "PLAY /abc RTSP/1.0\r\n";
    const std::string end = "\r\n";
    // A padding header that brings the head to exactly `size` bytes.
    const auto head_of = [&](std::size_t size) {
        const std::string name = "X-Pad: ";
        const std::size_t pad = size - line.size() - end.size() - name.size() - 2;
        return line + name + std::string(pad, 'p') + "\r\n" + end;
    };

    CRTSPPacket p;
    const std::string largest = head_of(RTSP_MAX_HEAD_SIZE);
    ASSERT_EQ(largest.size(), RTSP_MAX_HEAD_SIZE);
    ParseOutcome out = ParseText(p, largest + "rest");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.rest, "rest");

    const std::string too_large = head_of(RTSP_MAX_HEAD_SIZE + 1);
    out = ParseText(p, too_large + "rest");
    EXPECT_EQ(out.result, RTSP_PARSE_HEAD_INCOMPLETE);
    EXPECT_EQ(out.rest, too_large.substr(RTSP_MAX_HEAD_SIZE) + "rest");

    // One endless line: the bound holds within a line too.
    const std::string endless(3 * RTSP_MAX_HEAD_SIZE, 'A');
    out = ParseText(p, endless);
    EXPECT_EQ(out.result, RTSP_PARSE_HEAD_INCOMPLETE);
    EXPECT_EQ(out.rest.size(), 2 * RTSP_MAX_HEAD_SIZE);
}

// A player's request lines are short: one longer than 2048 bytes (its line
// feed not counted) is refused before any matching, its head left unread, so
// the session can end the connection.
TEST(RtspPacketTest, RequestLineIsBoundedAt2048Bytes) {
    const std::string start = "DESCRIBE rtsp://127.0.0.1:554/";
    const std::string end = " RTSP/1.0\r";
    const std::string path(2048 - start.size() - end.size(), '1');
    CRTSPPacket p;
    ParseOutcome outcome = ParseText(p, start + path + end + "\n\r\n");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(p.GetUri(), "/" + path);

    CRTSPPacket q;
    outcome = ParseText(q, start + path + "1" + end + "\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(outcome.result, RTSP_PARSE_LINE_TOO_LONG);
    EXPECT_EQ(outcome.rest, "CSeq: 1\r\n\r\n");
    EXPECT_EQ(outcome.echoed, "") << "refused before it is echoed or matched";
    EXPECT_TRUE(q.GetMethod().empty());

    // Long digit runs in the address part: no request line, and no
    // stopping either.
    const std::string digits = "DESCRIBE rtsp://" + std::string(2000, '1') + " RTSP/1.0\r\n\r\n";
    EXPECT_EQ(ParseText(q, digits).result, RTSP_PARSE_BAD_REQUEST);
}

TEST(RtspPacketTest, GetHeaderOfAMissingNameStoresAnEmptyValue) {
    CRTSPPacket p;
    ParseText(p, "PLAY rtsp://127.0.0.1:554/abc RTSP/1.0\r\nCSeq: 4\r\n\r\n");
    EXPECT_EQ(p.GetHeader("CSeq"), " 4");
    EXPECT_EQ(p.GetHeader("Range"), "");
    EXPECT_EQ(p.headers, (std::map<std::string, std::string>{{"CSeq", " 4"}, {"Range", ""}}));
    p.SetHeader("Range", "npt=3-");
    EXPECT_EQ(p.GetHeader("Range"), "npt=3-");
}

TEST(RtspPacketTest, DumpPrintsTheRequest) {
    CRTSPPacket p;
    ParseText(p, "PLAY rtsp://127.0.0.1:554/abc?x=1 RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\n\r\n");
    p.GetHeader("Range");
    testing::internal::CaptureStdout();
    p.Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Info]---------------------------Dumping pakcet------------------------\n"
              "Request Packet.\n"
              "Method      : PLAY\n"
              "request-URI : /abc?x=1\n"
              "RTSP Version: 1.0\n"
              "CSeq :  4\n"
              "Range : \n"
              "Session :  1\n"
              "[Info]----------------------------dump finished------------------------\n");

    p.body = "a=1";
    testing::internal::CaptureStdout();
    p.Dump();
    const std::string with_body = testing::internal::GetCapturedStdout();
    EXPECT_NE(with_body.find("Session :  1\na=1[Info]----------------------------dump finished"), std::string::npos);
}

TEST(RtspPacketTest, SerializeWritesStatusLineHeadersInByteOrderAndBody) {
    struct Case {
        const char* status;
        std::map<std::string, std::string> headers;
        const char* body;
        const char* text;
    };
    const Case cases[] = {
        {"200", {{"Session", "1"}, {"CSeq", " 3"}}, "",
         "RTSP/1.0 200 OK\r\nCSeq:  3\r\nSession: 1\r\n\r\n"},
        {"405", {{"Date", "d"}, {"CSeq", " 1"}}, "",
         "RTSP/1.0 405 Method Not Allowed\r\nCSeq:  1\r\nDate: d\r\n\r\n"},
        {"409", {}, "", "RTSP/1.0 409 \r\n\r\n"},
        {"", {}, "", "RTSP/1.0  \r\n\r\n"},
        // Upper-case letters sort before lower-case ones.
        {"200",
         {{"X-Accelerate-Streaming", "a"}, {"Speed", "5.000"}, {"Session", "1"}, {"Scale", "1.000"},
          {"Range", "r"}, {"RTP-Info", "i"}, {"Date", "d"}, {"CSeq", " 5"}},
         "",
         "RTSP/1.0 200 OK\r\nCSeq:  5\r\nDate: d\r\nRTP-Info: i\r\nRange: r\r\nScale: 1.000\r\n"
         "Session: 1\r\nSpeed: 5.000\r\nX-Accelerate-Streaming: a\r\n\r\n"},
        {"200",
         {{"X-Playlist-Gen-Id", "11"}, {"X-Broadcast-Id", "0"}, {"Vary", "Accept"}, {"Server", "s"},
          {"Etag", "7"}, {"Date", "d"}, {"Content-Type", "t"}, {"Content-Length", "4"}, {"CSeq", " 2"}},
         "v=0\n",
         "RTSP/1.0 200 OK\r\nCSeq:  2\r\nContent-Length: 4\r\nContent-Type: t\r\nDate: d\r\nEtag: 7\r\n"
         "Server: s\r\nVary: Accept\r\nX-Broadcast-Id: 0\r\nX-Playlist-Gen-Id: 11\r\n\r\nv=0\n"},
    };
    for (const Case& c : cases) {
        CRTSPPacket answer;
        answer.kind = RTSP_PACKET_ANSWER;
        answer.SetStatusCode(c.status);
        for (const auto& header : c.headers) {
            answer.SetHeader(header.first, header.second);
        }
        answer.body = c.body;
        EXPECT_EQ(answer.Serialize(), c.text);
        EXPECT_EQ(answer.text, c.text);
    }
}

TEST(RtspPacketTest, ReasonPhrases) {
    struct Case {
        const char* code;
        const char* phrase;
    };
    const Case cases[] = {
        {"100", "Continue"},
        {"200", "OK"},
        {"405", "Method Not Allowed"},
        {"408", "Request Time-out"},
        {"459", "Aggregate operation not allowed"},
        {"462", "Destination unreachable"},
        {"501", "Not Implemented"},
        {"409", ""},
        {"600", ""},
        {"000", ""}, // the end marker is no status
        {"", ""},
        {"20", ""},
        {"2000", ""},
        {"200 ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReasonPhrase(c.code), c.phrase) << c.code;
    }
}

TEST(RtspPacketTest, ResetClearsTheRequestButKeepsStatusHeadersAndPrefix) {
    CRTSPPacket p;
    ParseText(p, "PLAY rtsp://127.0.0.1:554/abc RTSP/1.0\r\nCSeq: 4\r\n\r\n");
    p.kind = RTSP_PACKET_ANSWER;
    p.SetStatusCode("200");
    p.body = "b";
    p.Serialize();
    p.Reset();
    EXPECT_EQ(p.kind, RTSP_PACKET_REQUEST);
    EXPECT_TRUE(p.GetMethod().empty());
    EXPECT_TRUE(p.GetUri().empty());
    EXPECT_TRUE(p.body.empty());
    EXPECT_TRUE(p.text.empty());
    EXPECT_EQ(p.major, 0);
    EXPECT_EQ(p.minor, 0);
    EXPECT_EQ(p.status_code, "200");
    EXPECT_EQ(p.headers, (std::map<std::string, std::string>{{"CSeq", " 4"}}));
    EXPECT_EQ(p.GetUrlPrefix(), "rtsp://127.0.0.1:554");
}

} // namespace
