#include "common/http_response_head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A field of /proc/self/status in kB; -1 when it cannot be read.
long StatusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

// Sets the peak resident set back to the current one.
bool ResetPeakResidentSet() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::vector<std::string> HeaderLines(std::string_view bytes, const HttpResponseHead& head) {
    std::vector<std::string> lines;
    ForEachHeaderLine(bytes, head, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(HttpResponseHeadTest, HeaderLinesAreTheLinesBetweenTheStatusLineAndTheEmptyLine) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string bytes;
        Lines lines;
        std::string rest;  // what the head leaves: the start of the body
    };
    const Case cases[] = {
        {"two lines and a body", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\nbody", {"A: 1\r", "B: 2\r"}, "body"},
        {"none", "HTTP/1.1 200 OK\r\n\r\nbody", {}, "body"},
        {"bare line feeds are empty lines", "HTTP/1.1 200 OK\r\n\n\nA\r\n\r\n", {"", "", "A\r"}, ""},
        {"no empty line, the last one cut off", "HTTP/1.1 200 OK\r\nA: 1\r\nB", {"A: 1\r", "B"}, ""},
        {"no empty line, the last one whole", "HTTP/1.1 200 OK\r\nA: 1\r\n", {"A: 1\r"}, ""},
        {"a CR CR LF does not end the head", "HTTP/1.1 200 OK\r\nA\r\r\n\r\nB", {"A\r\r"}, "B"},
        {"status line without HTTP/", "HTTP 200 OK\r\nA: 1\r\n\r\n", {}, "A: 1\r\n\r\n"},
        {"status line alone", "HTTP/1.1 200 OK", {}, ""},
    };
    for (const Case& c : cases) {
        const HttpResponseHead head = ParseHttpResponseHead(c.bytes);
        EXPECT_EQ(HeaderLines(c.bytes, head), c.lines) << c.what;
        EXPECT_EQ(head.head_size, c.bytes.size() - c.rest.size()) << c.what;
    }
}

// Field names are case-insensitive: many servers and gateways send them in
// lower case. The value is still read from the same place behind the name.
TEST(HttpResponseHeadTest, FieldNamesAreMatchedWithoutRegardToCase) {
    struct Case {
        const char* what;
        std::string headers;
        std::uint64_t content_length;
        bool chunked;
    };
    const Case cases[] = {
        {"as written", "Content-Length: 1048576\r\n", 1048576, false},
        {"lower case", "content-length: 1048576\r\n", 1048576, false},
        {"upper case", "CONTENT-LENGTH: 77\r\n", 77, false},
        {"mixed", "cOnTeNt-LeNgTh: 5\r\ntransfer-encoding: chunked\r\n", 5, true},
        {"a longer name is another field", "Content-Lengthx: 5\r\n", 0, false},
        {"transfer coding in upper case", "TRANSFER-ENCODING: chunked\r\n", 0, true},
    };
    for (const Case& c : cases) {
        const HttpResponseHead head = ParseHttpResponseHead("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n");
        EXPECT_EQ(head.content_length, c.content_length) << c.what;
        EXPECT_EQ(head.IsChunked(), c.chunked) << c.what;
    }
}

TEST(HttpResponseHeadTest, ContentRangeIsTakenOnlyInItsOneForm) {
    struct Case {
        const char* line;
        bool valid;
        std::uint64_t first, last, total;
    };
    const Case cases[] = {
        {"Content-Range: bytes 32768-65535/100000", true, 32768, 65535, 100000},
        {"content-range: BYTES 0-0/1", true, 0, 0, 1},
        {"Content-Range:bytes 5-9/10   ", true, 5, 9, 10},
        {"Content-Range: bytes 0-99/*", false, 0, 0, 0},            // total unknown
        {"Content-Range: bytes */100000", false, 0, 0, 0},          // unsatisfied range
        {"Content-Range: bytes 100-99/1000", false, 0, 0, 0},       // first after last
        {"Content-Range: bytes 0-1000/1000", false, 0, 0, 0},       // last past the total
        {"Content-Range: items 0-9/10", false, 0, 0, 0},
        {"Content-Range: bytes0-9/10", false, 0, 0, 0},
        {"Content-Range: 0-9/10", false, 0, 0, 0},
        {"Content-Range: bytes 0-9/10 x", false, 0, 0, 0},
        {"Content-Range: bytes -9/10", false, 0, 0, 0},
        {"Content-Range: bytes 0-99999999999999999999/1", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const HttpResponseHead head = ParseHttpResponseHead("HTTP/1.1 206 Partial Content\r\n" + std::string(c.line) +
                                                            "\r\n\r\n");
        EXPECT_EQ(head.content_range, c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(head.range_first, c.first) << c.line;
            EXPECT_EQ(head.range_last, c.last) << c.line;
            EXPECT_EQ(head.range_total, c.total) << c.line;
        }
    }
    const HttpResponseHead later = ParseHttpResponseHead(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Range: bytes 0-9/*\r\n\r\n");
    EXPECT_FALSE(later.content_range) << "a later line replaces the earlier one";
}

// The updater reads a head of up to 8 MiB; one line per byte is the most
// lines such a head can have.
TEST(HttpResponseHeadTest, AHeadOfBareLineFeedsCostsLessThanItsOwnSize) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string tail = "Content-Length: 5\r\n\r\n";
    const std::string head = status + std::string(8388608 - status.size() - tail.size(), '\n') + tail;
    if (!ResetPeakResidentSet() || StatusKb("VmHWM") < 0) {
        GTEST_SKIP() << "no peak resident set to reset and read in /proc/self";
    }
    const long before_kb = StatusKb("VmHWM");
    const HttpResponseHead parsed = ParseHttpResponseHead(head);
    const long rise_kb = StatusKb("VmHWM") - before_kb;
    EXPECT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.content_length, 5u);
    EXPECT_EQ(parsed.head_size, head.size());
    EXPECT_LT(rise_kb * 1024, static_cast<long>(head.size())) << "the parse took " << rise_kb << " kB more";
}

}  // namespace
