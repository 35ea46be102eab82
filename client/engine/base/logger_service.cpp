#include "engine/base/logger_service.h"

#include <boost/asio/post.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <sstream>

namespace services {

boost::asio::io_context::id logger_service::id;

logger_service::logger_service(boost::asio::io_context& owner)
    : boost::asio::io_context::service(owner),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          work_io_.get_executor())),
      thread_(std::make_unique<std::thread>([this] { work_io_.run(); })) {}

logger_service::~logger_service() {
    // Dropping the guard lets run() return once the queue is empty, so every
    // line posted before this point reaches the file.
    work_.reset();
    if (thread_ && thread_->joinable()) {
        thread_->join();
    }
}

void logger_service::Open(const std::string& path, std::uintmax_t size_limit) {
    boost::asio::post(work_io_, [this, path, size_limit] { OpenLogFile(path, size_limit); });
}

void logger_service::LogMessage(const std::string& identifier, const std::string& message) {
    std::ostringstream text;
    text << identifier << ": " << message;
    boost::asio::post(work_io_, [this, line = text.str(), n = identifier.size()] { WriteLogLine(line, n); });
}

void logger_service::OpenLogFile(const std::string& path, std::uintmax_t size_limit) {
    if (file_.is_open()) {
        file_.close();
    }
    file_.clear();
    file_.open(path, std::ios::out | std::ios::app);
    path_ = path;
    size_limit_ = size_limit;
    struct stat st {};
    size_ = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void logger_service::WriteLogLine(const std::string& text, std::size_t identifier_length) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::size_t bytes = 1 + std::char_traits<char>::length(stamp) + 2 + text.size() + 1;
    // Any host can make the program log (a line per datagram): without this
    // the file would fill the disk during a long run.
    if (file_.is_open() && size_ > 0 && size_ + bytes > size_limit_) {
        StartAnew(stamp, text.substr(0, identifier_length));
    }
    file_ << "[" << stamp << "] " << text << std::endl;
    if (file_) {
        size_ += bytes;
    }
}

void logger_service::StartAnew(const std::string& stamp, const std::string& identifier) {
    file_.close();
    file_.clear();
    // Should the file not go, truncating it keeps the bound all the same.
    const bool removed = std::remove(path_.c_str()) == 0;
    file_.open(path_, removed ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
    size_ = 0;
    std::ostringstream note;
    note << "[" << stamp << "] " << identifier << ": !!! The log file reached its limit of " << size_limit_
         << " bytes and was started anew";
    file_ << note.str() << std::endl;
    if (file_) {
        size_ += note.str().size() + 1;
    }
}

}  // namespace services
