#include "engine/base/logger.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::LogCapture;

const std::regex kStamped(R"(^\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\] \[20140925\]: (.*)$)");

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LoggerTest, LinesAreStampedInCallOrder) {
    LogCapture log;
    const std::time_t before = std::time(nullptr);
    LogMessage("first");
    LogMessage("a\nb");
    LogMessage("");
    LogMessage("last");
    const std::time_t after = std::time(nullptr);
    const std::vector<std::string> lines = log.Finish();

    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {"first", "a", nullptr, "", "last"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (expected[i] == nullptr) {
            EXPECT_EQ(lines[i], "b") << "a message's second line carries no stamp";
            continue;
        }
        ASSERT_TRUE(std::regex_match(lines[i], m, kStamped)) << lines[i];
        EXPECT_EQ(m[7].str(), expected[i]);
        std::tm t{};
        t.tm_year = std::stoi(m[1]) - 1900;
        t.tm_mon = std::stoi(m[2]) - 1;
        t.tm_mday = std::stoi(m[3]);
        t.tm_hour = std::stoi(m[4]);
        t.tm_min = std::stoi(m[5]);
        t.tm_sec = std::stoi(m[6]);
        t.tm_isdst = -1;
        const std::time_t stamped = std::mktime(&t);
        EXPECT_GE(stamped, before) << "local time of the call";
        EXPECT_LE(stamped, after + 1);
    }
    EXPECT_EQ(lines[3], lines[3].substr(0, 22) + "[20140925]: ") << "empty message keeps the separator";
}

TEST(LoggerTest, EveryQueuedLineIsWrittenBeforeTheLoggerIsGone) {
    LogCapture log;
    for (int i = 0; i < 2000; ++i) {
        LogMessage("line " + std::to_string(i));
    }
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    ASSERT_EQ(messages.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(messages[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    }
}

TEST(LoggerTest, EachLineIsOnDiskWithoutWaitingForTheEnd) {
    LogCapture log;
    LogMessage("flushed");
    // Poll: one flush per line means the file shows the line while the logger lives.
    std::string text;
    for (int i = 0; i < 500 && text.find("flushed\n") == std::string::npos; ++i) {
        usleep(10000);
        text = ReadFile(log.Path());
    }
    EXPECT_NE(text.find("[20140925]: flushed\n"), std::string::npos);
}

TEST(LoggerTest, AppendsToAnExistingFile) {
    LogCapture log("kept from an earlier run\n");
    LogMessage("new");
    const std::vector<std::string> lines = log.Finish();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept from an earlier run");
    EXPECT_EQ(LogCapture::Messages(lines)[1], "new");
}

// The size rule that start-up applies holds during a run as well: a line
// that would carry the file past the limit goes to a file started anew, whose
// first line says why.
TEST(LoggerTest, FileIsStartedAnewBeforeALinePassesTheLimit) {
    constexpr std::uintmax_t kLimit = 1000;
    testing_support::TempDir dir;
    const std::string path = dir.File("kestrovia.log");
    { std::ofstream(path) << std::string(900, 'x') << '\n'; }
    auto io = std::make_unique<boost::asio::io_context>();
    {
        services::logger logger(*io, "[20140925]");
        g_logger = &logger;
        logger.Open(path, kLimit);
        // Each line is 22 + 12 + 46 = 80 bytes.
        for (int i = 0; i < 40; ++i) {
            char message[64];
            std::snprintf(message, sizeof message, "line %02d %037d", i, 0);
            LogMessage(message);
        }
        g_logger = nullptr;
    }
    io.reset();  // writes what is queued
    const std::string text = ReadFile(path);
    EXPECT_LE(text.size(), kLimit);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const std::vector<std::string> messages = LogCapture::Messages(lines);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "!!! The log file reached its limit of 1000 bytes and was started anew");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[0], m, kStamped)) << lines[0];
    // 901 + 80 fits once; then the 104-byte note and 11 lines per file:
    // line 00 in the first file, 01-11, 12-22, 23-33, then 34-39.
    ASSERT_EQ(messages.size(), 7u) << text;
    EXPECT_EQ(messages[1].substr(0, 7), "line 34");
    EXPECT_EQ(messages[6].substr(0, 7), "line 39");
}

TEST(LoggerTest, UnopenableFileLosesLinesQuietly) {
    boost::asio::io_context io;
    {
        services::logger logger(io, "[20140925]");
        g_logger = &logger;
        logger.Open("/nonexistent-dir/for/kestrovia.log");
        LogMessage("lost");
        g_logger = nullptr;
    }
    SUCCEED() << "nothing thrown, nothing written";
}

TEST(LoggerTest, CallsWithoutALoggerAreDropped) {
    ASSERT_EQ(g_logger, nullptr);
    LogMessage("nobody listens");
    SUCCEED();
}

}  // namespace
