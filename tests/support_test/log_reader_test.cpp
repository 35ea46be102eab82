// The reader of the program's log that the end-to-end tests share: which
// lines count as stamped, how a message of several lines is joined again, and
// what a log read in the middle of a write holds.
#include "engine/base/logger.h"
#include "support/log_capture.h"
#include "support/log_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::LogReader;

TEST(LogReaderTest, OnlyAWholeStampWithTheProgramsIdentifierMarksAMessage) {
    struct Row {
        const char* line;
        std::optional<std::string> message;
    };
    const Row rows[] = {
        {"[2014-09-25 10:11:12] [20140925]: CDownloadTaskMgr::Init success!", "CDownloadTaskMgr::Init success!"},
        {"[2014-09-25 10:11:12] [20140925]: ", ""},
        {"[2014-09-25 10:11:12] [20140925]: GET / HTTP/1.1\r", "GET / HTTP/1.1\r"},
        {"[2014-09-25 10:11:12] [20140925]: [2014-09-25 10:11:12] [20140925]: x", "[2014-09-25 10:11:12] [20140925]: x"},
        {"[2014-09-25 10:11:12] [20140925]:", std::nullopt},
        {"[2014-09-25 10:11:12] [20140926]: x", std::nullopt},
        {"[2014-09-25 1:11:12] [20140925]: x", std::nullopt},
        {"[2014-09-2a 10:11:12] [20140925]: x", std::nullopt},
        {"[2014-09-25T10:11:12] [20140925]: x", std::nullopt},
        {" [2014-09-25 10:11:12] [20140925]: x", std::nullopt},
        {"write: Connection timed out", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(LogReader::MessageOf(row.line), row.message);
        const LogReader log(std::string(row.line) + "\n");
        if (row.message) {
            ASSERT_EQ(log.Messages(), std::vector<std::string>{*row.message});
            EXPECT_TRUE(log.Unstamped().empty());
        } else {
            EXPECT_TRUE(log.Messages().empty());
            EXPECT_EQ(log.Unstamped(), std::vector<std::string>{row.line});
        }
    }
}

TEST(LogReaderTest, ContinuationLinesJoinTheirMessageAndStrayLinesBelongToNone) {
    const LogReader log(
        "old line\n"
        "[2014-09-25 23:59:58] [20140925]: CDispatch::OnTime \n"
        "write: Connection timed out\n"
        "\n"
        "[2014-09-26 00:00:01] [20140925]: HEAD /a.asf HTTP/1.1\r\n"
        "Host: media\r\n"
        "\r\n"
        "[2014-09-26 00:00:02] [20140925]: My peer id is: 0123\n"
        "[2014-09-26 00:00:02] [20140925]: My peer id is: 45");
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"CDispatch::OnTime \nwrite: Connection timed out\n",
                                                        "HEAD /a.asf HTTP/1.1\r\nHost: media\r\n\r",
                                                        "My peer id is: 0123"}))
        << "the last line has no line end yet";
    EXPECT_EQ(log.Unstamped(),
              (std::vector<std::string>{"old line", "write: Connection timed out", "", "Host: media\r", "\r"}));
    ASSERT_EQ(log.Entries().size(), 3u);
    EXPECT_EQ(log.Entries()[0].second_of_day, 86398);
    EXPECT_EQ(log.Entries()[1].second_of_day, 1);

    EXPECT_TRUE(log.Has("CDispatch::OnTime \nwrite: Connection timed out\n"));
    EXPECT_FALSE(log.Has("CDispatch::OnTime ")) << "a message is matched whole";
    EXPECT_FALSE(log.Has("old line"));
    EXPECT_EQ(log.CountStartingWith("HEAD "), 1u);
    EXPECT_EQ(log.CountStartingWith("Host: "), 0u) << "a continuation line starts no message";
    EXPECT_EQ(log.After("My peer id is: "), std::optional<std::string>("0123"));
    EXPECT_EQ(log.After("Host: "), std::nullopt);
}

// What the program's own logger writes reads back as the messages it was given.
TEST(LogReaderTest, MessagesReadBackAsTheLoggerWasGivenThem) {
    const std::vector<std::string> messages{"first", "a\nb", "", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", "x\n", "last"};
    LogCapture capture("left by an earlier run\n");
    for (const std::string& m : messages) {
        LogMessage(m);
    }
    capture.Finish();
    const LogReader log = LogReader::OfFile(capture.Path());
    EXPECT_EQ(log.Messages(), messages);
    EXPECT_EQ(log.Unstamped().front(), "left by an earlier run");

    // A loop over a temporary reader's entries reads what lives to its end.
    std::vector<std::string> looped;
    for (const LogReader::Message& m : LogReader::OfFile(capture.Path()).Entries()) {
        looped.push_back(m.text);
    }
    EXPECT_EQ(looped, messages);
}

TEST(LogReaderTest, MissingFileReadsAsAnEmptyLog) {
    const LogReader log = LogReader::OfFile("/nonexistent/kestrovia.log");
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(log.Unstamped().empty());
}

}  // namespace
