#ifndef KESTROVIA_TESTS_SUPPORT_LOG_READER_H
#define KESTROVIA_TESTS_SUPPORT_LOG_READER_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The main program's log as a test reads it. Each log call is one message:
// its first line carries "[YYYY-MM-DD HH:MM:SS] [20140925]: ", and a message
// with line ends in it goes on over the lines after, which carry nothing.
// The reader joins those lines again, so a message reads as it was logged
// (the carriage returns of echoed HTTP and RTSP text included).
//
// The file is read while the program writes it: a last line without its line
// end is not written whole yet and is left for the next read.
class LogReader {
public:
    struct Message {
        std::string text;
        int second_of_day = 0;  // of the stamp: hours * 3600 + minutes * 60 + seconds
    };

    // A file that is missing or cannot be read reads as an empty log.
    static LogReader OfFile(const std::string& path);
    explicit LogReader(const std::string& text);

    // Of a temporary reader (`for (auto& m : LogReader::OfFile(p).Entries())`)
    // these return a copy, which outlives the loop as the reader would not.
    const std::vector<Message>& Entries() const& { return entries_; }
    std::vector<Message> Entries() && { return std::move(entries_); }
    // The messages' texts, in the order they were logged.
    std::vector<std::string> Messages() const;
    // Every line without a stamp: the continuation lines of messages, and any
    // line before the first stamped one (which belongs to no message).
    const std::vector<std::string>& Unstamped() const& { return unstamped_; }
    std::vector<std::string> Unstamped() && { return std::move(unstamped_); }

    bool Has(const std::string& message) const;
    std::size_t CountStartingWith(const std::string& start) const;
    // The rest of the first message that starts with `start`, if one does.
    std::optional<std::string> After(const std::string& start) const;

    // The message part of one line of the file, or nothing when the line
    // carries no stamp.
    static std::optional<std::string> MessageOf(const std::string& line);

private:
    std::vector<Message> entries_;
    std::vector<std::string> unstamped_;
};

}  // namespace testing_support

#endif
