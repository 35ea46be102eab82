// The linear matcher against the backtracking search that it stands in for:
// the same decision and the same groups, on the shapes that are slow for the
// search and on many random lines over the characters that matter.
#include "media/rtsp_line_matcher.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const boost::regex& RequestPattern() {
    static const boost::regex pattern(
        "^([A-Z_]+)\\s+([RTSPrtsp]*:\\/\\/\\d+.\\d+.\\d+.\\d+:554)?(\\/[^\\s]*)?(\\?([^\\s]*))?\\s*"
        "([RTSPrtsp]*\\/(\\d).(\\d)).*");
    return pattern;
}

const boost::regex& HeaderPattern() {
    static const boost::regex pattern("^([\\w-]*):(.*)[\\r\\n]+");
    return pattern;
}

std::string Printable(const std::string& s) {
    std::string out;
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Text(const std::string& line, const CRtspLineMatcher::Group& g) {
    return g.matched ? line.substr(g.begin, g.end - g.begin) : std::string();
}

// False, with the difference, when the matcher and the search disagree; a
// line the search gives up on (it throws) proves nothing.
::testing::AssertionResult AgreesWithTheSearch(const std::string& line) {
    boost::smatch m;
    bool expected = false;
    try {
        expected = boost::regex_search(line, m, RequestPattern());
    } catch (const std::runtime_error&) {
        return ::testing::AssertionSuccess();
    }
    CRtspLineMatcher::RequestGroups groups;
    if (CRtspLineMatcher::MatchRequestLine(line, groups) != expected) {
        return ::testing::AssertionFailure() << "request line " << Printable(line) << ": search says " << expected;
    }
    if (expected) {
        for (const std::size_t g : {1u, 2u, 3u, 7u, 8u}) {
            if (Text(line, groups[g]) != m[static_cast<int>(g)].str()) {
                return ::testing::AssertionFailure() << "request line " << Printable(line) << ": group " << g << " is '"
                                                     << Text(line, groups[g]) << "', the search's '" << m[static_cast<int>(g)].str() << "'";
            }
        }
    }
    expected = boost::regex_search(line, m, HeaderPattern());
    CRtspLineMatcher::Group name;
    CRtspLineMatcher::Group value;
    if (CRtspLineMatcher::MatchHeaderLine(line, name, value) != expected) {
        return ::testing::AssertionFailure() << "header line " << Printable(line) << ": search says " << expected;
    }
    if (expected && (Text(line, name) != m[1].str() || Text(line, value) != m[2].str())) {
        return ::testing::AssertionFailure() << "header line " << Printable(line) << ": '" << Text(line, name) << "' '"
                                             << Text(line, value) << "'";
    }
    return ::testing::AssertionSuccess();
}

std::string Repeat(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) {
        s += unit;
    }
    return s;
}

TEST(RtspLineMatcherTest, SameResultsAsTheSearchOnTheLinesThatMatter) {
    const std::vector<std::string> lines = {
        "DESCRIBE rtsp://127.0.0.1:554/abc RTSP/1.0\r",
        "PLAY /abc?x=1 RTSP/1.0\r",
        "SETUP RTSP://10.0.0.1:554/a/video RtSp/1.0\r",
        "DESCRIBE rtsp://localhost/abc RTSP/1.0\r",
        "DESCRIBE rtsp://127.0.0.1/abc RTSP/1.0\r",
        "DESCRIBE rtsp://127.0.0.1:5540/abc RTSP/1.0\r",
        "describe /abc RTSP/1.0\r",
        "OPTIONS * RTSP/1.0\r",
        "PLAY\t/abc\tRTSP/1.0",
        "PLAY /abcRTSP/1.0",
        "PLAY /a/1x2",
        "PLAY rtsp://1.2.3.4:554:554/x RTSP/1.0",
        "PLAY rtsp://1/2/3/4:554/x RTSP/1.0",
        "PLAY /a?b?c RTSP/1.0",
        "x\rPLAY /a RTSP/1.0",
        "x\r\nPLAY /a RTSP/1.0",
        "x\fPLAY /a RTSP/1.0",
        "x\vPLAY /a RTSP/1.0",
        "CSeq: 2\r",
        "CSeq : 2\r",
        "Content-Length: 12\r\r",
        "\r:\r",
        "a\f:b\r",
        "Session: 1",
        ":\n",
        "DESCRIBE rtsp://" + std::string(300, '1') + " RTSP/1.0\r",
        "A " + std::string(300, ' ') + "x\r",
        "A /" + std::string(300, 'R') + "\r",
        "A /" + std::string(300, '?') + "\r",
        "A /" + Repeat("?R", 150) + "\r",
        Repeat("A \r", 100),
        Repeat("A /?\r", 80),
        "A /RTSP/1.0" + std::string(300, 'R') + "\r",
        "A rtsp://" + Repeat("1.1:554", 40) + "\r",
        Repeat("\f:", 150),
        Repeat("\fa:", 100),
    };
    for (const std::string& line : lines) {
        EXPECT_TRUE(AgreesWithTheSearch(line));
    }
}

TEST(RtspLineMatcherTest, SameResultsAsTheSearchOnRandomLines) {
    const std::vector<std::string> pieces = {
        "A", "_", " ", "\t", "\r", "\n", "\f", "\v", "R", "t", ":", "/", "1", "5", "4", ".", "?", "x",
        std::string(1, '\0'), "\x85", "-", "a", "DESCRIBE ", "rtsp://127.0.0.1:554", "RTSP/1.0", ":554", "/abc",
        "\r\n", "1.0"};
    std::mt19937 random(20140925);
    for (int i = 0; i < 100000; ++i) {
        std::string line;
        const auto length = random() % 14;
        for (std::size_t k = 0; k < length; ++k) {
            line += pieces[random() % pieces.size()];
        }
        ASSERT_TRUE(AgreesWithTheSearch(line));
    }
}

}  // namespace
