#include "support/log_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

// "[YYYY-MM-DD HH:MM:SS] [20140925]: ", where 'd' stands for any digit. Read
// by hand: tests read logs of many mebibytes on every poll, and the standard
// library's regular expressions are slow and recurse per character of a line.
constexpr char kStamp[] = "[dddd-dd-dd dd:dd:dd] [20140925]: ";
constexpr std::size_t kStampLength = sizeof kStamp - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Stamped(const std::string& line) {
    if (line.size() < kStampLength) {
        return false;
    }
    for (std::size_t i = 0; i < kStampLength; ++i) {
        if (kStamp[i] == 'd' ? !IsDigit(line[i]) : line[i] != kStamp[i]) {
            return false;
        }
    }
    return true;
}

int Number(const std::string& line, std::size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); }

}  // namespace

LogReader LogReader::OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return LogReader(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

LogReader::LogReader(const std::string& text) {
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (Stamped(line)) {
            const int second_of_day = Number(line, 12) * 3600 + Number(line, 15) * 60 + Number(line, 18);
            entries_.push_back({line.substr(kStampLength), second_of_day});
            continue;
        }
        unstamped_.push_back(line);
        if (!entries_.empty()) {
            entries_.back().text += "\n" + line;
        }
    }
}

std::vector<std::string> LogReader::Messages() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Message& m : entries_) {
        out.push_back(m.text);
    }
    return out;
}

bool LogReader::Has(const std::string& message) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Message& m) { return m.text == message; });
}

std::size_t LogReader::CountStartingWith(const std::string& start) const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [&](const Message& m) { return m.text.rfind(start, 0) == 0; }));
}

std::optional<std::string> LogReader::After(const std::string& start) const {
    for (const Message& m : entries_) {
        if (m.text.rfind(start, 0) == 0) {
            return m.text.substr(start.size());
        }
    }
    return std::nullopt;
}

std::optional<std::string> LogReader::MessageOf(const std::string& line) {
    if (!Stamped(line)) {
        return std::nullopt;
    }
    return line.substr(kStampLength);
}

}  // namespace testing_support
