#include "support/log_capture.h"

#include "support/log_reader.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

LogCapture::LogCapture(const std::string& existing) {
    std::string pattern = "/tmp/kestrovia-log-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << existing;
    io_ = std::make_unique<boost::asio::io_context>();
    logger_ = std::make_unique<services::logger>(*io_, "[20140925]");
    g_logger = logger_.get();
    logger_->Open(path_);
}

LogCapture::~LogCapture() {
    Stop();
    unlink(path_.c_str());
}

void LogCapture::Stop() {
    if (g_logger == logger_.get()) {
        g_logger = nullptr;
    }
    logger_.reset();
    io_.reset();
}

std::vector<std::string> LogCapture::Finish() {
    Stop();
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogCapture::Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        out.push_back(LogReader::MessageOf(line).value_or(line));
    }
    return out;
}

}  // namespace testing_support
