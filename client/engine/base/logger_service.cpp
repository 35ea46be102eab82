#include "engine/base/logger_service.h"

#include <boost/asio/post.hpp>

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

void logger_service::Open(const std::string& path) {
    boost::asio::post(work_io_, [this, path] { OpenLogFile(path); });
}

void logger_service::LogMessage(const std::string& identifier, const std::string& message) {
    std::ostringstream text;
    text << identifier << ": " << message;
    boost::asio::post(work_io_, [this, line = text.str()] { WriteLogLine(line); });
}

void logger_service::OpenLogFile(const std::string& path) {
    if (file_.is_open()) {
        file_.close();
    }
    file_.clear();
    file_.open(path, std::ios::out | std::ios::app);
}

void logger_service::WriteLogLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    file_ << "[" << stamp << "] " << text << std::endl;
}

}  // namespace services
